#include "logtext.h"

#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

class TestLogText : public QObject
{
    Q_OBJECT

private slots:
    void longParagraphsSplitLosingNothing();
    void paragraphAtItsBoundBreaksBeforeMoreText();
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

QTEST_MAIN(TestLogText)
#include "tst_logtext.moc"
