/*
 * Runs rules, which are small arithmetic expressions over message bytes, through two evaluators
 * and requires the same text from both. The data tables pin exact results: values, refused rules,
 * limits of depth and length, and the six-digit number format. The random test has no expected
 * values and compares the evaluators only with each other, so it finds differences but not a
 * mistake they share. A rule without a value yields the text held in `invalid`, which the tables
 * expect for their bad rows.
 */
#include "compiledrule.h"
#include "ruleengine.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

const QByteArray fixture = QByteArray::fromHex("A5123400FF800710");
const QByteArray allOnes(8, char(0xFF));
const QString invalid = QStringLiteral("无效规则");

// Only the pointer goes on, without a length, so the array must outlive the call and hold eight
// bytes, the range that [0] to [7] can name.
const uchar* bytes(const QByteArray& a) { return reinterpret_cast<const uchar*>(a.constData()); }

// A random rule of the language, sometimes with a fault spliced in.
QString randomRule(QRandomGenerator& rng, int depth)
{
    QString out;
    // Only the outermost rule gets its minus here; a group gets one where its bracket is opened
    // below.
    if (depth == 0 && rng.bounded(6) == 0)
        out += u'-';
    const int operands = 1 + int(rng.bounded(4));
    for (int i = 0; i < operands; ++i) {
        if (i > 0)
            out += QStringLiteral("+-*/").at(rng.bounded(4));
        // Groups are the default case, drawn only below depth 3, so at most three levels nest and
        // the recursion ends.
        switch (rng.bounded(depth < 3 ? 5 : 4)) {
        case 0: out += QStringLiteral("[%1]").arg(rng.bounded(8)); break;
        case 1: {
            // l is drawn from 0 to h, so a generated field is never upside down; h must be set
            // before it.
            const int b = rng.bounded(8), h = rng.bounded(8), l = rng.bounded(h + 1);
            out += QStringLiteral("[%1.%2-%1.%3]").arg(b).arg(h).arg(l);
            break;
        }
        case 2: out += QString::number(rng.bounded(100000)); break;
        case 3: out += QStringLiteral("%1.%2").arg(rng.bounded(1000)).arg(rng.bounded(1000)); break;
        default: out += u'(' + (rng.bounded(3) == 0 ? QStringLiteral("-") : QString())
                        + randomRule(rng, depth + 1) + u')';
        }
    }
    return out;
}

} // namespace

class TestRuleEngine : public QObject
{
    Q_OBJECT

private slots:
    void evaluate_data();
    void evaluate();
    void bitField_data();
    void bitField();
    void limits_data();
    void limits();
    void formatting_data();
    void formatting();
    void compiledMatchesRewriting();
};

