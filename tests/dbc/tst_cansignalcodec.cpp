/*
 * Checks how CanSignalCodec places, reads, scales and prints signal fields in CAN payloads, mostly
 * against tables of expected bytes. Rows build a signal with makeSignal, and the test bodies turn
 * data texts or byte arrays into raw pointers for the codec, byte 0 first. Bit k of a frame is bit
 * k % 8 of byte k / 8 in both byte orders; the orders differ in the way a field runs from its
 * start bit. The last test needs no expected bytes: it compares the codec with a slow bit-by-bit
 * walk over start bits 0 to 63 and lengths 1 to 64. The tests share no state, as each run builds
 * its own frame.
 */
#include "cansignalcodec.h"
#include "hextext.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <limits>

Q_DECLARE_METATYPE(QSysInfo::Endian)
Q_DECLARE_METATYPE(CanBus::DataFormat)

namespace {

constexpr auto Intel = QSysInfo::LittleEndian;
constexpr auto Motorola = QSysInfo::BigEndian;
constexpr auto Unsigned = CanBus::DataFormat::UnsignedInteger;
constexpr auto Signed = CanBus::DataFormat::SignedInteger;

// With the default factor 1 and offset 0 the physical value equals the raw one. Start and length
// are narrowed to quint16 without a range check, so 65535 is the largest start bit a row can ask
// for and length 0 passes through unchanged.
CanSignalDescription makeSignal(int start, int length, QSysInfo::Endian endian,
                                CanBus::DataFormat format = Unsigned,
                                double factor = 1.0, double offset = 0.0)
{
    CanSignalDescription s;
    s.setName("S");
    s.setStartBit(quint16(start));
    s.setBitLength(quint16(length));
    s.setDataEndian(endian);
    s.setDataFormat(format);
    s.setFactor(factor);
    s.setOffset(offset);
    return s;
}

// Frame bit numbers of the field from its least significant bit up, walked
// bit by bit: Intel upwards from the start bit, Motorola from the start bit
// (the most significant) down through each byte and on to bit 7 of the next.
QList<int> fieldBits(int start, int length, QSysInfo::Endian endian)
{
    QList<int> bits;
    int pos = start;
    for (int i = 0; i < length; ++i) {
        bits.append(pos);
        // From bit 0 of a byte, adding 15 lands on bit 7 of the next one: 0 goes to 15, 8 goes to
        // 23.
        if (endian == Intel)
            ++pos;
        else
            pos = (pos % 8 == 0) ? pos + 15 : pos - 1;
    }
    // The Motorola walk collects the most significant bit first. Reversed, index i stands for raw
    // bit i in both orders, which walkExtract and walkInsert rely on. Start 3, length 12 is walked
    // as 3..0, 15..8 and returned as 8..15, 0..3.
    if (endian == Motorola)
        std::reverse(bits.begin(), bits.end());
    return bits;
}

// A bit past the end of the data reads as 0. The size test has to come first, because the index
// must not be evaluated out of range.
bool bitOf(const QByteArray &d, int k)
{
    return k / 8 < d.size() && (uchar(d[k / 8]) >> (k % 8)) & 1;
}

// Puts the i-th listed frame bit at raw bit i. The widening to quint64 comes before the shift
// since i reaches 63 for a 64-bit field.
quint64 walkExtract(const QByteArray &d, const QList<int> &bits)
{
    quint64 v = 0;
    for (int i = 0; i < bits.size(); ++i)
        v |= quint64(bitOf(d, bits[i])) << i;
    return v;
}

void walkInsert(QByteArray &d, const QList<int> &bits, quint64 raw)
{
    for (int i = 0; i < bits.size(); ++i) {
        const int k = bits[i];
        // Skips the bit but goes on with the rest: a Motorola list begins with the least
        // significant bits, which lie in the last bytes. For start 56, length 16 in 8 bytes, the
        // first 15 entries are outside and only the last one, bit 56, is written.
        if (k / 8 >= d.size())
            continue;
        const uchar m = uchar(1u << (k % 8));
        // Clears as well as sets, so that ones already in the frame do not survive where raw has a
        // 0.
        d[k / 8] = char(((raw >> i) & 1) ? (uchar(d[k / 8]) | m) : (uchar(d[k / 8]) & ~m));
    }
}

// The upper bound of bounded() is exclusive, so bytes range over 0..255. The generator comes by
// reference: successive calls continue one sequence instead of repeating it.
QByteArray randomBytes(QRandomGenerator &rng, int n)
{
    QByteArray b(n, '\0');
    for (char &c : b)
        c = char(rng.bounded(256));
    return b;
}

const uchar *bytes(const QByteArray &b) { return reinterpret_cast<const uchar *>(b.constData()); }
// data() detaches a shared array first. Two copies of one QByteArray can therefore be written
// through this pointer without changing each other or their source. The pointer is good only until
// the array is resized or destroyed.
uchar *bytes(QByteArray &b) { return reinterpret_cast<uchar *>(b.data()); }

// The 8 data bytes of a data text, padded as the signal panel pads them.
QByteArray frameOf(const QString &dataText)
{
    QByteArray frame = hexTextToBytes(dataText);
    // resize() would also cut a longer text down to 8 bytes, which keeps the fixed length given to
    // the codec valid.
    frame.resize(8, '\0');
    return frame;
}

// The data text after the signal panel encodes `value` into `before`.
QString encodedText(const CanSignalDescription &sig, double value, const QString &before)
{
    QByteArray frame = frameOf(before);
    CanSignalCodec::encode(sig, value, bytes(frame), 8);
    // The expected texts have no separator after the eighth byte, so the last character is dropped
    // before comparing.
    return bytesToHexText(frame, 8).chopped(1);
}

} // namespace

