/*
 * Drives the page's own controls to open, close and send, then compares what the page shows with
 * what the simulated devices recorded. USB-CAN2 and CAN FD run on two simulated buses, while
 * VORN-1 runs on a fake USB layer with its own counters. Each test starts with all three reset and
 * ends by deleting the page, after which cleanup checks that no device or handle stayed open.
 * Failures are planted before the click that should meet them, and warnings are read from the
 * watcher as a list. Sent and received frames reach the table later, so those tests wait with the
 * QTRY macros and draw before reading.
 */
#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "cantool.h"
#include "controlcanfdsim.h"
#include "controlcansim.h"
#include "fakeusb.h"
#include "modalwatcher.h"
#include "pageprobe.h"
#include "singlecansending.h"

namespace {

// The watcher's entries are compared as the box title, a bar and the message text, so expected
// warnings are written in that form.
const QString openFailure = "警告|CAN设备打开失败。\n请确定设备类型和设备索引是否正确。";
const QString closeFailure = "警告|CAN设备关闭失败！";

// Any type other than CAN FD gets the classic bus. VORN-1 has no bus here, so tests of that
// adapter look at the fakeusb counters instead.
SimBus& busOf(const QString& type)
{
    return type == "CAN FD" ? controlCanFdSimulation() : controlCanSimulation();
}

} // namespace

// Opens, closes and sends through the simulated devices behind the stand-in
// libraries: each device's two channels share one bus.
class TstCanToolDevices : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void openAndClose_data();
    void openAndClose();
    void failedOpenChangesNothing_data();
    void failedOpenChangesNothing();
    void failedStartClosesDevice_data();
    void failedStartClosesDevice();
    void failedCloseCanBeRetried();
    void adapterRates_data();
    void adapterRates();
    void adapterFailedStartClosesDevice();
    void adapterFailedCloseCanBeRetried();
    void identifierAndDataChecks_data();
    void identifierAndDataChecks();
    void sendOnceShowsSentAndReceived_data();
    void sendOnceShowsSentAndReceived();
    void closeStopsPeriodicSend();
    void adapterCloseStopsPeriodicSend();
    void unpluggedAdapterIsClosedAndSaidSo();
    void queuedFramesAreShownAsSent();
    void sentRowsFollowWhatWasSent();
    void oversizedPeriodIsNotZero();

private:
    // Finds a control by its object name, so renaming one in the page's form breaks the tests that
    // use it.
    template <typename T> T* child(const char* name) { return pageChild<T>(page, name); }
    // Draws waiting frames first, so a row count read through this is current, also on each new
    // try of a QTRY macro. The cell helper does not draw, so call table() before reading cells.
    QTableWidget* table()
    {
        page->flushTable();
        return frameTable(page);
    }
    QString cell(int row, int column) { return cellText(page, row, column); }
    // A real mouse click has no effect on a disabled button, so a control in the wrong state makes
    // the test fail as it would stop a user.
    void click(const char* button) { QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton); }
    bool isShownOpen();
    bool isShownClosed();
    void open(const QString& type, int device = 0);

    CANTool* page = nullptr;
    // Collects the warnings raised during one test. The list is not emptied between steps, so a
    // size still at 1 after a retry means the retry raised nothing new.
    ModalWatcher* watcher = nullptr;
};

// The simulated devices and the fake adapter are reset before the page exists, so planted failures
// and counts from an earlier test cannot reach it.
void TstCanToolDevices::init()
{
    controlCanSimulation().reset();
    controlCanFdSimulation().reset();
    fakeusb_reset();
    page = new CANTool(nullptr);
    page->show();
    watcher = new ModalWatcher;
}

// The page goes before the watcher, so a warning raised while the page closes its device still
// finds the watcher there. Both are deleted before the checks, because a failing check returns
// from the function at once.
void TstCanToolDevices::cleanup()
{
    delete page; // closes an open device
    page = nullptr;
    delete watcher;
    QVERIFY(!controlCanSimulation().isOpen(0));
    QVERIFY(!controlCanFdSimulation().isOpen(0));
    QCOMPARE(controlCanSimulation().overlapCount(), 0u);
    QCOMPARE(controlCanFdSimulation().overlapCount(), 0u);
    fakeusb_counters counters;
    fakeusb_get_counters(&counters);
    // Checked after each test, including those that leave the device open, so the page's
    // destructor has to release the adapter as well.
    QCOMPARE(counters.handles_alive, 0);
    QCOMPARE(counters.misuse, 0);
}

