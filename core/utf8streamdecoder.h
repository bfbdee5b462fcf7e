#ifndef UTF8STREAMDECODER_H
#define UTF8STREAMDECODER_H

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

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
    int missing = 0; // continuation bytes still to come
    uchar lowest = 0x80; // the range the next continuation byte must fall in
    uchar highest = 0xBF;
    char held[3] = {};
    int heldCount = 0;
};

#endif // UTF8STREAMDECODER_H
