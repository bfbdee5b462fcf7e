/*
 * Tests how the one shared CAN sender queues, sends and drops frames, with a fixture in the place
 * of the device. Tests that run per device type call openAndStart(), which opens a new fixture,
 * hands it to the sender and starts sending. Each frame sent comes back through the sender's
 * signal into reports, which a test compares with the frames the fixture recorded. As the same
 * sender serves all tests, cleanup() has to leave it drained and stopped before the next one
 * starts.
 */
#include <QDeadlineTimer>
#include <QTest>

#include "candevicefixture.h"
#include "singlecansending.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The eight data bytes count up from fill, so frameOf(1, 1) carries 1 to 8. The concurrent test
// passes the channel as fill and reads it back from data[0].
VCI_CAN_OBJ frameOf(uint32_t id, uint8_t fill = 0)
{
    // Zeroed first, so the extended and remote flags stay 0 unless a test sets them.
    VCI_CAN_OBJ f{};
    f.id = id;
    f.dataLength = 8;
    for (int i = 0; i < 8; ++i)
        f.data[i] = static_cast<uint8_t>(fill + i);
    return f;
}

// Handles events until done() holds; false after ten seconds.
template <typename Done>
bool waitFor(Done done)
{
    QDeadlineTimer patience(10000);
    while (!done()) {
        if (patience.hasExpired())
            return false;
        // A signal emitted on another thread reaches the test object as a queued call, which runs
        // only while this thread handles events. Sleeping alone would never see done() change.
        QCoreApplication::processEvents();
        QThread::usleep(100);
    }
    return true;
}

} // namespace

class tst_SingleCanSending : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs the slots in the order of declaration, so this one has to stay ahead of those
    // that start the sender.
    void frameBeforeAnyStartIsDropped();
    void producersLoseNothingBelowTheLimit_data() { deviceRows(); }
    void producersLoseNothingBelowTheLimit();
    void hundredFiftyIntoAQueueOfHundred_data() { deviceRows(); }
    void hundredFiftyIntoAQueueOfHundred();
    void anyOtherChannelIsTheSecond_data() { deviceRows(); }
    void anyOtherChannelIsTheSecond();
    void extendedRemoteThroughCanFd();
    void stoppedQueueIsDroppedAndCounted_data() { deviceRows(); }
    void stoppedQueueIsDroppedAndCounted();
    void frameAddedWhileIdleIsSent_data() { deviceRows(); }
    void frameAddedWhileIdleIsSent();
    void closeWhileProducersRun_data() { deviceRows(); }
    void closeWhileProducersRun();
    void cleanup();
    void cleanupTestCase() { SingleCanSending::getInstance()->stopSending(); }

private:
    void deviceRows();
    bool openAndStart();

    SingleCanSending* sender = nullptr;
    std::unique_ptr<CanDeviceFixture> device;
    // Frame and channel of each signal, in order of arrival. Only the test's own thread touches
    // it, so it needs no lock.
    std::vector<std::pair<VCI_CAN_OBJ, int>> reports;
};

void tst_SingleCanSending::initTestCase()
{
    sender = SingleCanSending::getInstance();
    QCOMPARE(SingleCanSending::getInstance(), sender);
    // Passing this as context makes the lambda run in the test object's thread, whichever thread
    // emits.
    connect(sender, &SingleCanSending::sigSendFrame, this,
            [this](VCI_CAN_OBJ frame, int channel) { reports.emplace_back(frame, channel); });
}

void tst_SingleCanSending::deviceRows()
{
    QTest::addColumn<int>("deviceType");
    QTest::newRow("USB-CAN2") << int(UsbCan2Device);
    QTest::newRow("CAN FD") << int(CanFdDevice);
    QTest::newRow("VORN-1") << int(Vorn1Device);
}

// False if the device doesn't open or the sender isn't sending afterwards, so callers wrap it in
// QVERIFY. The back end and device are set before the start, so that the sender begins with the
// new fixture and not the previous test's.
bool tst_SingleCanSending::openAndStart()
{
    QFETCH(int, deviceType);
    device = std::make_unique<CanDeviceFixture>(deviceType);
    if (!device->open())
        return false;
    sender->setCanFD(device->backEnd());
    sender->setDevice(deviceType, 0);
    sender->startSending();
    reports.clear();
    return sender->isSending();
}

