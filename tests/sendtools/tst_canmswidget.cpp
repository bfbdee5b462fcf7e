/*
 * Drives the multi-row send window as a user would, by clicking its buttons and editing its cells,
 * and checks the outcome on a simulated device. Window gives access to the table, its model and
 * the widgets inside the cells. Each test runs between init(), which opens a new device and starts
 * the shared sender, and cleanup(), which stops that sender first. A row's texts go through
 * MultiSendFrame::build(), which is also tested alone; a refused text shows a warning and must not
 * reach the bus. Row threads and sender work asynchronously, so results are polled, and
 * settledCount() gives a count once the queue has emptied.
 */
#include <QComboBox>
#include <QHeaderView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

#include "candevicefixture.h"
#include "canmswidget.h"
#include "modalwatcher.h"
#include "multisendframe.h"
#include "singlecansending.h"
#include "stylesheets.h"

#include <memory>

// The window's rows feed the real queued sender, which sends on a simulated device.
class tst_CanMSWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void frameFromTexts_data();
    void frameFromTexts();
    void newRowShowsDefaults();
    void sendStartsAndStops();
    void refusedTextSendsNothing_data();
    void refusedTextSendsNothing();
    void editKeepsPendingOnceOneFrame();
    void editWhilePeriodicKeepsSending();
    void channelChangeWhileSending();
    void refusedEditKeepsSendingLastFrame();

private:
    // One window per test with shortcuts to its parts. The pointers are found inside widget and
    // belong to it, so they are valid as long as this struct lives.
    struct Window
    {
        CanMSWidget widget;
        QTableView* view = nullptr;
        QStandardItemModel* model = nullptr;

        Window()
        {
            // Parts are looked up by object name, so renaming one in the window breaks the lookup
            // here.
            view = widget.findChild<QTableView*>("tableView");
            model = qobject_cast<QStandardItemModel*>(view->model());
        }
        // Goes through the button's click, so the window's own handler builds the row.
        void addRow() { widget.findChild<QPushButton*>("btn_addRow")->click(); }
        // Works for columns 2, 4 and 5, which hold a channel box and two buttons. The texts of
        // columns 0, 1 and 3 are model items, and indexWidget() returns null for a cell without a
        // widget.
        QWidget* cellWidget(int row, int column) const
        {
            return view->indexWidget(model->index(row, column));
        }
        QPushButton* sendButton(int row) const { return qobject_cast<QPushButton*>(cellWidget(row, 4)); }
        QPushButton* onceButton(int row) const { return qobject_cast<QPushButton*>(cellWidget(row, 5)); }
        QComboBox* channelBox(int row) const { return qobject_cast<QComboBox*>(cellWidget(row, 2)); }
        // As an in-place edit commits it.
        void edit(int row, int column, const QString& text)
        {
            // setData() makes the model emit its change signals, so the window can notice the edit
            // even while the row is sending.
            model->setData(model->index(row, column), text);
        }
    };

    // The device's count once the queued sender has nothing left to send.
    uint64_t settledCount(int channel);

    SingleCanSending* sender = nullptr;
    std::unique_ptr<CanDeviceFixture> device;
};

void tst_CanMSWidget::initTestCase()
{
    sender = SingleCanSending::getInstance();
}

void tst_CanMSWidget::init()
{
    device = std::make_unique<CanDeviceFixture>(UsbCan2Device);
    QVERIFY(device->open());
    sender->setDevice(UsbCan2Device, 0);
    sender->startSending();
}

void tst_CanMSWidget::cleanup()
{
    // The sender uses the device until it is stopped, so the order of these two lines matters.
    sender->stopSending();
    device.reset();
}

// Stop the row before calling this: a periodic row keeps refilling the queue. After ten seconds
// the wait ends anyway and the count reached by then is returned.
uint64_t tst_CanMSWidget::settledCount(int channel)
{
    QDeadlineTimer patience(10000);
    while (sender->queuedFrames(channel) != 0 && !patience.hasExpired())
        QTest::qWait(1);
    // An empty queue does not yet mean the last frame has been recorded, so a short extra wait
    // follows. qWait() also keeps the window's events running.
    QTest::qWait(20);
    return device->transmitCount(channel);
}

