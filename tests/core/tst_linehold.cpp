#include "linehold.h"
#include "receivedtext.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// Small, so that every way of cutting a stream of a few lines is tried.
constexpr qsizetype bound = 8;

// The lines a view shows of a stream read in these pieces: each piece's
// received text through the hold becomes one data line, the rest comes at the end.
QStringList shownLines(const QList<QByteArray>& pieces, QStringList* dataLines)
{
    ReceivedText text;
    LineHold hold(bound);
    dataLines->clear();
    for (const QByteArray& piece : pieces) {
        if (const std::optional<QString> lines = hold.take(text.take(piece)))
            *dataLines << *lines;
    }
    const QString rest = hold.finish() + text.finish();
    if (!rest.isEmpty())
        *dataLines << rest;
    return dataLines->join(u'\n').split(u'\n');
}

QByteArray repeated(const char* text, qsizetype count)
{
    return QByteArray(text).repeated(count);
}

} // namespace

// The received-text path of a TCP view: bytes become text, and the hold hands
// the view whole lines. Where a line is broken depends on the data alone, never
// on how the reads cut it.
class TestLineHold : public QObject
{
    Q_OBJECT

private slots:
    void sameLinesWhateverTheReads_data();
    void sameLinesWhateverTheReads();
    void releasedLineGoesOn_data();
    void releasedLineGoesOn();
};

void TestLineHold::sameLinesWhateverTheReads_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    const QString x(bound, u'x');
    QTest::newRow("short lines") << QByteArray("one\ntwo\r\nthree\n") << QStringList{"one", "two", "three"};
    QTest::newRow("empty lines kept") << QByteArray("\n\na\n\n") << QStringList{"", "", "a", ""};
    QTest::newRow("no line break at the end") << QByteArray("a\nprompt> ") << QStringList{"a", "prompt> "};
    QTest::newRow("a line of the bound") << repeated("x", bound) + "\n" << QStringList{x};
    QTest::newRow("a few more than the bound") << repeated("x", bound + 3) + "\n"
                                               << QStringList{x, QString(3, u'x')};
    QTest::newRow("long lines between short ones")
        << "ab\r\n" + repeated("x", 2 * bound) + "\r\n" + repeated("x", 2 * bound + 1) + "\r\ncd"
        << QStringList{"ab", x, x, x, x, "x", "cd"};
    QTest::newRow("a long line without its break") << repeated("x", 3 * bound + 2)
                                                   << QStringList{x, x, x, "xx"};
    QTest::newRow("CJK") << repeated("\xE4\xB8\xAD", bound + 2) + "\n"
                         << QStringList{QString(bound, QChar(0x4E2D)), QString(2, QChar(0x4E2D))};
    // Not between the halves of a surrogate pair.
    QTest::newRow("emoji across the bound")
        << repeated("y", bound - 1) + "\xF0\x9F\x98\x80z\n"
        << QStringList{QString(bound - 1, u'y'), QStringLiteral("\U0001F600z")};
}

void TestLineHold::sameLinesWhateverTheReads()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QStringList dataLines;
    QCOMPARE(shownLines({bytes}, &dataLines), lines);
    // Every pair of cuts, so that a line, a character or a CR LF pair spans three reads.
    for (qsizetype first = 0; first <= bytes.size(); ++first) {
        for (qsizetype second = first; second <= bytes.size(); ++second) {
            const QList<QByteArray> pieces{bytes.left(first), bytes.mid(first, second - first), bytes.mid(second)};
            QCOMPARE(shownLines(pieces, &dataLines), lines);
            // No data line without a character or an empty line of the stream.
            QVERIFY2(!dataLines.contains(QString()) || lines.contains(QString()),
                     qPrintable(QString("cut at %1 and %2").arg(first).arg(second)));
        }
    }
    QRandomGenerator random(quint32(bytes.size()));
    for (int round = 0; round < 200; ++round) {
        QList<QByteArray> pieces;
        for (qsizetype at = 0; at < bytes.size();) {
            const qsizetype size = random.bounded(1, 4);
            pieces << bytes.mid(at, size);
            at += size;
        }
        QCOMPARE(shownLines(pieces, &dataLines), lines);
    }
}

void TestLineHold::releasedLineGoesOn_data()
{
    // Pieces of text; "|" where the stream pauses and what waits goes out, "#"
    // where it ends and a new one begins.
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QStringList>("dataLines");
    QTest::newRow("its break alone ends it") << QStringList{"abc", "|", "\n", "d\n"} << QStringList{"abc", "d"};
    QTest::newRow("the rest of it") << QStringList{"abc", "|", "def\n"} << QStringList{"abc", "def"};
    QTest::newRow("then an empty line") << QStringList{"abc", "|", "\n\n"} << QStringList{"abc", ""};
    QTest::newRow("the bound counts what went out")
        << QStringList{"abcde", "|", "fghij\n"} << QStringList{"abcde", "fgh\nij"};
    QTest::newRow("went out at the bound") << QStringList{"abcdefgh", "|", "ij\n", "\n"}
                                           << QStringList{"abcdefgh", "ij", ""};
    QTest::newRow("nothing waits") << QStringList{"a\n", "|", "\n"} << QStringList{"a", ""};
    QTest::newRow("a new stream starts afresh") << QStringList{"abc", "#", "\nx\n"}
                                                << QStringList{"abc", "\nx"};
}

void TestLineHold::releasedLineGoesOn()
{
    QFETCH(QStringList, pieces);
    QFETCH(QStringList, dataLines);
    LineHold hold(bound);
    QStringList handed;
    for (const QString& piece : pieces) {
        if (piece == "|" || piece == "#") {
            const QString waiting = piece == "|" ? hold.release() : hold.finish();
            if (!waiting.isEmpty())
                handed << waiting;
        } else if (const std::optional<QString> lines = hold.take(piece)) {
            handed << *lines;
        }
    }
    QCOMPARE(handed, dataLines);
    QVERIFY(!hold.isHolding());
}

QTEST_APPLESS_MAIN(TestLineHold)
#include "tst_linehold.moc"
