#include "hextext.h"

#include <QList>
#include <QStringView>

namespace {

int hexDigit(QChar c)
{
    const char latin = c.toLatin1(); // outside Latin-1 gives 0, an invalid digit
    if (latin >= '0' && latin <= '9')
        return latin - '0';
    if (latin >= 'a' && latin <= 'f')
        return latin - 'a' + 10;
    if (latin >= 'A' && latin <= 'F')
        return latin - 'A' + 10;
    return -1;
}

char pieceToByte(QStringView piece)
{
    if (piece.size() == 1) {
        // A lone digit is the low nibble ("5" is 0x05), as a user typing it means.
        const int low = hexDigit(piece[0]);
        return char(low < 0 ? 0xFF : low);
    }
    const int high = hexDigit(piece[0]);
    const int low = hexDigit(piece[1]);
    const int value = (high < 0 ? 0xF0 : high * 16) + (low < 0 ? 0xFF : low);
    return char(value & 0xFF);
}

} // namespace

QString bytesToHexText(QByteArray data, int count)
{
    static const char digits[] = "0123456789abcdef";
    // Never read past the array, whatever count the caller passes.
    const int n = qMin(count, int(data.size()));
    QString text;
    if (n < 1)
        return text;
    text.reserve(n * 3);
    for (int i = 0; i < n; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        text.append(QLatin1Char(digits[byte >> 4]));
        text.append(QLatin1Char(digits[byte & 0x0F]));
        text.append(QLatin1Char(' '));
    }
    return text;
}

QByteArray hexTextToBytes(QString text)
{
    QByteArray bytes;
    for (QStringView piece : QStringView(text).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        bytes.append(pieceToByte(piece));
    return bytes;
}
