/*
 * Tests the feed that moves queued text into a QTextDocument in passes. Text goes in through
 * append() or appendParagraph(), the event loop runs until pendingSize() is 0, and the document is
 * compared with the input or with the result of another way of inserting it. Long paragraphs are
 * split over several blocks, so several tests strip the line breaks before comparing and mark the
 * start of a paragraph with '#'.
 */
#include "logtext.h"
#include "pacedtextfeed.h"
#include "receivedtext.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

namespace {

constexpr int drainMs = 60000;

// Only a to z, so the filler never holds a '#' or a line break that would upset the checks. The
// same seed gives the same text.
QString letters(qsizetype count, quint32 seed)
{
    QRandomGenerator random(seed);
    QString text(count, Qt::Uninitialized);
    for (QChar& c : text)
        c = QChar(u'a' + random.bounded(26));
    return text;
}

// Pieces that start with '#' are queued as paragraphs, the others continue the last one.
void feedPieces(PacedTextFeed& feed, const QStringList& pieces)
{
    for (const QString& piece : pieces) {
        if (piece.startsWith(u'#'))
            feed.appendParagraph(piece);
        else
            feed.append(piece);
    }
}

} // namespace

class TestPacedTextFeed : public QObject
{
    Q_OBJECT

private slots:
    void arrivesWholeAndInOrder_data();
    void arrivesWholeAndInOrder();
    void fullUntilShownOrCleared();
    void hookSeesEachParagraphComplete();
    void keepNewestLeavesTheSameView_data();
    void keepNewestLeavesTheSameView();
    void lineBreaksAsInOneInsert_data();
    void lineBreaksAsInOneInsert();
    void trickleGoesInAtTheEyesPace();
};

void TestPacedTextFeed::arrivesWholeAndInOrder_data()
{
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<bool>("withHook");
    QTest::addColumn<int>("sliceChars");
    // A sliceChars of 0 keeps the feed's own slice size.
    QTest::newRow("one unbroken megabyte") << QStringList{"#" + letters(1024 * 1024, 1)} << false << 0;
    // Two paragraphs: the pieces without '#' continue "#head", and "#next" opens the second.
    QTest::newRow("a paragraph continued in reads")
        << QStringList{"#head", letters(40000, 2), "x", letters(70000, 3), "#next", letters(17, 4)} << false << 0;
    QStringList lines;
    for (int i = 0; i < 5000; ++i)
        lines << QStringLiteral("#line %1 ").arg(i) + letters(i % 50, i);
    QTest::newRow("short paragraphs joined") << lines << false << 0;
    QTest::newRow("short paragraphs joined, small slices") << lines << false << 64;
    QTest::newRow("short paragraphs one by one") << lines << true << 0;
    QTest::newRow("empty paragraphs") << QStringList{"#", "#", "#a", "#"} << true << 0;
    QString pairs = "#";
    for (int i = 0; i < 20000; ++i)
        pairs += QStringLiteral("\U0001F600");
    QTest::newRow("surrogate pairs") << QStringList{pairs, pairs} << false << 0;
    // The mark puts each pair at an odd offset, so a plain cut after 14 characters would split the
    // pair at 13 and 14. The second piece starts with "x" and so continues the paragraph.
    QTest::newRow("surrogate pairs, odd slices") << QStringList{pairs, "x" + pairs.mid(1)} << false << 7;
}

void TestPacedTextFeed::arrivesWholeAndInOrder()
{
    QFETCH(QStringList, pieces);
    QFETCH(bool, withHook);
    QFETCH(int, sliceChars);
    QTextDocument document;
    PacedTextFeed feed(&document);
    if (sliceChars > 0)
        feed.setSliceChars(sliceChars);
    int hookCalls = 0;
    if (withHook)
        feed.setParagraphHook([&hookCalls] { ++hookCalls; });
    feedPieces(feed, pieces);
    QTRY_COMPARE_WITH_TIMEOUT(feed.pendingSize(), 0, drainMs);

    QString shown = document.toPlainText();
    // The pieces hold no line breaks themselves, so those removed are just the ones between
    // blocks, and what is left must equal the input.
    QCOMPARE(shown.remove(u'\n'), pieces.join(QString()));
    // No block ends in the first half of a pair.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        QVERIFY(block.text().isEmpty() || !block.text().back().isHighSurrogate());
    const qsizetype paragraphs = pieces.filter(QRegularExpression("^#")).size();
    int startsSeen = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // One more where that keeps a surrogate pair whole.
        QVERIFY(block.length() - 1 <= logParagraphLength + logBreakSlack + 1);
        // A paragraph's mark opens a block, and only there.
        QVERIFY(block.text().lastIndexOf(u'#') <= 0);
        startsSeen += block.text().startsWith(u'#');
    }
    QCOMPARE(startsSeen, paragraphs);
    // One call per paragraph, however many blocks it is split into.
    QCOMPARE(hookCalls, withHook ? paragraphs : 0);
}