void TestRuleEngine::evaluate_data()
{
    QTest::addColumn<QString>("expr");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expected");

    const QByteArray& a = fixture;
    QTest::newRow("byte") << "[0]" << a << "165";
    QTest::newRow("bytes") << "[1]*256+[2]" << a << "4660";
    // Bytes 1 and 2 are 18 and 52: (52 * 256 + 18) * 0.1 is 1333, and less 40 that is 1293.
    QTest::newRow("scaled") << "([2]*256+[1])*0.1-40" << a << "1293";
    QTest::newRow("bit fields") << "[0.7-0.4]*16+[0.3-0.0]" << a << "165";
    // Each step is rounded to six significant digits: 1/3 becomes 0.333333, and times 3 that is
    // 0.999999, not 1.
    QTest::newRow("rounded third") << "1/3*3" << a << "0.999999";
    QTest::newRow("products first") << "2*3+12*3" << a << "42";
    QTest::newRow("product then minus") << "7-2*3" << a << "1";
    // Equal operators run from the left: (1-2)-3 is -4, while 1-(2-3) would be 2.
    QTest::newRow("leading minus chain") << "1-2-3" << a << "-4";
    QTest::newRow("leading minus") << "-3+5" << a << "2";
    QTest::newRow("group") << "2*(3+4)*5" << a << "70";
    QTest::newRow("single bit") << "[4.7-4.7]" << a << "1";
    QTest::newRow("low bits") << "[6.2-6.0]" << a << "7";
    QTest::newRow("sum to 100000") << "99999+1" << a << "100000";
    QTest::newRow("quotient") << "10/4" << a << "2.5";
    QTest::newRow("tenths") << "0.1+0.2" << a << "0.3";
    // A lone number comes back as written, with no rounding or reformatting. Further down, 38
    // nines come back whole in the same way.
    QTest::newRow("leading zeros kept") << "007" << a << "007";
    QTest::newRow("negative group first") << "(0-3)+1" << a << "-2";
    QTest::newRow("negative group times") << "(0-3)*2" << a << "-6";
    QTest::newRow("nested") << "(((7)))" << a << "7";
    QTest::newRow("minus number") << "-5" << a << "-5";
    QTest::newRow("all ones bytes") << "[0]+[7.3-7.0]" << allOnes << "270";

    // Intermediate values have no exponent.
    QTest::newRow("million") << "1000*1000" << a << "1000000";
    // 255 * 255 * 255 is 16581375; six significant digits leave 16581400, written out in full.
    QTest::newRow("cube") << "[4]*[4]*[4]" << a << "16581400";
    QTest::newRow("cube all ones") << "[0]*[1]*[2]" << allOnes << "16581400";
    QTest::newRow("tiny") << "0.000001*0.1" << a << "0.0000001";
    QTest::newRow("huge") << "100000*100000*100000" << a << "1000000000000000";
    QTest::newRow("huge then small") << "100000*100000*100000/100000/100000/100000" << a << "1";

    // Malformed rules.
    QTest::newRow("byte 8") << "[8]" << a << invalid;
    QTest::newRow("half field") << "[0.7]" << a << invalid;
    QTest::newRow("blanks") << "[0] * 2" << a << invalid;
    QTest::newRow("empty") << "" << a << invalid;
    QTest::newRow("letter") << "a+1" << a << invalid;
    // Both ends of a field must lie in the same byte.
    QTest::newRow("two bytes") << "[0.7-1.0]" << a << invalid;
    QTest::newRow("unclosed") << "(1+2" << a << invalid;
    QTest::newRow("empty group") << "()" << a << invalid;
    QTest::newRow("extra close") << "1+2)*5" << a << invalid;
    QTest::newRow("number before group") << "2(3)" << a << invalid;
    QTest::newRow("groups side by side") << "(2)(3)" << a << invalid;
    QTest::newRow("references side by side") << "[0][1]" << a << invalid;
    QTest::newRow("number after reference") << "[0]5" << a << invalid;
    QTest::newRow("point first") << ".5*2" << a << invalid;
    QTest::newRow("point last") << "5.*2" << a << invalid;
    QTest::newRow("two points") << "3.5.1" << a << invalid;
    QTest::newRow("lone minus") << "-" << a << invalid;
    QTest::newRow("double minus") << "--5" << a << invalid;
    QTest::newRow("minus after operator") << "2*-3" << a << invalid;
    // The group gives -3, which then stands behind an operator, and that is refused just as 2*-3
    // is. In (0-3)+1 above, the same -3 stands first and is accepted.
    QTest::newRow("negative group after plus") << "1+(0-3)" << a << invalid;
    QTest::newRow("negative group after minus") << "-(0-3)-1" << a << invalid;
    QTest::newRow("operator last") << "1+" << a << invalid;
    QTest::newRow("reference in reference") << "[0.7-0.[0]]" << a << invalid;
    QTest::newRow("line break") << "[0]\r" << a << invalid;

    // Decided: a zero divisor and an upside-down field have no value.
    QTest::newRow("zero divisor") << "1/0" << a << invalid;
    // Byte 3 of the fixture is 0.
    QTest::newRow("zero byte divisor") << "5/[3]" << a << invalid;
    QTest::newRow("zero divisor inside") << "(1/0)-5" << a << invalid;
    QTest::newRow("zero divisor in product") << "2*(1/0)" << a << invalid;
    QTest::newRow("field upside down") << "[0.2-0.5]" << a << invalid;
    // Eight factors of 1e5 make 1e40, past the largest float of about 3.4e38.
    QTest::newRow("overflow") << "100000*100000*100000*100000*100000*100000*100000*100000" << a << invalid;
    QTest::newRow("empty group nested") << "(())" << a << invalid;
    QTest::newRow("empty group negated") << "-()" << a << invalid;

    // A literal beyond a float has no value, however many zeros lead it:
    // 309 digits are beyond a double too, 39 only beyond a float.
    const QString beyondDouble(309, u'9');
    const QString beyondFloat(39, u'9');
    QTest::newRow("beyond double times one") << beyondDouble + "*1" << a << invalid;
    QTest::newRow("zero, beyond double, times one") << "0" + beyondDouble + "*1" << a << invalid;
    QTest::newRow("zero, beyond double, minus one") << "0" + beyondDouble + "-1" << a << invalid;
    QTest::newRow("zeros, beyond double, over one") << "000" + beyondDouble + "/1" << a << invalid;
    QTest::newRow("negative zero, beyond double") << "-0" + beyondDouble + "+1" << a << invalid;
    QTest::newRow("zero, beyond double, in group") << "(0" + beyondDouble + ")+1" << a << invalid;
    QTest::newRow("zero, beyond double, with fraction") << "0" + beyondDouble + ".5*1" << a << invalid;
    QTest::newRow("zero, beyond float, times one") << "0" + beyondFloat + "*1" << a << invalid;
    QTest::newRow("beyond double alone") << beyondDouble << a << invalid;
    QTest::newRow("zero, beyond double, alone") << "0" + beyondDouble << a << invalid;
    QTest::newRow("beyond float alone") << beyondFloat << a << invalid;
    QTest::newRow("within float alone") << QString(38, u'9') << a << QString(38, u'9');
    // Leading zeros count for nothing in the range check, so these 403 characters still give 2.
    QTest::newRow("many zeros before one") << QString(400, u'0') + "1*2" << a << "2";
    QTest::newRow("zeros before a tiny fraction") << "00." + QString(400, u'0') + "1+1" << a << "1";
}

