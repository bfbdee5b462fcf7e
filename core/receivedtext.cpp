/*
 * Turns chunks of a byte stream into the text of a view: the UTF-8 decoder runs first, then the
 * line-break folder, and both carry state from chunk to chunk.
 */
#include "receivedtext.h"

#include "hextext.h"

QString ReceivedText::take(QByteArrayView bytes, bool hex)
{
    QString text;
    if (hex) {
        // Held bytes go first, so a character cut by the chunk shows whole.
        const QByteArray all = decoder.heldBytes() + bytes.toByteArray();
        decoder.reset();
        lineBreaks.reset();
        return bytesToHexText(all, int(all.size()));
    }
    decoder.decode(bytes, text);
    lineBreaks.fold(text);
    return text;
}

QString ReceivedText::finish()
{
    QString text;
    decoder.finish(text);
    lineBreaks.reset();
    return text;
}

void ReceivedText::reset()
{
    decoder.reset();
    lineBreaks.reset();
}

QString ReceivedText::whole(QByteArrayView bytes, bool hex)
{
    ReceivedText stream;
    QString text = stream.take(bytes, hex);
    text += stream.finish();
    return text;
}
