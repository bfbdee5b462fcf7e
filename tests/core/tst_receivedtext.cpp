/*
 * Checks that a byte stream gives the same text however it is cut into pieces, with line ends
 * turned into LF and ill-formed UTF-8 into U+FFFD. Rows of bytes and expected text go through
 * taken(), which feeds one stream piece by piece, and through ReceivedText::whole() as the
 * reference. The other tests follow the state a stream carries between calls: an unfinished
 * character and a CR whose LF may still come.
 */
#include "receivedtext.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

QString fffd(int count = 1)
{
    return QString(count, QChar(0xFFFD));
}

// The text of a stream taken in the given pieces, and its end.
QString taken(const QList<QByteArray>& pieces)
{
    ReceivedText stream;
    QString text;
    for (const QByteArray& piece : pieces)
        text += stream.take(piece);
    // A character still unfinished after the last piece shows up here: "ab\xE4\xB8" yields "ab"
    // from take() and one U+FFFD from finish().
    return text + stream.finish();
}

} // namespace

class TestReceivedText : public QObject
{
    Q_OBJECT

private slots:
    void sameTextWhateverTheChunking_data();
    void sameTextWhateverTheChunking();
    void hexShowsEveryByte();
    void resetForgetsAnUnfinishedCharacter();
};

void TestReceivedText::sameTextWhateverTheChunking_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII lines") << QByteArray("line 1\nline 2\n") << "line 1\nline 2\n";
    QTest::newRow("CJK") << QStringLiteral("中文 ok").toUtf8() << QStringLiteral("中文 ok");
    QTest::newRow("2-byte") << QStringLiteral("Grüße, ß").toUtf8() << QStringLiteral("Grüße, ß");
    QTest::newRow("4-byte") << QByteArray("\xF0\x9F\x98\x80x\xF4\x8F\xBF\xBF")
                            << QStringLiteral("\U0001F600x\U0010FFFF");
    QTest::newRow("unfinished then ASCII") << QByteArray("Y<\xE4\xB8Z>") << "Y<" + fffd() + "Z>";
    // A cut-off but so far valid sequence gives one mark for its three bytes, and the byte that
    // breaks it starts the next character.
    QTest::newRow("unfinished 4-byte then CJK") << QByteArray("\xF0\x9F\x98\xE4\xB8\xAD")
                                                << fffd() + QStringLiteral("中");
    QTest::newRow("unfinished at the end") << QByteArray("ab\xE4\xB8") << "ab" + fffd();
    QTest::newRow("lone continuation bytes") << QByteArray("a\x80\xBF" "b") << "a" + fffd(2) + "b";
    // Five bytes, five marks: C0 can start nothing, 80 may not follow E0, and the continuation
    // bytes are then alone.
    QTest::newRow("overlong") << QByteArray("\xC0\xAF\xE0\x80\xAF") << fffd(5);
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << fffd(3);
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << fffd(4);
    QTest::newRow("never a lead byte") << QByteArray("\xF5\xFF\xFE.") << fffd(3) + ".";
    QTest::newRow("NUL") << QByteArray("a\0b", 3) << QString("a") + QChar(0) + "b";
    // A CR LF pair is one line end, a lone CR or LF another: "d\r\r\ne" holds two, "e\n\r\n\rf"
    // three.
    QTest::newRow("CR LF mixes") << QByteArray("a\r\nb\rc\nd\r\r\ne\n\r\n\rf")
                                 << "a\nb\nc\nd\n\ne\n\n\nf";
    QTest::newRow("CR LF around CJK") << QStringLiteral("中\r\n文\r").toUtf8() << QStringLiteral("中\n文\n");
    QTest::newRow("Unicode separators") << QByteArray("a\r\xE2\x80\xA8" "b\xE2\x80\xA9\n")
                                        << "a\n\nb\n\n";
}

void TestReceivedText::sameTextWhateverTheChunking()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(taken({bytes}), text);
    QCOMPARE(ReceivedText::whole(bytes), text);
    // Both ends are included, so an empty piece comes first or last as well.
    for (qsizetype at = 0; at <= bytes.size(); ++at)
        QCOMPARE(taken({bytes.left(at), bytes.mid(at)}), text);
    // Every pair of cuts, so that a character or a CR LF pair spans three pieces.
    for (qsizetype first = 0; first <= bytes.size(); ++first) {
        for (qsizetype second = first; second <= bytes.size(); ++second) {
            QCOMPARE(taken({bytes.left(first), bytes.mid(first, second - first), bytes.mid(second)}),
                     text);
        }
    }
    // The seed is the row's length, so a failing cut comes back on the next run.
    QRandomGenerator random(quint32(bytes.size()));
    for (int round = 0; round < 200; ++round) {
        QList<QByteArray> pieces;
        for (qsizetype at = 0; at < bytes.size();) {
            // The upper bound is exclusive: pieces are 1 to 4 bytes long.
            const qsizetype size = random.bounded(1, 5);
            pieces << bytes.mid(at, size);
            at += size;
        }
        QCOMPARE(taken(pieces), text);
    }
}

void TestReceivedText::hexShowsEveryByte()
{
    ReceivedText stream;
    QCOMPARE(stream.take(QByteArray("a\r\xE4\xB8")), QString("a\n"));
    // The bytes of the unfinished character were not shown yet: hex shows them first.
    QCOMPARE(stream.take(QByteArray("\xAD\n", 2), true), QString("e4 b8 ad 0a "));
    // This LF follows a byte shown as hex 0a, not a CR, so it is a line end of its own.
    QCOMPARE(stream.take(QByteArray("\nz")), QString("\nz"));
    QCOMPARE(stream.finish(), QString());
    QCOMPARE(ReceivedText::whole(QByteArray("\x00\xff", 2), true), QString("00 ff "));
}

void TestReceivedText::resetForgetsAnUnfinishedCharacter()
{
    ReceivedText stream;
    QCOMPARE(stream.take(QByteArray("x\xE4\xB8")), QString("x"));
    stream.reset();
    // Without the reset, AD would complete E4 B8 to a character; now it is a lone continuation
    // byte.
    QCOMPARE(stream.take(QByteArray("\xAD" "y")), fffd() + "y");
    QCOMPARE(stream.take(QByteArray("\r")), QString("\n"));
    stream.reset();
    // Without the reset, this LF would count as the second half of the CR LF pair and show
    // nothing.
    QCOMPARE(stream.take(QByteArray("\n")), QString("\n"));
}

QTEST_APPLESS_MAIN(TestReceivedText)
#include "tst_receivedtext.moc"