// Leaves the sender stopped with empty queues and the device closed.
void tst_SingleCanSending::cleanup()
{
    // Null when the test opened no device; the sender is then left as it is.
    if (device) {
        // Refusal has to end first: frames left by a test that refused them could not drain
        // otherwise, and the wait below would time out. The sender is stopped before the fixture
        // goes, so it doesn't outlive the device it sends to.
        device->refuseTransmits(false);
        if (!sender->isSending())
            sender->startSending();
        QTRY_VERIFY(sender->queuedFrames(0) == 0 && sender->queuedFrames(1) == 0);
        sender->stopSending();
        device.reset();
    }
    // Delivers signals still queued from this test, so that they are cleared here and don't count
    // as reports of the next one.
    QCoreApplication::processEvents();
    reports.clear();
}

void tst_SingleCanSending::frameBeforeAnyStartIsDropped()
{
    const long long dropped = sender->droppedFrames();
    QVERIFY(!sender->addFrame(frameOf(1), 0));
    QCOMPARE(sender->droppedFrames(), dropped + 1);
    QCOMPARE(sender->queuedFrames(0), 0);
    QVERIFY(!sender->isRunning());
}

void tst_SingleCanSending::producersLoseNothingBelowTheLimit()
{
    QVERIFY(openAndStart());
    // Drops are measured from a snapshot, because the counter belongs to the shared sender and may
    // already be above 0.
    const long long dropped = sender->droppedFrames();
    device->refuseTransmits(true); // nothing drains while the producers run
    constexpr int producers = 4;
    constexpr int perChannel = 25; // 4 x 25 = the limit of each queue
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perChannel; ++i) {
                // The ID holds producer and index: p = 2, i = 7 gives 0x307, from which the check
                // below gets back 0x307 / 0x100 - 1 = 2 and 0x307 % 0x100 = 7. This needs
                // perChannel to stay at or below 0x100.
                accepted += sender->addFrame(frameOf(0x100 * (p + 1) + i, 0), 0);
                accepted += sender->addFrame(frameOf(0x100 * (p + 1) + i, 1), 1);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    QCOMPARE(accepted.load(), 2 * producers * perChannel);
    QCOMPARE(sender->queuedFrames(0), 100);
    QCOMPARE(sender->queuedFrames(1), 100);
    device->refuseTransmits(false);
    QTRY_COMPARE(reports.size(), std::size_t(200));
    QCOMPARE(sender->droppedFrames(), dropped);
    for (int channel = 0; channel < 2; ++channel) {
        const std::vector<SimFrame> bus = device->transmitted(channel);
        QCOMPARE(bus.size(), std::size_t(100));
        // The next index expected of each producer. Producers may interleave freely on the bus,
        // but each one's frames must come as 0, 1, 2 up to 24.
        int next[producers] = {};
        for (const SimFrame& f : bus) {
            const int p = static_cast<int>(f.id / 0x100) - 1;
            QCOMPARE(static_cast<int>(f.id % 0x100), next[p]++); // each producer's order kept
            QCOMPARE(f.data[0], uint8_t(channel));
        }
    }
    for (const auto& [frame, channel] : reports)
        QCOMPARE(int(frame.data[0]), channel);
}

void tst_SingleCanSending::hundredFiftyIntoAQueueOfHundred()
{
    QVERIFY(openAndStart());
    const long long dropped = sender->droppedFrames();
    device->refuseTransmits(true);
    int accepted = 0;
    for (uint32_t i = 0; i < 150; ++i)
        accepted += sender->addFrame(frameOf(i), 0);
    // Exactly 100 also means that a refused frame keeps its place in the queue; were it taken out
    // before it is sent, a 101st would fit.
    QCOMPARE(accepted, 100);
    QCOMPARE(sender->droppedFrames(), dropped + 50);
    device->refuseTransmits(false);
    QTRY_COMPARE(reports.size(), std::size_t(100));
    const std::vector<SimFrame> bus = device->transmitted(0);
    QCOMPARE(bus.size(), std::size_t(100));
    // The frames refused are the late ones, 100 to 149; those already queued are not pushed out to
    // make room.
    for (uint32_t i = 0; i < 100; ++i) {
        QCOMPARE(bus[i].id, i);
        QCOMPARE(reports[i].first.id, i);
        QCOMPARE(reports[i].second, 0);
    }
}

void tst_SingleCanSending::anyOtherChannelIsTheSecond()
{
    QVERIFY(openAndStart());
    QVERIFY(sender->addFrame(frameOf(0x55), 5));
    QTRY_COMPARE(reports.size(), std::size_t(1));
    // The report names the channel really used, 1, and not the 5 that was asked for.
    QCOMPARE(reports[0].second, 1);
    QCOMPARE(device->transmitted(1).size(), std::size_t(1));
    QVERIFY(device->transmitted(0).empty());
}