void TestRuleEngine::evaluate()
{
    QFETCH(QString, expr);
    QFETCH(QByteArray, data);
    QFETCH(QString, expected);
    QCOMPARE(RuleEngine::evaluateRule(expr, bytes(data)), expected);
    QCOMPARE(CompiledRule(expr).evaluate(bytes(data)), expected);
}

void TestRuleEngine::bitField_data()
{
    QTest::addColumn<QString>("ref");
    QTest::addColumn<int>("value");
    QTest::newRow("high nibble") << "[0.7-0.4]" << 10;
    QTest::newRow("low nibble") << "[0.3-0.0]" << 5;
    QTest::newRow("whole byte") << "[1.7-1.0]" << 0x12;
    QTest::newRow("one bit") << "[5.7-5.7]" << 1;
    // -1 marks a refused reference; a real field lies within one byte and is 0 to 255, so the two
    // cannot be confused.
    QTest::newRow("two bytes") << "[0.7-1.0]" << -1;
    QTest::newRow("upside down") << "[0.2-0.5]" << -1;
}

void TestRuleEngine::bitField()
{
    QFETCH(QString, ref);
    QFETCH(int, value);
    QCOMPARE(RuleEngine::bitFieldValue(ref, bytes(fixture)), value);
}

void TestRuleEngine::limits_data()
{
    QTest::addColumn<QString>("expr");
    QTest::addColumn<QString>("expected");
    // Exactly maxDepth brackets around 1; the next row adds one more pair.
    const QString deep = QString(RuleEngine::maxDepth, u'(') + u'1' + QString(RuleEngine::maxDepth, u')');
    QTest::newRow("deepest") << deep << "1";
    QTest::newRow("too deep") << u'(' + deep + u')' << invalid;
    QTest::newRow("100000 open") << QString(100000, u'(') << invalid;
    QTest::newRow("100000 nested") << QString(100000, u'(') + u'1' + QString(100000, u')') << invalid;
    // Grows by two from one character, so with an even limit it stops one short of it: a limit of
    // 10 gives 9 characters with five ones, and 10 / 2 = 5. An odd limit would need another
    // expected sum.
    QString longest = QStringLiteral("1");
    while (longest.size() < RuleEngine::maxRuleLength - 1)
        longest += QStringLiteral("+1");
    QTest::newRow("longest") << longest << QString::number(RuleEngine::maxRuleLength / 2);
    QTest::newRow("too long") << longest + QStringLiteral("+1") << invalid;
    // Well formed and not nested, so only its length can get it refused.
    QString megabyte;
    megabyte.reserve(1 << 20);
    while (megabyte.size() < (1 << 20))
        megabyte += QStringLiteral("[0]+");
    QTest::newRow("1 MB") << megabyte + u'1' << invalid;
}

