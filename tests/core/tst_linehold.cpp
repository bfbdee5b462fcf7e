#include "linehold.h"

#include <QTest>

// What a view is handed for a stream cut into pieces: the lines each piece
// finishes ("-" for nothing), then what a pause releases.
class TestLineHold : public QObject
{
    Q_OBJECT

private slots:
    void linesComeWhole_data();
    void linesComeWhole();
};

void TestLineHold::linesComeWhole_data()
{
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QStringList>("handed");
    QTest::addColumn<QString>("released");
    const QString long1024(LineHold::maxHeld, u'x');
    QTest::newRow("whole lines") << QStringList{"a\nb\n"} << QStringList{"a\nb"} << "";
    QTest::newRow("line cut by a read") << QStringList{"one\ntw", "o\nthr", "ee\n"}
                                        << QStringList{"one", "two", "three"} << "";
    QTest::newRow("no line break yet") << QStringList{"pro", "mpt> "} << QStringList{"-", "-"} << "prompt> ";
    QTest::newRow("empty lines kept") << QStringList{"\n", "a\n\n"} << QStringList{"", "a\n"} << "";
    QTest::newRow("line break alone ends the held line") << QStringList{"abc", "\n"} << QStringList{"-", "abc"}
                                                         << "";
    QTest::newRow("a long line goes out at the bound")
        << QStringList{long1024.left(1000), long1024.mid(1000) + "yz"} << QStringList{"-", long1024 + "yz"} << "";
    QTest::newRow("a long tail goes out with its lines")
        << QStringList{"a\n" + long1024} << QStringList{"a\n" + long1024} << "";
}

void TestLineHold::linesComeWhole()
{
    QFETCH(QStringList, pieces);
    QFETCH(QStringList, handed);
    QFETCH(QString, released);
    LineHold hold;
    QStringList seen;
    for (const QString& piece : pieces)
        seen << hold.take(piece).value_or("-");
    QCOMPARE(seen, handed);
    QCOMPARE(hold.isHolding(), !released.isEmpty());
    QCOMPARE(hold.release(), released);
    QVERIFY(!hold.isHolding());
}

QTEST_APPLESS_MAIN(TestLineHold)
#include "tst_linehold.moc"