// Does its own setup, since openAndStart() fetches a deviceType column and this test has no rows.
void tst_SingleCanSending::extendedRemoteThroughCanFd()
{
    device = std::make_unique<CanDeviceFixture>(CanFdDevice);
    QVERIFY(device->open());
    sender->setCanFD(device->backEnd());
    sender->setDevice(CanFdDevice, 0);
    sender->startSending();
    // Larger than 0x7FF, the highest standard ID, so the frame needs the extended flag to keep its
    // ID.
    VCI_CAN_OBJ f = frameOf(0x18FF0001);
    f.extendedFlag = 1;
    f.remoteFlag = 1;
    QVERIFY(sender->addFrame(f, 0));
    QTRY_COMPARE(reports.size(), std::size_t(1));
    const std::vector<SimFrame> bus = device->transmitted(0);
    QCOMPARE(bus.size(), std::size_t(1));
    QVERIFY(bus[0].extended && bus[0].remote && !bus[0].fd);
    QCOMPARE(bus[0].id, 0x18FF0001u);
}

void tst_SingleCanSending::stoppedQueueIsDroppedAndCounted()
{
    QVERIFY(openAndStart());
    device->refuseTransmits(true);
    for (uint32_t i = 0; i < 10; ++i)
        QVERIFY(sender->addFrame(frameOf(i), static_cast<int>(i % 2)));
    const long long dropped = sender->droppedFrames();
    sender->stopSending();
    QVERIFY(sender->isFinished());
    QCOMPARE(sender->queuedFrames(0), 0);
    QCOMPARE(sender->queuedFrames(1), 0);
    // The ten frames still queued, five per channel, count as dropped by the stop; the one refused
    // afterwards makes eleven.
    QCOMPARE(sender->droppedFrames(), dropped + 10);
    QVERIFY(!sender->addFrame(frameOf(99), 0)); // stopped: dropped
    QCOMPARE(sender->droppedFrames(), dropped + 11);
    // The next start (the next open) sends only what comes after it.
    device->refuseTransmits(false);
    sender->startSending();
    QVERIFY(sender->addFrame(frameOf(0x123), 1));
    QTRY_COMPARE(reports.size(), std::size_t(1));
    QCOMPARE(reports[0].first.id, 0x123u);
    // Gives any leftover of the ten time to show up before the count is checked again.
    QTest::qWait(20);
    QCOMPARE(reports.size(), std::size_t(1));
    QVERIFY(device->transmitted(0).empty());
    QCOMPARE(device->transmitted(1).size(), std::size_t(1));
}

void tst_SingleCanSending::frameAddedWhileIdleIsSent()
{
    QVERIFY(openAndStart());
    // Each frame finds the thread asleep or about to sleep; none may wait for a later one.
    for (uint32_t i = 0; i < 200; ++i) {
        QVERIFY(sender->addFrame(frameOf(i), static_cast<int>(i % 2)));
        // Waiting for each report before adding the next frame means no later frame can wake the
        // thread for this one. A missed wake-up thus ends in a timeout that names the frame.
        QVERIFY2(waitFor([&] { return reports.size() == i + 1; }), qPrintable(QString("frame %1 waits").arg(i)));
    }
}

void tst_SingleCanSending::closeWhileProducersRun()
{
    QVERIFY(openAndStart());
    std::atomic<bool> producing{true};
    std::thread producer([&] {
        for (uint32_t i = 0; producing; ++i) {
            sender->addFrame(frameOf(i), static_cast<int>(i % 2));
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    // Makes sure that frames are flowing when the stop comes.
    QTRY_VERIFY(reports.size() >= 50);
    // The close as the monitor makes it: stop (and join) the sender, then close.
    sender->stopSending();
    device->close();
    // The producer is still adding frames here, so this also covers addFrame() on a stopped sender
    // with a closed device.
    QTest::qWait(30);
    // Has to come before join(), as the producer's loop ends only on this flag.
    producing = false;
    producer.join();
    QVERIFY(device->nothingAfterClose());
    QCOMPARE(device->overlapCount(), 0u);
    QCOMPARE(sender->queuedFrames(0) + sender->queuedFrames(1), 0);
    // Nothing of the closed device's queue reaches the next device.
    QVERIFY(device->open());
    reports.clear();
    sender->startSending();
    QTest::qWait(30);
    QVERIFY(reports.empty());
}

// Queued signals need an event loop but no window, hence a core application.
QTEST_GUILESS_MAIN(tst_SingleCanSending)
#include "tst_singlecansending.moc"
