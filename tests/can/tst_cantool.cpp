/*
 * Drives the CAN tool page through its widgets and checks its frame table, filter lists, counters
 * and labels. Received frames enter through showFrame and sent ones through the signal of the
 * SingleCanSending singleton. Both only change the page's row model at first, and the table is
 * drawn later at a limited pace. Helpers therefore process events and call flushTable before they
 * read cells, while the cases about pacing look at the table without flushing. Each case and each
 * data row gets a new page and reset simulations.
 */
#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>

#include <functional>

#include "cantool.h"
#include "controlcansim.h"
#include "controlcanfdsim.h"
#include "kcanfilterwidget.h"
#include "modalwatcher.h"
#include "pageprobe.h"
#include "singlecansending.h"

namespace {

// The payload 0A FF shows both the leading zero and the lower-case digits of the data column.
// Fields not set here keep the defaults of CanShowFrame.
CanShowFrame frame(uint32_t id, bool sent = false)
{
    CanShowFrame f;
    f.id = id;
    f.sent = sent;
    f.length = 2;
    f.data[0] = 0x0A;
    f.data[1] = 0xFF;
    return f;
}

} // namespace

class TstCanTool : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each case and each data row, and cleanup afterwards even if the
    // case failed, so counters and rows start from nothing.
    void init();
    void cleanup();

    void initialState();
    void deviceTypeChoosesLengths();
    void filterMatrix_data();
    void filterMatrix();
    void directionsGetRowsInTheirColours();
    void cellTexts_data();
    void cellTexts();
    void capKeepsCountsRight();
    void counterResetAndCleanUp();
    void wholeTableReplacedInOneDraw();
    void pacedTableMatchesRows_data();
    void pacedTableMatchesRows();
    void drawsAtMostOncePerInterval();

private:
    template <typename T> T* child(const char* name) { return pageChild<T>(page, name); }
    // Draws what is pending before it hands out the table. Use frameTable directly where the point
    // is what has been drawn so far.
    QTableWidget* table()
    {
        page->flushTable();
        return frameTable(page);
    }
    QString cell(int row, int column) { return cellText(page, row, column); }
    void setFilterLists(QList<uint> black, QList<uint> white);
    void emitQueuedSent(uint32_t id, int channel);
    // The test drives the table's pace: each step ends with a draw.
    void show(const CanShowFrame& f)
    {
        page->showFrame(&f);
        QCoreApplication::processEvents();
        page->flushTable();
    }
    QColor background(int row, int column) { return shownItem(page, row, column)->background().color(); }

    // Owned by this class without a parent widget; cleanup deletes it.
    CANTool* page = nullptr;
};

void TstCanTool::init()
{
    // The simulations are shared by the whole program, so they are reset before the page is built
    // and can look at them.
    controlCanSimulation().reset();
    controlCanFdSimulation().reset();
    page = new CANTool(nullptr);
    page->resize(1119, 646);
    page->show();
}

void TstCanTool::cleanup()
{
    delete page;
    page = nullptr;
}

// Stands in for a frame sent from the queue: one byte 0x42 on the given channel, emitted through
// the singleton the page listens to. On return the frame has been drawn.
void TstCanTool::emitQueuedSent(uint32_t id, int channel)
{
    VCI_CAN_OBJ obj{};
    obj.id = id;
    obj.dataLength = 1;
    obj.data[0] = 0x42;
    // The queued sender reports on its own thread; the page takes it the same way.
    emit SingleCanSending::getInstance()->sigSendFrame(obj, channel);
    QCoreApplication::processEvents();
    page->flushTable();
}

