/*
 * Runs a CanSending thread against a simulated adapter and compares three views of a run: the
 * frames the adapter logged, the reports the sender emitted and the number of finish signals. Each
 * case calls setUp, which ends the previous sender, opens a new device and stores a default frame,
 * count and period; then it starts the sender and waits. Reports arrive through the test thread's
 * event loop, so a case first joins the sender and then processes events before it compares
 * totals. The same cases run for the different device types, whose records differ, and setFrame
 * and reported translate between those records and one common form.
 */
#include <QElapsedTimer>
#include <QTest>

#include "candevicefixture.h"
#include "cansending.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

// One frame as the test means it, built into the record of each device type.
struct TestFrame
{
    uint32_t id;
    bool extended;
    uint8_t length;
    // Byte i of the payload is fill + i, so 0x10 with length 8 means 10 to 17. A payload put
    // together from two frames breaks this run and is noticed.
    uint8_t fill;
};

// A remote frame on the bus is refused outright, because TestFrame has no way to ask for one.
// Bytes behind the length are not compared.
bool sameFrame(const SimFrame& bus, const TestFrame& f)
{
    if (bus.id != f.id || bus.extended != f.extended || bus.length != f.length || bus.remote)
        return false;
    for (int i = 0; i < f.length; ++i) {
        if (bus.data[i] != static_cast<uint8_t>(f.fill + i))
            return false;
    }
    return true;
}

// The record a sent report carries, read back as a bus frame.
SimFrame reported(const CanSentFrame& s)
{
    SimFrame f;
    // The device type and the FD flag decide which of the three records in the report is read; the
    // other two are not looked at.
    if (s.deviceType != CanFdDevice) {
        f.id = s.frame.id;
        f.extended = s.frame.extendedFlag != 0;
        f.remote = s.frame.remoteFlag != 0;
        f.length = s.frame.dataLength;
        std::memcpy(f.data, s.frame.data, 8);
    } else if (s.isFD) {
        // The FD device packs its format and remote flags into the identifier word, so they have
        // to be split off before the number can be compared.
        const ReceivedCanId id = decodeCanId(s.fdFrame.can_id);
        f = SimFrame{};
        f.id = id.id;
        f.extended = id.extended;
        f.remote = id.remote;
        f.fd = true;
        f.length = s.fdFrame.len;
        std::memcpy(f.data, s.fdFrame.data, 64);
    } else {
        const ReceivedCanId id = decodeCanId(s.canFrame.can_id);
        f.id = id.id;
        f.extended = id.extended;
        f.remote = id.remote;
        f.length = s.canFrame.can_dlc;
        std::memcpy(f.data, s.canFrame.data, 8);
    }
    return f;
}

// The lengths are compared before the bytes, so one length serves both sides. The cap of 64 keeps
// memcmp inside the data arrays even if a length is nonsense.
bool sameBusFrame(const SimFrame& a, const SimFrame& b)
{
    return a.id == b.id && a.extended == b.extended && a.remote == b.remote && a.length == b.length
           && std::memcmp(a.data, b.data, std::min<int>(a.length, 64)) == 0;
}

} // namespace

// The members are shared by all cases and refilled by setUp. A case that touches sender or device
// without calling it would work on what the previous case left behind.
class tst_CanSending : public QObject
{
    Q_OBJECT

private slots:
    void countThreePeriodHundred_data() { deviceRows(); }
    void countThreePeriodHundred();
    void countOnePeriodZero_data() { deviceRows(); }
    void countOnePeriodZero();
    void countZeroUntilStopped_data() { deviceRows(); }
    void countZeroUntilStopped();
    void refusedFramesRetriedNotCounted_data() { deviceRows(); }
    void refusedFramesRetriedNotCounted();
    void stopDuringLongPeriod_data() { deviceRows(); }
    void stopDuringLongPeriod();
    void framesChangedWhileSending_data() { deviceRows(); }
    void framesChangedWhileSending();
    void reportCarriesChannel_data() { deviceRows(); }
    void reportCarriesChannel();
    void quickStopStartKeepsSending_data() { deviceRows(); }
    void quickStopStartKeepsSending();
    void startWhileRunningDoesNotHang_data() { deviceRows(); }
    void startWhileRunningDoesNotHang();
    void countOrPeriodOutOfRangeRefused_data();
    void countOrPeriodOutOfRangeRefused();
    void refusedValuesLeaveSettings_data() { deviceRows(); }
    void refusedValuesLeaveSettings();
    void remoteCanFdFrameRefused_data();
    void remoteCanFdFrameRefused();
    void closeAfterStopTransmitsNothing_data() { deviceRows(); }
    void closeAfterStopTransmitsNothing();
    void closeWithoutStopNeverOverlaps_data() { deviceRows(); }
    void closeWithoutStopNeverOverlaps();

private:
    void deviceRows();
    // Returns false if the device does not open or the count and period are refused, so callers
    // wrap it in QVERIFY.
    bool setUp(int count, int periodMs, int channel = 0);
    void setFrame(const TestFrame& f);
    int attempts();
    // Cast to the type of sent.size(), because QCOMPARE wants both sides to have the same type.
    std::size_t transmitCount(int channel) { return std::size_t(device->transmitCount(channel)); }