void TestRuleEngine::limits()
{
    QFETCH(QString, expr);
    QFETCH(QString, expected);
    QCOMPARE(RuleEngine::evaluateRule(expr, bytes(fixture)), expected);
    QCOMPARE(CompiledRule(expr).evaluate(bytes(fixture)), expected);
}

void TestRuleEngine::formatting_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0f << "0";
    QTest::newRow("integer") << 4660.0f << "4660";
    QTest::newRow("negative") << -4.0f << "-4";
    QTest::newRow("six digits") << 123456.7f << "123457";
    // Rounding to six digits carries into a seventh place, and the result must still have no
    // exponent.
    QTest::newRow("carry to million") << 999999.7f << "1000000";
    QTest::newRow("tenth") << 0.1f << "0.1";
    QTest::newRow("third") << float(1.0 / 3.0) << "0.333333";
    QTest::newRow("small") << 1.5e-5f << "0.000015";
    QTest::newRow("large") << 1.5e10f << "15000000000";
}

void TestRuleEngine::formatting()
{
    QFETCH(float, value);
    QFETCH(QString, text);
    QCOMPARE(RuleEngine::formatValue(value), text);
    // roundTrip must equal writing the value as text and reading it back, with the same six-digit
    // loss: 123456.7f becomes 123457.
    QCOMPARE(RuleEngine::roundTrip(value), RuleEngine::readNumber(text));
}

void TestRuleEngine::compiledMatchesRewriting()
{
    // A fixed seed, so a failing rule turns up again on the next run.
    QRandomGenerator rng(20261217);
    int numbers = 0;
    for (int i = 0; i < 3000; ++i) {
        // Never empty, as there is always at least one operand, so the bounded(expr.size()) calls
        // below have a range to draw from.
        QString expr = randomRule(rng, 0);
        // A fault now and then: a stray copy of one character, or one dropped.
        if (i % 10 == 0)
            expr.insert(int(rng.bounded(expr.size() + 1)), expr.at(int(rng.bounded(expr.size()))));
        else if (i % 10 == 5 && expr.size() > 1)
            expr.remove(int(rng.bounded(expr.size())), 1);
        // Eight bytes, one for each reference the generator can write. About a quarter are 0, so
        // that division by a zero byte comes up often.
        QByteArray data(8, 0);
        for (char& c : data)
            c = char(rng.bounded(4) == 0 ? 0 : rng.bounded(256));
        const QString rewritten = RuleEngine::evaluateRule(expr, bytes(data));
        QCOMPARE(CompiledRule(expr).evaluate(bytes(data)), rewritten);
        numbers += rewritten != invalid;
    }
    // Most rules must reach a value, or the comparison proves little.
    QVERIFY2(numbers > 1500, qPrintable(QString::number(numbers)));
}

// No window is involved, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TestRuleEngine)
#include "tst_ruleengine.moc"