void tst_CanMSWidget::frameFromTexts_data()
{
    QTest::addColumn<QString>("idText");
    QTest::addColumn<QString>("dataText");
    // Error codes travel as int, which QtTest can compare and print without registering the enum.
    QTest::addColumn<int>("error");
    QTest::addColumn<uint>("id");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QByteArray>("data");
    const QByteArray eight(8, '\0');
    QTest::newRow("default row") << "100" << "00 00 00 00 00 00 00 00" << int(CanSendBuilder::NoError)
                                 << 0x100u << false << eight;
    // 7FF is the largest 11-bit identifier and stays standard; 800, one higher, makes the frame
    // extended. The value decides, as there is no input for the format.
    QTest::newRow("7FF standard") << "7FF" << "" << int(CanSendBuilder::NoError) << 0x7FFu << false
                                  << QByteArray();
    QTest::newRow("800 extended") << "800" << "11 22" << int(CanSendBuilder::NoError) << 0x800u << true
                                  << QByteArray("\x11\x22", 2);
    // The largest 29-bit identifier is still accepted. Lower case and bytes of a single digit are
    // valid too: "1 2 3" gives 01 02 03.
    QTest::newRow("1FFFFFFF extended") << "1fffffff" << "1 2 3" << int(CanSendBuilder::NoError)
                                       << 0x1FFFFFFFu << true << QByteArray("\x01\x02\x03", 3);
    // Surplus bytes are dropped without an error, unlike malformed ones.
    QTest::newRow("nine bytes cut to eight") << "123" << "01 02 03 04 05 06 07 08 09"
                                             << int(CanSendBuilder::NoError) << 0x123u << false
                                             << QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    QTest::newRow("not hexadecimal") << "zz" << "" << int(CanSendBuilder::BadIdText) << 0u << false
                                     << QByteArray();
    QTest::newRow("0x prefix") << "0x100" << "" << int(CanSendBuilder::BadIdText) << 0u << false
                               << QByteArray();
    // 0x20000000 is one above the largest 29-bit identifier, 0x1FFFFFFF.
    QTest::newRow("above 29 bits") << "20000000" << "" << int(CanSendBuilder::ExtendedIdRange) << 0u
                                   << false << QByteArray();
    // Seventeen digits make 68 bits, too many for a 64-bit integer, yet the answer is the range
    // error and not BadIdText, since all digits are hexadecimal.
    QTest::newRow("beyond 64 bits") << "FFFFFFFFFFFFFFFFF" << "" << int(CanSendBuilder::ExtendedIdRange)
                                    << 0u << false << QByteArray();
    // Digits are not split into pairs: a group of three is refused instead of being read as 12 and
    // 3.
    QTest::newRow("three digits in a byte") << "100" << "123" << int(CanSendBuilder::BadDataText) << 0u
                                            << false << QByteArray();
    QTest::newRow("not a byte") << "100" << "11 xy" << int(CanSendBuilder::BadDataText) << 0u << false
                                << QByteArray();
}

void tst_CanMSWidget::frameFromTexts()
{
    QFETCH(QString, idText);
    QFETCH(QString, dataText);
    QFETCH(int, error);
    QFETCH(uint, id);
    QFETCH(bool, extended);
    QFETCH(QByteArray, data);
    VCI_CAN_OBJ untouched{};
    // A marker that none of the rows produces, so a write to the frame of a refused row shows up.
    untouched.id = 0xABC;
    VCI_CAN_OBJ frame = untouched;
    QCOMPARE(int(MultiSendFrame::build(idText, dataText, &frame)), error);
    // In refused rows the columns id, extended and data are mere fillers, so they must not be
    // compared.
    if (error != CanSendBuilder::NoError) {
        QCOMPARE(frame.id, untouched.id); // a refused row changes nothing
        return;
    }
    QCOMPARE(frame.id, id);
    QCOMPARE(frame.extendedFlag, uint8_t(extended ? 1 : 0));
    QCOMPARE(frame.remoteFlag, uint8_t(0));
    // Built from dataLength bytes, so this checks length and content together; an empty data text
    // has to give length 0.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(frame.data), frame.dataLength), data);
}