// Qt Test calls a slot ending in _data first, then runs the slot of the same name once per row.
// The names given to QFETCH must match those given to addColumn, and each row must stream its
// values in column order.
class tst_CanSignalCodec : public QObject
{
    Q_OBJECT

private slots:
    void encode_data();
    void encode();
    void insertRawBits_data();
    void insertRawBits();
    void decode_data();
    void decode();
    void valueTextLooksUpRawValue_data();
    void valueTextLooksUpRawValue();
    void decimals_data();
    void decimals();
    void ieeeSignals_data();
    void ieeeSignals();
    void guardedInputs_data();
    void guardedInputs();
    void fieldsPastTheData_data();
    void fieldsPastTheData();
    void matchesBitWalk_data();
    void matchesBitWalk();
};

// Values are physical: the raw value is (value - offset) / factor, rounded, of which the field
// keeps its low bits. The texts show all eight bytes, so a bit changed outside the field fails the
// row as well.
void tst_CanSignalCodec::encode_data()
{
    QTest::addColumn<CanSignalDescription>("sig");
    QTest::addColumn<QString>("before");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("after");
    const QString zero = "00 00 00 00 00 00 00 00";
    QTest::newRow("intel byte 255") << makeSignal(0, 8, Intel) << zero << 255.0 << "ff 00 00 00 00 00 00 00";
    // 256 is 0x100, whose low 8 bits are 0. The ninth bit must be dropped, not carried into the
    // neighbouring bb.
    QTest::newRow("intel byte 256 wraps") << makeSignal(0, 8, Intel) << "aa bb 00 00 00 00 00 00" << 256.0
                                          << "00 bb 00 00 00 00 00 00";
    QTest::newRow("intel 24 bits") << makeSignal(0, 24, Intel) << zero << double(0x123456)
                                   << "56 34 12 00 00 00 00 00";
    // 0x123456 shifted up by 4 is 0x1234560, stored low byte first as 60 45 23 01.
    QTest::newRow("intel 24 bits at 4") << makeSignal(4, 24, Intel) << zero << double(0x123456)
                                        << "60 45 23 01 00 00 00 00";
    QTest::newRow("motorola 16 bits at 7") << makeSignal(7, 16, Motorola) << zero << double(0x1234)
                                           << "12 34 00 00 00 00 00 00";
    // The top digit A goes to bits 3..0 of byte 0 and BC fills byte 1, leaving the f in the upper
    // half of byte 0.
    QTest::newRow("motorola 12 bits at 3 keeps high nibble")
        << makeSignal(3, 12, Motorola) << "f0 00 00 00 00 00 00 00" << double(0xABC)
        << "fa bc 00 00 00 00 00 00";
    QTest::newRow("motorola 4 bits at 5") << makeSignal(5, 4, Motorola) << zero << 15.0
                                          << "3c 00 00 00 00 00 00 00";
    // Eight bits fill byte 0 and the last two continue at bits 7 and 6 of byte 1, giving c0.
    QTest::newRow("motorola 10 bits at 7") << makeSignal(7, 10, Motorola) << zero << double(0x3FF)
                                           << "ff c0 00 00 00 00 00 00";
    QTest::newRow("signed -1 in 4 bits") << makeSignal(8, 4, Intel, Signed) << zero << -1.0
                                         << "00 0f 00 00 00 00 00 00";
    // 1.25 / 0.5 is 2.5 and must become 3; rounding half to even would store 2.
    QTest::newRow("half away from zero") << makeSignal(0, 8, Intel, Signed, 0.5) << zero << 1.25
                                         << "03 00 00 00 00 00 00 00";
    // -2.5 becomes -3, which is fd in 8 bits.
    QTest::newRow("negative half away from zero") << makeSignal(0, 8, Intel, Signed, 0.5) << zero << -1.25
                                                  << "fd 00 00 00 00 00 00 00";
    QTest::newRow("unsigned takes two's complement") << makeSignal(0, 8, Intel) << zero << -2.0
                                                     << "fe 00 00 00 00 00 00 00";
    // 20 is binary 10100. The field keeps 0100 instead of saturating at 15.
    QTest::newRow("20 in 4 bits stores 4") << makeSignal(0, 4, Intel) << zero << 20.0
                                           << "04 00 00 00 00 00 00 00";
    // (-27.7 + 40) / 0.1 is 123, or 7b. Neither 0.1 nor -27.7 is exact in binary, so the quotient
    // needs rounding, not truncation.
    QTest::newRow("factor and offset") << makeSignal(0, 16, Intel, Unsigned, 0.1, -40) << zero << -27.7
                                       << "7b 00 00 00 00 00 00 00";
    // The field covers bits 12..31: the upper half of byte 1 and all of bytes 2 and 3.
    QTest::newRow("other bits untouched") << makeSignal(12, 20, Intel) << "ff ff ff ff ff ff ff ff" << 0.0
                                          << "ff 0f 00 00 ff ff ff ff";
    QTest::newRow("short data text is padded") << makeSignal(56, 8, Intel) << "11 22" << 1.0
                                               << "11 22 00 00 00 00 00 01";
    QTest::newRow("64 bits") << makeSignal(0, 64, Intel) << zero << -1.0 << "ff ff ff ff ff ff ff ff";
}

