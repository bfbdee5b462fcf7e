/*
 * Exercises a CAN FD device class against a simulated driver: opening, settings, starting,
 * receiving, sending and closing. Each test arranges failures or frames in the simulator, calls
 * the device class, then reads the simulator's log and counters. Received frames come back in
 * batches through two signals, and the handlers run only while the test thread processes events,
 * as the QTRY macros do. Expected debug messages are announced just before the call that prints
 * them, since Qt Test fails a test whose announced message never arrives.
 */
#include <QDeadlineTimer>
#include <QTest>

#include "candevicefixture.h"
#include "controlcanfdsim.h"
#include "kivcanfd.h"

#include <vector>

namespace {

// The first data byte holds the low eight bits of the id: id 300 is 0x12C, so the byte is 0x2C.
SimFrame classicFrame(uint32_t id)
{
    SimFrame f;
    f.id = id;
    f.length = 8;
    f.data[0] = static_cast<uint8_t>(id);
    return f;
}

QStringList propertyCalls()
{
    QStringList calls;
    for (const SimCall& call : controlCanFdSimulation().callLog()) {
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        if (call.operation.rfind("set_property", 0) == 0)
            calls << QString::fromStdString(call.operation) + (call.result ? "" : " refused");
    }
    return calls;
}

} // namespace

class tst_KivCanFD : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test and each data row. The simulator is shared by them all,
    // and the exact call counts below depend on a fresh start.
    void init()
    {
        controlCanFdSimulation().reset();
        controlCanFdPropertyReleases(true);
    }
    void openAbsentDeviceRetries();
    void missingPropertyInterfaceEndsClosed();
    void bitRatesInOrderStopAtFirstRefusal_data();
    void bitRatesInOrderStopAtFirstRefusal();
    void initAndStartNeedBothChannels();
    void batchesSplitAt2500();
    void batchesByKindAndChannel();
    void fallingBehindDropsAndCounts();
    void closeWhileStreaming();
    void transmitUsesChannelHandles_data();
    void transmitUsesChannelHandles();
    void remoteCanFdFrameRefused();
    void reopenAfterClose();
};

void tst_KivCanFD::openAbsentDeviceRetries()
{
    KivCanFD canFD;
    QTest::ignoreMessage(QtDebugMsg, "m_dev error");
    // Device 3 is not present yet. The failed attempt must leave the object closed, so that the
    // same object can open once the device appears.
    QVERIFY(!canFD.openDevice(41, 3, 0));
    QVERIFY(!canFD.isOpen());
    controlCanFdSimulation().setPresent(3, true);
    QVERIFY(canFD.openDevice(41, 3, 0));
    QCOMPARE(controlCanFdSimulation().callCount("open"), 2);
    QTest::ignoreMessage(QtDebugMsg, "m_dev opened");
    // Opening an already open device is refused, and the open count was therefore checked before
    // this call.
    QVERIFY(!canFD.openDevice(41, 3, 0));
    QTest::ignoreMessage(QtDebugMsg, "closeDevice");
    canFD.closeDevice();
}

void tst_KivCanFD::missingPropertyInterfaceEndsClosed()
{
    KivCanFD canFD;
    // One lookup of the property interface fails, after the device itself has been opened. The
    // handle must then be closed again, or the next attempt would find it still open.
    controlCanFdSimulation().failCall("get_property", 1);
    QTest::ignoreMessage(QtDebugMsg, "devPtr error");
    QVERIFY(!canFD.openDevice(41, 0, 0));
    QVERIFY(!controlCanFdSimulation().isOpen(0));
    QVERIFY(canFD.openDevice(41, 0, 0)); // not refused as already open
    QTest::ignoreMessage(QtDebugMsg, "closeDevice");
    canFD.closeDevice();
}