    // Declared before the sender, so it is destroyed after it: the sender holds the device's back
    // end and may still be transmitting until it is joined.
    std::unique_ptr<CanDeviceFixture> device;
    std::unique_ptr<CanSending> sender;
    std::vector<CanSentFrame> sent;
    // Counts the finish signals instead of noting just one, so that a second signal would be
    // caught.
    int finished = 0;
    // The row's FD flag, kept so that setFrame can choose the record without fetching it again.
    bool isFD = false;
};

void tst_CanSending::deviceRows()
{
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<bool>("fd");
    QTest::newRow("USB-CAN2") << int(UsbCan2Device) << false;
    QTest::newRow("CAN FD, classic frame") << int(CanFdDevice) << false;
    QTest::newRow("CAN FD, FD frame") << int(CanFdDevice) << true;
    QTest::newRow("VORN-1") << int(Vorn1Device) << false;
}

// Only the FD record has a setter that can refuse, so the other device rows are left out. The
// columns must still match those that setUp fetches.
void tst_CanSending::remoteCanFdFrameRefused_data()
{
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<bool>("fd");
    QTest::newRow("CAN FD, FD frame") << int(CanFdDevice) << true;
}

// Also called while the sender thread is running, which is the point of the case that swaps frames
// in mid-run.
void tst_CanSending::setFrame(const TestFrame& f)
{
    if (device->type != CanFdDevice) {
        VCI_CAN_OBJ obj{};
        obj.id = f.id;
        obj.extendedFlag = f.extended;
        obj.dataLength = f.length;
        for (int i = 0; i < f.length; ++i)
            obj.data[i] = static_cast<uint8_t>(f.fill + i);
        sender->setFrame(obj);
    } else if (isFD) {
        VORN_SendFD_Data rec{};
        rec.can_id = KivCanFD::makeCanId(f.id, f.extended, false, false);
        rec.len = f.length;
        for (int i = 0; i < f.length; ++i)
            rec.data[i] = static_cast<uint8_t>(f.fill + i);
        // A failed check leaves only this helper. The case is marked as failed, but its caller
        // carries on.
        QVERIFY(sender->setCanFDFrame(rec));
    } else {
        VORN_Send_Data rec{};
        rec.can_id = KivCanFD::makeCanId(f.id, f.extended, false, false);
        rec.can_dlc = f.length;
        for (int i = 0; i < f.length; ++i)
            rec.data[i] = static_cast<uint8_t>(f.fill + i);
        sender->setCanFrame(rec);
    }
}

// The order matters: the old sender goes before its device is replaced, and signals are connected
// before anything can be sent. QFETCH reads the row of the running case, so this works only in
// cases with both columns.
bool tst_CanSending::setUp(int count, int periodMs, int channel)
{
    QFETCH(int, deviceType);
    QFETCH(bool, fd);
    isFD = fd;
    sender.reset(); // joins a sender of an earlier case first
    QCoreApplication::processEvents(); // and takes in its last reports
    device = std::make_unique<CanDeviceFixture>(deviceType);
    if (!device->open())
        return false;
    sender = std::make_unique<CanSending>();
    // Cleared only after the old reports have been delivered above; otherwise they would be
    // counted towards the new case.
    sent.clear();
    finished = 0;
    // The receiver lives in the test thread, so signals from the sender thread are queued and both
    // lambdas run here. That is why sent and finished need no lock, and why they stand still while
    // the test does not process events.
    connect(sender.get(), &CanSending::sendOne, this, [this](CanSentFrame f) { sent.push_back(f); });
    connect(sender.get(), &CanSending::sendFinished, this, [this] { ++finished; });
    sender->setDevice(deviceType, 0);
    sender->setCanFD(device->backEnd());
    sender->setIsFD(fd);
    sender->setChannel(channel);
    // The default frame that several cases later expect on the bus.
    setFrame({0x123, false, 8, 0x10});
    return sender->setCountPeriod(count, periodMs);
}