void tst_CanSignalCodec::encode()
{
    QFETCH(CanSignalDescription, sig);
    QFETCH(QString, before);
    QFETCH(double, value);
    QFETCH(QString, after);
    QCOMPARE(encodedText(sig, value, before), after);
}

void tst_CanSignalCodec::insertRawBits_data()
{
    QTest::addColumn<CanSignalDescription>("sig");
    QTest::addColumn<quint64>("raw");
    QTest::addColumn<QString>("after");
    // Value-table keys are raw values: scaling must not touch them.
    QTest::newRow("key 1 with factor 0.5") << makeSignal(0, 8, Intel, Unsigned, 0.5, 10) << quint64(1)
                                           << "01 ff ff ff ff ff ff ff";
    // -1 as a 32-bit key gives the same field as -1 itself, because only its low 8 bits are used.
    QTest::newRow("negative key of a signed signal") << makeSignal(4, 8, Intel, Signed) << quint64(0xFFFFFFFFu)
                                                     << "ff ff ff ff ff ff ff ff";
    // 0x12 cut to 4 bits is 2, and bits 7..4 are the upper half of byte 0.
    QTest::newRow("key wider than the field") << makeSignal(7, 4, Motorola) << quint64(0x12)
                                              << "2f ff ff ff ff ff ff ff";
}

