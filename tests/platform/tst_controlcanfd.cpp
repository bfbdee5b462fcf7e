/*
 * Drives the simulated CAN FD library through its C entry points and compares what the calls
 * return with what the simulation recorded. Several cases start from openAndStart, which hands
 * back the device handle, its property interface and two started channels; frames sent on channel
 * 0 are then read back on channel 1. The simulation is one object shared by the cases, so init
 * resets it before each of them. Refused calls are checked as closely as accepted ones, including
 * calls on handles whose device has been closed.
 */
#include <QTest>

#include "controlcanfd.h"
#include "controlcanfdsim.h"

#include <cstring>
#include <string>

namespace {

constexpr uint32_t type = 41;

struct Opened
{
    CCANFD_DEVICE device = nullptr;
    CCANFD_PROPERTY* property = nullptr;
    CCANFD_CHANNEL ch[2] = {nullptr, nullptr};
};

// Gives back null handles instead of failing: everything stays null if the device does not open,
// and a channel that cannot be initialised or started is set back to null. Callers therefore check
// the members they use.
Opened openAndStart(uint32_t index)
{
    Opened o;
    o.device = ccanfd_open_device(type, index, 0);
    if (!o.device)
        return o;
    o.property = ccanfd_get_property(o.device);
    VORN_Channel_Setup setup{};
    // A zeroed setup has kind 0, which ccanfd_init_channel refuses, as initNeedsCanFdSetup shows.
    setup.channelKind = 1;
    for (uint32_t c = 0; c < 2; ++c) {
        o.ch[c] = ccanfd_init_channel(o.device, c, &setup);
        if (!o.ch[c] || ccanfd_start_channel(o.ch[c]) != 1)
            o.ch[c] = nullptr;
    }
    return o;
}

VORN_SendFD_Data fdFrame(uint32_t canId, uint8_t len, uint8_t flags)
{
    VORN_SendFD_Data f{};
    f.can_id = canId;
    f.len = len;
    f.flags = flags;
    // Each byte holds its own index, so finding 63 in data[63] shows that the last byte arrived in
    // its place. All 64 bytes are filled whatever len says.
    for (int i = 0; i < 64; ++i)
        f.data[i] = static_cast<uint8_t>(i);
    return f;
}

} // namespace

class tst_ControlCanFd : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        controlCanFdSimulation().reset();
        // handlesAfterClose expects a count of exactly 1 after one release, so counting has to
        // start afresh for each case.
        controlCanFdPropertyReleases(true);
    }
    void openResults_data();
    void openResults();
    void propertyPathsAndValues_data();
    void propertyPathsAndValues();
    void initNeedsCanFdSetup();
    void kindsKeepTheirOwnQueues();
    void fdTransmitRefusals_data();
    void fdTransmitRefusals();
    void handlesAfterClose();
    void propertyInterfaceIsPerDevice();
};

void tst_ControlCanFd::openResults_data()
{
    QTest::addColumn<uint32_t>("deviceType");
    QTest::addColumn<uint32_t>("index");
    QTest::addColumn<bool>("opens");
    QTest::newRow("present") << 41u << 0u << true;
    QTest::newRow("second present") << 41u << 1u << true;
    QTest::newRow("absent") << 41u << 3u << false;
    QTest::newRow("out of range") << 41u << 5u << false;
    QTest::newRow("classic type") << 4u << 0u << false;
}

void tst_ControlCanFd::openResults()
{
    QFETCH(uint32_t, deviceType);
    QFETCH(uint32_t, index);
    QFETCH(bool, opens);
    CCANFD_DEVICE device = ccanfd_open_device(deviceType, index, 0);
    QCOMPARE(device != nullptr, opens);
    if (device) {
        QVERIFY(ccanfd_open_device(deviceType, index, 0) == nullptr); // already open
        QCOMPARE(ccanfd_close_device(device), 1u);
        QCOMPARE(ccanfd_close_device(device), 0u);
        // Reopening yields the same pointer, so a handle kept from before the close compares equal
        // to the new one.
        QVERIFY(ccanfd_open_device(deviceType, index, 0) == device);
    }
}