void TestPacedTextFeed::fullUntilShownOrCleared()
{
    QTextDocument document;
    PacedTextFeed feed(&document);
    QSignalSpy full(&feed, &PacedTextFeed::fullChanged);
    // A reader told of a pass sees the state after it.
    QList<bool> fullWhenInserted;
    connect(&feed, &PacedTextFeed::inserted, this, [&] { fullWhenInserted << feed.isFull(); });
    // Exactly fullChars is not full yet; the one character added next tips it over.
    feed.append(letters(PacedTextFeed::fullChars, 5));
    QVERIFY(!feed.isFull());
    feed.append("z");
    QVERIFY(feed.isFull());
    QCOMPARE(full.size(), 1);
    QCOMPARE(full.at(0).at(0).toBool(), true);
    QTRY_VERIFY_WITH_TIMEOUT(!feed.isFull(), drainMs);
    QCOMPARE(full.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(feed.pendingSize(), 0, drainMs);
    QCOMPARE(fullWhenInserted.last(), false);

    // Cleared while full: nothing more reaches the document, and reading may go on.
    document.clear();
    feed.appendParagraph("#" + letters(2 * PacedTextFeed::fullChars, 6));
    QVERIFY(feed.isFull());
    feed.clear();
    QVERIFY(!feed.isFull());
    // Two changes came from filling and draining, and two more from this filling and clear(). The
    // last must be signalled at once, as no event loop runs in between.
    QCOMPARE(full.size(), 4);
    QCOMPARE(feed.pendingSize(), 0);
    // Time for a pass still scheduled to run, which must then insert nothing.
    QTest::qWait(100);
    QVERIFY(document.isEmpty());
}

// As a view that clears itself beyond a few paragraphs does.
void TestPacedTextFeed::hookSeesEachParagraphComplete()
{
    QTextDocument document;
    PacedTextFeed feed(&document);
    QStringList paragraphs;
    for (int i = 0; i < 6; ++i)
        paragraphs << QStringLiteral("#%1").arg(i) + letters(40000, 10 + i);
    QStringList seenBefore;
    // The hook runs before its paragraph goes in, so entry i shows the document as paragraph i - 1
    // left it, and the first entry is empty.
    feed.setParagraphHook([&] {
        QString shown = document.toPlainText();
        seenBefore << shown.remove(u'\n');
        if (document.blockCount() > 30)
            document.clear();
    });
    feedPieces(feed, paragraphs);
    QTRY_COMPARE_WITH_TIMEOUT(feed.pendingSize(), 0, drainMs);
    QCOMPARE(seenBefore.size(), paragraphs.size());
    QCOMPARE(seenBefore.first(), QString());
    // Only the end is compared, because earlier paragraphs may still stand before it.
    for (int i = 1; i < paragraphs.size(); ++i)
        QVERIFY2(seenBefore.at(i).endsWith(paragraphs.at(i - 1)), qPrintable(QString::number(i)));
    QString shown = document.toPlainText();
    // Holds only if the hook cleared the document just before the last paragraph, so more than 30
    // blocks must have been there by then.
    QCOMPARE(shown.remove(u'\n'), paragraphs.last());
}

void TestPacedTextFeed::keepNewestLeavesTheSameView_data()
{
    QTest::addColumn<QStringList>("paragraphs");
    QStringList lines;
    // Five more than the 1000 blocks kept, so the view ends up with #6 to #1005.
    for (int i = 1; i <= 1005; ++i)
        lines << QStringLiteral("#%1").arg(i);
    QTest::newRow("1005 short lines") << lines;
    QStringList longLines;
    for (int i = 0; i < 60; ++i)
        longLines << QStringLiteral("#%1 ").arg(i) + letters(i % 3 == 0 ? 60000 : 700, 20 + i);
    QTest::newRow("long and short lines") << longLines;
}

// Both documents keep the same number of blocks, but only one feed is told to discard queued text
// that would scroll out anyway. The view must not show the difference.
void TestPacedTextFeed::keepNewestLeavesTheSameView()
{
    QFETCH(QStringList, paragraphs);
    const int keep = 1000;
    QTextDocument everything;
    everything.setMaximumBlockCount(keep);
    PacedTextFeed everythingFeed(&everything);
    QTextDocument newest;
    newest.setMaximumBlockCount(keep);
    PacedTextFeed newestFeed(&newest);
    qsizetype longest = 0;
    qsizetype mostPending = 0;
    for (const QString& paragraph : std::as_const(paragraphs)) {
        everythingFeed.appendParagraph(paragraph);
        newestFeed.appendParagraph(paragraph);
        newestFeed.keepNewest(keep);
        longest = qMax(longest, paragraph.size());
        mostPending = qMax(mostPending, newestFeed.pendingSize());
    }
    QTRY_COMPARE_WITH_TIMEOUT(everythingFeed.pendingSize(), 0, drainMs);
    QTRY_COMPARE_WITH_TIMEOUT(newestFeed.pendingSize(), 0, drainMs);
    QCOMPARE(newest.toPlainText(), everything.toPlainText());
    // The backlog may reach the text of keep blocks of the greatest length plus one paragraph,
    // however many paragraphs are queued.
    QVERIFY(mostPending <= keep * (logParagraphLength + logBreakSlack + 1) + longest);
}

void TestPacedTextFeed::lineBreaksAsInOneInsert_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<int>("sliceChars");
    // The CR is character 16384 and the LF the one after it, so a cut after 16384 characters falls
    // between them.
    QTest::newRow("CR LF on a slice's edge") << QList<QByteArray>{QByteArray(16383, 'x') + "\r\ny"} << 0;
    QTest::newRow("CR LF on small slices' edges") << QList<QByteArray>{"a\r\nb\r\r\nc\r\n\nd"} << 2;
    // The LF that opens the second read belongs to the CR before it and must not start another
    // paragraph.
    QTest::newRow("CR LF split between reads") << QList<QByteArray>{"a\r", "\nb\r", "\r", "\n", "c"} << 0;
    QTest::newRow("lone CR and LF") << QList<QByteArray>{"a\r", "b\n", "\r", "c"} << 0;
}