void tst_CanSignalCodec::insertRawBits()
{
    QFETCH(CanSignalDescription, sig);
    QFETCH(quint64, raw);
    QFETCH(QString, after);
    QByteArray frame = frameOf("ff ff ff ff ff ff ff ff");
    // insertBits takes neither factor nor offset, so raw goes in as it is. The frame starts as all
    // ones, which makes each bit it clears visible.
    CanSignalCodec::insertBits(bytes(frame), 8, sig.startBit(), sig.bitLength(), sig.dataEndian(), raw);
    QCOMPARE(bytesToHexText(frame, 8).chopped(1), after);
}

void tst_CanSignalCodec::decode_data()
{
    QTest::addColumn<CanSignalDescription>("sig");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<double>("physical");
    QTest::newRow("intel 24") << makeSignal(0, 24, Intel) << QByteArray::fromHex("5634120000000000") << 1193046.0;
    // All of ab followed by the top two bits of 80 is binary 10 1010 1110, or 0x2AE.
    QTest::newRow("motorola 10 at 7") << makeSignal(7, 10, Motorola) << QByteArray::fromHex("ab80000000000000")
                                      << double(0x2AE);
    QTest::newRow("signed 4 bits all ones") << makeSignal(8, 4, Intel, Signed)
                                            << QByteArray::fromHex("000f000000000000") << -1.0;
    QTest::newRow("signed 4 bits 7") << makeSignal(8, 4, Intel, Signed)
                                     << QByteArray::fromHex("0007000000000000") << 7.0;
    // The bytes form 0x80fffffffe with bit 39 set, so the value is 554050781182 - 2^40 =
    // -545460846594.
    QTest::newRow("signed 40 sign from bit 39") << makeSignal(0, 40, Intel, Signed)
                                                << QByteArray::fromHex("feffffff80000000") << -545460846594.0;
    // Bit 39 is clear here, so the value stays at 2^39 - 1, the largest for this width.
    QTest::newRow("signed 40 positive") << makeSignal(0, 40, Intel, Signed)
                                        << QByteArray::fromHex("ffffffff7fff0000") << 549755813887.0;
    QTest::newRow("signed 64") << makeSignal(0, 64, Intel, Signed)
                               << QByteArray::fromHex("fbffffffffffffff") << -5.0;
    QTest::newRow("scaled") << makeSignal(0, 8, Intel, Unsigned, 0.1, -40)
                            << QByteArray::fromHex("7b00000000000000") << -27.7;
}

void tst_CanSignalCodec::decode()
{
    QFETCH(CanSignalDescription, sig);
    QFETCH(QByteArray, data);
    QFETCH(double, physical);
    // QCOMPARE allows doubles a small relative difference, so the scaled row does not depend on
    // the last bit of 123 * 0.1 - 40.
    QCOMPARE(CanSignalCodec::decode(sig, bytes(data), int(data.size())), physical);
}

