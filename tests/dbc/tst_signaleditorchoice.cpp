/*
 * Tests which editor SignalEditorChoice picks for a CAN signal, and with what range, step,
 * decimals and start value. Test rows build a signal with makeSignal, pass it to forSignal and
 * compare the fields that count for the resulting kind: wide integers for WideSpin, doubles for
 * the spin boxes, keys and texts for Combo. A Combo is expected only when a value table is passed
 * and its keys all fit. The last tests cover the wide integer helpers, which convert text to a
 * number and back and a number to the raw bits of a signal.
 */
#include "signaleditorchoice.h"

#include <QTest>

#include <cfloat>

// The macro specialises a Qt template, so it stands at global scope, outside the unnamed
// namespace. Kind is a column type in choice_data.
Q_DECLARE_METATYPE(CanBus::DataFormat)
Q_DECLARE_METATYPE(SignalEditorChoice::Kind)

namespace {

constexpr auto Unsigned = CanBus::DataFormat::UnsignedInteger;
constexpr auto Signed = CanBus::DataFormat::SignedInteger;
constexpr auto Float = CanBus::DataFormat::Float;
constexpr auto Double = CanBus::DataFormat::Double;
using Kind = SignalEditorChoice::Kind;

// Builds a signal at start bit 0. Passing 0 for both minimum and maximum is the [0|0] of a DBC
// file, which states no range, so the editor range then comes from length, format, factor and
// offset.
CanSignalDescription makeSignal(int length, CanBus::DataFormat format, double factor, double offset,
                                double minimum, double maximum)
{
    CanSignalDescription s;
    s.setName("S");
    s.setStartBit(0);
    s.setBitLength(quint16(length));
    s.setDataFormat(format);
    s.setFactor(factor);
    s.setOffset(offset);
    s.setRange(minimum, maximum);
    return s;
}

// Writes both ends as one string, so that a failed comparison shows the whole range. Seventeen
// significant digits tell any two doubles apart, which is why 0.6 is expected as
// 0.59999999999999998. Wide ranges go through wideIntToText, as a double cannot hold ends such as
// 2^64-1.
QString rangeText(const SignalEditorChoice &c)
{
    if (c.kind == Kind::WideSpin)
        return wideIntToText(c.wideMinimum) + ".." + wideIntToText(c.wideMaximum);
    return QString::number(c.minimum, 'g', 17) + ".." + QString::number(c.maximum, 'g', 17);
}

} // namespace

// QTest runs a slot once for each row that the slot of the same name with _data added provides;
// wideRawIsExactForFactorOne has no rows and runs once.
class tst_SignalEditorChoice : public QObject
{
    Q_OBJECT

private slots:
    void choice_data();
    void choice();
    void startValue_data();
    void startValue();
    void comboNeedsEveryKeyInRange_data();
    void comboNeedsEveryKeyInRange();
    void wideText_data();
    void wideText();
    void wideRawIsExactForFactorOne();
};

