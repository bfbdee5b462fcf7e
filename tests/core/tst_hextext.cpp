/*
 * Checks the two conversions between bytes and hex text. bytesToHexText() writes two lower-case
 * digits and a blank for each byte, and hexTextToBytes() reads pieces separated by blanks, one
 * byte from each. Tables fix the results for odd input, and a round trip over random arrays ties
 * both directions together.
 */
#include "hextext.h"

#include <QRandomGenerator>
#include <QTest>

class TestHexText : public QObject
{
    Q_OBJECT

private slots:
    void bytesToText_data();
    void bytesToText();
    void neverReadsPastTheArray();
    void textToBytes_data();
    void textToBytes();
    void roundTripOverRandomArrays();
};

void TestHexText::bytesToText_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");

    QTest::newRow("three bytes") << QByteArray("\x01\xAB\xFF", 3) << 3 << "01 ab ff ";
    QTest::newRow("zero byte") << QByteArray(1, '\0') << 1 << "00 ";
    QTest::newRow("below sixteen") << QByteArray(1, '\x0F') << 1 << "0f ";
    QTest::newRow("count zero") << QByteArray("\x01\x02", 2) << 0 << "";
    // A count of zero or less gives empty text, not an error.
    QTest::newRow("negative count") << QByteArray("\x01\x02", 2) << -5 << "";
    QTest::newRow("count below size") << QByteArray("\x10\x20\x30", 3) << 2 << "10 20 ";
}

void TestHexText::bytesToText()
{
    QFETCH(QByteArray, data);
    QFETCH(int, count);
    QFETCH(QString, text);
    QCOMPARE(bytesToHexText(data, count), text);
}

void TestHexText::neverReadsPastTheArray()
{
    // A caller asking for 8 bytes of a 2-byte array gets the 2 bytes there are.
    QCOMPARE(bytesToHexText(QByteArray("\x12\x34", 2), 8), QStringLiteral("12 34 "));
    QCOMPARE(bytesToHexText(QByteArray(), 8), QString());
}

void TestHexText::textToBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("two pieces") << "1A 2b" << QByteArray("\x1A\x2B", 2);
    QTest::newRow("extra blanks") << "  0a   0B " << QByteArray("\x0A\x0B", 2);
    QTest::newRow("long piece keeps two digits") << "123" << QByteArray("\x12", 1);
    // The results for invalid digits follow from high * 16 + low with -1 for an invalid digit, cut
    // to a byte: "G1" is -16 + 1 = -15, or F1; "1G" is 16 - 1 = 15, or 0F; "zz" is -17, or EF.
    QTest::newRow("invalid first") << "G1" << QByteArray("\xF1", 1);
    QTest::newRow("invalid second") << "1G" << QByteArray("\x0F", 1);
    QTest::newRow("both invalid") << "zz" << QByteArray("\xEF", 1);
    QTest::newRow("Zf") << "Zf" << QByteArray("\xFF", 1);
    QTest::newRow("fZ") << "fZ" << QByteArray("\xEF", 1);
    // Only the blank separates, so this is one long piece, of which the first two digits count.
    QTest::newRow("line break is no separator") << "01\n02" << QByteArray("\x01", 1);
    QTest::newRow("tab is no separator") << "01\t02" << QByteArray("\x01", 1);
    QTest::newRow("empty") << "" << QByteArray();
    QTest::newRow("only blanks") << "    " << QByteArray();
    QTest::newRow("non-Latin-1 first") << QStringLiteral("中1") << QByteArray("\xF1", 1);
    QTest::newRow("lone digit is the low nibble") << "5 a" << QByteArray("\x05\x0A", 2);
    QTest::newRow("lone invalid digit") << "x" << QByteArray("\xFF", 1);
}

void TestHexText::textToBytes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(hexTextToBytes(text), bytes);
}

void TestHexText::roundTripOverRandomArrays()
{
    // A fixed seed, so a failing array comes up again in the next run.
    QRandomGenerator random(20261216);
    for (int round = 0; round < 200; ++round) {
        // Sizes run from 0 to 64, so the empty array is included.
        QByteArray data(int(random.bounded(65)), '\0');
        for (char& byte : data)
            byte = char(random.bounded(256));
        const QString text = bytesToHexText(data, int(data.size()));
        QCOMPARE(text.size(), data.size() * 3);
        QCOMPARE(hexTextToBytes(text), data);
        // Upper-case digits must read back the same, though the writer makes only lower-case ones.
        QCOMPARE(hexTextToBytes(text.toUpper()), data);
    }
}

QTEST_APPLESS_MAIN(TestHexText)
#include "tst_hextext.moc"