void tst_CanSignalCodec::valueTextLooksUpRawValue_data()
{
    QTest::addColumn<CanSignalDescription>("sig");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("text");
    QTest::newRow("raw 1 is On") << makeSignal(0, 8, Intel) << QByteArray::fromHex("01") << "On";
    QTest::newRow("raw 2 is a number") << makeSignal(0, 8, Intel) << QByteArray::fromHex("02") << "2";
    QTest::newRow("factor 0.5 raw 1 is still On") << makeSignal(0, 8, Intel, Unsigned, 0.5)
                                                  << QByteArray::fromHex("01") << "On";
    QTest::newRow("factor 0.5 raw 0 is Off") << makeSignal(0, 8, Intel, Unsigned, 0.5)
                                             << QByteArray::fromHex("00") << "Off";
    QTest::newRow("factor 0.5 raw 3 is 1.5") << makeSignal(0, 8, Intel, Unsigned, 0.5)
                                             << QByteArray::fromHex("03") << "1.5";
    QTest::newRow("offset does not shift the key") << makeSignal(0, 8, Intel, Unsigned, 1, 100)
                                                   << QByteArray::fromHex("01") << "On";
    // ff in a signed 8-bit field is -1, which has to match the table's 32-bit key 0xFFFFFFFF. The
    // bare field value 0xFF would find nothing.
    QTest::newRow("signed -1 finds its key") << makeSignal(0, 8, Intel, Signed)
                                             << QByteArray::fromHex("ff") << "Invalid";
    // The raw value is 2^32 + 1. Cut to 32 bits it would become key 1 and wrongly read On.
    QTest::newRow("raw past 32 bits is no key") << makeSignal(0, 40, Intel)
                                                << QByteArray::fromHex("0100000001") << "4294967297";
    QTest::newRow("scaled number with decimals") << makeSignal(0, 16, Intel, Unsigned, 0.1, -40)
                                                 << QByteArray::fromHex("7b00") << "-27.7";
    // A double holds 53 bits; wider raw values with factor 1 and offset 0 are written exactly.
    QTest::newRow("unsigned 64 exact") << makeSignal(0, 64, Intel) << QByteArray::fromHex("52061bfa8571fed1")
                                       << "15131656618252109394";
    QTest::newRow("unsigned 64 motorola exact") << makeSignal(7, 64, Motorola)
                                                << QByteArray::fromHex("0123456789abcdef") << "81985529216486895";
    // The raw value is -2^63 + 1; the nearest double is -2^63, which would print a last digit of
    // 8.
    QTest::newRow("signed 64 exact") << makeSignal(0, 64, Intel, Signed) << QByteArray::fromHex("0100000000000080")
                                     << "-9223372036854775807";
    // 2^54 - 1 is one bit too wide for a double, which would round it to 18014398509481984.
    QTest::newRow("unsigned 54 exact") << makeSignal(0, 54, Intel) << QByteArray::fromHex("ffffffffffff3f")
                                       << "18014398509481983";
    QTest::newRow("scaled 64 goes through the double") << makeSignal(0, 64, Intel, Unsigned, 2)
                                       << QByteArray::fromHex("0300000000000000") << "6";
    // IEEE values are written in full, not cut to the factor's decimals.
    QTest::newRow("float 0.1 as the float it is") << makeSignal(0, 32, Intel, CanBus::DataFormat::Float)
                                       << QByteArray::fromHex("cdcccc3d") << "0.1";
    QTest::newRow("double keeps its digits") << makeSignal(0, 64, Intel, CanBus::DataFormat::Double)
                                       << QByteArray::fromHex("75931804562e60c0") << "-129.448";
    // 1.5 * 0.5 is 0.75, while the factor 0.5 alone would allow only one decimal.
    QTest::newRow("scaled float") << makeSignal(0, 32, Intel, CanBus::DataFormat::Float, 0.5)
                                       << QByteArray::fromHex("0000c03f") << "0.75";
}

void tst_CanSignalCodec::valueTextLooksUpRawValue()
{
    QFETCH(CanSignalDescription, sig);
    QFETCH(QByteArray, data);
    QFETCH(QString, text);
    const CanDbcFileParser::ValueDescriptions table{{0, "Off"}, {1, "On"}, {0xFFFFFFFFu, "Invalid"}};
    const int decimals = CanSignalCodec::decoderDecimals(sig.factor());
    QCOMPARE(CanSignalCodec::valueText(sig, bytes(data), int(data.size()), &table, decimals), text);
    // Table texts are left out, since without a table those rows print a number instead.
    if (!table.values().contains(text)) // without tables every value is a number
        QCOMPARE(CanSignalCodec::valueText(sig, bytes(data), int(data.size()), nullptr, decimals), text);
}