// Fills both lists through the real dialog. The dialog is modal, so the click at the end does not
// return until it closes; the work has to be handed to the watcher beforehand.
void TstCanTool::setFilterLists(QList<uint> black, QList<uint> white)
{
    ModalWatcher watcher;
    watcher.action = [&](QWidget* modal) {
        // Modal windows of another kind are left alone.
        auto* dialog = qobject_cast<KCanFilterWidget*>(modal);
        if (!dialog)
            return;
        for (auto [ids, edit] : {std::pair{black, "lineEdit_black"}, std::pair{white, "lineEdit_white"}}) {
            auto* line = dialog->findChild<QLineEdit*>(edit);
            for (uint id : ids) {
                // The field takes hexadecimal digits, so 0x321 is typed as 321. Each Return enters
                // one identifier before the text is replaced by the next.
                line->setText(QString::number(id, 16));
                QTest::keyClick(line, Qt::Key_Return);
            }
        }
        dialog->accept();
    };
    QTest::mouseClick(child<QPushButton>("btn_filter"), Qt::LeftButton);
}

void TstCanTool::initialState()
{
    QCOMPARE(child<QLabel>("lab_recvCounter")->text(), QString("接收：0"));
    QCOMPARE(child<QLabel>("lab_sendCounter")->text(), QString("发送：0"));
    QCOMPARE(child<QLabel>("lab_recvRate")->text(), QString("发送"));
    QCOMPARE(child<QComboBox>("cBox_deviceType")->currentText(), QString("USB-CAN2"));
    QCOMPARE(child<QComboBox>("cBox_baudRate")->currentText(), QString("500Kbps"));
    QCOMPARE(child<QComboBox>("cBox_dataRate")->currentText(), QString("5Mbps"));
    QCOMPARE(child<QComboBox>("cBox_DLC")->count(), 8);
    QCOMPARE(child<QComboBox>("cBox_DLC")->currentText(), QString("8"));
    // The default device type has neither a choice of length nor a data rate, so both boxes start
    // disabled.
    QVERIFY(!child<QComboBox>("cBox_DLC")->isEnabled());
    QVERIFY(!child<QComboBox>("cBox_dataRate")->isEnabled());
    QVERIFY(!child<QPushButton>("btn_sendingData")->isEnabled());
    QVERIFY(!child<QPushButton>("btn_closeDevice")->isEnabled());
    QVERIFY(child<QPushButton>("btn_openDevice")->isEnabled());
    QCOMPARE(table()->columnCount(), 10);
    QCOMPARE(table()->rowCount(), 0);
    QCOMPARE(table()->horizontalHeaderItem(9)->text(), QString("Data"));
    // The rate labels change at the first tick of the rate timer.
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("lab_recvRate")->text(), QString("接收速率：0/s"), 5000);
    QCOMPARE(child<QLabel>("lab_sendRate")->text(), QString("发送速率：0/s"));
}

void TstCanTool::deviceTypeChoosesLengths()
{
    auto* type = child<QComboBox>("cBox_deviceType");
    auto* protocol = child<QComboBox>("cBox_FD_can");
    auto* dlc = child<QComboBox>("cBox_DLC");
    type->setCurrentText("CAN FD");
    QVERIFY(dlc->isEnabled() && protocol->isEnabled());
    QVERIFY(child<QComboBox>("cBox_dataRate")->isEnabled());
    // Choosing the FD device alone keeps the eight classic lengths; the list grows only when the
    // protocol is switched as well.
    QCOMPARE(dlc->count(), 8);
    protocol->setCurrentText("CAN FD");
    QCOMPARE(dlc->count(), 15);
    // Refilling the list must keep the selection at 8. The longer list ends with 64 at index 14.
    QCOMPARE(dlc->currentText(), QString("8"));
    QCOMPARE(dlc->itemText(14), QString("64"));
    type->setCurrentText("USB-CAN2");
    QVERIFY(!dlc->isEnabled() && !protocol->isEnabled());
    QVERIFY(!child<QCheckBox>("check_FD_br")->isEnabled());
    // Going back to the classic device disables the box but leaves its 15 entries in place.
    QCOMPARE(dlc->count(), 15);
}