void tst_CanMSWidget::newRowShowsDefaults()
{
    Window w;
    QCOMPARE(w.widget.windowTitle(), QStringLiteral("CAN多发"));
    // The column order matters beyond the titles: cellWidget() and edit() address cells by these
    // positions.
    QStringList headers;
    for (int c = 0; c < w.model->columnCount(); ++c)
        headers << w.model->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, QStringList({"CAN ID(0x)", "数据(0x)", "通道", "周期", "周期发送", "单次发送"}));
    QVERIFY(w.view->verticalHeader()->isHidden());
    QCOMPARE(w.view->columnWidth(1), 200);
    // Two rows, because a row number that was left at 0 would go unnoticed with one.
    w.addRow();
    w.addRow();
    QCOMPARE(w.model->rowCount(), 2);
    QCOMPARE(w.model->item(1, 0)->text(), QStringLiteral("100"));
    QCOMPARE(w.model->item(1, 1)->text(), QStringLiteral("00 00 00 00 00 00 00 00"));
    QCOMPARE(w.model->item(1, 3)->text(), QStringLiteral("20"));
    QCOMPARE(w.channelBox(1)->currentText(), QStringLiteral("1"));
    QCOMPARE(w.channelBox(1)->count(), 2);
    QCOMPARE(w.sendButton(1)->text(), QStringLiteral("send"));
    QCOMPARE(w.onceButton(1)->text(), QStringLiteral("once"));
    // K_row holds the row a cell widget belongs to and has to match its place in the table.
    QCOMPARE(w.sendButton(0)->property("K_row").toInt(), 0);
    QCOMPARE(w.onceButton(1)->property("K_row").toInt(), 1);
    QCOMPARE(w.channelBox(1)->property("K_row").toInt(), 1);
    // K_status is 0 for an idle row and 1 while it sends periodically.
    QCOMPARE(w.sendButton(1)->property("K_status").toInt(), 0);
    QCOMPARE(w.view->rowHeight(1), 40);
    // Editing a row that was never sent sends nothing.
    w.edit(0, 1, "11 22");
    // 50 ms is more than two of the default 20 ms periods, enough for an unwanted frame to appear.
    QTest::qWait(50);
    // Queued and transmitted frames are added, so one still waiting in the queue is caught as
    // well.
    QCOMPARE(sender->queuedFrames(0) + device->transmitCount(0), uint64_t(0));
}

void tst_CanMSWidget::sendStartsAndStops()
{
    Window w;
    w.addRow();
    w.edit(0, 0, "800");
    w.edit(0, 1, "11 22");
    w.edit(0, 3, "10");
    w.sendButton(0)->click();
    QCOMPARE(w.sendButton(0)->property("K_status").toInt(), 1);
    QCOMPARE(w.sendButton(0)->styleSheet(), buttonActiveStyle);
    // A row is either periodic or single: the once button stays disabled until the periodic run is
    // stopped.
    QVERIFY(!w.onceButton(0)->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(device->transmitCount(0) >= 3, 10000);
    w.sendButton(0)->click();
    QCOMPARE(w.sendButton(0)->property("K_status").toInt(), 0);
    QVERIFY(w.sendButton(0)->styleSheet().isEmpty());
    QVERIFY(w.onceButton(0)->isEnabled());
    // Frames handed over before the stop may still be queued, so the reference count is taken
    // after they have gone out.
    const uint64_t sent = settledCount(0);
    // Six periods of 10 ms, in which a row that was still running would add frames.
    QTest::qWait(60);
    QCOMPARE(device->transmitCount(0), sent); // nothing after the stop
    for (const SimFrame& f : device->transmitted(0)) {
        QCOMPARE(f.id, 0x800u);
        QVERIFY(f.extended);
        QCOMPARE(f.length, uint8_t(2));
        QCOMPARE(f.data[1], uint8_t(0x22));
    }
    QVERIFY(device->transmitted(1).empty());
}

void tst_CanMSWidget::refusedTextSendsNothing_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("error");
    QTest::newRow("identifier not hexadecimal") << 0 << "zz" << int(CanSendBuilder::BadIdText);
    QTest::newRow("identifier above 29 bits") << 0 << "20000000" << int(CanSendBuilder::ExtendedIdRange);
    // Two valid bytes stand before the bad group: the row is refused as a whole, not sent up to
    // the error.
    QTest::newRow("data not bytes") << 1 << "1 2 xyz" << int(CanSendBuilder::BadDataText);
}

void tst_CanMSWidget::refusedTextSendsNothing()
{
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(int, error);
    // Collects warnings in the form title|text, which is how the expected string is put together.
    ModalWatcher watcher;
    Window w;
    w.addRow();
    w.edit(0, 3, "5");
    w.edit(0, column, text);
    QVERIFY(watcher.warnings.isEmpty()); // an idle row is checked when it is sent
    const QString expected =
        QStringLiteral("警告|") + CanSendBuilder::errorText(CanSendBuilder::Error(error));
    w.sendButton(0)->click();
    QTRY_COMPARE(watcher.warnings, QStringList({expected}));
    // A refused start must leave the row idle, with the once button still usable.
    QCOMPARE(w.sendButton(0)->property("K_status").toInt(), 0);
    QVERIFY(w.onceButton(0)->isEnabled());
    w.onceButton(0)->click();
    // The once button checks the same texts again and adds a second warning of its own.
    QTRY_COMPARE(watcher.warnings.size(), 2);
    QCOMPARE(watcher.warnings.last(), expected);
    QTest::qWait(50);
    QCOMPARE(sender->queuedFrames(0) + device->transmitCount(0), uint64_t(0));
}