void tst_CanSignalCodec::decimals_data()
{
    QTest::addColumn<double>("factor");
    QTest::addColumn<int>("decoder");
    QTest::addColumn<int>("editor");
    QTest::newRow("0.1") << 0.1 << 1 << 1;
    QTest::newRow("0.25") << 0.25 << 2 << 2;
    QTest::newRow("0.001") << 0.001 << 3 << 3;
    // The two functions part here: 0 decimals for display, 4 for editing. The 1e+06 row gives 0
    // for both, so the 4 is not the rule for whole factors in general.
    QTest::newRow("1") << 1.0 << 0 << 4;
    // Written with an exponent, the factor still gets its fixed form's digits.
    QTest::newRow("1e-05") << 1e-05 << 5 << 5;
    QTest::newRow("1e-07") << 1e-07 << 7 << 7;
    QTest::newRow("2.5e-05 is 0.000025") << 2.5e-05 << 6 << 6;
    // In fixed form this is 0.00000000015, which has 11 decimals.
    QTest::newRow("1.5e-10") << 1.5e-10 << 11 << 11;
    QTest::newRow("1e+06 has none") << 1e+06 << 0 << 0;
    QTest::newRow("-0.5") << -0.5 << 1 << 1;
    // A factor that is no number must still give usable counts, the same pair as factor 1.
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << 0 << 4;
}

void tst_CanSignalCodec::decimals()
{
    QFETCH(double, factor);
    QFETCH(int, decoder);
    QFETCH(int, editor);
    QCOMPARE(CanSignalCodec::decoderDecimals(factor), decoder);
    QCOMPARE(CanSignalCodec::editorDecimals(factor), editor);
}

// The field holds the IEEE bit pattern of (value - offset) / factor, laid out in the signal's byte
// order like an integer of the same width.
void tst_CanSignalCodec::ieeeSignals_data()
{
    QTest::addColumn<CanSignalDescription>("sig");
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("data");
    const auto f32 = CanBus::DataFormat::Float;
    const auto f64 = CanBus::DataFormat::Double;
    QTest::newRow("float 1.0") << makeSignal(0, 32, Intel, f32) << 1.0 << QByteArray::fromHex("0000803f00000000");
    // 129.5 is 0x43018000 as a float, stored low byte first in bytes 4 to 7.
    QTest::newRow("float at 32") << makeSignal(32, 32, Intel, f32) << 129.5
                                 << QByteArray::fromHex("0000000000800143");
    QTest::newRow("float motorola") << makeSignal(7, 32, Motorola, f32) << 1.0
                                    << QByteArray::fromHex("3f80000000000000");
    // (3.0 - 1.0) / 2.0 is 1.0, hence the same bytes as the first row.
    QTest::newRow("float scaled") << makeSignal(0, 32, Intel, f32, 2.0, 1.0) << 3.0
                                  << QByteArray::fromHex("0000803f00000000");
    QTest::newRow("double") << makeSignal(0, 64, Intel, f64) << -129.448
                            << QByteArray::fromHex("75931804562e60c0");
    QTest::newRow("double motorola") << makeSignal(7, 64, Motorola, f64) << -129.448
                                     << QByteArray::fromHex("c0602e5604189375");
}

void tst_CanSignalCodec::ieeeSignals()
{
    QFETCH(CanSignalDescription, sig);
    QFETCH(double, value);
    QFETCH(QByteArray, data);
    QByteArray out(8, '\0');
    CanSignalCodec::encode(sig, value, bytes(out), 8);
    QCOMPARE(out.toHex(), data.toHex());
    // Decodes the expected bytes, not `out`, so the two directions are checked independently of
    // each other.
    QCOMPARE(CanSignalCodec::decode(sig, bytes(data), 8), value);
}