// An open device locks the type, index and both rates, since they only take effect at opening. The
// text and the enabled states are checked together, so a page that is only half switched does not
// pass.
bool TstCanToolDevices::isShownOpen()
{
    return !child<QPushButton>("btn_openDevice")->isEnabled()
        && child<QPushButton>("btn_openDevice")->text() == "设备已开"
        && child<QPushButton>("btn_closeDevice")->isEnabled()
        && child<QPushButton>("btn_sendingData")->isEnabled()
        && !child<QComboBox>("cBox_deviceType")->isEnabled()
        && !child<QComboBox>("cBox_deviceID")->isEnabled()
        && !child<QComboBox>("cBox_baudRate")->isEnabled()
        && !child<QComboBox>("cBox_dataRate")->isEnabled();
}

// The data rate box is left out because its state after closing depends on the type: it is enabled
// again for CAN FD only.
bool TstCanToolDevices::isShownClosed()
{
    return child<QPushButton>("btn_openDevice")->isEnabled()
        && child<QPushButton>("btn_openDevice")->text() == "打开设备"
        && !child<QPushButton>("btn_closeDevice")->isEnabled()
        && !child<QPushButton>("btn_sendingData")->isEnabled()
        && child<QComboBox>("cBox_deviceType")->isEnabled()
        && child<QComboBox>("cBox_deviceID")->isEnabled()
        && child<QComboBox>("cBox_baudRate")->isEnabled();
}

// Leaves the rates as they are, so a test that needs a certain rate selects it before calling
// this. Index 2 is used for a device that is not there.
void TstCanToolDevices::open(const QString& type, int device)
{
    child<QComboBox>("cBox_deviceType")->setCurrentText(type);
    child<QComboBox>("cBox_deviceID")->setCurrentIndex(device);
    click("btn_openDevice");
}

// The rates are positions in the page's lists, while abit and dbit are the values the device must
// end up with. USB-CAN2 has no data phase, so its dataRate of 5 is only a filler and dbit stays
// empty.
void TstCanToolDevices::openAndClose_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("dataRate");
    QTest::addColumn<QString>("abit");
    QTest::addColumn<QString>("dbit");

    // For the classic device abit is the bit rate its timing registers give.
    const char* rates[] = {"125Kbps", "250Kbps", "400Kbps", "500Kbps", "800Kbps", "1Mbps"};
    const char* bitRates[] = {"125000", "250000", "400000", "500000", "800000", "1000000"};
    for (int i = 0; i < 6; ++i)
        QTest::addRow("USB-CAN2 %s", rates[i]) << "USB-CAN2" << i << 5 << bitRates[i] << "";
    QTest::newRow("CAN FD 250K/2M") << "CAN FD" << 1 << 3 << "250000" << "2000000";
    QTest::newRow("CAN FD 125K/500K") << "CAN FD" << 0 << 0 << "125000" << "500000";
    QTest::newRow("CAN FD 400K/1M") << "CAN FD" << 2 << 2 << "400000" << "1000000";
    QTest::newRow("CAN FD 1M/5M") << "CAN FD" << 5 << 5 << "1000000" << "5000000";
}