// A path is a channel number, a slash and a property name. Channels 0 and 1 exist, so "2/" is
// refused, and a value has to be plain decimal digits: "0x100", "-5" and the empty text are turned
// down.
void tst_ControlCanFd::propertyPathsAndValues_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("standard") << "0/canfd_standard" << "0" << true;
    QTest::newRow("arbitration") << "1/canfd_abit_baud_rate" << "250000" << true;
    QTest::newRow("data") << "0/canfd_dbit_baud_rate" << "2000000" << true;
    QTest::newRow("unknown path") << "2/canfd_standard" << "0" << false;
    QTest::newRow("not decimal") << "0/canfd_abit_baud_rate" << "0x100" << false;
    QTest::newRow("empty value") << "0/canfd_abit_baud_rate" << "" << false;
    QTest::newRow("negative") << "0/canfd_abit_baud_rate" << "-5" << false;
}

void tst_ControlCanFd::propertyPathsAndValues()
{
    QFETCH(QString, path);
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    Opened o = openAndStart(0);
    QVERIFY(o.property && o.property->setValue);
    const QByteArray p = path.toLatin1();
    const QByteArray v = value.toLatin1();
    QCOMPARE(o.property->setValue(p.constData(), v.constData()), accepted ? 1u : 0u);
    const auto recorded = controlCanFdSimulation().properties(0);
    // The return value alone would not show a refused value being stored anyway, so the record is
    // checked too. The value is looked up only when accepted, because at() throws for an absent
    // key.
    QCOMPARE(recorded.count(p.toStdString()) == 1, accepted);
    if (accepted)
        QCOMPARE(QString::fromStdString(recorded.at(p.toStdString())), value);
}

void tst_ControlCanFd::initNeedsCanFdSetup()
{
    CCANFD_DEVICE device = ccanfd_open_device(type, 0, 0);
    QVERIFY(device);
    VORN_Channel_Setup setup{};
    QVERIFY(ccanfd_init_channel(device, 0, &setup) == nullptr); // channel kind 0
    setup.channelKind = 1;
    // The setup is valid by now, so it is the channel number 2 that causes this refusal.
    QVERIFY(ccanfd_init_channel(device, 2, &setup) == nullptr);
    CCANFD_CHANNEL ch = ccanfd_init_channel(device, 1, &setup);
    QVERIFY(ch);
    VORN_Send_Data f{};
    QCOMPARE(ccanfd_transmit(ch, &f, 1), 0u); // not started
    QCOMPARE(ccanfd_start_channel(ch), 1u);
    QCOMPARE(ccanfd_transmit(ch, &f, 1), 1u);
}

void tst_ControlCanFd::kindsKeepTheirOwnQueues()
{
    Opened o = openAndStart(0);
    QVERIFY(o.ch[0] && o.ch[1]);
    VORN_Send_Data classic{};
    classic.can_id = 0x80000123;
    classic.can_dlc = 8;
    classic.data[7] = 0xEE;
    // One classic frame and two FD frames are sent, so the two receive counts differ and a mix-up
    // of the queues would show.
    const VORN_SendFD_Data fd = fdFrame(0x456, 64, 1);
    QCOMPARE(ccanfd_transmit(o.ch[0], &classic, 1), 1u);
    QCOMPARE(ccanfd_transmit_fd(o.ch[0], &fd, 1), 1u);
    QCOMPARE(ccanfd_transmit_fd(o.ch[0], &fd, 1), 1u);
    QCOMPARE(ccanfd_receive_count(o.ch[1], CCANFD_KIND_CAN), 1u);
    QCOMPARE(ccanfd_receive_count(o.ch[1], CCANFD_KIND_CANFD), 2u);
    // The sender does not get its own frame back.
    QCOMPARE(ccanfd_receive_count(o.ch[0], CCANFD_KIND_CAN), 0u);

    VORN_Receive_Data c[4];
    QCOMPARE(ccanfd_receive(o.ch[1], c, 4, 50), 1u);
    QCOMPARE(c[0].can_id, 0x80000123u);
    QCOMPARE(c[0].can_dlc, uint8_t(8));
    QCOMPARE(c[0].data[7], uint8_t(0xEE));
    VORN_ReceiveFD_Data f[4];
    QCOMPARE(ccanfd_receive_fd(o.ch[1], f, 1, 50), 1u); // room 1 of 2
    QCOMPARE(f[0].can_id, 0x456u);
    QCOMPARE(f[0].len, uint8_t(64));
    QCOMPARE(f[0].flags, uint8_t(1));
    QCOMPARE(f[0].data[63], uint8_t(63));
    // The read had room for one frame; the other stays queued for the next call.
    QCOMPARE(ccanfd_receive_count(o.ch[1], CCANFD_KIND_CANFD), 1u);
}

