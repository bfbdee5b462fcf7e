/*
 * Maps a signal's bits in a byte buffer to numbers and display text, and numbers back to bits.
 * Decoding runs rawBits, then physicalFromRaw; encoding runs rawFromPhysical, then insertBits,
 * which cuts the result to the field's width. Reading and writing both take their byte walk from
 * windowOf, so they agree on byte order and bit position. textFromRaw works from the raw bits
 * rather than the physical value, which keeps label lookup and exact integer output possible. No
 * state is kept between calls.
 */
#include "cansignalcodec.h"

#include <QByteArray>
#include <QLocale>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// A field walked from its least significant byte: where that byte is, which
// way the bytes go, and how far the field's low bit sits in it.
struct Window
{
    // May lie outside the buffer, so both users of the walk check every index.
    int first;
    int step;
    int shift;
    int bytes;
};

// Intel start bit 12, length 8 gives first 1, shift 4 and 2 bytes going up. Motorola start bit 7,
// length 16 gives lowBit 15, hence first 1, shift 0 and 2 bytes going down.
Window windowOf(int startBit, int length, QSysInfo::Endian endian)
{
    Window w;
    if (endian == QSysInfo::LittleEndian) {
        w.first = startBit / 8;
        w.step = 1;
        w.shift = startBit % 8;
    } else {
        // Counting bits from byte 0's bit 7 downwards, the field is contiguous.
        const int lowBit = (startBit / 8) * 8 + 7 - startBit % 8 + length - 1;
        w.first = lowBit / 8;
        w.step = -1;
        w.shift = 7 - lowBit % 8;
    }
    // The unused bits below the field count too: length 64 with shift 4 needs (4 + 64 + 7) / 8 = 9
    // bytes.
    w.bytes = (w.shift + length + 7) / 8; // at most 9
    return w;
}

// Length 64 is handled apart because shifting a 64-bit value by 64 is undefined in C++.
quint64 fieldMask(int length)
{
    return length >= 64 ? ~quint64(0) : (quint64(1) << length) - 1;
}

uchar byteAt(const uchar *data, int size, int index)
{
    return index >= 0 && index < size ? data[index] : 0;
}

bool isInteger(const CanSignalDescription &sig)
{
    return sig.dataFormat() == CanBus::DataFormat::UnsignedInteger
        || sig.dataFormat() == CanBus::DataFormat::SignedInteger;
}

bool isFloat32(const CanSignalDescription &sig)
{
    return sig.dataFormat() == CanBus::DataFormat::Float && sig.bitLength() == 32;
}

bool isFloat64(const CanSignalDescription &sig)
{
    return sig.dataFormat() == CanBus::DataFormat::Double && sig.bitLength() == 64;
}

// Copies the field's top bit into all bits above it: 0xFE at length 8 becomes -2. At length 64 the
// sign is already in place.
qint64 signExtended(quint64 u, int length)
{
    if (length >= 1 && length < 64 && (u >> (length - 1)) & 1)
        u |= ~fieldMask(length);
    qint64 s;
    std::memcpy(&s, &u, sizeof s);
    return s;
}

// Nearest integer, halves away from zero, wrapped to 64 bits like the field.
quint64 wrappedRound(double q)
{
    if (!std::isfinite(q))
        return 0;
    // Converting a negative or too large double to quint64 is undefined, so the value is first
    // brought within 2^64 and the sign applied by unsigned subtraction: -1 becomes all ones, which
    // an 8-bit field stores as 0xFF.
    const double m = std::fmod(std::round(q), 18446744073709551616.0);
    return m < 0 ? quint64(0) - quint64(-m) : quint64(m);
}

// The shortest text that reads back as the same value; a float field with
// factor 1 and offset 0 as the float it is, not its double widening.
QString ieeeText(const CanSignalDescription &sig, quint64 bits)
{
    // The float nearest 0.1 gives 0.1 here, while its double widening would print as
    // 0.10000000149011612.
    if (isFloat32(sig) && sig.factor() == 1.0 && sig.offset() == 0.0) {
        const quint32 b = quint32(bits);
        float f;
        std::memcpy(&f, &b, sizeof f);
        // Infinities and NaN fall through to QString::number below.
        if (std::isfinite(f)) {
            char buf[64];
            const auto res = std::to_chars(buf, buf + sizeof buf, f);
            if (res.ec == std::errc())
                return QString::fromLatin1(buf, int(res.ptr - buf));
        }
    }
    const double physical = CanSignalCodec::physicalFromRaw(sig, bits);
    return QString::number(physical, 'g', QLocale::FloatingPointShortest);
}

