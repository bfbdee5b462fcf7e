/*
 * Tests a CAN driver interface, the ccan calls, against a simulated bus that the tests also steer
 * directly. Calls go through open, init, start, transmit or receive, reset and close, while the
 * simulation sets queue sizes, delays and faults and reports drops, overlaps and logs. The two
 * channels of a device act as the ends of one wire: what channel 0 transmits is received on
 * channel 1, and the other way round. The simulation is one shared object, so it is reset before
 * each test. Some cases drive it from several threads at once.
 */
#include <QTest>

#include "controlcan.h"
#include "controlcansim.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t type = 4;

// Fields not set here are zero from the braces. The pair 0x00 and 0x1C is the one the timing table
// expects to give 500000.
VCI_CHANNEL_SETUP setup500k()
{
    VCI_CHANNEL_SETUP s{};
    s.acceptMask = 0xFFFFFFFF;
    s.timing0 = 0x00;
    s.timing1 = 0x1C;
    return s;
}

// Fills all eight data bytes whatever the length, counting up from fill and wrapping at 256. The
// length is not checked, so a test can build an invalid frame with 9.
VCI_CAN_OBJ frameOf(uint32_t id, uint8_t length, uint8_t fill)
{
    VCI_CAN_OBJ f{};
    f.id = id;
    f.dataLength = length;
    for (int i = 0; i < 8; ++i)
        f.data[i] = static_cast<uint8_t>(fill + i);
    return f;
}

// The && chain stops at the first call that does not return 1 and undoes nothing. Its order, open,
// both inits, both starts, is also what the call log test expects to read back.
bool openAndStart(uint32_t index)
{
    const VCI_CHANNEL_SETUP s = setup500k();
    return ccan_open_device(type, index, 0) == 1 && ccan_init_channel(type, index, 0, &s) == 1
           && ccan_init_channel(type, index, 1, &s) == 1 && ccan_start_channel(type, index, 0) == 1
           && ccan_start_channel(type, index, 1) == 1;
}

} // namespace

class tst_ControlCan : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row. Rows rely on it: "open twice"
    // ends with the device open, and the next row expects close to return 0.
    void init() { controlCanSimulation().reset(); }
    void stateMachine_data();
    void stateMachine();
    void timingRegistersGiveBitRate_data();
    void timingRegistersGiveBitRate();
    void loopbackKeepsOrderBothWays();
    void fullQueueDropsAndCounts();
    void badLengthPassesThroughOnReceive();
    void overlappingTransmitsWhileReceiving();
    void closeDuringTransmitIsCounted();
    void faultInjection();
    void logsRecordCallsAndFrames();
};

// The rows agree with 8000000 / ((low six bits of timing0 + 1) * (3 + low four bits of timing1 +
// the next three bits)). For 0x03 and 0x1C that is 8000000 / (4 * (3 + 12 + 1)) = 125000.
void tst_ControlCan::timingRegistersGiveBitRate_data()
{
    QTest::addColumn<int>("timing0");
    QTest::addColumn<int>("timing1");
    QTest::addColumn<uint>("bitRate");
    QTest::newRow("125k") << 0x03 << 0x1C << 125000u;
    QTest::newRow("250k") << 0x01 << 0x1C << 250000u;
    QTest::newRow("400k") << 0x00 << 0x2F << 400000u;
    QTest::newRow("500k") << 0x00 << 0x1C << 500000u;
    QTest::newRow("800k") << 0x00 << 0x16 << 800000u;
    QTest::newRow("1M") << 0x00 << 0x14 << 1000000u;
    // 0xC0 sets just the top two bits, so the low six are still 0 and the rate equals that of
    // 0x00.
    QTest::newRow("jump width bits ignored") << 0xC0 << 0x1C << 500000u;
}

// The rate can be read once the channel is initialised; it need not be started. Channel 1 is used,
// so the setup has to be kept for the channel that was named.
void tst_ControlCan::timingRegistersGiveBitRate()
{
    QFETCH(int, timing0);
    QFETCH(int, timing1);
    QFETCH(uint, bitRate);
    VCI_CHANNEL_SETUP s = setup500k();
    s.timing0 = uint8_t(timing0);
    s.timing1 = uint8_t(timing1);
    QCOMPARE(ccan_open_device(type, 0, 0), 1u);
    QCOMPARE(ccan_init_channel(type, 0, 1, &s), 1u);
    QCOMPARE(controlCanSimulation().arbitrationRate(0, 1), bitRate);
}