// Received bytes, through the stage and the feed in slices or in pieces shown
// one by one, get the paragraphs that one insert of all of them gives.
void TestPacedTextFeed::lineBreaksAsInOneInsert()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(int, sliceChars);
    QTextDocument whole;
    // The reference: all reads joined, converted and inserted in one go.
    appendLogText(&whole, ReceivedText::whole(reads.join()), false);
    QTextDocument document;
    PacedTextFeed feed(&document);
    if (sliceChars > 0)
        feed.setSliceChars(sliceChars);
    ReceivedText stage;
    for (const QByteArray& read : std::as_const(reads)) {
        feed.append(stage.take(read));
        // Puts each read into the document before the next one comes, so that the feed can't join
        // them in its queue. The comparison below doesn't wait, so nothing may stay pending after
        // the last flush.
        feed.flush();
    }
    QCOMPARE(document.blockCount(), whole.blockCount());
    QCOMPARE(document.toPlainText(), whole.toPlainText());
}

// Short lines, one a millisecond: the view takes them in passes at least
// 100 ms apart, each with all that came, so what a pass costs it (a layout, a
// paint) is paid about ten times a second, not once a line.
void TestPacedTextFeed::trickleGoesInAtTheEyesPace()
{
    QTextDocument document;
    PacedTextFeed feed(&document);
    int passes = 0;
    connect(&feed, &PacedTextFeed::inserted, this, [&passes] { ++passes; });
    const int lines = 500;
    int sent = 0;
    QTimer source;
    connect(&source, &QTimer::timeout, this, [&] {
        // The timer goes on firing after the last line, but then adds nothing.
        if (sent < lines)
            feed.appendParagraph("#line " + QString::number(sent++));
    });
    QElapsedTimer clock;
    clock.start();
    source.start(1);
    QTRY_VERIFY_WITH_TIMEOUT(sent == lines && feed.pendingSize() == 0, drainMs);
    const qint64 elapsed = clock.elapsed();
    // If it took 620 ms, up to 620 / 100 + 2 = 8 passes are allowed. The 2 leaves room for the
    // passes at either end of the interval.
    QVERIFY2(passes <= elapsed / 100 + 2, qPrintable(QString("%1 passes in %2 ms").arg(passes).arg(elapsed)));
    // The first line fills the block an empty document already has, so blocks and lines are equal
    // in number.
    QCOMPARE(document.blockCount(), lines);
    QCOMPARE(document.lastBlock().text(), QStringLiteral("#line %1").arg(lines - 1));
}

QTEST_MAIN(TestPacedTextFeed)
#include "tst_pacedtextfeed.moc"