// Narrowing a double beyond float's range is undefined in C++, so such values are turned into
// infinities explicitly.
quint32 floatBits(double q)
{
    float f;
    if (std::isnan(q))
        f = std::numeric_limits<float>::quiet_NaN();
    else if (q > std::numeric_limits<float>::max())
        f = std::numeric_limits<float>::infinity();
    else if (q < -std::numeric_limits<float>::max())
        f = -std::numeric_limits<float>::infinity();
    else
        f = float(q);
    quint32 bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

} // namespace

quint64 CanSignalCodec::extractBits(const uchar *data, int size, int startBit, int length,
                                    QSysInfo::Endian endian)
{
    if (length < 1 || length > 64 || startBit < 0)
        return 0;
    const Window w = windowOf(startBit, length, endian);
    quint64 acc = 0;
    int index = w.first;
    // At most eight bytes fit in acc, least significant first whichever way the walk goes; index
    // is then left on the ninth byte, if there is one.
    const int low = w.bytes < 8 ? w.bytes : 8;
    for (int i = 0; i < low; ++i, index += w.step)
        acc |= quint64(byteAt(data, size, index)) << (8 * i);
    quint64 value = acc >> w.shift;
    // Intel start bit 4, length 64: eight bytes leave 60 bits after the shift, and the ninth
    // supplies the top 4 at position 60.
    if (w.bytes == 9) // only when shift > 0
        value |= quint64(byteAt(data, size, index)) << (64 - w.shift);
    return value & fieldMask(length);
}

void CanSignalCodec::insertBits(uchar *data, int size, int startBit, int length,
                                QSysInfo::Endian endian, quint64 raw)
{
    if (length < 1 || length > 64 || startBit < 0)
        return;
    const Window w = windowOf(startBit, length, endian);
    const quint64 mask = fieldMask(length);
    // Oversized values wrap: 300 in an 8-bit field is stored as 44.
    raw &= mask;
    int index = w.first;
    for (int i = 0; i < w.bytes; ++i, index += w.step) {
        if (index < 0 || index >= size)
            continue;
        const int at = 8 * i - w.shift; // field bit that lands on this byte's bit 0
        // Intel start bit 12, length 8, raw 0xAB: byte 1 has at = -4 and takes 0xB0 under mask
        // 0xF0, byte 2 has at = 4 and takes 0x0A under mask 0x0F.
        const quint64 m = at >= 0 ? mask >> at : mask << -at;
        const quint64 v = at >= 0 ? raw >> at : raw << -at;
        data[index] = uchar((data[index] & ~m) | (v & m));
    }
}

quint64 CanSignalCodec::rawBits(const CanSignalDescription &sig, const uchar *data, int size)
{
    return extractBits(data, size, sig.startBit(), sig.bitLength(), sig.dataEndian());
}

// Undoes the scaling of physicalFromRaw: with factor 0.5 and offset -40, physical 10 gives (10 +
// 40) / 0.5 = 100.
quint64 CanSignalCodec::rawFromPhysical(const CanSignalDescription &sig, double physical)
{
    if (sig.dataFormat() == CanBus::DataFormat::AsciiString)
        return 0;
    const double factor = sig.factor();
    // With a factor of 0 every raw value means the offset; 0 is as good as any.
    const double q = factor == 0 ? 0.0 : (physical - sig.offset()) / factor;
    if (isFloat32(sig))
        return floatBits(q);
    if (isFloat64(sig)) {
        quint64 bits;
        std::memcpy(&bits, &q, sizeof bits);
        return bits;
    }
    // Also reached by a Float signal that is not 32 bits long and a Double that is not 64, which
    // are thus treated as integers.
    return wrappedRound(q);
}

