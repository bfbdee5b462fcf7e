/*
 * Runs row threads against the shared SingleCanSending queue, which transmits on a simulated
 * device with channels 0 and 1. A test sets frame, channel, count and period with setFrameData(),
 * starts the thread, waits for its end and then compares its signals and state with what the
 * device recorded. Hand-over and transmission are asynchronous, so drained() has to come between
 * the end of a thread and a look at the bus. Apart from the flooring test, elapsed times are
 * checked as lower bounds, which a slow machine cannot break.
 */
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include "candevicefixture.h"
#include "canframecommit.h"
#include "singlecansending.h"

#include <atomic>
#include <memory>

namespace {

// All eight data bytes carry the same fill, so a frame mixed from two updates would show unequal
// bytes.
VCI_CAN_OBJ frameOf(uint32_t id, uint8_t fill)
{
    // The braces zero the fields not set below, among them extendedFlag and remoteFlag.
    VCI_CAN_OBJ f{};
    f.id = id;
    f.dataLength = 8;
    for (uint8_t& b : f.data)
        b = fill;
    return f;
}

} // namespace

// Row threads feed the real queued sender, which sends on a simulated device.
class tst_CanFrameCommit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void countedSendEnds_data();
    void countedSendEnds();
    void countZeroSendsUntilStopped();
    void startedWithoutRunningSendsNothing();
    void refreshWhileRunningSendsWholeFrames();
    void startRightAfterStopIsNotLost_data();
    void startRightAfterStopIsNotLost();
    void changedPeriodAppliesToPendingFrame();
    void periodWithoutPauseIsFloored_data();
    void periodWithoutPauseIsFloored();
    void restartWaitsOnePeriodAgain();

private:
    // Waits until the device has sent every frame the thread handed over.
    bool drained(int handedOver);

    // Not owned: the instance comes from getInstance() and is shared by all tests, so init() and
    // cleanup() must leave it stopped between them.
    SingleCanSending* sender = nullptr;
    std::unique_ptr<CanDeviceFixture> device;
};

void tst_CanFrameCommit::initTestCase()
{
    sender = SingleCanSending::getInstance();
}

void tst_CanFrameCommit::init()
{
    // drained() compares device totals with the hand-overs of one test, so each test starts on a
    // new fixture.
    device = std::make_unique<CanDeviceFixture>(UsbCan2Device);
    QVERIFY(device->open());
    sender->setDevice(UsbCan2Device, 0);
    sender->startSending();
}

void tst_CanFrameCommit::cleanup()
{
    // The sender transmits on this device, so it has to stop before reset() destroys the fixture.
    sender->stopSending();
    device.reset();
}

// Adds up both channels because a row may change its channel during a run. handedOver must not be
// negative: the cast to uint64_t would turn -1 into a total that is never reached.
bool tst_CanFrameCommit::drained(int handedOver)
{
    QDeadlineTimer patience(10000);
    while (device->transmitCount(0) + device->transmitCount(1) < uint64_t(handedOver)) {
        // Gives up after ten seconds, so lost frames end in a failed QVERIFY instead of a hang.
        if (patience.hasExpired())
            return false;
        // Sleeping runs no event loop, so the sender has to make progress without events of this
        // thread.
        QThread::msleep(1);
    }
    return true;
}

void tst_CanFrameCommit::countedSendEnds_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("periodMs");
    QTest::addColumn<int>("channel");
    QTest::newRow("once") << 1 << 100 << 0;
    QTest::newRow("three") << 3 << 20 << 1;
}

void tst_CanFrameCommit::countedSendEnds()
{
    QFETCH(int, count);
    QFETCH(int, periodMs);
    QFETCH(int, channel);
    CanFrameCommit commit;
    // Both spies exist before the start, so no early signal is missed. QSignalSpy connects
    // directly and records emissions of the thread without an event loop here.
    QSignalSpy ones(&commit, &CanFrameCommit::sendOne);
    QSignalSpy finished(&commit, &CanFrameCommit::sendFinished);
    commit.setFrameData(frameOf(0x321, 0x5A), channel, count, periodMs);
    QElapsedTimer clock;
    clock.start();
    commit.startSending();
    // The shortest run takes 3 * 20 = 60 ms, so the flag is expected to be still set right after
    // the start.
    QVERIFY(commit.isSending());
    QVERIFY(commit.wait(10000));
    QVERIFY(clock.elapsed() >= qint64(count) * periodMs); // the first one period after the start
    QCOMPARE(ones.count(), count);
    QCOMPARE(finished.count(), 1);
    QVERIFY(!commit.isSending());
    // The count runs down with the hand-overs and ends at 0, next to the cleared sending flag.
    QCOMPARE(commit.count(), 0);
    // wait() covers the hand-over alone; the last frames may still be in the sender's queue.
    QVERIFY(drained(count));
    const std::vector<SimFrame> bus = device->transmitted(channel);
    QCOMPARE(bus.size(), std::size_t(count));
    for (const SimFrame& f : bus) {
        QCOMPARE(f.id, 0x321u);
        QCOMPARE(f.length, uint8_t(8));
        QCOMPARE(f.data[7], uint8_t(0x5A));
    }
    QVERIFY(device->transmitted(1 - channel).empty());
}