void TstCanToolDevices::openAndClose()
{
    QFETCH(QString, type);
    QFETCH(int, rate);
    QFETCH(int, dataRate);
    QFETCH(QString, abit);
    QFETCH(QString, dbit);

    // Created before the first click so that it records both signals: 1 for opening and 0 for
    // closing.
    QSignalSpy menu(page, &CANTool::sigMenuOption);
    child<QComboBox>("cBox_deviceType")->setCurrentText(type);
    child<QComboBox>("cBox_baudRate")->setCurrentIndex(rate);
    child<QComboBox>("cBox_dataRate")->setCurrentIndex(dataRate);
    click("btn_openDevice");
    // Compared before the state, so a failed opening is reported with the text of its warning.
    QCOMPARE(watcher->warnings, QStringList());
    QVERIFY(isShownOpen());
    SimBus& bus = busOf(type);
    // The stand-ins refuse timing pairs and rates they do not know.
    QVERIFY(bus.isOpen(0));
    QVERIFY(bus.isStarted(0, 0) && bus.isStarted(0, 1));
    // The page sets timing registers for this device, not a rate. The rate worked out from them is
    // compared on both channels, so setting up just one is noticed.
    if (type == "USB-CAN2") {
        QCOMPARE(QString::number(bus.arbitrationRate(0, 0)), abit);
        QCOMPARE(QString::number(bus.arbitrationRate(0, 1)), abit);
    }
    if (type == "CAN FD") {
        // Settings are stored under the channel and the property name, such as
        // "0/canfd_abit_baud_rate". Both channels must carry the same values.
        const auto properties = bus.properties(0);
        for (const char* ch : {"0", "1"}) {
            QCOMPARE(QString::fromStdString(properties.at(ch + std::string("/canfd_standard"))), "0");
            QCOMPARE(QString::fromStdString(properties.at(ch + std::string("/canfd_abit_baud_rate"))), abit);
            QCOMPARE(QString::fromStdString(properties.at(ch + std::string("/canfd_dbit_baud_rate"))), dbit);
        }
    }
    QVERIFY(SingleCanSending::getInstance()->isSending());

    click("btn_closeDevice");
    QCOMPARE(watcher->warnings, QStringList());
    QVERIFY(isShownClosed());
    QVERIFY(!bus.isOpen(0));
    QVERIFY(!SingleCanSending::getInstance()->isSending());
    // The data-phase rate is offered again only for a CAN FD device.
    QCOMPARE(child<QComboBox>("cBox_dataRate")->isEnabled(), type == "CAN FD");
    QCOMPARE(menu.count(), 2);
    QCOMPARE(menu.at(0).at(0).toInt(), 1);
    QCOMPARE(menu.at(1).at(0).toInt(), 0);

    // The page can open again at once.
    click("btn_openDevice");
    QVERIFY(isShownOpen());
}

void TstCanToolDevices::failedOpenChangesNothing_data()
{
    QTest::addColumn<QString>("type");
    QTest::newRow("USB-CAN2") << "USB-CAN2";
    QTest::newRow("CAN FD") << "CAN FD";
    QTest::newRow("VORN-1 without adapter") << "VORN-1";
}

void TstCanToolDevices::failedOpenChangesNothing()
{
    QFETCH(QString, type);
    if (type == "VORN-1") {
        // No adapter is found (the fake's open finds nothing).
        fakeusb_fail_next(FAKEUSB_OPEN, -1, -5);
        // Qt Test fails the test if an announced message does not appear, so this also proves that
        // the adapter's error path ran.
        QTest::ignoreMessage(QtDebugMsg, "open device error! errcode: -1");
    }
    // Only devices 1 and 2 are present.
    open(type, 2);
    QCOMPARE(watcher->warnings, QStringList{openFailure});
    QVERIFY(isShownClosed());
    // The selection must survive the failure, so the user can correct one choice without entering
    // the others again.
    QCOMPARE(child<QComboBox>("cBox_deviceType")->currentText(), type);
    QCOMPARE(child<QComboBox>("cBox_deviceID")->currentIndex(), 2);
    QVERIFY(!SingleCanSending::getInstance()->isSending());
}

void TstCanToolDevices::failedStartClosesDevice_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("operation");
    // Counts calls of the named operation from the start of the test. For "start", 2 means the
    // second channel, so the first is already running when the failure comes and has to be shut
    // down too.
    QTest::addColumn<int>("nth");
    QTest::newRow("USB-CAN2, second channel start") << "USB-CAN2" << "start" << 2;
    QTest::newRow("USB-CAN2, first channel init") << "USB-CAN2" << "init" << 1;
    QTest::newRow("CAN FD, second channel start") << "CAN FD" << "start" << 2;
    QTest::newRow("CAN FD, bit rate") << "CAN FD" << "set_property" << 4;
    QTest::newRow("CAN FD, standard") << "CAN FD" << "set_property" << 2;
}