int tst_CanSending::attempts()
{
    return device->attempts();
}

void tst_CanSending::countThreePeriodHundred()
{
    QVERIFY(setUp(3, 100));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(sender->startSending());
    QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 10000);
    // Three periods of 100 ms. A sender that transmits first and waits afterwards would finish
    // after about 200 ms.
    QVERIFY(clock.elapsed() >= 300); // the first frame waits one period
    QVERIFY(sender->wait());
    // The thread has ended, but its last reports may still be queued; without this the totals
    // below could be too small.
    QCoreApplication::processEvents();
    QCOMPARE(sent.size(), std::size_t(3));
    // Checked again after the queue is empty, to show that finishing was announced exactly once.
    QCOMPARE(finished, 1);
    QCOMPARE(transmitCount(0), std::size_t(3));
    for (const SimFrame& f : device->transmitted(0))
        QVERIFY(sameFrame(f, {0x123, false, 8, 0x10}));
    QVERIFY(!sender->isSending());
}

void tst_CanSending::countOnePeriodZero()
{
    // A period of 0 means no waiting between frames; the count must still be kept.
    QVERIFY(setUp(1, 0));
    QVERIFY(sender->startSending());
    QTRY_COMPARE(finished, 1);
    QVERIFY(sender->wait());
    QCoreApplication::processEvents();
    QCOMPARE(sent.size(), std::size_t(1));
    QCOMPARE(transmitCount(0), std::size_t(1));
}

void tst_CanSending::countZeroUntilStopped()
{
    // A count of 0 means no limit: the run lasts until stopSending.
    QVERIFY(setUp(0, 10));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(sender->startSending());
    QTRY_VERIFY(sent.size() >= 5);
    sender->stopSending();
    QVERIFY(sender->wait());
    // Read straight after the join, so that the time spent delivering reports does not help the
    // lower bound below.
    const qint64 elapsed = clock.elapsed();
    QCoreApplication::processEvents();
    // The finish signal belongs to a count that was reached; a stop does not raise it.
    QCOMPARE(finished, 0);
    QCOMPARE(transmitCount(0), sent.size());
    // Each frame waits its period; none comes early.
    QVERIFY(elapsed >= 10 * static_cast<qint64>(sent.size()));
}

void tst_CanSending::refusedFramesRetriedNotCounted()
{
    QVERIFY(setUp(2, 10));
    device->refuseTransmits(true);
    QVERIFY(sender->startSending());
    // A negative number means the device cannot count refused attempts. The case then waits for
    // several periods instead of watching the counter.
    if (attempts() < 0)
        QTest::qWait(60); // several periods
    else
        QTRY_VERIFY(attempts() >= 4);
    QCoreApplication::processEvents();
    QVERIFY(sent.empty());
    QCOMPARE(finished, 0);
    // Refusals neither end the run nor use up the count, so both frames are still due once the
    // device accepts again.
    QVERIFY(sender->isSending());
    device->refuseTransmits(false);
    QTRY_COMPARE(finished, 1);
    QVERIFY(sender->wait());
    QCoreApplication::processEvents();
    QCOMPARE(sent.size(), std::size_t(2));
    QCOMPARE(transmitCount(0), std::size_t(2));
}

void tst_CanSending::stopDuringLongPeriod()
{
    // 600000 ms is ten minutes, far longer than the case may take, so only a wake-up from the
    // sleep lets it end in time.
    QVERIFY(setUp(0, 600000));
    QVERIFY(sender->startSending());
    // Gives the thread time to enter its sleep; stopping earlier would not test the wake-up.
    QTest::qWait(20);
    sender->stopSending();
    QVERIFY(sender->wait()); // a broken wake-up would sleep for ten minutes
    QCoreApplication::processEvents();
    QVERIFY(sent.empty());
    QCOMPARE(finished, 0);
    QCOMPARE(device->transmitCount(0), 0u);
    // Allows for the negative value of a device that does not count attempts.
    QVERIFY(attempts() <= 0);
}