// The decimals and isExactText columns are compared for DoubleSpin only; in Spin and WideSpin rows
// they are fillers.
void tst_SignalEditorChoice::choice_data()
{
    QTest::addColumn<CanSignalDescription>("sig");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("range");
    QTest::addColumn<double>("step");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<bool>("isExactText");

    QTest::newRow("factor 1") << makeSignal(8, Unsigned, 1, 0, 0, 250) << Kind::Spin << "0..250" << 1.0 << 0 << false;
    QTest::newRow("factor 2 steps by 2") << makeSignal(8, Unsigned, 2, 0, 0, 500) << Kind::Spin << "0..500" << 2.0 << 0 << false;
    // Both ends move inwards to whole steps: -3.7 becomes -3 and not -4, which would lie outside
    // the stated range.
    QTest::newRow("range truncated") << makeSignal(8, Signed, 1, 0, -3.7, 9.9) << Kind::Spin << "-3..9" << 1.0 << 0 << false;
    QTest::newRow("factor 0.05") << makeSignal(16, Unsigned, 0.05, 0, 0, 100) << Kind::DoubleSpin << "0..100" << 0.05 << 2 << false;
    QTest::newRow("factor 0.1") << makeSignal(16, Unsigned, 0.1, -40, -40, 210) << Kind::DoubleSpin << "-40..210" << 0.1 << 1 << false;
    QTest::newRow("factor 1e-05 has 5 decimals") << makeSignal(16, Unsigned, 1e-05, 0, 0, 0.6) << Kind::DoubleSpin << "0..0.59999999999999998" << 1e-05 << 5 << false;
    QTest::newRow("factor 1e-07 has 7 decimals") << makeSignal(32, Unsigned, 1e-07, 0, 0, 1) << Kind::DoubleSpin << "0..1" << 1e-07 << 7 << false;
    // The step is the size of the factor without its sign, so that stepping up raises the physical
    // value.
    QTest::newRow("negative factor steps up") << makeSignal(8, Unsigned, -0.5, 0, -10, 0) << Kind::DoubleSpin << "-10..0" << 0.5 << 1 << false;
    // [0|0] means the range of every value the field can hold.
    QTest::newRow("[0|0] unsigned 8") << makeSignal(8, Unsigned, 1, 0, 0, 0) << Kind::Spin << "0..255" << 1.0 << 0 << false;
    QTest::newRow("[0|0] signed 8") << makeSignal(8, Signed, 1, 0, 0, 0) << Kind::Spin << "-128..127" << 1.0 << 0 << false;
    // Four bits hold 0 to 15, so the ends are 0 * 2 + 10 = 10 and 15 * 2 + 10 = 40.
    QTest::newRow("[0|0] scaled and offset") << makeSignal(4, Unsigned, 2, 10, 0, 0) << Kind::Spin << "10..40" << 2.0 << 0 << false;
    // With a negative factor the highest raw value gives the minimum: 15 * -0.5 = -7.5. The ends
    // have to be swapped.
    QTest::newRow("[0|0] negative factor") << makeSignal(4, Unsigned, -0.5, 0, 0, 0) << Kind::DoubleSpin << "-7.5..0" << 0.5 << 1 << false;
    QTest::newRow("[0|0] 1 bit") << makeSignal(1, Unsigned, 1, 0, 0, 0) << Kind::Spin << "0..1" << 1.0 << 0 << false;
    // No range may overflow an int: wider integer ranges get the wide editor, exactly.
    QTest::newRow("[0|0] unsigned 31 fits") << makeSignal(31, Unsigned, 1, 0, 0, 0) << Kind::Spin << "0..2147483647" << 1.0 << 0 << false;
    // 2^32-1 is past the largest int, 2^31-1, which the row above just reaches.
    QTest::newRow("[0|0] unsigned 32") << makeSignal(32, Unsigned, 1, 0, 0, 0) << Kind::WideSpin << "0..4294967295" << 1.0 << 0 << false;
    QTest::newRow("[0|0] signed 32 fits") << makeSignal(32, Signed, 1, 0, 0, 0) << Kind::Spin << "-2147483648..2147483647" << 1.0 << 0 << false;
    QTest::newRow("[0|0] unsigned 64") << makeSignal(64, Unsigned, 1, 0, 0, 0) << Kind::WideSpin << "0..18446744073709551615" << 1.0 << 0 << false;
    QTest::newRow("[0|0] signed 64") << makeSignal(64, Signed, 1, 0, 0, 0) << Kind::WideSpin << "-9223372036854775808..9223372036854775807" << 1.0 << 0 << false;
    // A double has 53 bits of precision, so 2^64-1 rounds up to 2^64, one more than the field
    // holds. The field's own maximum has to cap it.
    QTest::newRow("stated 2^64-1 reads back as 2^64 and is clamped") << makeSignal(64, Unsigned, 1, 0, 0, 18446744073709551615.0) << Kind::WideSpin << "0..18446744073709551615" << 1.0 << 0 << false;
    QTest::newRow("stated range past int") << makeSignal(40, Signed, 1, 0, -4294967296.0, 4294967295.0) << Kind::WideSpin << "-4294967296..4294967295" << 1.0 << 0 << false;
    // 1e12 lies between raw 232 and 233.
    QTest::newRow("factor past int is no spin step") << makeSignal(8, Unsigned, 4294967296.0, 0, 0, 1e12) << Kind::DoubleSpin << "0..996432412672" << 4294967296.0 << 0 << false;
    // A spin box steps by an int: -2^31 fits one, its step 2^31 does not.
    QTest::newRow("factor -2^31 is no spin step") << makeSignal(1, Unsigned, -2147483648.0, 0, 0, 0) << Kind::DoubleSpin << "-2147483648..0" << 2147483648.0 << 0 << false;
    // 2^31-1 is the largest int, so as a step it still fits a spin box.
    QTest::newRow("factor 2^31-1 steps") << makeSignal(1, Unsigned, 2147483647.0, 0, 0, 0) << Kind::Spin << "0..2147483647" << 2147483647.0 << 0 << false;
    QTest::newRow("factor -(2^31-1) steps") << makeSignal(1, Unsigned, -2147483647.0, 0, 0, 0) << Kind::Spin << "-2147483647..0" << 2147483647.0 << 0 << false;
    // IEEE values are not cut to the factor's decimals.
    QTest::newRow("float [0|0]") << makeSignal(32, Float, 1, 0, 0, 0) << Kind::DoubleSpin << QString::number(-double(FLT_MAX), 'g', 17) + ".." + QString::number(double(FLT_MAX), 'g', 17) << 1.0 << 0 << true;
    QTest::newRow("double [0|0]") << makeSignal(64, Double, 1, 0, 0, 0) << Kind::DoubleSpin << QString::number(-DBL_MAX, 'g', 17) + ".." + QString::number(DBL_MAX, 'g', 17) << 1.0 << 0 << true;
    QTest::newRow("float with range") << makeSignal(32, Float, 1, 0, -5, 5) << Kind::DoubleSpin << "-5..5" << 1.0 << 0 << true;
    // The ends are values the field carries: the outermost steps inside the stated range.
    QTest::newRow("stated maximum between steps") << makeSignal(8, Unsigned, 2, 0, 0, 41) << Kind::Spin << "0..40" << 2.0 << 0 << false;
    // In raw steps the range is 0.4 to 399.6. Rounding inwards gives 1 and 399, which are 0.25 and
    // 99.75.
    QTest::newRow("stated ends between steps") << makeSignal(16, Unsigned, 0.25, 0, 0.1, 99.9) << Kind::DoubleSpin << "0.25..99.75" << 0.25 << 2 << false;
    // The stated range cannot widen the field: eight unsigned bits end at 255.
    QTest::newRow("stated range past the field") << makeSignal(8, Unsigned, 1, 0, 0, 300) << Kind::Spin << "0..255" << 1.0 << 0 << false;
    QTest::newRow("stated range past a signed field") << makeSignal(8, Signed, 0.5, 0, -100, 100) << Kind::DoubleSpin << "-64..63.5" << 0.5 << 1 << false;
    // No multiple of 10 lies between 5 and 6, so the stated range would leave no value to pick.
    // The whole field is used instead, 0 to 15 * 10.
    QTest::newRow("stated range between two steps takes the field's") << makeSignal(4, Unsigned, 10, 0, 5, 6) << Kind::Spin << "0..150" << 10.0 << 0 << false;
    // The maximum is 2 * (2^64-1), which no longer fits 64 bits; the wide ends hold physical
    // values, not raw ones.
    QTest::newRow("64 bits, factor 2") << makeSignal(64, Unsigned, 2, 0, 0, 0) << Kind::WideSpin << "0..36893488147419103230" << 2.0 << 0 << false;
    // Whole numbers cannot show the steps of a fractional offset.
    QTest::newRow("whole factor, half offset") << makeSignal(8, Unsigned, 1, 0.5, 0, 100) << Kind::DoubleSpin << "0.5..99.5" << 1.0 << 4 << false;
    // The factor alone needs one decimal, but the values are 0.25, 0.75 and so on, so the offset
    // has to count as well. The top end is 65535 * 0.5 + 0.25.
    QTest::newRow("offset finer than the factor") << makeSignal(16, Unsigned, 0.5, 0.25, 0, 0) << Kind::DoubleSpin << "0.25..32767.75" << 0.5 << 2 << false;
    // With factor 0 all raw values mean the offset, 3, so both ends are 3. The step is 1 because a
    // step of 0 could not move.
    QTest::newRow("factor 0 steps by 1") << makeSignal(8, Unsigned, 0, 3, 0, 0) << Kind::Spin << "3..3" << 1.0 << 0 << false;
}