void tst_CanMSWidget::editKeepsPendingOnceOneFrame()
{
    Window w;
    w.addRow();
    // A single frame also waits one period before it is sent; 150 ms leave time for the two edits
    // below.
    w.edit(0, 3, "150");
    w.onceButton(0)->click();
    // Edits while the frame waits for its period: it carries them, and stays one.
    w.edit(0, 1, "AA");
    w.channelBox(0)->setCurrentIndex(1);
    QTRY_COMPARE_WITH_TIMEOUT(device->transmitCount(1), uint64_t(1), 10000);
    // Four more periods, so an edit that started another run or queued a second frame would raise
    // the count.
    QTest::qWait(4 * 150);
    QCOMPARE(settledCount(1), uint64_t(1));
    QCOMPARE(device->transmitCount(0), uint64_t(0));
    const SimFrame f = device->transmitted(1).front();
    QCOMPARE(f.length, uint8_t(1));
    QCOMPARE(f.data[0], uint8_t(0xAA));
    QCOMPARE(w.sendButton(0)->property("K_status").toInt(), 0);
}

void tst_CanMSWidget::editWhilePeriodicKeepsSending()
{
    Window w;
    w.addRow();
    w.edit(0, 3, "5");
    w.sendButton(0)->click();
    // Two frames with the old data prove that the edit meets a row already sending.
    QTRY_VERIFY_WITH_TIMEOUT(device->transmitCount(0) >= 2, 10000);
    w.edit(0, 1, "55");
    const auto lastIs55 = [&] {
        const auto bus = device->transmitted(0);
        // The check for an empty list must come first, as back() needs an element. Length 1 shows
        // that the new text replaced all eight default bytes, not just the first.
        return !bus.empty() && bus.back().length == 1 && bus.back().data[0] == 0x55;
    };
    QTRY_VERIFY_WITH_TIMEOUT(lastIs55(), 10000);
    // Counting on from here shows that the row keeps its rhythm after the edit, beyond the first
    // changed frame.
    const uint64_t afterEdit = device->transmitCount(0);
    QTRY_VERIFY_WITH_TIMEOUT(device->transmitCount(0) >= afterEdit + 3, 10000);
    w.sendButton(0)->click();
    // Called for its wait: the queue empties before cleanup() stops the sender.
    settledCount(0);
}

void tst_CanMSWidget::channelChangeWhileSending()
{
    Window w;
    w.addRow();
    w.edit(0, 3, "5");
    w.sendButton(0)->click();
    QTRY_VERIFY_WITH_TIMEOUT(device->transmitCount(0) >= 1, 10000);
    w.channelBox(0)->setCurrentIndex(1);
    // The second channel must receive frames without the row being stopped and started again.
    QTRY_VERIFY_WITH_TIMEOUT(device->transmitCount(1) >= 2, 10000);
    w.sendButton(0)->click();
    const uint64_t first = settledCount(0);
    QTest::qWait(30);
    QCOMPARE(device->transmitCount(0), first); // the following frames went to the second channel
}

void tst_CanMSWidget::refusedEditKeepsSendingLastFrame()
{
    ModalWatcher watcher;
    Window w;
    w.addRow();
    w.edit(0, 0, "123");
    w.edit(0, 3, "5");
    w.sendButton(0)->click();
    QTRY_VERIFY_WITH_TIMEOUT(device->transmitCount(0) >= 1, 10000);
    // A sending row is checked as soon as it is edited, whereas an idle row is checked when it is
    // sent.
    w.edit(0, 0, "zz");
    QTRY_COMPARE(watcher.warnings,
                 QStringList({"警告|" + CanSendBuilder::errorText(CanSendBuilder::BadIdText)}));
    const uint64_t before = device->transmitCount(0);
    // The row goes on with the last accepted frame; three more frames rule out leftovers of the
    // queue as the sole source.
    QTRY_VERIFY_WITH_TIMEOUT(device->transmitCount(0) >= before + 3, 10000);
    w.sendButton(0)->click();
    settledCount(0);
    for (const SimFrame& f : device->transmitted(0))
        QCOMPARE(f.id, 0x123u); // never 0
}

// The window consists of widgets, so a full application object is needed.
QTEST_MAIN(tst_CanMSWidget)
#include "tst_canmswidget.moc"