void tst_CanSending::framesChangedWhileSending()
{
    // A fixed count: the adapter's log keeps only its last 1024 transfers, which
    // an endless send overran whenever this thread was held up on a busy machine.
    QVERIFY(setUp(600, 0));
    // The two frames differ in identifier, format, length and payload, so a record read while half
    // written matches neither of them.
    const TestFrame a{0x111, false, 8, 0xA0};
    const TestFrame b{0x1ABCDE, true, 4, 0x50};
    QVERIFY(sender->startSending());
    // Swaps the frame as fast as it can until the count of 600 is reached. Events are not
    // processed meanwhile, so the reports pile up and are delivered after the join.
    for (int i = 0; sender->isSending(); ++i)
        setFrame(i % 2 ? a : b);
    QVERIFY(sender->wait());
    QCoreApplication::processEvents();
    const std::vector<SimFrame> bus = device->transmitted(0);
    QVERIFY(!bus.empty());
    // One report per logged frame, which lets the loop pair them by index.
    QCOMPARE(sent.size(), bus.size());
    for (std::size_t i = 0; i < bus.size(); ++i) {
        // The frame from setUp is allowed too, since the thread may transmit before the first
        // swap.
        const bool whole = sameFrame(bus[i], a) || sameFrame(bus[i], b) || sameFrame(bus[i], {0x123, false, 8, 0x10});
        QVERIFY2(whole, qPrintable(QString("frame %1 is a mixture").arg(i)));
        // The report carries exactly the frame that went out.
        QVERIFY2(sameBusFrame(reported(sent[i]), bus[i]), qPrintable(QString("report %1 differs").arg(i)));
    }
}

void tst_CanSending::reportCarriesChannel()
{
    QFETCH(int, deviceType);
    QFETCH(bool, fd);
    // Channel 1 and not the default 0, so that a forgotten channel would show.
    QVERIFY(setUp(2, 1, 1));
    QVERIFY(sender->startSending());
    QTRY_COMPARE(finished, 1);
    QVERIFY(sender->wait());
    QCoreApplication::processEvents();
    QCOMPARE(sent.size(), std::size_t(2));
    for (const CanSentFrame& f : sent) {
        QCOMPARE(f.channel, 1);
        QCOMPARE(f.deviceType, deviceType);
        QCOMPARE(f.isFD, fd);
    }
    QCOMPARE(transmitCount(1), std::size_t(2));
    QCOMPARE(transmitCount(0), std::size_t(0));
}

void tst_CanSending::quickStopStartKeepsSending()
{
    QVERIFY(setUp(0, 1));
    // The first round stops a sender that was not started yet. In the later rounds a start follows
    // a stop at once, and the pending stop must not end the new run.
    for (int i = 0; i < 50; ++i) {
        sender->stopSending();
        QVERIFY(sender->startSending());
    }
    QVERIFY(sender->isSending());
    const std::size_t before = sent.size();
    QTRY_VERIFY(sent.size() >= before + 5);
    sender->stopSending();
    QVERIFY(sender->wait());
}

void tst_CanSending::startWhileRunningDoesNotHang()
{
    QVERIFY(setUp(0, 5));
    QVERIFY(sender->startSending());
    QTRY_VERIFY(sent.size() >= 2);
    QVERIFY(sender->startSending()); // a run that was never stopped: stopped, not waited on
    const std::size_t before = sent.size();
    QTRY_VERIFY(sent.size() >= before + 3);
    sender->stopSending();
    QVERIFY(sender->wait());
}