void TstCanToolDevices::failedStartClosesDevice()
{
    QFETCH(QString, type);
    QFETCH(QString, operation);
    QFETCH(int, nth);
    SimBus& bus = busOf(type);
    // The failure hits one call only. The second click below therefore succeeds without any
    // clearing, provided the failed attempt closed the device.
    bus.failCall(operation.toStdString(), nth);
    open(type);
    QCOMPARE(watcher->warnings, QStringList{openFailure});
    QVERIFY(isShownClosed());
    QVERIFY(!bus.isOpen(0));

    click("btn_openDevice");
    // Still the single warning of the first attempt, so the second one went through without a
    // message.
    QCOMPARE(watcher->warnings.size(), 1);
    QVERIFY(isShownOpen());
    QVERIFY(bus.isStarted(0, 1));
}

void TstCanToolDevices::failedCloseCanBeRetried()
{
    SimBus& bus = controlCanSimulation();
    open("USB-CAN2");
    QVERIFY(isShownOpen());
    // This failure stays on until it is switched off, so it has to be cleared before the retry.
    // Otherwise the device would also still be open when cleanup checks it.
    bus.setFailClose(true);
    click("btn_closeDevice");
    QCOMPARE(watcher->warnings, QStringList{closeFailure});
    // Still open, and shown so: closing can be tried again.
    QVERIFY(bus.isOpen(0));
    QVERIFY(child<QPushButton>("btn_closeDevice")->isEnabled());
    QVERIFY(!child<QPushButton>("btn_openDevice")->isEnabled());
    QVERIFY(!child<QComboBox>("cBox_deviceType")->isEnabled());

    bus.setFailClose(false);
    click("btn_closeDevice");
    QCOMPARE(watcher->warnings.size(), 1);
    QVERIFY(isShownClosed());
    QVERIFY(!bus.isOpen(0));
}

// An empty config marks a rate the page must refuse. The others hold the four bytes that both
// channels of the adapter are expected to receive.
void TstCanToolDevices::adapterRates_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<QByteArray>("config");
    QTest::newRow("125Kbps") << 0 << QByteArray("\x2a\x06\x01\x01", 4);
    QTest::newRow("250Kbps") << 1 << QByteArray("\x15\x06\x01\x01", 4);
    QTest::newRow("400Kbps") << 2 << QByteArray("\x05\x0f\x05\x03", 4);
    QTest::newRow("500Kbps") << 3 << QByteArray("\x0e\x04\x01\x01", 4);
    QTest::newRow("800Kbps, refused") << 4 << QByteArray();
    QTest::newRow("1Mbps") << 5 << QByteArray("\x02\x0f\x05\x03", 4);
}

void TstCanToolDevices::adapterRates()
{
    QFETCH(int, rate);
    QFETCH(QByteArray, config);
    // Selected before opening, because open() does not touch the rate and the box is locked while
    // a device is open.
    child<QComboBox>("cBox_baudRate")->setCurrentIndex(rate);
    open("VORN-1");
    if (config.isEmpty()) {
        // No timing of the adapter runs this rate: refused before anything opens.
        QCOMPARE(watcher->warnings, QStringList{"警告|VORN-1不支持800Kbps波特率，请选择其他波特率。"});
        QVERIFY(isShownClosed());
        fakeusb_counters counters;
        fakeusb_get_counters(&counters);
        // No open call reached the fake adapter, which proves that the rate was checked first and
        // not after a failed setup.
        QCOMPARE(counters.calls[FAKEUSB_OPEN], 0u);
        return;
    }
    QCOMPARE(watcher->warnings, QStringList());
    QVERIFY(isShownOpen());
    // The fake adapter numbers its channels 1 and 2, while the simulated buses use 0 and 1.
    for (int channel : {1, 2}) {
        QVERIFY(fakeusb_channel_started(channel));
        uint8_t bytes[4] = {};
        fakeusb_channel_config(channel, bytes);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(bytes), 4), config);
    }
    click("btn_closeDevice");
    QVERIFY(isShownClosed());
    QVERIFY(!fakeusb_channel_started(1));
    QCOMPARE(child<QComboBox>("cBox_dataRate")->isEnabled(), false);
}

void TstCanToolDevices::adapterFailedStartClosesDevice()
{
    // A channel's start command times out on the command endpoint.
    fakeusb_fail_next(FAKEUSB_BULK, 0x03, -7);
    open("VORN-1");
    QCOMPARE(watcher->warnings, QStringList{openFailure});
    QVERIFY(isShownClosed());
    fakeusb_counters counters;
    fakeusb_get_counters(&counters);
    // The adapter had been opened before the start command failed, so its handle must be given
    // back even though the page reports a failed opening.
    QCOMPARE(counters.handles_alive, 0);

    click("btn_openDevice");
    QCOMPARE(watcher->warnings.size(), 1);
    QVERIFY(isShownOpen());
    QVERIFY(fakeusb_channel_started(1) && fakeusb_channel_started(2));
}