// Inputs that would shift or convert out of range must still give defined fields.
void tst_CanSignalCodec::guardedInputs_data()
{
    QTest::addColumn<CanSignalDescription>("sig");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("after");
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QString ones = "ff ff ff ff ff ff ff ff";
    // Dividing 7 - 5 by 0 gives infinity, and 5 - 5 in the next row gives NaN. Neither converts to
    // an integer, so the field is expected to hold 0.
    QTest::newRow("factor 0") << makeSignal(0, 8, Intel, Unsigned, 0.0, 5.0) << 7.0 << "00 ff ff ff ff ff ff ff";
    QTest::newRow("factor 0 at the offset") << makeSignal(0, 8, Intel, Unsigned, 0.0, 5.0) << 5.0
                                            << "00 ff ff ff ff ff ff ff";
    QTest::newRow("NaN value") << makeSignal(8, 8, Intel) << nan << "ff 00 ff ff ff ff ff ff";
    QTest::newRow("infinite value") << makeSignal(8, 8, Intel) << inf << "ff 00 ff ff ff ff ff ff";
    QTest::newRow("infinite factor") << makeSignal(8, 8, Intel, Unsigned, inf) << 1.0 << "ff 00 ff ff ff ff ff ff";
    QTest::newRow("NaN factor") << makeSignal(8, 8, Intel, Unsigned, nan) << 1.0 << "ff 00 ff ff ff ff ff ff";
    // Both powers fit in one double exactly. Modulo 2^64 the sum leaves 2^12 = 0x1000, or 00 10
    // low byte first.
    QTest::newRow("beyond 64 bits wraps") << makeSignal(0, 64, Intel) << std::ldexp(1.0, 64) + std::ldexp(1.0, 12)
                                          << "00 10 00 00 00 00 00 00";
    // 2^63 is one more than the largest signed 64-bit integer, so a plain conversion to qint64
    // would be undefined.
    QTest::newRow("2^63 unsigned") << makeSignal(0, 64, Intel) << std::ldexp(1.0, 63)
                                   << "00 00 00 00 00 00 00 80";
    // -2^70 is a multiple of 2^64, so its low 64 bits are all 0.
    QTest::newRow("far below -2^63") << makeSignal(0, 64, Intel, Signed) << -std::ldexp(1.0, 70)
                                     << "00 00 00 00 00 00 00 00";
    // 1e300 exceeds the float range and becomes infinity, 0x7f800000. The bytes after the 32-bit
    // field keep their ones.
    QTest::newRow("huge in float") << makeSignal(0, 32, Intel, CanBus::DataFormat::Float) << 1e300
                                   << "00 00 80 7f ff ff ff ff";
    QTest::newRow("length 0 writes nothing") << makeSignal(0, 0, Intel) << 1.0 << ones;
    // A field of length 0 has no sign bit, so sign extension has nothing to look at in the decode
    // that follows.
    QTest::newRow("signed length 0 writes nothing") << makeSignal(0, 0, Intel, Signed) << 1.0 << ones;
    // The field starts in byte 8191 and runs upwards from there. Bit positions kept in 16 bits
    // would wrap round to the start of the frame; writing zeros over ones would show that.
    QTest::newRow("start bit far out") << makeSignal(65535, 64, Motorola) << 0.0 << ones;
}

void tst_CanSignalCodec::guardedInputs()
{
    QFETCH(CanSignalDescription, sig);
    QFETCH(double, value);
    QFETCH(QString, after);
    QCOMPARE(encodedText(sig, value, "ff ff ff ff ff ff ff ff"), after);
    const QByteArray data = QByteArray::fromHex(after.toLatin1());
    const double decoded = CanSignalCodec::decode(sig, bytes(data), 8);
    // With factor 0 the raw value has no influence, and decoding gives the offset, here 5.
    if (sig.factor() == 0.0)
        QCOMPARE(decoded, sig.offset());
    // Only the presence of a text is required, since a NaN or infinite factor leaves no meaningful
    // number to compare.
    QVERIFY(!CanSignalCodec::valueText(sig, bytes(data), 8, nullptr, 2).isEmpty());
}

void tst_CanSignalCodec::fieldsPastTheData_data()
{
    QTest::addColumn<CanSignalDescription>("sig");
    QTest::addColumn<QString>("after");
    QTest::addColumn<double>("decoded");
    // Bits 60..63 take the low four bits of the field; the upper twelve fall off the end and read
    // back as 0.
    QTest::newRow("intel from bit 60") << makeSignal(60, 16, Intel) << "00 00 00 00 00 00 00 f0" << 15.0;
    // The start bit is the most significant one and the only one inside, so it reads back as 2^15.
    QTest::newRow("motorola from byte 7 bit 0") << makeSignal(56, 16, Motorola)
                                                << "00 00 00 00 00 00 00 01" << double(0x8000);
    // Bits 4..67 are asked for and 60 of them fit. Reading gives 2^60 - 1, rounded to a double on
    // both sides of the comparison.
    QTest::newRow("intel 64 bits at 4") << makeSignal(4, 64, Intel) << "f0 ff ff ff ff ff ff ff"
                                        << double(0x0FFFFFFFFFFFFFFFull);
    QTest::newRow("wholly outside") << makeSignal(64, 8, Intel) << "00 00 00 00 00 00 00 00" << 0.0;
}