void tst_KivCanFD::bitRatesInOrderStopAtFirstRefusal_data()
{
    QTest::addColumn<QString>("failingPath");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("result");
    // The first rate goes to both channels before the second rate goes to either.
    const QStringList all = {"set_property 0/canfd_abit_baud_rate=125000",
                             "set_property 1/canfd_abit_baud_rate=125000",
                             "set_property 0/canfd_dbit_baud_rate=500000",
                             "set_property 1/canfd_dbit_baud_rate=500000"};
    QTest::newRow("all accepted") << QString() << all << true;
    // A refused call is itself logged, so it ends the expected list with its mark and nothing
    // follows it.
    QTest::newRow("second refused") << "1/canfd_abit_baud_rate"
                                    << QStringList{all[0], all[1] + " refused"} << false;
    QTest::newRow("last refused") << "1/canfd_dbit_baud_rate"
                                  << QStringList{all[0], all[1], all[2], all[3] + " refused"} << false;
}

void tst_KivCanFD::bitRatesInOrderStopAtFirstRefusal()
{
    QFETCH(QString, failingPath);
    QFETCH(QStringList, calls);
    QFETCH(bool, result);
    KivCanFD canFD;
    QVERIFY(canFD.openDevice(41, 0, 0));
    if (!failingPath.isEmpty())
        controlCanFdSimulation().failPropertyPath(failingPath.toStdString());
    QCOMPARE(canFD.setBitRates(125000, 500000), result);
    QCOMPARE(propertyCalls(), calls);
    QTest::ignoreMessage(QtDebugMsg, "closeDevice");
    canFD.closeDevice();
}

void tst_KivCanFD::initAndStartNeedBothChannels()
{
    KivCanFD canFD;
    QVERIFY(canFD.openDevice(41, 0, 0));
    QVERIFY(canFD.setStandard(0));
    QCOMPARE(controlCanFdSimulation().properties(0).at("1/canfd_standard"), std::string("0"));
    // A failure on the first channel does not stop the second from being initialised, yet the
    // result is still false. Starting differs: it gives up at the first failure.
    controlCanFdSimulation().failCall("init", 1);
    QVERIFY(!canFD.initCAN(0));
    QCOMPARE(controlCanFdSimulation().callCount("init"), 2); // both calls made
    QVERIFY(canFD.initCAN(0));
    controlCanFdSimulation().failCall("start", 1);
    QVERIFY(!canFD.startCAN());
    QCOMPARE(controlCanFdSimulation().callCount("start"), 1); // second not tried
    QVERIFY(canFD.startCAN());
    QTest::ignoreMessage(QtDebugMsg, "closeDevice");
    canFD.closeDevice();
}

void tst_KivCanFD::batchesSplitAt2500()
{
    CanDeviceFixture device(CanFdDevice);
    QVERIFY(device.open());
    // All frames are queued before the reader starts, so it meets the whole backlog at once and
    // the split is predictable: 2500, then 500.
    for (uint32_t i = 0; i < 3000; ++i)
        QVERIFY(device.sim().inject(0, 1, classicFrame(i)));
    std::vector<std::pair<std::size_t, uint>> batches;
    std::vector<uint32_t> ids;
    // With this as context the handler runs on the test thread, so the vectors need no lock.
    connect(device.backEnd(), &KivCanFD::recvedCANData, this, [&](CanDataBatch batch, uint channel) {
        batches.emplace_back(batch.size(), channel);
        for (const VORN_Receive_Data& r : batch)
            ids.push_back(r.can_id);
    });
    device.backEnd()->start();
    QTRY_COMPARE(ids.size(), std::size_t(3000));
    QCOMPARE(batches.size(), std::size_t(2));
    // The u suffix matters, as QCOMPARE wants both sides to have the same type and the pair holds
    // a uint.
    QCOMPARE(batches[0], std::make_pair(std::size_t(2500), 1u));
    QCOMPARE(batches[1], std::make_pair(std::size_t(500), 1u));
    for (uint32_t i = 0; i < 3000; ++i)
        QCOMPARE(ids[i], i);
    QTest::ignoreMessage(QtDebugMsg, "closeDevice");
    device.close();
}