void TstCanTool::filterMatrix_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<bool>("shown");

    const char* modes[] = {"none", "black", "white"};
    for (int mode = 0; mode < 3; ++mode) {
        for (bool listed : {false, true}) {
            for (bool sent : {false, true}) {
                // The expected result: without a filter everything shows, the black list hides
                // what it names, and the white list shows nothing else. With listed or not and
                // sent or received this gives 3 * 2 * 2 = 12 rows.
                const bool shown = mode == 0 || (mode == 1 ? !listed : listed);
                QTest::addRow("%s, %s, %s", modes[mode], listed ? "listed" : "other",
                              sent ? "sent" : "received")
                    << mode << listed << sent << shown;
            }
        }
    }
}

void TstCanTool::filterMatrix()
{
    QFETCH(int, mode);
    QFETCH(bool, listed);
    QFETCH(bool, sent);
    QFETCH(bool, shown);

    // Both lists hold the same identifiers, so the outcome depends only on which box is checked.
    setFilterLists({0x0, 0x321}, {0x0, 0x321});
    // The two boxes are exclusive; the mode follows the one that is checked.
    child<QCheckBox>("chB_isWhitelist")->setChecked(true);
    child<QCheckBox>("chB_isBlacklist")->setChecked(true);
    QVERIFY(!child<QCheckBox>("chB_isWhitelist")->isChecked());
    // Mode 1 needs nothing more, as the black list box is still checked from above.
    if (mode == 0)
        child<QCheckBox>("chB_isBlacklist")->setChecked(false);
    else if (mode == 2)
        child<QCheckBox>("chB_isWhitelist")->setChecked(true);

    int offered = 0;
    // Counts the frames the page passes on to other listeners. Received frames are passed on even
    // when the filter hides them; sent ones are not.
    connect(page, &CANTool::sigRecvFrame, this, [&](VCI_CAN_OBJ&, int) { ++offered; });
    // Identifier 0 can be listed too.
    const uint32_t id = listed ? 0x0 : 0x55;
    if (sent) {
        emitQueuedSent(id, 1);
    } else {
        const CanShowFrame f = frame(id);
        show(f);
    }
    QCOMPARE(table()->rowCount(), shown ? 1 : 0);
    QCOMPARE(offered, sent ? 0 : 1);
    // The received total leaves out filtered frames, unlike the sent total below.
    QCOMPARE(child<QLabel>("lab_recvCounter")->text(), QString("接收：%1").arg(shown && !sent ? 1 : 0));
    // Sent frames are counted whether or not they are shown.
    QCOMPARE(child<QLabel>("lab_sendCounter")->text(), QString("发送：%1").arg(sent ? 1 : 0));
}

void TstCanTool::directionsGetRowsInTheirColours()
{
    const CanShowFrame received = frame(0x1A3);
    show(received);
    emitQueuedSent(0x1A3, 0);
    show(received);
    // The direction is part of what makes a row: the same identifier received twice and sent once
    // gives two rows with counts 2 and 1.
    QCOMPARE(table()->rowCount(), 2);
    QCOMPARE(cell(0, 3), QString("接收"));
    QCOMPARE(cell(1, 3), QString("发送"));
    QCOMPARE(cell(0, 0), QString("2"));
    QCOMPARE(cell(1, 0), QString("1"));
    // The colour belongs to the whole row, so each of the ten cells is checked.
    for (int column = 0; column < 10; ++column) {
        QCOMPARE(background(0, column), QColor(0xC8, 0xC8, 0xFA));
        QCOMPARE(background(1, column), QColor(0xE6, 0xF7, 0xF7));
    }
    // Every byte is followed by a blank, the last one too.
    QCOMPARE(cell(1, 9), QString("42 "));
    QCOMPARE(child<QLabel>("lab_recvCounter")->text(), QString("接收：2"));
    QCOMPARE(child<QLabel>("lab_sendCounter")->text(), QString("发送：1"));

    // The same number as an extended identifier is another message.
    CanShowFrame extended = received;
    extended.extended = 1;
    show(extended);
    QCOMPARE(table()->rowCount(), 3);
    QCOMPARE(cell(2, 6), QString("扩展帧"));
    QCOMPARE(cell(0, 6), QString("标准帧"));
}