// Passes no value table, so Combo stays out of this test.
void tst_SignalEditorChoice::choice()
{
    QFETCH(CanSignalDescription, sig);
    QFETCH(Kind, kind);
    QFETCH(QString, range);
    QFETCH(double, step);
    QFETCH(int, decimals);
    QFETCH(bool, isExactText);
    const SignalEditorChoice c = SignalEditorChoice::forSignal(sig, nullptr);
    QCOMPARE(c.kind, kind);
    QCOMPARE(rangeText(c), range);
    QCOMPARE(c.step, step);
    if (kind == Kind::DoubleSpin) {
        QCOMPARE(c.isExactText, isExactText);
        // For IEEE formats the text is not cut to a number of decimals, so the decimals field is
        // left unchecked.
        if (!isExactText)
            QCOMPARE(c.decimals, decimals);
    }
}

// Expected starts are physical values that the field can carry. In the row with offset 0.25 and
// factor 0.5, the neighbours of 0 are -0.25 (raw -1) and 0.25 (raw 0), equally far away, and the
// lower one is expected.
void tst_SignalEditorChoice::startValue_data()
{
    QTest::addColumn<CanSignalDescription>("sig");
    QTest::addColumn<QString>("start");
    // A stated range starts at its minimum; [0|0] at 0 or the end nearest to it.
    QTest::newRow("stated [1|10]") << makeSignal(8, Unsigned, 1, 0, 1, 10) << "1";
    QTest::newRow("stated [-5|5]") << makeSignal(8, Signed, 1, 0, -5, 5) << "-5";
    QTest::newRow("stated scaled") << makeSignal(16, Unsigned, 0.1, -40, -40, 210) << "-40";
    QTest::newRow("[0|0] signed 8") << makeSignal(8, Signed, 1, 0, 0, 0) << "0";
    QTest::newRow("[0|0] offset above 0") << makeSignal(4, Unsigned, 2, 10, 0, 0) << "10";
    // The values run from -1 down to 15 * -0.5 - 1 = -8.5, so the end nearest to 0 is the maximum.
    QTest::newRow("[0|0] all below 0") << makeSignal(4, Unsigned, -0.5, -1, 0, 0) << "-1";
    QTest::newRow("[0|0] signed 64") << makeSignal(64, Signed, 1, 0, 0, 0) << "0";
    QTest::newRow("[0|0] double") << makeSignal(64, Double, 1, 0, 0, 0) << "0";
    QTest::newRow("[0|0] scaled") << makeSignal(16, Signed, 0.25, 0, 0, 0) << "0";
    // 0 lies between two steps; the start is the one 0 encodes to.
    QTest::newRow("[0|0] 0 between steps") << makeSignal(8, Signed, 0.5, 0.25, 0, 0) << "-0.25";
    // The minimum 1 is no multiple of 2, so the start is the first step above it.
    QTest::newRow("stated minimum between steps") << makeSignal(8, Unsigned, 2, 0, 1, 9) << "2";
}