void tst_KivCanFD::batchesByKindAndChannel()
{
    CanDeviceFixture device(CanFdDevice);
    QVERIFY(device.open());
    QStringList seen;
    connect(device.backEnd(), &KivCanFD::recvedCANData, this, [&](CanDataBatch batch, uint channel) {
        for (const VORN_Receive_Data& r : batch)
            seen << QString("can ch%1 %2 len%3").arg(channel).arg(r.can_id, 0, 16).arg(r.can_dlc);
    });
    connect(device.backEnd(), &KivCanFD::recvedCANFDData, this, [&](CanFdDataBatch batch, uint channel) {
        for (const VORN_ReceiveFD_Data& r : batch)
            seen << QString("fd ch%1 %2 len%3 flags%4").arg(channel).arg(r.can_id, 0, 16).arg(r.len).arg(r.flags);
    });
    SimFrame fd;
    // The extended flag is bit 31 of the reported id, so 0x1ABCDEF0 arrives as 0x9ABCDEF0. The bit
    // rate switch shows up as flags 1.
    fd.id = 0x1ABCDEF0;
    fd.extended = true;
    fd.fd = true;
    fd.bitRateSwitch = true;
    fd.length = 64;
    SimFrame bad = classicFrame(0x12);
    bad.length = 12; // a bad length reaches the monitor unchanged
    QVERIFY(device.sim().inject(0, 0, fd));
    QVERIFY(device.sim().inject(0, 1, bad));
    device.backEnd()->start();
    QTRY_COMPARE(seen.size(), 2);
    // The two frames come from different channels through different signals, so their order of
    // arrival is not relied on.
    seen.sort();
    QCOMPARE(seen, QStringList({"can ch1 12 len12", "fd ch0 9abcdef0 len64 flags1"}));
    QTest::ignoreMessage(QtDebugMsg, "closeDevice");
    device.close();
}

void tst_KivCanFD::fallingBehindDropsAndCounts()
{
    CanDeviceFixture device(CanFdDevice);
    QVERIFY(device.open());
    // The first batch puts 2500 frames in flight. The remaining 1500 would make 4000, above the
    // limit of 3000, so that batch is dropped whole: 1500 are counted, not just the 1000 in
    // excess.
    device.backEnd()->setMaxFramesInFlight(3000);
    for (uint32_t i = 0; i < 4000; ++i)
        QVERIFY(device.sim().inject(0, 0, classicFrame(i)));
    std::size_t received = 0;
    connect(device.backEnd(), &KivCanFD::recvedCANData, this,
            [&](CanDataBatch batch, uint) { received += batch.size(); });
    device.backEnd()->start();
    // No events are handled while waiting, so the first batch stays in flight.
    QDeadlineTimer patience(10000);
    // The deadline turns a missing drop into a failed comparison instead of an endless wait.
    while (device.backEnd()->droppedFrames() == 0 && !patience.hasExpired())
        QThread::msleep(1);
    QCOMPARE(device.backEnd()->droppedFrames(), 1500LL);
    QTRY_COMPARE(received, std::size_t(2500));
    // Handled batches free their room: new frames get through again.
    for (uint32_t i = 0; i < 10; ++i)
        QVERIFY(device.sim().inject(0, 0, classicFrame(i)));
    QTRY_COMPARE(received, std::size_t(2510));
    QCOMPARE(device.backEnd()->droppedFrames(), 1500LL);
    QTest::ignoreMessage(QtDebugMsg, "closeDevice");
    device.close();
}

void tst_KivCanFD::closeWhileStreaming()
{
    CanDeviceFixture device(CanFdDevice);
    QVERIFY(device.open());
    std::size_t received = 0;
    connect(device.backEnd(), &KivCanFD::recvedCANData, this,
            [&](CanDataBatch batch, uint) { received += batch.size(); });
    connect(device.backEnd(), &KivCanFD::recvedCANFDData, this,
            [&](CanFdDataBatch batch, uint) { received += batch.size(); });
    device.sim().startTraffic(0, 1, 50000, 200, true);
    device.backEnd()->start();
    // Waiting for more than 1000 frames makes sure the close falls in the middle of running
    // traffic.
    QTRY_VERIFY(received > 1000);
    // A message handler is a plain function pointer, so its lambda cannot capture and needs a
    // static counter. The separate assignment resets it if the test runs again in the same
    // process.
    static int closeLines = 0;
    closeLines = 0;
    // Counting through a handler shows that the line is printed exactly once across both closes.
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { closeLines += text == "closeDevice"; });
    device.backEnd()->closeDevice();
    // The reading thread has already ended when closeDevice returns; no further wait is needed.
    QVERIFY(device.backEnd()->isFinished());
    QVERIFY(!device.backEnd()->isOpen());
    QVERIFY(!device.sim().isOpen(0));
    QCOMPARE(controlCanFdPropertyReleases(false), 1);
    QCOMPARE(device.sim().overlapCount(), 0u);
    device.sim().stopTraffic();
    // Batches still queued are delivered after the close.
    QCoreApplication::processEvents();
    device.backEnd()->closeDevice(); // a second close does nothing
    qInstallMessageHandler(previous);
    QCOMPARE(device.sim().callCount("close"), 1);
    QCOMPARE(closeLines, 1);
}