void tst_CanSignalCodec::fieldsPastTheData()
{
    QFETCH(CanSignalDescription, sig);
    QFETCH(QString, after);
    QFETCH(double, decoded);
    QByteArray data(8, '\0');
    // With raw all ones, the bits set afterwards are just the field bits that lie inside the data.
    CanSignalCodec::insertBits(bytes(data), 8, sig.startBit(), sig.bitLength(), sig.dataEndian(), ~quint64(0));
    QCOMPARE(QString::fromLatin1(data.toHex(' ')), after);
    QCOMPARE(CanSignalCodec::decode(sig, bytes(data), 8), decoded);
}

void tst_CanSignalCodec::matchesBitWalk_data()
{
    QTest::addColumn<int>("size");
    // A 64-bit field starting in byte 7 reaches at most into byte 15, so 16 bytes hold all
    // combinations. With 8 bytes, the same loops also cover fields that are cut or partly missing.
    QTest::newRow("16 bytes, every field inside") << 16;
    QTest::newRow("8 bytes, fields cut at the end") << 8;
}

// Every start bit, every length and both orders against an independent walk:
// encode then decode gives the value back, and no other bit changes.
void tst_CanSignalCodec::matchesBitWalk()
{
    QFETCH(int, size);
    // The fixed seed makes runs repeatable: a failing start and length fail again with the same
    // bytes.
    QRandomGenerator rng(0x5eed);
    for (QSysInfo::Endian endian : {Intel, Motorola}) {
        for (int start = 0; start < 64; ++start) {
            for (int length = 1; length <= 64; ++length) {
                const QList<int> bits = fieldBits(start, length, endian);
                const QByteArray before = randomBytes(rng, size);
                const quint64 raw = rng.generate64();
                QByteArray mine = before;
                QByteArray walked = before;
                // raw carries 64 random bits whatever the length, so this also checks that bits
                // above the field width are ignored.
                CanSignalCodec::insertBits(bytes(mine), size, start, length, endian, raw);
                walkInsert(walked, bits, raw);
                // Both copies began as `before`, so comparing whole arrays catches stray writes as
                // well as wrong field bits. QFAIL returns from the test, so the first mismatch
                // ends the row.
                if (mine != walked) {
                    QFAIL(qPrintable(QStringLiteral("insert start %1 length %2 %3: %4 vs %5")
                                         .arg(start).arg(length).arg(endian == Intel ? "intel" : "motorola",
                                              QString::fromLatin1(mine.toHex()), QString::fromLatin1(walked.toHex()))));
                }
                const quint64 got = CanSignalCodec::extractBits(bytes(mine), size, start, length, endian);
                if (got != walkExtract(mine, bits))
                    QFAIL(qPrintable(QStringLiteral("extract start %1 length %2").arg(start).arg(length)));
                // The maximum is searched for because a Motorola list is not sorted: start 3,
                // length 12 has its highest bit, 15, in the middle. Cut fields lose bits and
                // cannot give raw back, so they skip the round trip.
                const bool isInside = *std::max_element(bits.cbegin(), bits.cend()) < size * 8;
                // Shifting a 64-bit value by 64 is undefined, so the full width gets its own case.
                // Length 12 gives 0xFFF.
                const quint64 mask = length == 64 ? ~quint64(0) : (quint64(1) << length) - 1;
                if (isInside && got != (raw & mask))
                    QFAIL(qPrintable(QStringLiteral("round trip start %1 length %2").arg(start).arg(length)));
            }
        }
    }
}

// The guiless main creates a QCoreApplication, so no display is needed. The moc include after it
// is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_CanSignalCodec)
#include "tst_cansignalcodec.moc"
