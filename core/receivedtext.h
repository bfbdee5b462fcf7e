#ifndef RECEIVEDTEXT_H
#define RECEIVEDTEXT_H

#include "linebreakfolder.h"
#include "utf8streamdecoder.h"

#include <QByteArrayView>
#include <QString>

// Received bytes of one stream (a port, a connection) become the text a view
// shows, the same whatever the chunking: UTF-8 text with its line breaks as
// LF, or hex. Switching to hex shows the bytes of an unfinished character too.
class ReceivedText
{
public:
    QString take(QByteArrayView bytes, bool hex = false);
    // What is left when the stream ends: U+FFFD for an unfinished character, else nothing.
    QString finish();
    void reset();
    // Whether the bytes so far end inside a character: finish() would give U+FFFD.
    bool isHolding() const { return !decoder.heldBytes().isEmpty(); }

    // A stream of its own in one piece, such as a datagram.
    static QString whole(QByteArrayView bytes, bool hex = false);

private:
    Utf8StreamDecoder decoder;
    LineBreakFolder lineBreaks;
};

#endif // RECEIVEDTEXT_H