void tst_CanFrameCommit::countZeroSendsUntilStopped()
{
    CanFrameCommit commit;
    // With a direct connection the lambda runs in the emitting thread while this thread reads the
    // number, hence the atomic.
    std::atomic<int> ones{0};
    connect(&commit, &CanFrameCommit::sendOne, &commit, [&] { ++ones; }, Qt::DirectConnection);
    QSignalSpy finished(&commit, &CanFrameCommit::sendFinished);
    commit.setFrameData(frameOf(0x10, 1), 0, 0, 5);
    QElapsedTimer clock;
    clock.start();
    commit.startSending();
    QTRY_VERIFY(ones.load() >= 6);
    commit.stopSending();
    QVERIFY(commit.wait(10000));
    // Read after wait(), when the thread can no longer raise it, so the number is final.
    const int sent = ones.load();
    // Each hand-over is preceded by a full period: 6 of them need at least 30 ms.
    QVERIFY(clock.elapsed() >= qint64(sent) * 5);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(commit.count(), 0); // never counted down
    QVERIFY(drained(sent));
    QTest::qWait(20);
    QCOMPARE(ones.load(), sent); // nothing after the stop
    QCOMPARE(device->transmitted(0).size(), std::size_t(sent));
}

// start() launches the thread without the flag that startSending() sets. The run must then end by
// itself, without a hand-over and without sendFinished, even though one frame is due with period
// 0.
void tst_CanFrameCommit::startedWithoutRunningSendsNothing()
{
    CanFrameCommit commit;
    QSignalSpy ones(&commit, &CanFrameCommit::sendOne);
    QSignalSpy finished(&commit, &CanFrameCommit::sendFinished);
    commit.setFrameData(frameOf(0x10, 1), 0, 1, 0);
    commit.start(); // the flag was never set
    QVERIFY(commit.wait(10000));
    QCOMPARE(ones.count(), 0);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(sender->queuedFrames(0), 0);
}

void tst_CanFrameCommit::refreshWhileRunningSendsWholeFrames()
{
    CanFrameCommit commit;
    std::atomic<int> ones{0};
    connect(&commit, &CanFrameCommit::sendOne, &commit, [&] { ++ones; }, Qt::DirectConnection);
    commit.setFrameData(frameOf(0x100, 0x00), 0, 0, 1);
    commit.startSending();
    // The window rewrites the frame as fast as it can while the row sends.
    for (int i = 0; ones.load() < 100; ++i) {
        // Identifier, data and channel all follow from i, so a received frame can be checked
        // against itself. For i = 259 the fill is 3, the identifier 0x103 and the channel 1; i % 2
        // equals fill % 2 because the fill wraps at 256, an even number.
        const uint8_t fill = static_cast<uint8_t>(i);
        commit.setFrameData(frameOf(0x100 + fill, fill), i % 2, 0, 1);
    }
    commit.stopSending();
    QVERIFY(commit.wait(10000));
    QVERIFY(drained(ones.load()));
    std::size_t seen = 0;
    for (int channel = 0; channel < 2; ++channel) {
        for (const SimFrame& f : device->transmitted(channel)) {
            // Recovers the update from the identifier: 0x103 gives fill 3, which the eight bytes
            // and the channel must match.
            const uint8_t fill = static_cast<uint8_t>(f.id - 0x100);
            QCOMPARE(f.length, uint8_t(8));
            for (int i = 0; i < 8; ++i)
                QCOMPARE(f.data[i], fill);
            if (fill != 0) // the channel belongs to the same update as the frame
                QCOMPARE(channel, fill % 2);
            ++seen;
        }
    }
    // The sum over both channels equals the hand-overs, so switching channels neither loses nor
    // doubles a frame.
    QCOMPARE(seen, std::size_t(ones.load()));
}

void tst_CanFrameCommit::startRightAfterStopIsNotLost_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("send") << 0;
    QTest::newRow("once") << 1;
}