// The top bits of canId carry flags: bit 31 marks an extended identifier and bit 30 a remote
// frame. 0x9ABCDEF0 has only bit 31 of the two and is sent; 0x40000123 and 0xC0000123 have bit 30
// and are refused, as CAN FD has no remote frames. Length 65 is one past the largest payload.
void tst_ControlCanFd::fdTransmitRefusals_data()
{
    QTest::addColumn<uint32_t>("canId");
    QTest::addColumn<int>("len");
    QTest::addColumn<uint32_t>("sent");
    QTest::newRow("data frame") << 0x123u << 12 << 1u;
    QTest::newRow("extended") << 0x9ABCDEF0u << 64 << 1u;
    QTest::newRow("remote") << 0x40000123u << 0 << 0u;
    QTest::newRow("extended remote") << 0xC0000123u << 8 << 0u;
    QTest::newRow("too long") << 0x123u << 65 << 0u;
}

void tst_ControlCanFd::fdTransmitRefusals()
{
    QFETCH(uint32_t, canId);
    QFETCH(int, len);
    QFETCH(uint32_t, sent);
    Opened o = openAndStart(0);
    const VORN_SendFD_Data f = fdFrame(canId, static_cast<uint8_t>(len), 0);
    QCOMPARE(ccanfd_transmit_fd(o.ch[0], &f, 1), sent);
    // A refused frame must not be counted as transmitted either.
    QCOMPARE(controlCanFdSimulation().transmitCount(0, 0), uint64_t(sent));
}

void tst_ControlCanFd::handlesAfterClose()
{
    Opened o = openAndStart(0);
    QVERIFY(o.ch[0]);
    QCOMPARE(ccanfd_release_property(o.property), 1u);
    QCOMPARE(ccanfd_close_device(o.device), 1u);
    VORN_Send_Data f{};
    QCOMPARE(ccanfd_transmit(o.ch[0], &f, 1), 0u);
    VORN_Receive_Data c[2];
    QCOMPARE(ccanfd_receive(o.ch[1], c, 2, 50), 0u);
    QCOMPARE(ccanfd_receive_count(o.ch[1], CCANFD_KIND_CAN), 0u);
    // The interface is still called after its release and after the close, so its memory has to
    // stay readable; the call just returns 0.
    QCOMPARE(o.property->setValue("0/canfd_standard", "0"), 0u);
    // Checked before the junk handle is used, so the one refusal counted is the transmit on the
    // closed channel.
    QCOMPARE(controlCanFdSimulation().refusedTransmits(), 1u);
    QCOMPARE(controlCanFdPropertyReleases(false), 1);
    // Handles that never came from the library are refused, not followed.
    int junk = 0;
    QCOMPARE(ccanfd_transmit(&junk, &f, 1), 0u);
    QVERIFY(ccanfd_get_property(&junk) == nullptr);
}

void tst_ControlCanFd::propertyInterfaceIsPerDevice()
{
    Opened a = openAndStart(0);
    Opened b = openAndStart(1);
    QVERIFY(a.property && b.property && a.property != b.property);
    QCOMPARE(b.property->setValue("0/canfd_abit_baud_rate", "1000000"), 1u);
    QCOMPARE(controlCanFdSimulation().properties(1).at("0/canfd_abit_baud_rate"), std::string("1000000"));
    // The same path was set through device 1's interface, so an entry here would mean that the two
    // interfaces share a device.
    QVERIFY(controlCanFdSimulation().properties(0).empty());
    QCOMPARE(QByteArray(b.property->value("0/canfd_abit_baud_rate")), QByteArray("1000000"));
    controlCanFdSimulation().failPropertyPath("1/canfd_standard");
    // Only the path marked as failing is refused; the next line shows that other paths on that
    // device still work.
    QCOMPARE(a.property->setValue("1/canfd_standard", "0"), 0u);
    QCOMPARE(a.property->setValue("0/canfd_standard", "0"), 1u);
}

QTEST_GUILESS_MAIN(tst_ControlCanFd)
#include "tst_controlcanfd.moc"
