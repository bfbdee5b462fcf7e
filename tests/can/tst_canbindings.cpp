/*
 * Checks the classic and Vorn bindings against a simulated library and a fake USB layer. The
 * classic tests rely on init() having opened device 0 with both channels running; the Vorn test
 * opens and closes its own adapter.
 */
#include <QTest>

#include "classiccanbinding.h"
#include "controlcansim.h"
#include "fakeusb.h"
#include "vornbinding.h"

#include <thread>
#include <vector>

class tst_CanBindings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void classicCloseWaitsForTransmitInFlight();
    void classicReceiveReportsNoneAsZero();
    void vornShortPacketIsNotSent_data();
    void vornShortPacketIsNotSent();
};

// Qt Test runs this before each test function and each data row, so every one begins with a reset
// simulation.
void tst_CanBindings::init()
{
    controlCanSimulation().reset();
    VCI_CHANNEL_SETUP setup{};
    setup.timing1 = 0x1C;
    QVERIFY(ClassicCanBinding::openDevice(0));
    for (int channel = 0; channel < 2; ++channel) {
        QVERIFY(ClassicCanBinding::initChannel(0, channel, setup));
        QVERIFY(ClassicCanBinding::startChannel(0, channel));
    }
}

void tst_CanBindings::classicCloseWaitsForTransmitInFlight()
{
    SimBus& sim = controlCanSimulation();
    sim.setTransmitDelay(std::chrono::milliseconds(200));
    VCI_CAN_OBJ frame{};
    frame.dataLength = 1;
    bool sent = false;
    std::thread slow([&] { sent = ClassicCanBinding::transmit(0, 0, frame); });
    // Waits until the transmit is inside the library. A close made earlier could come first, and
    // the wait for a running call would go untested.
    QTRY_COMPARE(sim.callCount("transmit"), 1);
    QVERIFY(ClassicCanBinding::closeDevice(0));
    // The join must come before `sent` is read, as the thread writes it.
    slow.join();
    QVERIFY(sent);
    QCOMPARE(sim.overlapCount(), 0u);
    sim.setTransmitDelay(std::chrono::microseconds(0));
    QVERIFY(!ClassicCanBinding::transmit(0, 0, frame));
}

void tst_CanBindings::classicReceiveReportsNoneAsZero()
{
    std::vector<VCI_CAN_OBJ> out(4);
    QCOMPARE(ClassicCanBinding::receive(0, 1, out.data(), 4), 0);
    VCI_CAN_OBJ frame{};
    // Six frames sent on channel 0 arrive on channel 1 and are read in batches of 4 and 2, so the
    // second batch holds ids 4 and 5.
    for (uint32_t i = 0; i < 6; ++i) {
        frame.id = i;
        QVERIFY(ClassicCanBinding::transmit(0, 0, frame));
    }
    QCOMPARE(ClassicCanBinding::receive(0, 1, out.data(), 4), 4);
    QCOMPARE(ClassicCanBinding::receive(0, 1, out.data(), 4), 2);
    QCOMPARE(out[1].id, 5u);
    ClassicCanBinding::resetChannel(0, 1);
    // A stopped channel is an error to the library; to the caller it is no frames.
    QCOMPARE(ClassicCanBinding::receive(0, 1, out.data(), 4), 0);
    QVERIFY(ClassicCanBinding::closeDevice(0));
}

void tst_CanBindings::vornShortPacketIsNotSent_data()
{
    QTest::addColumn<int>("accepted");
    QTest::addColumn<bool>("sent");
    QTest::newRow("whole packet") << 64 << true;
    QTest::newRow("one byte") << 1 << false;
    QTest::newRow("frame bytes only") << 22 << false;
    QTest::newRow("nothing") << 0 << false;
}

void tst_CanBindings::vornShortPacketIsNotSent()
{
    QFETCH(int, accepted);
    QFETCH(bool, sent);
    fakeusb_reset();
    const vorn_channel_config config{0x0E, 0x04, 0x01, 0x01};
    QCOMPARE(VornBinding::open(), 0);
    QCOMPARE(VornBinding::startChannel(1, config), 1);
    // Channel 1 sends on endpoint 2. Any count below 64, zero included, must make the transmit
    // report failure.
    if (accepted < 64)
        fakeusb_short_next_out(0x02, accepted);
    vorn_frame frame{};
    frame.data_len = 8;
    QCOMPARE(VornBinding::transmit(1, frame, VornBinding::senderTimeoutMs), sent);
    QCOMPARE(VornBinding::close(), 0);
    // After the close even the row with a whole packet must fail.
    QVERIFY(!VornBinding::transmit(1, frame, VornBinding::senderTimeoutMs));
}

QTEST_GUILESS_MAIN(tst_CanBindings)
#include "tst_canbindings.moc"