void tst_CanFrameCommit::startRightAfterStopIsNotLost()
{
    QFETCH(int, count);
    CanFrameCommit commit;
    std::atomic<int> ones{0};
    connect(&commit, &CanFrameCommit::sendOne, &commit, [&] { ++ones; }, Qt::DirectConnection);
    // Whether the old run is still ending at the new start depends on timing, so ten rounds give
    // the overlap more chances.
    for (int round = 0; round < 10; ++round) {
        commit.setFrameData(frameOf(0x200, 2), 0, 0, 1);
        commit.startSending();
        const int before = ones.load();
        QTRY_VERIFY(ones.load() > before);
        commit.stopSending();
        // The user's next click comes while the run may still be ending.
        commit.setFrameData(frameOf(0x200, 2), 0, count, 1);
        commit.startSending();
        // A single frame with a 1 ms period may already be out, and its run over, so the flag is
        // required for the endless run alone.
        QVERIFY(commit.isSending() || count == 1);
        const int afterStop = ones.load();
        QTRY_VERIFY2(ones.load() > afterStop, qPrintable(QString("round %1: nothing sent").arg(round)));
        if (count == 1) {
            QVERIFY(commit.wait(10000));
            // One more and no second: the stopped endless run must not add frames to the single
            // one.
            QCOMPARE(ones.load(), afterStop + 1);
        } else {
            QVERIFY(commit.isSending());
            commit.stopSending();
            // The endless run has to be over before the next round sets up the same thread again.
            QVERIFY(commit.wait(10000));
        }
    }
}

void tst_CanFrameCommit::changedPeriodAppliesToPendingFrame()
{
    CanFrameCommit commit;
    QSignalSpy ones(&commit, &CanFrameCommit::sendOne);
    // Shortened: the waiting frame comes long before the old period is over.
    commit.setFrameData(frameOf(0x300, 3), 0, 1, 600000);
    commit.startSending();
    QTest::qWait(10);
    QCOMPARE(ones.count(), 0);
    commit.setFrameData(frameOf(0x300, 3), 0, 1, 20);
    // The old period is ten minutes, so wait() succeeds within ten seconds only if the new 20 ms
    // period reaches the wait already under way.
    QVERIFY(commit.wait(10000));
    QCOMPARE(ones.count(), 1);

    // Lengthened: it waits for the new period, counted from the start.
    commit.setFrameData(frameOf(0x300, 3), 0, 1, 10);
    QElapsedTimer clock;
    clock.start();
    commit.startSending();
    commit.setFrameData(frameOf(0x300, 3), 0, 1, 300);
    QVERIFY(commit.wait(10000));
    // The spy keeps counting across both runs, hence 2.
    QCOMPARE(ones.count(), 2);
    QVERIFY(clock.elapsed() >= 300);
}

void tst_CanFrameCommit::periodWithoutPauseIsFloored_data()
{
    QTest::addColumn<int>("periodMs");
    QTest::newRow("0, also a text that is no number") << 0;
    QTest::newRow("negative") << -5;
}

void tst_CanFrameCommit::periodWithoutPauseIsFloored()
{
    QFETCH(int, periodMs);
    CanFrameCommit commit;
    std::atomic<int> ones{0};
    connect(&commit, &CanFrameCommit::sendOne, &commit, [&] { ++ones; }, Qt::DirectConnection);
    commit.setFrameData(frameOf(0x400, 4), 1, 0, periodMs);
    QElapsedTimer clock;
    clock.start();
    commit.startSending();
    QTRY_VERIFY(ones.load() >= 20);
    // Another 100 ms of running makes a thread that spins exceed the limit below by far.
    QTest::qWait(100);
    commit.stopSending();
    // The clock is read after the thread has ended and so covers the whole run. 120 ms elapsed
    // would allow 121 hand-overs; the extra one absorbs the rounding to whole milliseconds.
    QVERIFY(commit.wait(10000));
    // At most one hand-over per elapsed millisecond, never a spin.
    QVERIFY2(ones.load() <= clock.elapsed() + 1,
             qPrintable(QString("%1 hand-overs in %2 ms").arg(ones.load()).arg(clock.elapsed())));
    QVERIFY(drained(ones.load()));
}

void tst_CanFrameCommit::restartWaitsOnePeriodAgain()
{
    CanFrameCommit commit;
    QSignalSpy ones(&commit, &CanFrameCommit::sendOne);
    commit.setFrameData(frameOf(0x500, 5), 0, 1, 30);
    commit.startSending();
    QVERIFY(commit.wait(10000));
    QCOMPARE(ones.count(), 1);
    QTest::qWait(50); // longer than a period: the new run does not count from the old frame
    commit.setFrameData(frameOf(0x500, 5), 0, 1, 150);
    QElapsedTimer clock;
    clock.start();
    commit.startSending();
    QVERIFY(commit.wait(10000));
    QCOMPARE(ones.count(), 2);
    // Counted from the old frame, the 50 ms pause would be taken off and the frame would come
    // after about 100 ms.
    QVERIFY(clock.elapsed() >= 150);
}

// The waits need an event loop but no widgets, so a core application is enough.
QTEST_GUILESS_MAIN(tst_CanFrameCommit)
#include "tst_canframecommit.moc"
