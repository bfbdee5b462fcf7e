/*
 * Exercises the simulated bus behind the classic CAN library: generated traffic, and a mode in
 * which frames take up real bus time. Each case opens device 0 and starts both channels with
 * openAndStart, then works partly through the library calls and partly on the SimBus object
 * itself. Generators run on their own time, so the cases poll until enough frames are pending and
 * stop the traffic before they count.
 */
#include <QElapsedTimer>
#include <QSet>
#include <QTest>

#include "controlcan.h"
#include "controlcansim.h"

#include <vector>

// The shared simulated-bus behaviour, exercised through the classic library.
class tst_SimBus : public QObject
{
    Q_OBJECT

private slots:
    void init() { controlCanSimulation().reset(); }
    void cleanup() { controlCanSimulation().reset(); }
    void trafficHasManyIdsAndBothKinds();
    void trafficOnBothChannels();
    void busTimedRefusesBeyondDepth();

private:
    void openAndStart();
};

// A failed QCOMPARE in here returns from this helper only; the calling case is marked as failed
// but carries on.
void tst_SimBus::openAndStart()
{
    VCI_CHANNEL_SETUP s{};
    s.timing0 = 0x03; // 125 kbit/s
    s.timing1 = 0x1C;
    QCOMPARE(ccan_open_device(4, 0, 0), 1u);
    for (uint32_t c = 0; c < 2; ++c) {
        QCOMPARE(ccan_init_channel(4, 0, c, &s), 1u);
        QCOMPARE(ccan_start_channel(4, 0, c), 1u);
    }
}

void tst_SimBus::trafficHasManyIdsAndBothKinds()
{
    SimBus& sim = controlCanSimulation();
    openAndStart();
    sim.startTraffic(0, 1, 20000, 50, true);
    QTRY_VERIFY(sim.pending(0, 1, SimKind::Fd) >= 100 && sim.pending(0, 1, SimKind::Classic) >= 100);
    sim.stopTraffic();
    std::vector<SimFrame> frames(4096);
    const int classic = sim.receive(0, 1, SimKind::Classic, frames.data(), 4096);
    QSet<uint32_t> ids;
    bool standard = false, extended = false;
    for (int i = 0; i < classic; ++i) {
        ids.insert(frames[i].id);
        (frames[i].extended ? extended : standard) = true;
    }
    // The fourth argument of startTraffic sets how many identifiers are used, here 50. Only the
    // classic frames are looked at, so 20 different ones are enough.
    QVERIFY(ids.size() >= 20);
    QVERIFY(standard && extended);
    const int fd = sim.receive(0, 1, SimKind::Fd, frames.data(), 4096);
    QVERIFY(fd > 0);
    QVERIFY(frames[0].fd && frames[0].length == 64);
    // Every generated frame was either read or dropped. The sum holds only if traffic has stopped
    // and both reads emptied their queues, so the buffer must not be smaller than what is pending.
    QCOMPARE(sim.generatedFrames(), uint64_t(classic + fd) + sim.droppedFrames(0, 1, SimKind::Classic)
                                        + sim.droppedFrames(0, 1, SimKind::Fd));
}

void tst_SimBus::trafficOnBothChannels()
{
    SimBus& sim = controlCanSimulation();
    openAndStart();
    sim.startTraffic(0, 0, 20000, 8, false);
    sim.startTraffic(0, 1, 20000, 8, false);
    // Both generators run: a second start adds a channel instead of moving the first.
    QTRY_VERIFY(sim.pending(0, 0, SimKind::Classic) >= 100 && sim.pending(0, 1, SimKind::Classic) >= 100);
    // Starting a channel again restarts only that channel's generator.
    sim.startTraffic(0, 1, 20000, 2, false);
    std::vector<SimFrame> frames(4096);
    // Read out after the restart, since frames left from the first generator could carry any of
    // its 8 identifiers and spoil the count of 2 below.
    sim.receive(0, 0, SimKind::Classic, frames.data(), 4096);
    sim.receive(0, 1, SimKind::Classic, frames.data(), 4096);
    QTRY_VERIFY(sim.pending(0, 0, SimKind::Classic) >= 100 && sim.pending(0, 1, SimKind::Classic) >= 100);
    sim.stopTraffic();
    QSet<uint32_t> ids;
    const int n = sim.receive(0, 1, SimKind::Classic, frames.data(), 4096);
    for (int i = 0; i < n; ++i)
        ids.insert(frames[i].id);
    QCOMPARE(ids.size(), 2);
    const uint64_t generated = sim.generatedFrames();
    QTest::qWait(20);
    QCOMPARE(sim.generatedFrames(), generated);
}

void tst_SimBus::busTimedRefusesBeyondDepth()
{
    SimBus& sim = controlCanSimulation();
    openAndStart();
    constexpr int depth = 4;
    sim.setBusTimed(true, depth);
    VCI_CAN_OBJ f{};
    f.dataLength = 8;
    QElapsedTimer clock;
    clock.start();
    uint32_t accepted = 0;
    // Each call returns 1 or 0 for its single frame, so the sum is the number accepted.
    for (int i = 0; i < 200; ++i)
        accepted += ccan_transmit(4, 0, 0, &f, 1);
    const double elapsedUs = clock.nsecsElapsed() / 1000.0;
    int arbitration = 0, data = 0;
    SimFrame eightBytes;
    eightBytes.length = 8;
    SimBus::frameBits(eightBytes, arbitration, data);
    // At 125 kbit/s a bit lasts 8 us, so this is 8 us per bit. If the loop ends within one frame
    // time, the limit below is 4 + 1 + 0 + 1 = 6 of the 200 frames.
    const double frameUs = arbitration * 1e6 / 125000;
    // At most the depth plus what the bus carried while we sent.
    QVERIFY2(accepted <= depth + 1 + static_cast<uint32_t>(elapsedUs / frameUs) + 1,
             qPrintable(QString("%1 accepted in %2 us").arg(accepted).arg(elapsedUs)));
    QVERIFY(accepted >= 1);
    // Once the bus has drained (a few frame times), it accepts again.
    QTest::qWait(20);
    QCOMPARE(ccan_transmit(4, 0, 0, &f, 1), 1u);
}

QTEST_GUILESS_MAIN(tst_SimBus)
#include "tst_simbus.moc"
