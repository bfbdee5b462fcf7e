/*
 * Checks the frame that buildMessageFrame makes from an id, an extended flag and a text of hex
 * bytes. Each row of frame_data gives these three inputs, then the flag and bytes expected. QtTest
 * runs frame once per row, which compares the returned VCI_CAN_OBJ field by field.
 */
#include <QTest>

#include "messagerowframe.h"

class tst_MessageRowFrame : public QObject
{
    Q_OBJECT

private slots:
    void frame_data();
    void frame();
};

void tst_MessageRowFrame::frame_data()
{
    QTest::addColumn<uint>("id");
    QTest::addColumn<bool>("isExtended");
    QTest::addColumn<QString>("dataText");
    QTest::addColumn<bool>("extendedFlag");
    QTest::addColumn<QByteArray>("data");
    const QString eight = "01 02 03 04 05 06 07 08 ";
    QTest::newRow("0x7FF standard") << 0x7FFu << false << eight << false << QByteArray::fromHex("0102030405060708");
    // 0x7FF is the largest id that fits 11 bits, so 0x800 must come out extended although the row
    // passes false.
    QTest::newRow("0x800 extended") << 0x800u << false << eight << true << QByteArray::fromHex("0102030405060708");
    QTest::newRow("database says extended") << 3u << true << eight << true << QByteArray::fromHex("0102030405060708");
    QTest::newRow("29 bits") << 0x1FFFFFFFu << true << "aa" << true << QByteArray::fromHex("aa");
    // The text names ten bytes; 09 and 0a must be dropped and the length must be 8.
    QTest::newRow("ten bytes keep eight") << 0x10u << false << "01 02 03 04 05 06 07 08 09 0a" << false
                                          << QByteArray::fromHex("0102030405060708");
    QTest::newRow("no bytes") << 0x10u << false << "" << false << QByteArray();
}

void tst_MessageRowFrame::frame()
{
    QFETCH(uint, id);
    QFETCH(bool, isExtended);
    QFETCH(QString, dataText);
    QFETCH(bool, extendedFlag);
    QFETCH(QByteArray, data);
    const VCI_CAN_OBJ f = buildMessageFrame(id, isExtended, dataText);
    QCOMPARE(f.id, id);
    QCOMPARE(f.extendedFlag, uint8_t(extendedFlag ? 1 : 0));
    QCOMPARE(f.remoteFlag, uint8_t(0));
    QCOMPARE(f.timeStamp, 0u);
    QCOMPARE(int(f.dataLength), int(data.size()));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(f.data), data.size()), data);
    // The unused tail must be zero: for the one-byte row, indices 1 to 7.
    for (int i = int(data.size()); i < 8; ++i)
        QCOMPARE(f.data[i], uint8_t(0));
}

QTEST_APPLESS_MAIN(tst_MessageRowFrame)
#include "tst_messagerowframe.moc"