void TstCanToolDevices::adapterFailedCloseCanBeRetried()
{
    open("VORN-1");
    QVERIFY(isShownOpen());
    // Only the next release fails, so the second click on the close button succeeds without any
    // change here.
    fakeusb_fail_next(FAKEUSB_RELEASE, -1, -1);
    click("btn_closeDevice");
    QCOMPARE(watcher->warnings, QStringList{closeFailure});
    QVERIFY(child<QPushButton>("btn_closeDevice")->isEnabled());
    QVERIFY(!child<QPushButton>("btn_openDevice")->isEnabled());
    // The page must have kept what it needs to close the device after the first attempt failed.
    // The handle count below shows that the second attempt really released it.
    click("btn_closeDevice");
    QCOMPARE(watcher->warnings.size(), 1);
    QVERIFY(isShownClosed());
    fakeusb_counters counters;
    fakeusb_get_counters(&counters);
    QCOMPARE(counters.handles_alive, 0);
    // And it opens again.
    click("btn_openDevice");
    QVERIFY(isShownOpen());
}

// An empty warning means the input is accepted. The identifier rows sit on both sides of each
// limit: 7FF passes and 800 is refused, 1FFFFFFF passes and 20000000 is refused.
void TstCanToolDevices::identifierAndDataChecks_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("warning");

    QTest::newRow("standard 800") << "标准帧" << "800" << "01" << "发送失败，标准帧ID范围为0~0x7FF！";
    QTest::newRow("standard 7FF") << "标准帧" << "7FF" << "01" << "";
    QTest::newRow("standard 0") << "标准帧" << "0" << "01" << "";
    QTest::newRow("standard empty is 0") << "标准帧" << "" << "01" << "";
    QTest::newRow("extended 20000000") << "扩展帧" << "20000000" << "01"
                                       << "发送失败，扩展帧ID范围为0~0x1FFFFFFF！";
    // This row also leaves the data field empty, which is accepted as a frame without data.
    QTest::newRow("extended 1FFFFFFF") << "扩展帧" << "1FFFFFFF" << "" << "";
    QTest::newRow("data not hexadecimal") << "标准帧" << "123" << "01 zz"
                                          << "发送失败，数据必须是以空格分隔的十六进制字节（如 01 a2 ff）！";
    QTest::newRow("data piece too long") << "标准帧" << "123" << "0102"
                                         << "发送失败，数据必须是以空格分隔的十六进制字节（如 01 a2 ff）！";
}

void TstCanToolDevices::identifierAndDataChecks()
{
    QFETCH(QString, format);
    QFETCH(QString, id);
    QFETCH(QString, data);
    QFETCH(QString, warning);

    open("USB-CAN2");
    child<QComboBox>("cBox_frameFormat")->setCurrentText(format);
    child<QLineEdit>("lEdit_sendID")->setText(id);
    child<QLineEdit>("lEdit_sendData")->setText(data);
    // Count 0 sends until stopped. An accepted input therefore keeps the button on its stop text
    // long enough to be checked, where a count of 1 could finish first.
    child<QLineEdit>("lEdit_sendCount")->setText("0");
    click("btn_sendingData");
    auto* button = child<QPushButton>("btn_sendingData");
    if (warning.isEmpty()) {
        QCOMPARE(watcher->warnings, QStringList());
        QCOMPARE(button->text(), QString("停止发送"));
        // The same button stops the sending, so no frames are under way when the test ends.
        click("btn_sendingData");
        QCOMPARE(button->text(), QString("发送数据"));
    } else {
        QCOMPARE(watcher->warnings, QStringList{"警告|" + warning});
        QCOMPARE(button->text(), QString("发送数据"));
        // Sending does not happen inside the click, so the wait gives a wrongly started send time
        // to reach the bus before the count is read.
        QTest::qWait(150);
        QCOMPARE(controlCanSimulation().transmitCount(0, 0), 0u);
    }
}