void tst_SignalEditorChoice::startValue()
{
    QFETCH(CanSignalDescription, sig);
    QFETCH(QString, start);
    const SignalEditorChoice c = SignalEditorChoice::forSignal(sig, nullptr);
    // The start value sits in a different field for WideSpin, as the range ends do.
    const QString shown = c.kind == Kind::WideSpin ? wideIntToText(c.wideInitial)
                                                   : QString::number(c.initial, 'g', 17);
    QCOMPARE(shown, start);
}

// A single key that does not fit rules out the Combo, whether it is outside the stated range or
// too large for the field.
void tst_SignalEditorChoice::comboNeedsEveryKeyInRange_data()
{
    QTest::addColumn<CanSignalDescription>("sig");
    QTest::addColumn<QList<quint32>>("keys");
    QTest::addColumn<bool>("isCombo");

    // The keys are out of order on purpose: the choice must list them sorted.
    QTest::newRow("all keys inside") << makeSignal(8, Unsigned, 1, 0, 0, 2) << QList<quint32>{2, 0, 1} << true;
    QTest::newRow("one key above") << makeSignal(8, Unsigned, 1, 0, 0, 2) << QList<quint32>{0, 1, 255} << false;
    QTest::newRow("one key below") << makeSignal(8, Unsigned, 1, 0, 1, 3) << QList<quint32>{0, 1} << false;
    // Keys are raw values; the range is physical.
    QTest::newRow("key scaled into range") << makeSignal(8, Unsigned, 0.5, 10, 10, 11) << QList<quint32>{0, 2} << true;
    // Raw 3 means 3 * 0.5 + 10 = 11.5, above 11; raw 2 in the row before gives exactly 11.
    QTest::newRow("key scaled out of range") << makeSignal(8, Unsigned, 0.5, 10, 10, 11) << QList<quint32>{0, 3} << false;
    QTest::newRow("[0|0] takes the field's range") << makeSignal(2, Unsigned, 1, 0, 0, 0) << QList<quint32>{0, 3} << true;
    QTest::newRow("[0|0] key past the field") << makeSignal(2, Unsigned, 1, 0, 0, 0) << QList<quint32>{0, 4} << false;
    // 4 lies inside the stated range but needs three bits, and the field has two.
    QTest::newRow("stated range wider than the field, key past it") << makeSignal(2, Unsigned, 1, 0, 0, 10) << QList<quint32>{0, 4} << false;
    // Table keys are unsigned 32-bit, so -1 is stored as 0xFFFFFFFF and has to be read as signed
    // before the range check.
    QTest::newRow("signed -1 key") << makeSignal(8, Signed, 1, 0, -1, 1) << QList<quint32>{0xFFFFFFFFu, 0, 1} << true;
}

