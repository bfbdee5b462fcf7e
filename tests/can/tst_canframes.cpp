/*
 * Tests the conversions between the adapter's frame, the classic record and the FD library's send
 * record, and the packing of identifier and flags into one word. Sources and targets are filled
 * with non-zero values where a field should be cleared or ignored, so a converter that skips or
 * wrongly copies a field is caught.
 */
#include "canframes.h"
#include "kivcanfd.h"

#include <QTest>

#include <cstring>

class TestCanFrames : public QObject
{
    Q_OBJECT

private slots:
    void vornFrameToCanObjDropsFlagsKeepsTimeStamp();
    void canObjToVornFrameIgnoresReservedAndTimeFlag();
    void roundTripKeepsFrameFields();
    void makeCanId_data();
    void makeCanId();
    void decodeReceivedId_data();
    void decodeReceivedId();
    void sendDataFromCanObj();
};

// The time flag and send type are non-zero on purpose, to show that conversion drops them. The
// data runs 0x11, 0x22 up to 0x88, so swapped bytes would be noticed.
static vorn_frame sampleVornFrame()
{
    vorn_frame frame;
    frame.id = 0x18FF50E5;
    frame.timestamp = 123456;
    frame.time_flag = 1;
    frame.send_type = 2;
    frame.remote_flag = 0;
    frame.extern_flag = 1;
    frame.data_len = 8;
    for (int i = 0; i < 8; ++i)
        frame.data[i] = uint8_t(0x11 * (i + 1));
    return frame;
}

void TestCanFrames::vornFrameToCanObjDropsFlagsKeepsTimeStamp()
{
    const vorn_frame source = sampleVornFrame();
    VCI_CAN_OBJ object;
    // With the target pre-filled, the zeros checked below prove that the converter writes those
    // fields itself; one it skipped would still read 0xAA.
    std::memset(&object, 0xAA, sizeof object);
    vornFrameToCanObj(source, object);

    QCOMPARE(object.id, 0x18FF50E5u);
    QCOMPARE(object.timeStamp, 123456u);
    QCOMPARE(object.timeFlag, uint8_t(0));
    QCOMPARE(object.sendType, uint8_t(0));
    QCOMPARE(object.remoteFlag, uint8_t(0));
    QCOMPARE(object.extendedFlag, uint8_t(1));
    QCOMPARE(object.dataLength, uint8_t(8));
    QCOMPARE(std::memcmp(object.data, source.data, 8), 0);
    const uint8_t zeros[3] = {};
    QCOMPARE(std::memcmp(object.reserved, zeros, 3), 0);
}

void TestCanFrames::canObjToVornFrameIgnoresReservedAndTimeFlag()
{
    VCI_CAN_OBJ object{};
    object.id = 0x123;
    object.timeStamp = 99;
    object.timeFlag = 1;
    object.sendType = 1;
    object.remoteFlag = 1;
    object.dataLength = 3;
    object.data[0] = 0xDE;
    object.data[2] = 0xAD;
    // These bytes have no counterpart in the adapter's frame and must not spill into it.
    std::memset(object.reserved, 0x77, sizeof object.reserved);

    const vorn_frame frame = canObjToVornFrame(object);
    QCOMPARE(frame.id, 0x123u);
    QCOMPARE(frame.timestamp, 99u);
    QCOMPARE(frame.time_flag, uint8_t(0));
    QCOMPARE(frame.send_type, uint8_t(0));
    QCOMPARE(frame.remote_flag, uint8_t(1));
    QCOMPARE(frame.extern_flag, uint8_t(0));
    QCOMPARE(frame.data_len, uint8_t(3));
    // All 8 bytes are compared although the length is 3: the whole array is copied, not just the
    // used part.
    QCOMPARE(std::memcmp(frame.data, object.data, 8), 0);
}

void TestCanFrames::roundTripKeepsFrameFields()
{
    vorn_frame source = sampleVornFrame();
    // Conversion zeroes these two fields, so they must start at zero for the byte compare to
    // match.
    source.time_flag = 0;
    source.send_type = 0;
    VCI_CAN_OBJ object;
    vornFrameToCanObj(source, object);
    const vorn_frame back = canObjToVornFrame(object);
    QCOMPARE(std::memcmp(&back, &source, sizeof source), 0);
    // The adapter's record is the first 21 bytes of the classic record.
    QCOMPARE(std::memcmp(&object, &source, sizeof source), 0);
}

// The flags sit above the 29 identifier bits: extended is bit 31, remote bit 30, error bit 29. So
// 0x1ABCDEF0 as extended becomes 0x9ABCDEF0, and 5 with all three flags becomes 0xE0000005.
void TestCanFrames::makeCanId_data()
{
    QTest::addColumn<uint>("id");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<bool>("error");
    QTest::addColumn<uint>("word");

    QTest::newRow("standard remote") << 0x123u << false << true << false << 0x40000123u;
    QTest::newRow("extended data") << 0x1ABCDEF0u << true << false << false << 0x9ABCDEF0u;
    QTest::newRow("plain") << 0x7FFu << false << false << false << 0x7FFu;
    QTest::newRow("all flags") << 0x5u << true << true << true << 0xE0000005u;
}

void TestCanFrames::makeCanId()
{
    QFETCH(uint, id);
    QFETCH(bool, extended);
    QFETCH(bool, remote);
    QFETCH(bool, error);
    QFETCH(uint, word);
    QCOMPARE(KivCanFD::makeCanId(id, extended, remote, error), word);
}

// The reverse of makeCanId(), except that the error bit is masked off and not reported: 0x20000005
// decodes to a plain standard 5.
void TestCanFrames::decodeReceivedId_data()
{
    QTest::addColumn<uint>("word");
    QTest::addColumn<uint>("id");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<bool>("remote");

    QTest::newRow("extended remote") << 0xC0000005u << 5u << true << true;
    QTest::newRow("error bit ignored") << 0x20000005u << 5u << false << false;
    QTest::newRow("extended data") << 0x9ABCDEF0u << 0x1ABCDEF0u << true << false;
    QTest::newRow("standard") << 0x000007FFu << 0x7FFu << false << false;
}

void TestCanFrames::decodeReceivedId()
{
    QFETCH(uint, word);
    QFETCH(uint, id);
    QFETCH(bool, extended);
    QFETCH(bool, remote);
    const ReceivedCanId decoded = decodeCanId(word);
    QCOMPARE(decoded.id, id);
    QCOMPARE(decoded.extended, extended);
    QCOMPARE(decoded.remote, remote);
}

void TestCanFrames::sendDataFromCanObj()
{
    VCI_CAN_OBJ object{};
    object.id = 0x1ABCDEF0;
    object.extendedFlag = 1;
    object.remoteFlag = 0;
    object.dataLength = 2;
    object.data[0] = 0x01;
    object.data[1] = 0x02;
    // Lies beyond the length of 2, so the compare below shows that unused bytes are carried over
    // too.
    object.data[7] = 0x08;

    const VORN_Send_Data record = canObjToSendData(object);
    // The extended flag has moved into bit 31 of the identifier word.
    QCOMPARE(record.can_id, 0x9ABCDEF0u);
    QCOMPARE(record.can_dlc, uint8_t(2));
    QCOMPARE(std::memcmp(record.data, object.data, 8), 0);
    QCOMPARE(record.transmitKind, 0u);
    const uint8_t zeros[3] = {};
    QCOMPARE(std::memcmp(record.pad, zeros, 3), 0);
}

QTEST_APPLESS_MAIN(TestCanFrames)
#include "tst_canframes.moc"