// The shown data follows the chosen length, not the typed text. Nine typed bytes are cut to 8,
// three bytes at length 12 are filled up with zeros, and five at length 3 lose the last two.
void TstCanToolDevices::sendOnceShowsSentAndReceived_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<bool>("bitRateSwitch");
    QTest::addColumn<QString>("length");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("protocolText");
    QTest::addColumn<QString>("shownData");

    QTest::newRow("USB-CAN2, nine bytes typed")
        << "USB-CAN2" << "CAN" << false << "8" << "1 2 3 4 5 6 7 8 9" << "CAN"
        << "01 02 03 04 05 06 07 08 ";
    // A remote frame carries no data, so the data column is empty. The two typed bytes still give
    // the length 2 checked later.
    QTest::newRow("VORN-1, remote frame") << "VORN-1" << "CAN" << false << "8" << "1 2" << "CAN" << "";
    QTest::newRow("CAN FD device, classic") << "CAN FD" << "CAN" << false << "8"
                                            << "a b c d e f 10 11 12 13" << "CAN"
                                            << "0a 0b 0c 0d 0e 0f 10 11 ";
    QTest::newRow("CAN FD, 12 bytes with switch")
        << "CAN FD" << "CAN FD" << true << "12" << "aa bb cc" << "CANFD 加速"
        << "aa bb cc 00 00 00 00 00 00 00 00 00 ";
    QTest::newRow("CAN FD, 3 of 5 bytes") << "CAN FD" << "CAN FD" << false << "3" << "1 2 3 4 5"
                                          << "CANFD" << "01 02 03 ";
}

void TstCanToolDevices::sendOnceShowsSentAndReceived()
{
    QFETCH(QString, type);
    QFETCH(QString, protocol);
    QFETCH(bool, bitRateSwitch);
    QFETCH(QString, length);
    QFETCH(QString, data);
    QFETCH(QString, protocolText);
    QFETCH(QString, shownData);

    // Makes the fake adapter return what it sends, so VORN-1 also produces a received row. On the
    // simulated buses the second channel receives it.
    fakeusb_set_loopback(1);
    const bool isRemote = type == "VORN-1";
    child<QComboBox>("cBox_frameType")->setCurrentText(isRemote ? "远程帧" : "数据帧");
    open(type);
    QVERIFY(isShownOpen());
    // Protocol, rate switch and length are set for the CAN FD device only; the other types keep
    // the page's defaults.
    if (type == "CAN FD") {
        child<QComboBox>("cBox_FD_can")->setCurrentText(protocol);
        child<QCheckBox>("check_FD_br")->setChecked(bitRateSwitch);
        child<QComboBox>("cBox_DLC")->setCurrentText(length);
    }
    child<QLineEdit>("lEdit_sendID")->setText("123");
    child<QLineEdit>("lEdit_sendData")->setText(data);
    child<QLineEdit>("lEdit_sendCount")->setText("1");
    child<QLineEdit>("lEdit_sendTime")->setText("0");
    child<QComboBox>("cBox_sendChennal")->setCurrentIndex(0);
    click("btn_sendingData");

    // Count 1: one frame, then the panel returns to idle by itself.
    QTRY_COMPARE(child<QPushButton>("btn_sendingData")->text(), QString("发送数据"));
    // The received frame takes its own path to the page and may come later than the sent one, so
    // the count is tried again until both rows are there.
    QTRY_COMPARE(table()->rowCount(), 2);
    // Either row can come first, so the sent one is found by its direction text. With two rows the
    // other index is 1 - sentRow.
    const int sentRow = cell(0, 3) == "发送" ? 0 : 1;
    const int recvRow = 1 - sentRow;
    QCOMPARE(cell(sentRow, 3), QString("发送"));
    QCOMPARE(cell(sentRow, 2), QString("1"));
    QCOMPARE(cell(recvRow, 3), QString("接收"));
    QCOMPARE(cell(recvRow, 2), QString("2"));
    for (int row : {sentRow, recvRow}) {
        QCOMPARE(cell(row, 0), QString("1"));
        QCOMPARE(cell(row, 4), protocolText);
        QCOMPARE(cell(row, 5), QString("0x123"));
        QCOMPARE(cell(row, 9), shownData);
        QCOMPARE(cell(row, 7), QString(isRemote ? "远程帧" : "数据帧"));
    }
    // The adapter is not on a simulated bus, so its packets are counted by the fake USB layer. One
    // packet on the first channel matches the count of 1 that was entered.
    if (type == "VORN-1") {
        QCOMPARE(cell(sentRow, 8), QString("2"));
        fakeusb_counters counters;
        fakeusb_get_counters(&counters);
        QCOMPARE(counters.out_packets[0], 1u);
    } else {
        QCOMPARE(busOf(type).transmitCount(0, 0), 1u);
    }
    QCOMPARE(child<QLabel>("lab_sendCounter")->text(), QString("发送：1"));
    QCOMPARE(child<QLabel>("lab_recvCounter")->text(), QString("接收：1"));
}