void tst_SignalEditorChoice::comboNeedsEveryKeyInRange()
{
    QFETCH(CanSignalDescription, sig);
    QFETCH(QList<quint32>, keys);
    QFETCH(bool, isCombo);
    CanDbcFileParser::ValueDescriptions table;
    // Ties the text to its key, so that a text listed beside the wrong key can be noticed.
    for (quint32 k : keys)
        table.insert(k, QStringLiteral("t%1").arg(k));
    const SignalEditorChoice c = SignalEditorChoice::forSignal(sig, &table);
    QCOMPARE(c.kind == Kind::Combo, isCombo);
    if (isCombo) {
        // Sorting is by unsigned value, so 0xFFFFFFFF comes last although it stands for -1.
        QList<quint32> sorted = keys;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(c.keys, sorted);
        QCOMPARE(c.texts.first(), QStringLiteral("t%1").arg(sorted.first()));
    }
}

// The written column is the normal form: no plus sign, no blanks, and "0" for "-0". It stays empty
// where parsing fails, because it is not compared then.
void tst_SignalEditorChoice::wideText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("written");
    QTest::newRow("2^64-1") << "18446744073709551615" << true << "18446744073709551615";
    QTest::newRow("-2^63") << "-9223372036854775808" << true << "-9223372036854775808";
    QTest::newRow("plus and blanks") << " +42 " << true << "42";
    QTest::newRow("zero") << "-0" << true << "0";
    QTest::newRow("letters") << "12a" << false << "";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("lone sign") << "-" << false << "";
    QTest::newRow("point") << "1.5" << false << "";
    // This number is 2^127 itself, one more than a signed 128-bit integer can hold.
    QTest::newRow("past 2^127") << "170141183460469231731687303715884105728" << false << "";
}

void tst_SignalEditorChoice::wideText()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, written);
    // No row expects 7, so a parser that reports success without storing a value fails the
    // comparison below.
    WideInt v = 7;
    QCOMPARE(wideIntFromText(text, &v), ok);
    if (ok)
        QCOMPARE(wideIntToText(v), written);
}

// With factor 1 and offset 0 the integer must not pass through a double, which would lose the low
// bits of a number this large.
void tst_SignalEditorChoice::wideRawIsExactForFactorOne()
{
    WideInt v = 0;
    QVERIFY(wideIntFromText("15131656618252109394", &v));
    QCOMPARE(SignalEditorChoice::wideRaw(makeSignal(64, Unsigned, 1, 0, 0, 0), v), 0xD1FE7185FA1B0652ull);
    QVERIFY(wideIntFromText("-5", &v));
    // A negative value comes back as its 64-bit two's complement pattern, here 0xFFFFFFFFFFFFFFFB.
    QCOMPARE(SignalEditorChoice::wideRaw(makeSignal(64, Signed, 1, 0, 0, 0), v), quint64(-5));
    // With a factor the value goes through the physical scaling.
    QVERIFY(wideIntFromText("4294967300", &v));
    // 4294967300 / 2 = 2147483650, which is past int but well inside 40 bits.
    QCOMPARE(SignalEditorChoice::wideRaw(makeSignal(40, Unsigned, 2, 0, 0, 0), v), quint64(2147483650));
}

QTEST_GUILESS_MAIN(tst_SignalEditorChoice)
#include "tst_signaleditorchoice.moc"
