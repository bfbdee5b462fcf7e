/*
 * Tests MessageSignalDecoder, which turns the bytes of a CAN frame into one text per signal row.
 * The messages come from a DBC text held in the code, parsed once and shared by the tests. setUp
 * gives a decoder its message and value table, which has to happen before the first decode; after
 * that, text, hasChanged and isActive are read by row index. The table-driven test looks at single
 * frames, while the other two feed several frames to one decoder, because change flags depend on
 * the frame before.
 */
#include "messagesignaldecoder.h"

#include <QTest>

namespace {

// Sel selects A (1), B (2) or the nested switch Sub (3); Sub selects Deep (5 to 7).
const char *const fixture = R"(VERSION ""
BO_ 100 Mux: 8 N
 SG_ Sel M : 0|8@1+ (1,0) [0|255] "" N
 SG_ A m1 : 8|8@1+ (1,0) [0|255] "" N
 SG_ B m2 : 8|16@1+ (0.5,0) [0|0] "" N
 SG_ Sub m3M : 16|8@1+ (1,0) [0|255] "" N
 SG_ Deep m5 : 24|8@1- (1,0) [0|0] "" N
 SG_ Plain : 56|8@1+ (1,0) [0|255] "" N
BO_ 200 Wide: 8 N
 SG_ U64 : 0|64@1+ (1,0) [0|0] "" N
BO_ 201 WideSigned: 8 N
 SG_ S64 : 0|64@1- (1,0) [0|0] "" N
BO_ 300 Tab: 8 N
 SG_ T : 0|8@1+ (1,0) [0|255] "" N
 SG_ Scaled : 8|16@1+ (0.1,-40) [0|0] "" N
 SG_ Tiny : 24|8@1+ (1e-05,0) [0|0] "" N
BO_ 400 Ieee: 8 N
 SG_ F : 0|32@1- (1,0) [0|0] "" N
 SG_ G : 32|32@1- (0.001,0) [0|0] "" N
VAL_ 300 T 0 "Off" 1 "On" ;
SIG_VALTYPE_ 400 F : 1;
SIG_VALTYPE_ 400 G : 1;
SG_MUL_VAL_ 100 Sub Sel 3-3;
SG_MUL_VAL_ 100 Deep Sub 5-7;
)";

struct Parsed
{
    QList<CanMessageDescription> messages;
    CanDbcFileParser::MessageValueDescriptions tables;
};

// The static local is filled on the first call and lives until the program ends, so the references
// and table pointers taken from it stay valid for any decoder a test creates.
const Parsed &parsed()
{
    static const Parsed p = [] {
        CanDbcFileParser parser;
        const bool ok = parser.parseData(QString::fromUtf8(fixture));
        // The parse runs outside the assertion because Q_ASSERT does not evaluate its argument in
        // release builds; there ok would also be unused.
        Q_ASSERT(ok);
        Q_UNUSED(ok);
        return Parsed{parser.messageDescriptions(), parser.messageValueDescriptions()};
    }();
    return p;
}

// Looks the message up by its unique id and passes a null table when the parser has no value
// descriptions for it, as for 100, which has no VAL_ line.
void setUp(MessageSignalDecoder &d, quint32 id)
{
    for (const CanMessageDescription &m : parsed().messages) {
        if (m.uniqueId() == id) {
            const auto it = parsed().tables.constFind(id);
            d.setMessage(m, it != parsed().tables.cend() ? &it.value() : nullptr);
            return;
        }
    }
    QFAIL("fixture message missing");
}

// Drops the result of decode, so tests that care whether anything changed call decode themselves.
QStringList decodeAll(MessageSignalDecoder &d, const QByteArray &data)
{
    d.decode(reinterpret_cast<const uchar *>(data.constData()), int(data.size()));
    QStringList texts;
    for (int i = 0; i < d.rowCount(); ++i)
        texts << d.text(i);
    return texts;
}

} // namespace

class tst_MessageSignalDecoder : public QObject
{
    Q_OBJECT

private slots:
    void texts_data();
    void texts();
    void onlyChangedRowsAreFlagged();
    void activityChangeRewritesText();
};