void TstCanToolDevices::unpluggedAdapterIsClosedAndSaidSo()
{
    open("VORN-1");
    // Endless sending keeps the adapter busy when it is pulled out, so the loss happens in the
    // middle of work.
    child<QLineEdit>("lEdit_sendCount")->setText("0");
    child<QLineEdit>("lEdit_sendTime")->setText("5");
    click("btn_sendingData");
    fakeusb_unplug();
    // The loss is noticed some time after the unplug, so this waits. The whole list is compared,
    // so a second warning from the failing sends or from the closing would not pass.
    QTRY_COMPARE(watcher->warnings,
                 QStringList{"警告|VORN-1设备已断开，请重新连接后再打开设备！"});
    QVERIFY(isShownClosed());
    QCOMPARE(child<QPushButton>("btn_sendingData")->text(), QStringLiteral("发送数据"));
    fakeusb_counters counters;
    fakeusb_get_counters(&counters);
    QCOMPARE(counters.handles_alive, 0);
}

void TstCanToolDevices::adapterCloseStopsPeriodicSend()
{
    open("VORN-1");
    child<QLineEdit>("lEdit_sendCount")->setText("0");
    child<QLineEdit>("lEdit_sendTime")->setText("1");
    click("btn_sendingData");
    fakeusb_counters counters;
    // The comma expression reads the counters again on each try. The outer parentheses are needed,
    // or the macro would take the comma as a separator between two arguments.
    QTRY_VERIFY((fakeusb_get_counters(&counters), counters.out_packets[0] >= 5));
    click("btn_closeDevice");
    QVERIFY(isShownClosed());
    fakeusb_get_counters(&counters);
    // Taken after the close has returned. From then on not one more packet may go out, not even
    // one already prepared.
    const uint64_t sentAtClose = counters.out_packets[0];
    // Many periods long at the period of 1 entered above, so a sender that was still running would
    // show up in the count.
    QTest::qWait(100);
    fakeusb_get_counters(&counters);
    QCOMPARE(counters.out_packets[0], sentAtClose);
    QCOMPARE(counters.misuse, 0);
}

void TstCanToolDevices::closeStopsPeriodicSend()
{
    SimBus& bus = controlCanSimulation();
    open("USB-CAN2");
    child<QLineEdit>("lEdit_sendCount")->setText("0");
    child<QLineEdit>("lEdit_sendTime")->setText("1");
    click("btn_sendingData");
    QTRY_VERIFY(bus.transmitCount(0, 0) >= 5);
    click("btn_closeDevice");
    QVERIFY(isShownClosed());
    const uint64_t sentAtClose = bus.transmitCount(0, 0);
    QTest::qWait(100);
    QCOMPARE(bus.transmitCount(0, 0), sentAtClose);
    // No transmit was refused, so the sending had ended before the device closed and did not run
    // into a closed device.
    QCOMPARE(bus.refusedTransmits(), 0u);
    QCOMPARE(bus.overlapCount(), 0u);

    // Nor does the next open start it again (the device's count restarts at open).
    click("btn_openDevice");
    // Sending must stay idle until the button is pressed again, even though the endless count and
    // the short period are still in the fields.
    QCOMPARE(child<QPushButton>("btn_sendingData")->text(), QString("发送数据"));
    QTest::qWait(50);
    QCOMPARE(bus.transmitCount(0, 0), 0u);
}

