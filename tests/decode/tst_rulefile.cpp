/*
 * Checks reading and writing of the rule text file, where a line holds a running number, a decimal
 * identifier, a name and an expression, parted by commas. The format has no way to escape a comma
 * or line break, which is why a separate check decides whether a rule can be written at all.
 */
#include "rulefile.h"

#include <QTest>

class TestRuleFile : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void roundTrip();
    void writable_data();
    void writable();
};

void TestRuleFile::read_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("rules"); // "canId|name|expr"
    QTest::newRow("one rule") << QByteArray("0,512,speed,[1]*256+[0]\n") << QStringList{"512|speed|[1]*256+[0]"};
    QTest::newRow("no final line feed") << QByteArray("0,1,a,[0]") << QStringList{"1|a|[0]"};
    QTest::newRow("CR LF") << QByteArray("0,1,a,[0]\r\n1,2,b,[1]\r\n") << QStringList{"1|a|[0]", "2|b|[1]"};
    // Fewer than four fields drop the line; the rules after it are still read.
    QTest::newRow("short line skipped") << QByteArray("0,1,a\n1,2,b,[1]\n") << QStringList{"2|b|[1]"};
    // The first field is ignored and an unreadable identifier becomes 0, so the rule is kept.
    QTest::newRow("identifier no number") << QByteArray("x,abc,n,[0]\n") << QStringList{"0|n|[0]"};
    QTest::newRow("extra fields") << QByteArray("0,3,c,[2],more\n") << QStringList{"3|c|[2]"};
    QTest::newRow("UTF-8 name") << QByteArray("0,3,速度,[2]\n") << QStringList{"3|速度|[2]"};
    QTest::newRow("empty") << QByteArray() << QStringList();
}

void TestRuleFile::read()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, rules);
    QStringList got;
    for (const Rule& r : readRuleFile(text))
        got << QStringLiteral("%1|%2|%3").arg(r.canId).arg(r.name, r.expr);
    QCOMPARE(got, rules);
}

void TestRuleFile::roundTrip()
{
    // The largest 32-bit identifier must come out as 4294967295; a signed conversion would write
    // -1.
    const QList<Rule> rules = {{0x200, "speed", "[1]*256+[0]"}, {0xFFFFFFFF, "速度", "([2]*256+[1])*0.1-40"}};
    const QByteArray text = ruleFileText(rules);
    QCOMPARE(text, QByteArray("0,512,speed,[1]*256+[0]\n1,4294967295,速度,([2]*256+[1])*0.1-40\n"));
    const QList<Rule> back = readRuleFile(text);
    QCOMPARE(back.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(back[i].canId, rules[i].canId);
        QCOMPARE(back[i].name, rules[i].name);
        QCOMPARE(back[i].expr, rules[i].expr);
    }
}

void TestRuleFile::writable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expr");
    QTest::addColumn<bool>("writable");
    QTest::newRow("plain") << "a" << "[0]" << true;
    QTest::newRow("empty") << "" << "" << true;
    QTest::newRow("comma in name") << "a,b" << "[0]" << false;
    QTest::newRow("comma in expr") << "a" << "[0],1" << false;
    // A line feed in a name would end its line early and split one rule in two.
    QTest::newRow("line feed") << "a\nb" << "[0]" << false;
    QTest::newRow("carriage return") << "a" << "[0]\r" << false;
}

void TestRuleFile::writable()
{
    QFETCH(QString, name);
    QFETCH(QString, expr);
    QFETCH(bool, writable);
    QCOMPARE(isRuleWritable({1, name, expr}), writable);
}

QTEST_GUILESS_MAIN(TestRuleFile)
#include "tst_rulefile.moc"