void TstCanTool::cellTexts_data()
{
    QTest::addColumn<bool>("remote");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QStringList>("texts");
    // The first text is the channel column, shown one higher than the channel number. The other
    // seven are columns 3 to 9.
    QTest::newRow("data frame")
        << false << 0 << 0 << QStringList{"1", "接收", "CAN", "0x1a3", "标准帧", "数据帧", "2", "0a ff "};
    // A remote frame shows its length of 2 but no data bytes.
    QTest::newRow("remote frame")
        << true << 0 << 1 << QStringList{"2", "接收", "CAN", "0x1a3", "标准帧", "远程帧", "2", ""};
    QTest::newRow("CAN FD") << false << 1 << 0
                            << QStringList{"1", "接收", "CANFD", "0x1a3", "标准帧", "数据帧", "2", "0a ff "};
    QTest::newRow("CAN FD with switch")
        << false << 2 << 1 << QStringList{"2", "接收", "CANFD 加速", "0x1a3", "标准帧", "数据帧", "2", "0a ff "};
}

void TstCanTool::cellTexts()
{
    QFETCH(bool, remote);
    QFETCH(int, kind);
    QFETCH(int, channel);
    QFETCH(QStringList, texts);
    // A first frame of another kind fills the row; the frame under test rewrites it.
    CanShowFrame f = frame(0x1A3);
    // Picks a kind other than the one under test, so that the protocol cell really has to change.
    // The remote flag, channel, length and second byte differ for the same reason.
    f.kind = uint8_t(kind == 0 ? 1 : 0);
    f.remote = !remote;
    f.data[1] = 0x01;
    f.length = 5;
    f.channel = uint8_t(1 - channel);
    show(f);
    f = frame(0x1A3);
    f.remote = remote;
    f.kind = uint8_t(kind);
    f.channel = uint8_t(channel);
    show(f);
    // Kind, remote flag and channel do not make a new row: the second frame rewrites the first
    // one's row and raises its count to 2.
    QCOMPARE(table()->rowCount(), 1);
    QCOMPARE(cell(0, 0), QString("2"));
    QCOMPARE(cell(0, 2), texts[0]);
    QStringList shown;
    for (int column = 3; column < 10; ++column)
        shown << cell(0, column);
    QCOMPARE(shown, texts.mid(1));
    // The time depends on the clock, so only its form is checked.
    QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$").match(cell(0, 1)).hasMatch());
}

void TstCanTool::capKeepsCountsRight()
{
    // 1001 different identifiers fill the table exactly to its limit. Drawing every hundred frames
    // spreads the insertions over several draws.
    for (uint32_t id = 1; id <= 1001; ++id) {
        const CanShowFrame f = frame(id);
        page->showFrame(&f);
        if (id % 100 == 0)
            page->flushTable();
    }
    // A known identifier in a full table updates its row and pushes nothing out.
    const CanShowFrame again = frame(500);
    show(again);
    QCOMPARE(table()->rowCount(), 1001);
    const CanShowFrame extra = frame(5000);
    show(extra);
    QCOMPARE(table()->rowCount(), 1001);
    // The new identifier 5000 has pushed out the oldest row, identifier 1, so 2 is now on top and
    // 5000, which is 0x1388, is at the bottom.
    QCOMPARE(cell(0, 5), QString("0x2"));
    QCOMPARE(cell(1000, 5), QString("0x1388"));
    QCOMPARE(cell(1000, 0), QString("1"));
    show(again);
    // Identifier 500 moved up from row 499 to 498 when the top row went. Its count of 3 shows that
    // later frames still find the shifted row.
    QCOMPARE(cell(498, 5), QString("0x1f4"));
    QCOMPARE(cell(498, 0), QString("3"));
    // An identifier that was pushed out comes back as a new row with a count of 1, and pushes out
    // identifier 2 in turn.
    const CanShowFrame dropped = frame(1);
    show(dropped);
    QCOMPARE(cell(1000, 5), QString("0x1"));
    QCOMPARE(cell(1000, 0), QString("1"));
    QCOMPARE(cell(0, 5), QString("0x3"));
    // 1001 frames from the loop and four after it. Rows that were dropped do not lower the total.
    QCOMPARE(child<QLabel>("lab_recvCounter")->text(), QString("接收：1005"));
}

