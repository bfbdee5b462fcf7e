/*
 * Decodes UTF-8 piece by piece with the state of one unfinished character kept between calls.
 * decode copies ASCII runs and hands other bytes to start, which sets how many continuation bytes
 * are missing and the range of the next one. While any are missing, their bytes are also held, so
 * the caller can still show them raw.
 */
#include "utf8streamdecoder.h"

namespace {

constexpr char16_t replacement = 0xFFFD;

void appendCodePoint(QString& text, char32_t codePoint)
{
    if (codePoint < 0x10000) {
        text.append(QChar(char16_t(codePoint)));
    } else {
        text.append(QChar(QChar::highSurrogate(codePoint)));
        text.append(QChar(QChar::lowSurrogate(codePoint)));
    }
}

} // namespace

void Utf8StreamDecoder::decode(QByteArrayView bytes, QString& text)
{
    const uchar* data = reinterpret_cast<const uchar*>(bytes.data());
    const qsizetype size = bytes.size();
    // Room for more than one unit per byte: a single byte may complete a surrogate pair, or add
    // U+FFFD for the held sequence and then itself.
    text.reserve(text.size() + size + 2);
    qsizetype i = 0;
    while (i < size) {
        if (missing == 0) {
            // Runs of ASCII go in one piece.
            qsizetype end = i;
            while (end < size && data[end] < 0x80)
                ++end;
            if (end > i) {
                text.append(QLatin1String(reinterpret_cast<const char*>(data + i), end - i));
                i = end;
                continue;
            }
            start(data[i++], text);
            continue;
        }
        const uchar byte = data[i];
        if (byte < lowest || byte > highest) {
            // The sequence cannot finish: one U+FFFD, and this byte starts afresh.
            text.append(QChar(replacement));
            reset();
            continue;
        }
        // Six bits per byte: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        codePoint = (codePoint << 6) | (byte & 0x3F);
        // Only the byte after the lead has a narrowed range.
        lowest = 0x80;
        highest = 0xBF;
        ++i;
        if (--missing == 0) {
            heldCount = 0;
            appendCodePoint(text, codePoint);
        } else {
            // The last byte is never stored, so three places do for a four-byte character.
            held[heldCount++] = char(byte);
        }
    }
}

void Utf8StreamDecoder::start(uchar byte, QString& text)
{
    // Lead bytes and the range of the byte after them, so that overlong forms,
    // surrogates and values above U+10FFFF never start a sequence.
    lowest = 0x80;
    highest = 0xBF;
    if (byte >= 0xC2 && byte <= 0xDF) {
        missing = 1;
        codePoint = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        missing = 2;
        codePoint = byte & 0x0F;
        if (byte == 0xE0)
            lowest = 0xA0;
        else if (byte == 0xED)
            highest = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        missing = 3;
        codePoint = byte & 0x07;
        if (byte == 0xF0)
            lowest = 0x90;
        else if (byte == 0xF4)
            highest = 0x8F;
    } else {
        // `missing` stays 0, so nothing is held and the next byte starts afresh.
        text.append(QChar(replacement));
        return;
    }
    held[0] = char(byte);
    heldCount = 1;
}

void Utf8StreamDecoder::finish(QString& text)
{
    if (missing > 0)
        text.append(QChar(replacement));
    reset();
}

void Utf8StreamDecoder::reset()
{
    codePoint = 0;
    missing = 0;
    lowest = 0x80;
    highest = 0xBF;
    heldCount = 0;
}