// Steps: "op[@index]=expected"; op is open, close, init0/1, start0/1, reset0/1, tx0/1, rx0/1.
void tst_ControlCan::stateMachine_data()
{
    QTest::addColumn<QString>("steps");
    QTest::newRow("full cycle") << "open=1 init0=1 init1=1 start0=1 start1=1 tx0=1 rx1=1 reset0=1 reset1=1 close=1";
    QTest::newRow("absent device") << "open@2=0 close@2=0";
    QTest::newRow("index out of range") << "open@5=0";
    QTest::newRow("open twice") << "open=1 open=0 close=1 open=1";
    QTest::newRow("close when closed") << "close=0";
    QTest::newRow("init before open") << "init0=0 start0=0";
    QTest::newRow("start before init") << "open=1 start0=0 init0=1 start0=1";
    QTest::newRow("transmit before start") << "open=1 init0=1 tx0=0 start0=1 tx0=1";
    QTest::newRow("transmit after close") << "open=1 init0=1 start0=1 close=1 tx0=0";
    QTest::newRow("receive before start") << "open=1 rx0=-1";
    QTest::newRow("receive after close") << "open=1 init0=1 start0=1 close=1 rx0=-1";
    QTest::newRow("channel 2 refused") << "open=1 init2=0";
    QTest::newRow("reset stops the channel") << "open=1 init0=1 start0=1 reset0=1 tx0=0 start0=1 tx0=1";
    QTest::newRow("second device independent") << "open=1 open@1=1 close=1 init0@1=1 close@1=1";
}

void tst_ControlCan::stateMachine()
{
    QFETCH(QString, steps);
    const VCI_CHANNEL_SETUP s = setup500k();
    // Steps in a row share the simulation's state, so their order matters. "init0@1=1" splits at
    // '=' into "init0@1" and "1", then at '@' into "init0" and index 1; the trailing digit gives
    // channel 0 and leaves "init". Without '@' the index is 0.
    for (const QString& step : steps.split(' ')) {
        const QStringList opResult = step.split('=');
        QStringList opIndex = opResult[0].split('@');
        const uint32_t index = opIndex.size() > 1 ? opIndex[1].toUInt() : 0;
        const QString op = opIndex[0];
        const uint32_t ch = op.back().isDigit() ? static_cast<uint32_t>(op.back().digitValue()) : 0;
        const QString name = op.back().isDigit() ? op.chopped(1) : op;
        // Signed and wide, so that the unsigned results of the other calls and the -1 of a refused
        // receive can be compared with the number in the step.
        long long result = 0;
        if (name == "open")
            result = ccan_open_device(type, index, 0);
        else if (name == "close")
            result = ccan_close_device(type, index);
        else if (name == "init")
            result = ccan_init_channel(type, index, ch, &s);
        else if (name == "start")
            result = ccan_start_channel(type, index, ch);
        else if (name == "reset")
            result = ccan_reset_channel(type, index, ch);
        else if (name == "tx") {
            const VCI_CAN_OBJ f = frameOf(0x123, 8, 1);
            result = ccan_transmit(type, index, ch, &f, 1);
        } else if (name == "rx") {
            std::vector<VCI_CAN_OBJ> out(10);
            // Something to receive when the peer channel can send.
            result = ccan_receive(type, index, ch, out.data(), 10, 100);
        }
        QVERIFY2(result == opResult[1].toLongLong(),
                 qPrintable(QString("%1 gave %2").arg(step).arg(result)));
    }
}

void tst_ControlCan::loopbackKeepsOrderBothWays()
{
    QVERIFY(openAndStart(0));
    for (uint32_t i = 0; i < 10; ++i) {
        // Lengths run 0 to 8 and then 0 again for the tenth frame. Its first data byte is still
        // expected to be 9 below, so the data bytes travel even when the length does not cover
        // them.
        VCI_CAN_OBJ f = frameOf(0x100 + i, static_cast<uint8_t>(i % 9), static_cast<uint8_t>(i));
        f.extendedFlag = i % 2;
        f.remoteFlag = i == 3;
        QCOMPARE(ccan_transmit(type, 0, 0, &f, 1), 1u);
    }
    // Sent from channel 1 while its own queue still holds ten frames. The receive of exactly 10
    // with room for 20 shows that a sender does not get its own frame back.
    const VCI_CAN_OBJ back = frameOf(0x7FF, 2, 9);
    QCOMPARE(ccan_transmit(type, 0, 1, &back, 1), 1u);

    VCI_CAN_OBJ out[20];
    QCOMPARE(ccan_receive(type, 0, 1, out, 20, 100), 10);
    for (uint32_t i = 0; i < 10; ++i) {
        QCOMPARE(out[i].id, 0x100 + i);
        QCOMPARE(out[i].dataLength, static_cast<uint8_t>(i % 9));
        QCOMPARE(out[i].extendedFlag, static_cast<uint8_t>(i % 2));
        QCOMPARE(out[i].remoteFlag, static_cast<uint8_t>(i == 3));
        QCOMPARE(out[i].data[0], static_cast<uint8_t>(i));
    }
    QCOMPARE(ccan_receive(type, 0, 1, out, 20, 100), 0); // empty, never blocks
    QCOMPARE(ccan_receive(type, 0, 0, out, 20, 100), 1);
    QCOMPARE(out[0].id, 0x7FFu);
}