void tst_CanSending::countOrPeriodOutOfRangeRefused_data()
{
    // The columns are 64 bits wide so that values beyond int reach the setter unchanged.
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("periodMs");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("negative count") << qint64(-1) << qint64(10) << false;
    QTest::newRow("negative period") << qint64(1) << qint64(-5) << false;
    // 2 to the power of 32 becomes 0 when narrowed to 32 bits, and a count of 0 would mean sending
    // without end.
    QTest::newRow("count beyond 32 bits") << qint64(4294967296) << qint64(10) << false;
    // 2 to the power of 31 would become negative as a signed 32-bit number.
    QTest::newRow("count beyond signed 32 bits") << qint64(2147483648) << qint64(10) << false;
    QTest::newRow("period beyond signed 32 bits") << qint64(1) << qint64(3000000000) << false;
    QTest::newRow("largest") << qint64(2147483647) << qint64(2147483647) << true;
}

void tst_CanSending::countOrPeriodOutOfRangeRefused()
{
    QFETCH(qint64, count);
    QFETCH(qint64, periodMs);
    QFETCH(bool, accepted);
    // No device is set: the range check does not depend on one.
    CanSending lone;
    QCOMPARE(lone.setCountPeriod(count, periodMs), accepted);
}

void tst_CanSending::refusedValuesLeaveSettings()
{
    QVERIFY(setUp(2, 0));
    // One value of each pair is valid, and it must not be taken on its own. If the count of 1 in
    // the next line were kept, one frame would go out instead of two.
    QVERIFY(!sender->setCountPeriod(-1, 10));
    QVERIFY(!sender->setCountPeriod(1, 3000000000LL));
    QVERIFY(sender->startSending());
    QTRY_COMPARE(finished, 1);
    QVERIFY(sender->wait());
    QCoreApplication::processEvents();
    QCOMPARE(sent.size(), std::size_t(2)); // the last accepted count and period
}

void tst_CanSending::remoteCanFdFrameRefused()
{
    QVERIFY(setUp(1, 0));
    VORN_SendFD_Data remote{};
    remote.can_id = KivCanFD::makeCanId(0x123, false, true, false);
    QVERIFY(!sender->setCanFDFrame(remote));
    // setUp had already stored a valid frame. After the refusal even that one is not sent, so a
    // caller who overlooks the refused setter does not transmit old data.
    QVERIFY(!sender->startSending()); // refused at once, not retried for ever
    QVERIFY(!sender->isSending());
    // Waiting on a thread that is not running returns true at once.
    QVERIFY(sender->wait());
    QCOMPARE(device->attempts(), 0);
    // A valid frame lifts the block, and the same sender can be started.
    setFrame({0x123, false, 8, 0x10});
    QVERIFY(sender->startSending());
    QTRY_COMPARE(finished, 1);
    QVERIFY(sender->wait());
    QCoreApplication::processEvents();
    QCOMPARE(sent.size(), std::size_t(1));
    QVERIFY(!device->transmitted(0).at(0).remote);
}

void tst_CanSending::closeAfterStopTransmitsNothing()
{
    QVERIFY(setUp(0, 1));
    QVERIFY(sender->startSending());
    QTRY_VERIFY(sent.size() >= 10);
    // The close as the monitor makes it: stop and join first.
    sender->stopSending();
    QVERIFY(sender->wait());
    device->close();
    // Leaves time for a stray transmit to happen, so that its absence means something.
    QTest::qWait(30);
    QVERIFY(device->nothingAfterClose());
    QCOMPARE(device->overlapCount(), 0u);
}

void tst_CanSending::closeWithoutStopNeverOverlaps()
{
    QVERIFY(setUp(0, 0));
    // A slow transmit with no pause between frames keeps the device busy nearly all the time, so
    // the close is likely to meet a transmit in progress.
    device->setTransmitDelay(std::chrono::microseconds(200));
    QVERIFY(sender->startSending());
    QTRY_VERIFY(sent.size() >= 10);
    // Even a close that forgets the sender waits for the transmit in flight.
    device->close();
    QCOMPARE(device->overlapCount(), 0u);
    // This wait also processes events, so a report still queued at the close has arrived before
    // the totals are compared.
    QTest::qWait(30);
    QVERIFY(device->nothingAfterClose());
    // A frame that went out just before the close is still reported; nothing else.
    QCOMPARE(sent.size(), std::size_t(device->transmitCount(0)));
    QVERIFY(sender->isSending()); // still trying, as nobody stopped it
    sender->stopSending();
    QVERIFY(sender->wait());
}

// The queued signals need an application object with an event loop, but no window system.
QTEST_GUILESS_MAIN(tst_CanSending)
#include "tst_cansending.moc"