void TstCanTool::counterResetAndCleanUp()
{
    const CanShowFrame f = frame(7);
    show(f);
    show(f);
    emitQueuedSent(7, 0);
    QTest::mouseClick(child<QPushButton>("Btn_counterReset"), Qt::LeftButton);
    // A reset sets the counts to zero but keeps the rows; the clean-up further down does the
    // opposite.
    QCOMPARE(cell(0, 0), QString("0"));
    QCOMPARE(cell(1, 0), QString("0"));
    QCOMPARE(child<QLabel>("lab_recvCounter")->text(), QString("接收：0"));
    QCOMPARE(child<QLabel>("lab_sendCounter")->text(), QString("发送：0"));
    show(f);
    QCOMPARE(cell(0, 0), QString("1"));

    QTest::mouseClick(child<QPushButton>("btn_cleanUp"), Qt::LeftButton);
    QCOMPARE(table()->rowCount(), 0);
    // After the clean-up this identifier must get a fresh row; a remembered row index would point
    // into an empty table.
    emitQueuedSent(7, 0);
    QCOMPARE(table()->rowCount(), 1);
    QCOMPARE(cell(0, 3), QString("发送"));
    QCOMPARE(cell(0, 0), QString("1"));

    // Display switch off: nothing reaches the table, sent frames still count.
    child<QCheckBox>("chB_isReceive")->setChecked(true);
    int offered = 0;
    connect(page, &CANTool::sigRecvFrame, this, [&](VCI_CAN_OBJ&, int) { ++offered; });
    show(f);
    emitQueuedSent(7, 0);
    // The display switch does not affect other listeners, so the received frame is still passed
    // on.
    QCOMPARE(offered, 1);
    QCOMPARE(cell(0, 0), QString("1"));
    // The one frame from before the clean-up is still in the total, and the hidden one was not
    // added.
    QCOMPARE(child<QLabel>("lab_recvCounter")->text(), QString("接收：1"));
    QCOMPARE(child<QLabel>("lab_sendCounter")->text(), QString("发送：2"));
}

void TstCanTool::wholeTableReplacedInOneDraw()
{
    for (uint32_t id = 1; id <= 1001; ++id) {
        const CanShowFrame f = frame(id);
        page->showFrame(&f);
    }
    QCoreApplication::processEvents();
    QCOMPARE(table()->rowCount(), 1001);
    // More new rows than the table holds arrive before the next draw.
    for (uint32_t id = 2001; id <= 3100; ++id) {
        // These differ from the old rows in direction, type and data as well, so any cell left
        // over from the first set is noticed.
        CanShowFrame f = frame(id, true);
        f.remote = 1;
        page->showFrame(&f);
    }
    QCoreApplication::processEvents();
    QCOMPARE(table()->rowCount(), 1001);
    for (int row : {0, 500, 1000}) {
        // 1100 new rows pass through a table of 1001, so the first 99 are gone: row 0 holds
        // identifier 2100 and row 1000 holds 3100.
        QCOMPARE(cell(row, 5), QString("0x%1").arg(2100 + row, 0, 16));
        QCOMPARE(cell(row, 0), QString("1"));
        QCOMPARE(cell(row, 3), QString("发送"));
        QCOMPARE(cell(row, 7), QString("远程帧"));
        QCOMPARE(cell(row, 9), QString());
        for (int column = 0; column < 10; ++column)
            QCOMPARE(background(row, column), QColor(0xE6, 0xF7, 0xF7));
    }
    // Sent frames do not count as received, so the total stays at the first 1001.
    QCOMPARE(child<QLabel>("lab_recvCounter")->text(), QString("接收：1001"));
}