void tst_ControlCan::fullQueueDropsAndCounts()
{
    controlCanSimulation().setQueueCapacity(5);
    QVERIFY(openAndStart(0));
    for (uint32_t i = 0; i < 8; ++i) {
        const VCI_CAN_OBJ f = frameOf(i, 1, 0);
        // Transmit reports 1 even for a frame the full queue drops. Of eight frames five fit, and
        // the other three show up in the drop count of the receiving channel.
        QCOMPARE(ccan_transmit(type, 0, 0, &f, 1), 1u);
    }
    QCOMPARE(controlCanSimulation().droppedFrames(0, 1, SimKind::Classic), 3u);
    VCI_CAN_OBJ out[10];
    QCOMPARE(ccan_receive(type, 0, 1, out, 10, 0), 5);
    for (uint32_t i = 0; i < 5; ++i)
        QCOMPARE(out[i].id, i); // the oldest stay, the newest are dropped
    // Room smaller than what waits: the rest stays for the next call.
    for (uint32_t i = 0; i < 4; ++i) {
        // The queue was emptied above, so 20 to 23 all fit. The first receive takes 20, 21 and 22,
        // the second finds 23.
        const VCI_CAN_OBJ f = frameOf(20 + i, 1, 0);
        ccan_transmit(type, 0, 0, &f, 1);
    }
    QCOMPARE(ccan_receive(type, 0, 1, out, 3, 0), 3);
    QCOMPARE(ccan_receive(type, 0, 1, out, 3, 0), 1);
    QCOMPARE(out[0].id, 23u);
}

void tst_ControlCan::badLengthPassesThroughOnReceive()
{
    QVERIFY(openAndStart(0));
    SimFrame bad;
    bad.id = 0x55;
    bad.length = 12;
    // Injected straight into channel 0's queue, since a transmit would refuse this length and the
    // frame would never reach a receiver.
    QVERIFY(controlCanSimulation().inject(0, 0, bad));
    VCI_CAN_OBJ out[2];
    QCOMPARE(ccan_receive(type, 0, 0, out, 2, 0), 1);
    QCOMPARE(out[0].dataLength, static_cast<uint8_t>(12));
    // A transmit with such a length is not sent.
    VCI_CAN_OBJ f = frameOf(1, 9, 0);
    QCOMPARE(ccan_transmit(type, 0, 0, &f, 1), 0u);
}

void tst_ControlCan::overlappingTransmitsWhileReceiving()
{
    constexpr uint32_t perThread = 3000;
    controlCanSimulation().setQueueCapacity(2 * perThread); // room for all: nothing may drop
    QVERIFY(openAndStart(0));
    std::atomic<uint32_t> accepted{0};
    std::atomic<int> running{2};
    auto sender = [&](uint32_t base) {
        for (uint32_t i = 0; i < perThread; ++i) {
            // The id tells the sender: 0x10000 + 2999 stays below 0x20000, so the check at the end
            // can sort the mixed frames back into two sequences.
            const VCI_CAN_OBJ f = frameOf(base + i, 8, 0);
            accepted += ccan_transmit(type, 0, 0, &f, 1);
        }
        --running;
    };
    std::thread a(sender, 0x10000);
    std::thread b(sender, 0x20000);
    std::vector<VCI_CAN_OBJ> received;
    std::vector<VCI_CAN_OBJ> out(2500);
    // Receive while both send; after they are done, until the queue is empty.
    for (;;) {
        // Read before the receive, not after. A sender lowers the counter after its last transmit,
        // so an empty receive that follows a zero really is the end; read afterwards, frames
        // queued in between could be left behind.
        const bool sendersDone = running == 0;
        const int r = ccan_receive(type, 0, 1, out.data(), 2500, 0);
        // A negative result would put the end of the range before its start, so it counts as no
        // frames.
        received.insert(received.end(), out.begin(), out.begin() + std::max(r, 0));
        if (sendersDone && r <= 0)
            break;
    }
    // Both threads are joined before the first check, because a failing QCOMPARE returns at once
    // and destroying a thread that is not joined ends the program.
    a.join();
    b.join();
    QCOMPARE(accepted.load(), 2 * perThread);
    QCOMPARE(controlCanSimulation().droppedFrames(0, 1, SimKind::Classic), 0u);
    QCOMPARE(received.size(), std::size_t(2 * perThread));
    uint32_t nextA = 0x10000, nextB = 0x20000;
    for (const VCI_CAN_OBJ& f : received) {
        uint32_t& next = f.id < 0x20000 ? nextA : nextB;
        QCOMPARE(f.id, next); // each sender's frames arrive in its order
        ++next;
    }
    // Transmits that overlap each other or a receive do not count here; a close during a transmit
    // does, as the next test shows.
    QCOMPARE(controlCanSimulation().overlapCount(), 0u);
}