// Expects bits already cut to the field, as rawBits delivers them; stray higher bits would change
// an integer's value.
double CanSignalCodec::physicalFromRaw(const CanSignalDescription &sig, quint64 rawBits)
{
    double raw;
    if (isFloat32(sig)) {
        const quint32 bits = quint32(rawBits);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        raw = f;
    } else if (isFloat64(sig)) {
        std::memcpy(&raw, &rawBits, sizeof raw);
    } else if (sig.dataFormat() == CanBus::DataFormat::SignedInteger) {
        raw = double(signExtended(rawBits, sig.bitLength()));
    } else {
        raw = double(rawBits);
    }
    return raw * sig.factor() + sig.offset();
}

double CanSignalCodec::decode(const CanSignalDescription &sig, const uchar *data, int size)
{
    return physicalFromRaw(sig, rawBits(sig, data, size));
}

void CanSignalCodec::encode(const CanSignalDescription &sig, double physical, uchar *data, int size)
{
    insertBits(data, size, sig.startBit(), sig.bitLength(), sig.dataEndian(),
               rawFromPhysical(sig, physical));
}

// Keys have 32 bits, so a negative value is looked up by its two's complement: -1 gives
// 0xFFFFFFFF, the same key as 4294967295. On false, *key is left untouched.
bool CanSignalCodec::tableKey(const CanSignalDescription &sig, quint64 rawBits, quint32 *key)
{
    if (!isInteger(sig) || sig.bitLength() < 1 || sig.bitLength() > 64)
        return false;
    if (sig.dataFormat() == CanBus::DataFormat::SignedInteger) {
        const qint64 s = signExtended(rawBits, sig.bitLength());
        if (s < std::numeric_limits<qint32>::min() || s > qint64(0xFFFFFFFFu))
            return false;
        *key = quint32(s);
        return true;
    }
    if (rawBits > 0xFFFFFFFFu)
        return false;
    *key = quint32(rawBits);
    return true;
}

QString CanSignalCodec::valueText(const CanSignalDescription &sig, const uchar *data, int size,
                                  const CanDbcFileParser::ValueDescriptions *table, int decimals)
{
    return textFromRaw(sig, rawBits(sig, data, size), table, decimals);
}

QString CanSignalCodec::textFromRaw(const CanSignalDescription &sig, quint64 bits,
                                    const CanDbcFileParser::ValueDescriptions *table, int decimals)
{
    quint32 key = 0;
    // The label goes by the raw value, before factor and offset, and takes precedence over every
    // number form below.
    if (table && tableKey(sig, bits, &key)) {
        const auto it = table->constFind(key);
        if (it != table->cend())
            return it.value();
    }
    if (isFloat32(sig) || isFloat64(sig))
        return ieeeText(sig, bits);
    if (isInteger(sig) && sig.factor() == 1.0 && sig.offset() == 0.0) {
        return sig.dataFormat() == CanBus::DataFormat::SignedInteger
                ? QString::number(signExtended(bits, sig.bitLength()))
                : QString::number(bits);
    }
    // What remains, such as scaled integers, goes through double and is rounded to the caller's
    // decimals.
    return QString::number(physicalFromRaw(sig, bits), 'f', decimals);
}

namespace {

// -1 when the text has neither a point nor an exponent. With an exponent,
// the digits its fixed form needs: 2.5e-05 is 0.000025, six digits.
int digitsAfterPoint(double factor)
{
    const QString text = QString::number(factor, 'g', 6);
    const qsizetype e = text.indexOf(QLatin1Char('e'));
    const QStringView mantissa = QStringView(text).left(e < 0 ? text.size() : e);
    const qsizetype point = mantissa.indexOf(QLatin1Char('.'));
    const int mantissaDigits = point < 0 ? 0 : int(mantissa.size() - point - 1);
    if (e < 0)
        return point < 0 ? -1 : mantissaDigits;
    const int exponent = QStringView(text).mid(e + 1).toInt();
    // For 1e+06 the difference is 0 - 6, which is raised to 0.
    return qMax(0, mantissaDigits - exponent);
}

} // namespace

int CanSignalCodec::decoderDecimals(double factor)
{
    const int n = digitsAfterPoint(factor);
    return n < 0 ? 0 : n;
}

// Differs from decoderDecimals only for factors written without point or exponent: 1 gives 4 here
// and 0 there. 1000000 is written 1e+06 and gives 0 in both.
int CanSignalCodec::editorDecimals(double factor)
{
    const int n = digitsAfterPoint(factor);
    return n < 0 ? 4 : n;
}
