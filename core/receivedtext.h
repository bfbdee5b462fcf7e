#ifndef RECEIVEDTEXT_H
#define RECEIVEDTEXT_H

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// CR, LF, CR LF and the Unicode line and paragraph separators each become one
// LF, also when a CR LF pair is split between two texts.
class LineBreakFolder
{
public:
    void fold(QString& text);
    void reset() { isAfterCr = false; }

private:
    bool isAfterCr = false;
};

// A running UTF-8 decoder that never drops a byte: a character split between
// two chunks waits for the rest, a sequence that cannot be finished becomes one
// U+FFFD and decoding goes on at the byte that ended it.
class Utf8StreamDecoder
{
public:
    // Appends the text of the next bytes of the stream to `text`.
    void decode(QByteArrayView bytes, QString& text);
    // The end of the stream: an unfinished character becomes U+FFFD.
    void finish(QString& text);
    void reset();
    // The bytes of an unfinished character, waiting for the rest.
    QByteArray heldBytes() const { return QByteArray(held, heldCount); }

private:
    void start(uchar byte, QString& text);

    char32_t codePoint = 0;
    int missing = 0;   // continuation bytes still to come
    uchar lowest = 0x80;  // the range the next continuation byte must fall in
    uchar highest = 0xBF;
    char held[3] = {};
    int heldCount = 0;
};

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

    // A stream of its own in one piece, such as a datagram.
    static QString whole(QByteArrayView bytes, bool hex = false);

private:
    Utf8StreamDecoder decoder;
    LineBreakFolder lineBreaks;
};

#endif // RECEIVEDTEXT_H