void TstCanTool::pacedTableMatchesRows_data()
{
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("idCount");  // 0: every frame a new identifier
    QTest::addColumn<int>("sentEvery"); // every nth frame is a sent one, 0 none
    QTest::addColumn<int>("filterAt");  // the black list goes on at this frame, -1 never
    QTest::addColumn<int>("cleanUpAt");
    QTest::addColumn<int>("resetAt");

    QTest::newRow("steady identifiers") << 3000 << 200 << 0 << -1 << -1 << -1;
    // Every frame is a new identifier here, so after 1001 frames each one also removes the top
    // row.
    QTest::newRow("churn past the row cap") << 3000 << 0 << 0 << -1 << -1 << -1;
    QTest::newRow("churn, mixed directions") << 2500 << 0 << 3 << -1 << -1 << -1;
    QTest::newRow("steady, mixed directions") << 2000 << 60 << 4 << -1 << -1 << -1;
    QTest::newRow("filter switched mid-stream") << 2500 << 300 << 5 << 1200 << -1 << -1;
    QTest::newRow("clean-up mid-stream") << 2500 << 0 << 7 << -1 << 1300 << -1;
    QTest::newRow("reset mid-stream") << 2500 << 150 << 6 << -1 << -1 << 1100;
    QTest::newRow("clean-up and reset, churn") << 3000 << 0 << 5 << 900 << 1700 << 2300;
}

void TstCanTool::pacedTableMatchesRows()
{
    QFETCH(int, frames);
    QFETCH(int, idCount);
    QFETCH(int, sentEvery);
    QFETCH(int, filterAt);
    QFETCH(int, cleanUpAt);
    QFETCH(int, resetAt);

    // Every multiple of 3 below 4000, which covers all the identifiers used. The list is filled
    // now but takes effect only when its box is checked at filterAt.
    QList<uint> black;
    for (uint id = 0; id < 4000; id += 3)
        black << id;
    setFilterLists(black, {});
    qint64 received = 0;
    for (int n = 0; n < frames; ++n) {
        if (n == filterAt)
            child<QCheckBox>("chB_isBlacklist")->setChecked(true);
        if (n == cleanUpAt)
            QTest::mouseClick(child<QPushButton>("btn_cleanUp"), Qt::LeftButton);
        if (n == resetAt) {
            QTest::mouseClick(child<QPushButton>("Btn_counterReset"), Qt::LeftButton);
            // The test's own tally follows the reset, as it is compared with the label at the end.
            received = 0;
        }
        // Identifiers start at 1. With 200 of them, frame 200 uses identifier 1 again and updates
        // its row.
        const uint32_t id = uint32_t(idCount ? n % idCount : n) + 1;
        // The first half of the test keeps the remainder from being taken by zero in the rows
        // without sent frames.
        if (sentEvery && n % sentEvery == 0) {
            VCI_CAN_OBJ obj{};
            obj.id = id;
            obj.dataLength = uint8_t(n % 9);
            obj.data[0] = uint8_t(n);
            emit SingleCanSending::getInstance()->sigSendFrame(obj, n & 1);
        } else {
            CanShowFrame f = frame(id);
            f.extended = uint8_t(n % 5 == 0);
            f.kind = uint8_t(n % 3);
            f.channel = uint8_t(n & 1);
            f.length = uint8_t(n % 13);
            f.data[0] = uint8_t(n);
            f.data[1] = uint8_t(n >> 8);
            page->showFrame(&f);
            // Counts only frames the page will show: those before the filter goes on, or with no
            // filter in the row, or whose identifier is not a multiple of 3.
            if (n < filterAt || filterAt < 0 || id % 3 != 0)
                ++received;
        }
        // A poll's worth of frames, then whatever the event loop does with them;
        // every third poll the interval is up. Now and then the user scrolls,
        // which draws only what comes into view.
        if (n % 97 == 96) {
            QCoreApplication::processEvents();
            // Division and remainder are taken from left to right: n = 96 gives 0 and draws, 193
            // and 290 give 1 and 2 and do not, 387 gives 3 and draws again.
            if (n / 97 % 3 == 0)
                page->flushTable();
        }
        // At n = 700 the view jumps to the middle and at 1401 to the top, so frames arrive while
        // different parts of the table are in view.
        if (n % 701 == 700)
            frameTable(page)->verticalScrollBar()->setValue(n % 3 == 0 ? 0 : frameTable(page)->verticalScrollBar()->maximum() / 2);
    }
    page->flushTable();

    // The row model serves as the reference: the case proves that the paced drawing ends up
    // showing what the model holds, whatever was skipped on the way. The wording of the texts is
    // checked against literals in cellTexts.
    const CanFrameRows& rows = page->frameRows();
    QCOMPARE(table()->rowCount(), rows.rowCount());
    // Without this an empty table would pass, because the loop below would have nothing to
    // compare.
    QVERIFY(rows.rowCount() > 0);
    for (int row = 0; row < rows.rowCount(); ++row) {
        const CanShowFrame& f = rows.frameAt(row);
        const QStringList expected = {
            QString::number(rows.countAt(row)),
            QDateTime::fromMSecsSinceEpoch(rows.timeAt(row)).toString("hh:mm:ss.zzz"),
            QString::number(f.channel + 1),
            CanFrameRows::directionText(f.sent),
            CanFrameRows::protocolText(f.kind),
            CanFrameRows::idText(f.id),
            CanFrameRows::formatText(f.extended),
            CanFrameRows::typeText(f.remote),
            QString::number(f.length),
            CanFrameRows::dataText(f),
        };
        const QColor colour = f.sent ? QColor(0xE6, 0xF7, 0xF7) : QColor(0xC8, 0xC8, 0xFA);
        shownItem(page, row, 0); // the row in view, so drawn
        for (int column = 0; column < 10; ++column) {
            QTableWidgetItem* item = frameTable(page)->item(row, column);
            QVERIFY2(item, qPrintable(QString("row %1 column %2 has no item").arg(row).arg(column)));
            // A plain comparison instead of QCOMPARE, so that the message can name the row and
            // column.
            if (item->text() != expected[column] || item->background().color() != colour)
                QFAIL(qPrintable(QString("row %1 column %2: shown '%3', rows say '%4'")
                                     .arg(row).arg(column).arg(item->text(), expected[column])));
        }
    }
    // Checked against the tally kept by the test and not only against the model, which could be
    // wrong in the same way as the label.
    QCOMPARE(child<QLabel>("lab_recvCounter")->text(), QString("接收：%1").arg(received));
    QCOMPARE(rows.recvTotal(), received);
}