void TstCanToolDevices::queuedFramesAreShownAsSent()
{
    open("USB-CAN2");
    VCI_CAN_OBJ frame{};
    frame.id = 0x18FF0001;
    frame.extendedFlag = 1;
    frame.dataLength = 2;
    frame.data[0] = 0x12;
    frame.data[1] = 0x34;
    // The queue counts channels from 0 while the table counts from 1, so channel 1 here is shown
    // as "2" below. This path does not use the page's send fields at all.
    QVERIFY(SingleCanSending::getInstance()->addFrame(frame, 1));
    // Sent on the second channel, received on the first.
    QTRY_COMPARE(table()->rowCount(), 2);
    const int sentRow = cell(0, 3) == "发送" ? 0 : 1;
    QCOMPARE(cell(sentRow, 2), QString("2"));
    QCOMPARE(cell(sentRow, 5), QString("0x18ff0001"));
    QCOMPARE(cell(sentRow, 6), QString("扩展帧"));
    QCOMPARE(cell(sentRow, 9), QString("12 34 "));
    QCOMPARE(cell(1 - sentRow, 2), QString("1"));
    QCOMPARE(child<QLabel>("lab_sendCounter")->text(), QString("发送：1"));
}

void TstCanToolDevices::sentRowsFollowWhatWasSent()
{
    SimBus& bus = controlCanSimulation();
    // A slow link: a frame is always in flight when the panel stops and restarts.
    bus.setTransmitDelay(std::chrono::milliseconds(60));
    open("USB-CAN2");
    child<QLineEdit>("lEdit_sendCount")->setText("0");
    // Period 0 sends the next frame as soon as the last one is out, so together with the delay the
    // link is hardly ever idle.
    child<QLineEdit>("lEdit_sendTime")->setText("0");
    child<QLineEdit>("lEdit_sendID")->setText("111");
    click("btn_sendingData");
    // At least two frames of 0x111 must be out before the stop, so its row has a count that a
    // wrongly assigned report would change.
    QTRY_VERIFY(bus.transmitCount(0, 0) >= 2);
    click("btn_sendingData");
    // The frame in flight is reported after the panel already holds the next one.
    child<QLineEdit>("lEdit_sendID")->setText("222");
    click("btn_sendingData");
    QTRY_VERIFY(bus.transmitCount(0, 0) >= 5);
    click("btn_closeDevice");
    // Reports of frames that went out before the close are queued by now;
    // the second pass draws what the first placed.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    // The expected count of each identifier comes from the bus log, so it does not depend on how
    // many frames the timing let through.
    QMap<uint32_t, int> sent;
    for (const SimFrame& frame : bus.transmitLog(0, 0))
        ++sent[frame.id];
    QCOMPARE(sent.size(), 2);
    for (int row = 0; row < table()->rowCount(); ++row) {
        if (cell(row, 3) != "发送")
            continue;
        // Drops the leading "0x" and reads the rest as hexadecimal, so "0x111" becomes 0x111 and
        // can be looked up in the map.
        const uint32_t id = cell(row, 5).mid(2).toUInt(nullptr, 16);
        QVERIFY2(cell(row, 0).toInt() == sent.value(id), qPrintable(cell(row, 5) + " shown " + cell(row, 0) + " sent " + QString::number(sent.value(id))));
        // Each identifier may be used once. A second sent row for it would find 0 in the map and
        // fail, and an identifier without a row would be left over for the last check.
        sent.remove(id);
    }
    QVERIFY(sent.isEmpty());
}

void TstCanToolDevices::oversizedPeriodIsNotZero()
{
    SimBus& bus = controlCanSimulation();
    open("USB-CAN2");
    child<QLineEdit>("lEdit_sendCount")->setText("1");
    // Too large for the sender: it must not become period 0, which sends at once.
    child<QLineEdit>("lEdit_sendTime")->setText("99999999999");
    click("btn_sendingData");
    QCOMPARE(watcher->warnings, QStringList());
    QTest::qWait(100);
    QCOMPARE(bus.transmitCount(0, 0), 0u);
    // One frame is still to be sent and the panel waits for its time, so it shows the stop text.
    // It would not end by itself here, which is why the test stops it.
    QCOMPARE(child<QPushButton>("btn_sendingData")->text(), QString("停止发送"));
    click("btn_sendingData");
    QCOMPARE(child<QPushButton>("btn_sendingData")->text(), QString("发送数据"));
}

// The tests click real widgets and wait for events, so they need the full application object this
// macro sets up.
QTEST_MAIN(TstCanToolDevices)
#include "tst_cantooldevices.moc"
