#include "logtext.h"

#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

class TestLogText : public QObject
{
    Q_OBJECT

private slots:
    void longParagraphsSplitLosingNothing();
    void paragraphAtItsBoundBreaksBeforeMoreText();
    void linesAreCountedOneByOne_data();
    void linesAreCountedOneByOne();
};

void TestLogText::longParagraphsSplitLosingNothing()
{
    const int max = 10;
    const int hard = max + logBreakSlack;
    QTextDocument document;
    appendLogText(&document, "head", true, max);
    appendLogText(&document, "00 01 02 ", false, max);
    appendLogText(&document, "03 04 05 06 ", false, max);
    QCOMPARE(document.toPlainText(), QStringLiteral("head00 01 \n02 03 04 05 \n06 "));
    // No blank: cut at the hard bound, and never inside a surrogate pair.
    const QString word = QString(hard - 1, 'x') + QStringLiteral("\U0001F600") + "yz";
    appendLogText(&document, word, true, max);
    QCOMPARE(document.lastBlock().previous().text(), word.left(hard + 1));
    QCOMPARE(document.lastBlock().text(), QStringLiteral("yz"));
    // Line breaks of the data start afresh.
    appendLogText(&document, "\nab cd", false, max);
    QCOMPARE(document.lastBlock().text(), QStringLiteral("ab cd"));
    QString all = document.toPlainText();
    QCOMPARE(all.remove('\n'), QStringLiteral("head00 01 02 03 04 05 06 ") + word + "ab cd");
}

// Text that arrives in pieces breaks where it would have broken whole.
void TestLogText::paragraphAtItsBoundBreaksBeforeMoreText()
{
    const int max = 10;
    const int hard = max + logBreakSlack;
    QTextDocument document;
    appendLogText(&document, QString(hard, 'x'), true, max);
    QCOMPARE(document.blockCount(), 1);
    appendLogText(&document, "yz", false, max);
    QCOMPARE(document.blockCount(), 2);
    QCOMPARE(document.lastBlock().text(), QStringLiteral("yz"));
}

void TestLogText::linesAreCountedOneByOne_data()
{
    QTest::addColumn<QChar>("lineBreak");
    QTest::newRow("LF") << QChar(u'\n');
    QTest::newRow("CR") << QChar(u'\r');
    QTest::newRow("paragraph separator") << QChar(QChar::ParagraphSeparator);
    QTest::newRow("line separator") << QChar(QChar::LineSeparator);
}

// Thirty lines of ordinary length in one text: none is broken, however long
// the text, and a single line longer than the bound still is.
void TestLogText::linesAreCountedOneByOne()
{
    QFETCH(QChar, lineBreak);
    QString text;
    for (int i = 1; i <= 30; ++i)
        text += QStringLiteral("line %1 ").arg(i, 4, 10, QChar(u'0')) + QString(45, u'x') + lineBreak;
    QTextDocument document;
    appendLogText(&document, text + QString(logParagraphLength + logBreakSlack + 10, u'y'), true);
    QStringList lines = document.toPlainText().split(QRegularExpression("[\\n\\x{2028}]"));
    QCOMPARE(lines.size(), 32);
    for (int i = 0; i < 30; ++i)
        QCOMPARE(lines.at(i), QStringLiteral("line %1 ").arg(i + 1, 4, 10, QChar(u'0')) + QString(45, u'x'));
    QCOMPARE(lines.at(30).size(), logParagraphLength + logBreakSlack);
}

QTEST_MAIN(TestLogText)
#include "tst_logtext.moc"