void TstCanTool::drawsAtMostOncePerInterval()
{
    // The first frame after a quiet spell shows at the end of its event.
    QTest::qWait(2 * CANTool::drawIntervalMs); // the page settles after being shown
    CanShowFrame f = frame(0x10);
    page->showFrame(&f);
    QCoreApplication::processEvents();
    // Reads the table directly, as table() would flush it and hide whether the page drew by
    // itself.
    QCOMPARE(frameTable(page)->rowCount(), 1);
    // Frames right after that wait for the next interval, unless flushed.
    QElapsedTimer sinceDraw;
    sinceDraw.start();
    f.id = 0x11;
    page->showFrame(&f);
    QCoreApplication::processEvents();
    // On a busy machine the interval may already be over, and a second row would then be right, so
    // the check is made only while it is surely too early.
    if (sinceDraw.elapsed() < CANTool::drawIntervalMs)
        QCOMPARE(frameTable(page)->rowCount(), 1);
    QTRY_COMPARE(frameTable(page)->rowCount(), 2);
    // The clock starts a little after the first draw, so it measures slightly less than the real
    // gap; the 5 ms allow for that.
    QVERIFY(sinceDraw.elapsed() >= CANTool::drawIntervalMs - 5);
}

// The page is made of widgets, so this program needs a full GUI application object.
QTEST_MAIN(TstCanTool)
#include "tst_cantool.moc"