void tst_KivCanFD::transmitUsesChannelHandles_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("busChannel");
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("1") << 1 << 1;
    // Only 0 selects the first channel here; the other values tried, even negative ones, go to the
    // second.
    QTest::newRow("5 is the second") << 5 << 1;
    QTest::newRow("-1 is the second") << -1 << 1;
}

void tst_KivCanFD::transmitUsesChannelHandles()
{
    QFETCH(int, channel);
    QFETCH(int, busChannel);
    CanDeviceFixture device(CanFdDevice);
    QVERIFY(device.open());
    VORN_Send_Data classic{};
    // Extended sets bit 31 and remote sets bit 30: 0x18FF0001 with 0xC0000000 added gives
    // 0xD8FF0001.
    classic.can_id = KivCanFD::makeCanId(0x18FF0001, true, true, false);
    QCOMPARE(classic.can_id, 0xD8FF0001u);
    QVERIFY(device.backEnd()->transmit(&classic, channel));
    VORN_SendFD_Data fd{};
    fd.can_id = 0x123;
    fd.len = 12;
    QVERIFY(device.backEnd()->transmitFD(&fd, channel));
    const std::vector<SimFrame> log = device.transmitted(busChannel);
    QCOMPARE(log.size(), std::size_t(2));
    // The flag bits are taken out of the id again and appear as separate fields on the bus.
    QVERIFY(log[0].extended && log[0].remote && !log[0].fd && log[0].id == 0x18FF0001);
    QVERIFY(log[1].fd && log[1].length == 12 && log[1].id == 0x123);
    // The other bus is 1 minus the expected one, and must have seen nothing.
    QVERIFY(device.transmitted(1 - busChannel).empty());
    QTest::ignoreMessage(QtDebugMsg, "closeDevice");
    device.close();
    QVERIFY(!device.backEnd()->transmit(&classic, channel)); // closed: refused without a call
    QCOMPARE(device.sim().refusedTransmits(), 0u);
}

void tst_KivCanFD::remoteCanFdFrameRefused()
{
    CanDeviceFixture device(CanFdDevice);
    QVERIFY(device.open());
    VORN_SendFD_Data fd{};
    // CAN FD has no remote frames, so an id with bit 30 set, here 0x40000123, is turned down
    // before the driver is called.
    fd.can_id = KivCanFD::makeCanId(0x123, false, true, false);
    QVERIFY(!device.backEnd()->transmitFD(&fd, 0));
    QCOMPARE(device.sim().callCount("transmit_fd"), 0);
    QTest::ignoreMessage(QtDebugMsg, "closeDevice");
    device.close();
}

void tst_KivCanFD::reopenAfterClose()
{
    CanDeviceFixture device(CanFdDevice);
    std::size_t received = 0;
    for (int round = 1; round <= 3; ++round) {
        QVERIFY(device.open());
        // The connection outlives a close, so it is made once. Connecting in every round would
        // count each frame several times, and received would no longer equal the round number.
        if (round == 1) {
            connect(device.backEnd(), &KivCanFD::recvedCANData, this,
                    [&](CanDataBatch batch, uint) { received += batch.size(); });
        }
        device.backEnd()->start();
        QVERIFY(device.sim().inject(0, 0, classicFrame(7)));
        QTRY_COMPARE(received, std::size_t(round));
        QTest::ignoreMessage(QtDebugMsg, "closeDevice");
        device.close();
        // The thread must have finished before the next round can start it again.
        QVERIFY(device.backEnd()->isFinished());
    }
}

// No widgets are used, but an application object is still needed to deliver the queued signals.
QTEST_GUILESS_MAIN(tst_KivCanFD)
#include "tst_kivcanfd.moc"