void tst_ControlCan::closeDuringTransmitIsCounted()
{
    QVERIFY(openAndStart(0));
    controlCanSimulation().setTransmitDelay(std::chrono::milliseconds(300));
    std::thread slow([] {
        const VCI_CAN_OBJ f = frameOf(1, 1, 0);
        ccan_transmit(type, 0, 0, &f, 1);
    });
    // Waits until the transmit has been entered, so the close lands inside its 300 ms delay. The
    // close still returns 1, and the overlap is counted once.
    QTRY_COMPARE(controlCanSimulation().callCount("transmit"), 1);
    QCOMPARE(ccan_close_device(type, 0), 1u);
    slow.join();
    QCOMPARE(controlCanSimulation().overlapCount(), 1u);
    controlCanSimulation().setTransmitDelay(std::chrono::microseconds(0));
    const VCI_CAN_OBJ f = frameOf(2, 1, 0);
    QCOMPARE(ccan_transmit(type, 0, 0, &f, 1), 0u);
}

void tst_ControlCan::faultInjection()
{
    SimBus& sim = controlCanSimulation();
    // Fails the first open from here on and no later one, so openAndStart succeeds right after.
    sim.failCall("open", 1);
    QCOMPARE(ccan_open_device(type, 0, 0), 0u);
    QVERIFY(openAndStart(0));
    // Counted from this call: of the three transmits below just the second fails, and the channel
    // keeps working. The refuse and close switches differ in that they hold until they are turned
    // off.
    sim.failCall("transmit", 2);
    const VCI_CAN_OBJ f = frameOf(1, 1, 0);
    QCOMPARE(ccan_transmit(type, 0, 0, &f, 1), 1u);
    QCOMPARE(ccan_transmit(type, 0, 0, &f, 1), 0u);
    QCOMPARE(ccan_transmit(type, 0, 0, &f, 1), 1u);
    sim.setRefuseTransmits(true);
    QCOMPARE(ccan_transmit(type, 0, 1, &f, 1), 0u);
    sim.setRefuseTransmits(false);
    sim.setFailClose(true);
    QCOMPARE(ccan_close_device(type, 0), 0u);
    // A failed close must leave everything as it was: the device is still open and channel 1 still
    // transmits without a new init or start.
    QVERIFY(sim.isOpen(0));
    QCOMPARE(ccan_transmit(type, 0, 1, &f, 1), 1u);
    sim.setFailClose(false);
    QCOMPARE(ccan_close_device(type, 0), 1u);
    QCOMPARE(ccan_open_device(type, 0, 0), 1u);
}

void tst_ControlCan::logsRecordCallsAndFrames()
{
    QVERIFY(openAndStart(0));
    const VCI_CAN_OBJ f = frameOf(0x321, 3, 7);
    ccan_transmit(type, 0, 1, &f, 1);
    ccan_close_device(type, 0);
    // Frames are logged under the channel that sent them, here 1, and the log can still be read
    // after the close. Data starts at 7, so the third byte is 9.
    const std::vector<SimFrame> log = controlCanSimulation().transmitLog(0, 1);
    QCOMPARE(log.size(), std::size_t(1));
    QCOMPARE(log[0].id, 0x321u);
    QCOMPARE(log[0].length, uint8_t(3));
    QCOMPARE(log[0].data[2], uint8_t(9));
    QVERIFY(controlCanSimulation().transmitLog(0, 0).empty());

    // Joins each operation name with its result, so "open1" is an open that returned 1. One
    // comparison then covers which calls were made, their order and their results.
    QStringList ops;
    for (const SimCall& call : controlCanSimulation().callLog())
        ops << QString::fromStdString(call.operation) + QString::number(call.result);
    QCOMPARE(ops.join(' '), QString("open1 init1 init1 start1 start1 transmit1 close1"));
}

// The guiless main gives a QCoreApplication, whose event loop is enough for QTRY_COMPARE; no
// widgets are needed.
QTEST_GUILESS_MAIN(tst_ControlCan)
#include "tst_controlcan.moc"