void tst_MessageSignalDecoder::texts_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("texts");
    const QString off = MessageSignalDecoder::inactiveText();

    // Rows: Sel, A, B, Sub, Deep, Plain.
    QTest::newRow("sel 1 shows A only") << 100u << QByteArray::fromHex("0102030600000009")
                                        << QStringList{"1", "2", off, off, off, "9"};
    // B reads bytes 1 and 2 in little-endian order: 0x0302 is 770, times 0.5 gives 385, written
    // with the one decimal of the factor.
    QTest::newRow("sel 2 shows B only") << 100u << QByteArray::fromHex("0202030600000009")
                                        << QStringList{"2", off, "385.0", off, off, "9"};
    QTest::newRow("sel 3, sub 6 shows the nested signal") << 100u << QByteArray::fromHex("030206ff00000009")
                                        << QStringList{"3", off, off, "6", "-1", "9"};
    QTest::newRow("sel 3, sub 4 hides it") << 100u << QByteArray::fromHex("030204ff00000009")
                                        << QStringList{"3", off, off, "4", off, "9"};
    // Sub's byte holds 6, which would select Deep, but Sel is 4 and so Sub itself is inactive.
    // Activity has to be checked along the whole chain of selectors.
    QTest::newRow("inactive sub hides what it selects") << 100u << QByteArray::fromHex("040206ff00000009")
                                        << QStringList{"4", off, off, off, off, "9"};
    // Past 2^53 a double cannot hold the value; factor 1 offset 0 shows it exactly.
    QTest::newRow("unsigned 64 exact") << 200u << QByteArray::fromHex("52061bfa8571fed1")
                                       << QStringList{"15131656618252109394"};
    QTest::newRow("unsigned 64 all ones") << 200u << QByteArray::fromHex("ffffffffffffffff")
                                          << QStringList{"18446744073709551615"};
    QTest::newRow("signed 64 exact") << 201u << QByteArray::fromHex("0100000000000080")
                                     << QStringList{"-9223372036854775807"};
    // Raw 123 (0x7b) gives 123 * 0.1 - 40 = -27.7. Tiny must appear as 0.00001 and not in exponent
    // form.
    QTest::newRow("table label, scaled, tiny factor") << 300u << QByteArray::fromHex("017b000100000000")
                                     << QStringList{"On", "-27.7", "0.00001"};
    QTest::newRow("raw without label is a number") << 300u << QByteArray::fromHex("0200000000000000")
                                     << QStringList{"2", "-40.0", "0.00000"};
    // IEEE values are written in full, not cut to the factor's decimals.
    QTest::newRow("float and scaled float") << 400u << QByteArray::fromHex("cdcccc3d00409a44")
                                     << QStringList{"0.1", "1.234"};
}

void tst_MessageSignalDecoder::texts()
{
    QFETCH(quint32, id);
    QFETCH(QByteArray, data);
    QFETCH(QStringList, texts);
    MessageSignalDecoder d;
    setUp(d, id);
    QCOMPARE(decodeAll(d, data), texts);
}

// Feeds four frames to one decoder. The first flags all rows, inactive ones included, since there
// is nothing earlier to compare with; a frame that alters no text must make decode return false.
void tst_MessageSignalDecoder::onlyChangedRowsAreFlagged()
{
    MessageSignalDecoder d;
    setUp(d, 100);
    const QByteArray first = QByteArray::fromHex("0102030600000009");
    QVERIFY(d.decode(reinterpret_cast<const uchar *>(first.constData()), 8));
    for (int i = 0; i < d.rowCount(); ++i)
        QVERIFY2(d.hasChanged(i), qPrintable(QString::number(i)));

    const QByteArray plainOnly = QByteArray::fromHex("010203060000000a");
    QVERIFY(d.decode(reinterpret_cast<const uchar *>(plainOnly.constData()), 8));
    // Row 5 is Plain. The other rows were flagged by the first frame, so this also proves that the
    // flags are reset by the next decode.
    for (int i = 0; i < d.rowCount(); ++i)
        QCOMPARE(d.hasChanged(i), i == 5);
    QCOMPARE(d.text(5), QStringLiteral("10"));

    QVERIFY(!d.decode(reinterpret_cast<const uchar *>(plainOnly.constData()), 8));
    // Bits that only an inactive signal reads change nothing on screen.
    const QByteArray underInactive = QByteArray::fromHex("0102037f0000000a");
    // Byte 3 goes from 0x06 to 0x7f. Deep is its only reader here, and Deep is off while Sel is 1.
    QVERIFY(!d.decode(reinterpret_cast<const uchar *>(underInactive.constData()), 8));
}

// Row 1 is A, whose byte stays 2 while Sel goes 1, 2, 1. A decoder that compared raw bits alone
// would keep the old text, so a change of activity has to count as a change of the row.
void tst_MessageSignalDecoder::activityChangeRewritesText()
{
    MessageSignalDecoder d;
    setUp(d, 100);
    QCOMPARE(decodeAll(d, QByteArray::fromHex("0102000000000000")).at(1), QStringLiteral("2"));
    QCOMPARE(decodeAll(d, QByteArray::fromHex("0202000000000000")).at(1), MessageSignalDecoder::inactiveText());
    QVERIFY(!d.isActive(1));
    // Same bits under A as two frames ago, but A is shown again.
    QCOMPARE(decodeAll(d, QByteArray::fromHex("0102000000000000")).at(1), QStringLiteral("2"));
    QVERIFY(d.hasChanged(1));
    // Missing bytes read as 0.
    QCOMPARE(decodeAll(d, QByteArray::fromHex("01")).at(1), QStringLiteral("0"));
}

// Needs no GUI application. The moc include has to follow because the Q_OBJECT class is declared
// in a .cpp file.
QTEST_GUILESS_MAIN(tst_MessageSignalDecoder)
#include "tst_messagesignaldecoder.moc"
