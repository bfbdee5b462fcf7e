/*
 * Feeds received and sent CAN frames to a page and checks which table rows then carry a decoding
 * panel and which show plain hexadecimal text. Test databases are written to temporary files,
 * loaded and handed to the page as raw pointers, so each test keeps its own database alive while
 * the page uses it. Frames enter through showFrame or the sender's signal, and flushTable then
 * draws them before a row is examined. Rows are looked up by identifier, format and direction,
 * since the same identifier can have a received row and a sent one. The later tests fill the table
 * past its row limit, where panels have to keep up with rows that move or are rewritten.
 */
#include <QtTest>

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <memory>

#include "candbc.h"
#include "cantool.h"
#include "controlcanfdsim.h"
#include "controlcansim.h"
#include "kdbcsigwidget.h"
#include "messagesignaldecoder.h"
#include "pageprobe.h"
#include "singlecansending.h"

namespace {

// 0x100 standard, 0x18FF0001 extended, 0x801 marked standard but above 0x7FF,
// 0x300 multiplexed (A while Sel is 0, B while it is 1).
const char fixtureDbc[] = R"(VERSION ""
NS_ :
BS_:
BU_: ECU
BO_ 256 Std100: 8 ECU
 SG_ Speed : 0|16@1+ (0.1,0) [0|6553.5] "km/h" ECU
BO_ 2566848513 Ext18FF0001: 8 ECU
 SG_ Level : 0|8@1+ (1,0) [0|255] "" ECU
BO_ 2049 High801: 8 ECU
 SG_ Flag : 0|8@1+ (1,0) [0|255] "" ECU
BO_ 768 Mux300: 8 ECU
 SG_ Sel M : 0|8@1+ (1,0) [0|255] "" ECU
 SG_ A m0 : 8|8@1+ (1,0) [0|255] "" ECU
 SG_ B m1 : 8|8@1+ (1,0) [0|255] "" ECU
)";

// Builds an 8-byte received frame that differs between tests only in its first byte. The second
// byte is fixed at 02, so frame(0x100, 0x11) is expected to read "11 02 00 00 00 00 00 00 " in the
// table.
CanShowFrame frame(uint32_t id, uint8_t first, bool extended = false, uint8_t kind = ClassicKind)
{
    CanShowFrame f;
    f.id = id;
    f.extended = extended;
    f.kind = kind;
    f.length = 8;
    f.data[0] = first;
    f.data[1] = 0x02;
    return f;
}

} // namespace

// Qt Test runs the private slots as tests, calling init before and cleanup after each of them and
// each data row, so no page is shared between cases. A slot ending in _data only supplies the rows
// for the test of the same name.
class TstCanToolDbc : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void noDatabaseNoPanels();
    void loadAfterFramesGivesKnownRowsPanels();
    void fdFrameFirstThenClassic();
    void formatMustMatch_data();
    void formatMustMatch();
    void expandSetsTheRowHeightOfItsCurrentRow();
    void newDatabaseRemovesPanelsItDoesNotKnow();
    void inactiveMultiplexedSignalShowsNoValue();
    void panelsFollowRowsPastTheCap();
    void cleanUpRemovesPanels();
    void rowsRewrittenInPlaceGetTheirOwnPanels();
    void sentRowsOnReusedTableRows_data();
    void sentRowsOnReusedTableRows();

private:
    std::unique_ptr<CanDBC> load(const QByteArray& text);
    // Shows one frame and draws it at once. Tests that need many frames to arrive between two
    // draws call showFrame themselves and flush later.
    void show(const CanShowFrame& f)
    {
        page->showFrame(&f);
        page->flushTable();
    }
    // Reports a frame as sent by emitting the sender's own signal, so no device has to be open.
    // The object starts zeroed and only the first byte is set, which is why sent rows read "33 00
    // 00 ..." while received ones have 02 in second place.
    void sent(uint32_t id, uint8_t first)
    {
        VCI_CAN_OBJ obj{};
        obj.id = id;
        obj.dataLength = 8;
        obj.data[0] = first;
        emit SingleCanSending::getInstance()->sigSendFrame(obj, 0);
        page->flushTable();
    }
    // Received and sent frames of one identifier have separate rows, and so do standard and
    // extended ones. All three values are therefore needed to find a row.
    int row(uint32_t id, bool extended = false, bool isSent = false)
    {
        return page->frameRows().rowOf(id, extended, isSent);
    }
    // The decoder panel the user sees in a row's data column, if any.
    KDbcSigWidget* panel(int row)
    {
        // Panels are made as rows come into view, so the row is requested through shownItem before
        // its cell widget is read. The cast then gives null both for a cell without a widget and
        // for one holding another kind of widget.
        shownItem(page, row, 9);
        return qobject_cast<KDbcSigWidget*>(frameTable(page)->cellWidget(row, 9));
    }
    QString data(int row) { return cellText(page, row, 9); }
    // The texts a panel shows opened, as the user sees them after pressing its button.
    static QStringList openedTexts(KDbcSigWidget* panel)
    {
        // The state is remembered so that a closed panel is opened for reading and closed again
        // afterwards. A test can then inspect a panel without changing its row for later checks.
        const bool wasOpen = panel->isExpanded();
        if (!wasOpen)
            panel->findChild<QPushButton*>()->click();
        QStringList texts;
        for (QLabel* label : panel->findChildren<QLabel*>())
            texts << label->text();
        if (!wasOpen)
            panel->findChild<QPushButton*>()->click();
        return texts;
    }
    // Whether a panel decodes the message with this signal (names are unique in the fixtures).
    static bool hasSignal(KDbcSigWidget* panel, const QString& name)
    {
        // A null panel counts as not having the signal, so callers need no check of their own. The
        // list is searched for whole texts, so S1 is not found in a panel that shows S10.
        return panel && openedTexts(panel).contains(name);
    }
    // Messages 1..count, each with its own signal S<id>.
    static QByteArray numberedDbc(int first, int count)
    {
        // Identifiers run from first to first + count - 1, so numberedDbc(1, 1002) ends at 1002.
        // The 16-bit signal of each message covers the first two data bytes.
        QByteArray text = "VERSION \"\"\nNS_ :\nBS_:\nBU_: ECU\n";
        for (int id = first; id < first + count; ++id)
            text += "BO_ " + QByteArray::number(id) + " M" + QByteArray::number(id) + ": 8 ECU\n SG_ S"
                    + QByteArray::number(id) + " : 0|16@1+ (1,0) [0|65535] \"\" ECU\n";
        return text;
    }

    // Holds the database files for the life of the test object and removes them with it.
    QTemporaryDir dir;
    CANTool* page = nullptr;
};

// The simulations are reset before the page is built, so a new page never meets state from the
// previous test.
void TstCanToolDbc::init()
{
    controlCanSimulation().reset();
    controlCanFdSimulation().reset();
    page = new CANTool(nullptr);
    page->resize(1119, 646);
    page->show();
}

// Runs after the test function has returned. A database held in a local of the test is already
// destroyed by then, so deleting the page must not read it.
void TstCanToolDbc::cleanup()
{
    delete page;
    page = nullptr;
}

std::unique_ptr<CanDBC> TstCanToolDbc::load(const QByteArray& text)
{
    // The counter gives each load its own file name. A test that loads two databases therefore
    // does not overwrite the first file.
    static int n = 0;
    const QString path = dir.filePath(QString("db%1.dbc").arg(++n));
    QFile file(path);
    // QVERIFY returns without a value and so cannot be used in a function that returns a pointer.
    // qFatal ends the run instead, since no test here means anything without its database.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    // Closing writes out buffered text, which must be on disk before load reads the file by its
    // path.
    file.close();
    auto dbc = std::make_unique<CanDBC>();
    dbc->setEncoding("Utf-8");
    if (!dbc->load(path))
        qFatal("fixture database did not load");
    return dbc;
}

// Both identifiers are ones the fixture database would decode, so the plain text here comes from
// the missing database and not from unknown identifiers.
void TstCanToolDbc::noDatabaseNoPanels()
{
    show(frame(0x100, 0x11));
    show(frame(0x300, 0x01));
    QVERIFY(!panel(row(0x100)));
    QVERIFY(!panel(row(0x300)));
    QCOMPARE(data(row(0x100)), QString("11 02 00 00 00 00 00 00 "));
}

// The frames are on the table before the database arrives, so the change itself has to give
// existing rows their panels, filled with the last data and without waiting for a new frame.
void TstCanToolDbc::loadAfterFramesGivesKnownRowsPanels()
{
    show(frame(0x100, 0x11));
    show(frame(0x222, 0x22));
    sent(0x100, 0x33);
    const auto dbc = load(fixtureDbc);
    page->onChangeDBC(dbc.get());
    KDbcSigWidget* known = panel(row(0x100));
    QVERIFY(known);
    QCOMPARE(known->panelMode(), int(KDbcSigWidget::DecodeMode));
    QCOMPARE(known->dataText(), QString("11 02 00 00 00 00 00 00 "));
    // The cell's own text is empty while a panel covers it, so the bytes are not shown twice.
    QCOMPARE(data(row(0x100)), QString());
    QVERIFY(!panel(row(0x222)));
    QCOMPARE(data(row(0x222)), QString("22 02 00 00 00 00 00 00 "));
    // The sent frame of a known identifier keeps its data text in its own row.
    QVERIFY(!panel(row(0x100, false, true)));
    QCOMPARE(data(row(0x100, false, true)), QString("33 00 00 00 00 00 00 00 "));

    // A later frame feeds the same panel.
    show(frame(0x100, 0x44));
    // Comparing pointers proves that the panel was updated and not replaced, which would have lost
    // its expanded state.
    QCOMPARE(panel(row(0x100)), known);
    QCOMPARE(known->dataText(), QString("44 02 00 00 00 00 00 00 "));
    sent(0x100, 0x55);
    QVERIFY(!panel(row(0x100, false, true)));
    QCOMPARE(known->dataText(), QString("44 02 00 00 00 00 00 00 "));
}

void TstCanToolDbc::fdFrameFirstThenClassic()
{
    const auto dbc = load(fixtureDbc);
    page->onChangeDBC(dbc.get());
    // The identifier is known, so only the frame kind keeps the panel away. The classic frame that
    // follows lands on the same row and has to create the panel there.
    show(frame(0x100, 0x11, false, FdKind));
    QVERIFY(!panel(row(0x100)));
    QCOMPARE(data(row(0x100)), QString("11 02 00 00 00 00 00 00 "));
    show(frame(0x100, 0x66));
    KDbcSigWidget* p = panel(row(0x100));
    QVERIFY(p);
    QCOMPARE(p->dataText(), QString("66 02 00 00 00 00 00 00 "));
    // CAN FD frames are not decoded: the panel keeps the last classic frame.
    show(frame(0x100, 0x77, false, FdSwitchKind));
    QCOMPARE(panel(row(0x100)), p);
    QCOMPARE(p->dataText(), QString("66 02 00 00 00 00 00 00 "));
}

void TstCanToolDbc::formatMustMatch_data()
{
    QTest::addColumn<uint>("id");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<bool>("decoded");
    QTest::newRow("standard message, standard frame") << 0x100u << false << true;
    QTest::newRow("standard message, extended frame") << 0x100u << true << false;
    // In a DBC file bit 31 marks an extended identifier. The fixture's 2566848513 is 0x80000000 +
    // 0x18FF0001, so it matches extended frames with identifier 0x18FF0001.
    QTest::newRow("extended message, extended frame") << 0x18FF0001u << true << true;
    QTest::newRow("extended message, standard-sized number as standard") << 0x18FF0001u << false << false;
    // The fixture writes 2049, which is 0x801 without bit 31. A standard identifier ends at 0x7FF,
    // so this message is expected to match the extended frame only.
    QTest::newRow("above 0x7FF unmarked, extended frame") << 0x801u << true << true;
    QTest::newRow("above 0x7FF unmarked, standard frame") << 0x801u << false << false;
}

void TstCanToolDbc::formatMustMatch()
{
    QFETCH(uint, id);
    QFETCH(bool, extended);
    QFETCH(bool, decoded);
    const auto dbc = load(fixtureDbc);
    page->onChangeDBC(dbc.get());
    show(frame(id, 0x5A, extended));
    QCOMPARE(panel(row(id, extended)) != nullptr, decoded);
    QCOMPARE(data(row(id, extended)), decoded ? QString() : QString("5a 02 00 00 00 00 00 00 "));
}

// Checks that a panel's button resizes the row the panel is on now, and not the one it was created
// on.
void TstCanToolDbc::expandSetsTheRowHeightOfItsCurrentRow()
{
    const auto dbc = load(fixtureDbc);
    page->onChangeDBC(dbc.get());
    // These 16 unknown identifiers take rows 0 to 15, which puts 0x300 on row 16 with room to move
    // up later.
    for (uint32_t id = 0x400; id < 0x410; ++id)
        show(frame(id, 1));
    show(frame(0x300, 0x01));
    QTableWidget* table = frameTable(page);
    const int before = row(0x300);
    KDbcSigWidget* p = panel(before);
    QVERIFY(p);
    const int collapsed = table->rowHeight(before);
    p->findChild<QPushButton*>()->click();
    QVERIFY(p->isExpanded());
    QCOMPARE(table->rowHeight(before), p->expandedRowHeight());
    QVERIFY(table->rowHeight(before) > collapsed);

    // Older rows go; the panel moves up with its row and its button acts there.
    const int added = CanFrameRows::maxRows - 10;
    // The cast makes the temporary frame addressable. It lives until the end of the statement, so
    // showFrame must be finished with the pointer when it returns.
    for (uint32_t id = 0x1000; id < 0x1000 + uint32_t(added); ++id)
        page->showFrame(&static_cast<const CanShowFrame&>(frame(id, 2)));
    page->flushTable();
    const int after = row(0x300);
    // With 0x300 on row 16 there are 17 rows, and maxRows - 10 more arrive. That is 7 too many, so
    // the 7 oldest go and 16 becomes 9.
    QCOMPARE(after, before - (before + 1 + added - CanFrameRows::maxRows));
    QCOMPARE(panel(after), p);
    p->findChild<QPushButton*>()->click();
    QVERIFY(!p->isExpanded());
    QCOMPARE(table->rowHeight(after), collapsed);
}

void TstCanToolDbc::newDatabaseRemovesPanelsItDoesNotKnow()
{
    // Both databases stay alive to the end of the test, because panels made from the first one
    // read its messages until they are gone.
    const auto first = load(fixtureDbc);
    page->onChangeDBC(first.get());
    show(frame(0x100, 0x11));
    show(frame(0x300, 0x01));
    // A QPointer turns null when its object is destroyed, which lets the test ask later whether
    // the old panels still exist.
    QPointer<KDbcSigWidget> old = panel(row(0x100));
    QPointer<KDbcSigWidget> oldMux = panel(row(0x300));
    QVERIFY(old && oldMux);
    // The new database knows 0x300 only, with another layout.
    const auto second = load(R"(VERSION ""
NS_ :
BS_:
BU_: ECU
BO_ 768 Other300: 8 ECU
 SG_ Whole : 0|16@1+ (1,0) [0|65535] "" ECU
)");
    page->onChangeDBC(second.get());
    QVERIFY(!panel(row(0x100)));
    QCOMPARE(data(row(0x100)), QString("11 02 00 00 00 00 00 00 "));
    KDbcSigWidget* renewed = panel(row(0x300));
    QVERIFY(renewed);
    // No frame arrived after the change, so the new panel must have been filled from the frame
    // kept for the row.
    QCOMPARE(renewed->dataText(), QString("01 02 00 00 00 00 00 00 "));
    QVERIFY(hasSignal(renewed, "Whole"));
    QVERIFY(!hasSignal(renewed, "Sel"));
    // No panel of the first database is left behind: they read its messages.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!old);
    QVERIFY(!oldMux);
    for (KDbcSigWidget* any : frameTable(page)->findChildren<KDbcSigWidget*>())
        QCOMPARE(any, renewed);
}

void TstCanToolDbc::inactiveMultiplexedSignalShowsNoValue()
{
    const auto dbc = load(fixtureDbc);
    page->onChangeDBC(dbc.get());
    CanShowFrame f = frame(0x300, 0x01); // Sel 1: B active, A not
    // B reads the second byte, and 0x2A is the 42 looked for below. A covers the same byte but
    // belongs to Sel 0, so it must show the inactive text.
    f.data[1] = 0x2A;
    show(f);
    KDbcSigWidget* p = panel(row(0x300));
    QVERIFY(p);
    const QStringList texts = openedTexts(p);
    QVERIFY2(texts.contains(MessageSignalDecoder::inactiveText()), qPrintable(texts.join('|')));
    QVERIFY2(texts.contains("42"), qPrintable(texts.join('|')));
}

void TstCanToolDbc::panelsFollowRowsPastTheCap()
{
    // A database that knows 1,002 identifiers: every row has a panel.
    const auto dbc = load(numberedDbc(1, 1002));
    page->onChangeDBC(dbc.get());
    // Unlike the member of the same name, this does not draw. It stores the identifier in the
    // first two bytes, low byte first, so 1002 (0x3EA) gives "ea 03" and each panel's data tells
    // which row it belongs to.
    const auto show = [this](uint32_t id) {
        CanShowFrame f = frame(id, uint8_t(id));
        f.data[1] = uint8_t(id >> 8);
        page->showFrame(&f);
    };
    for (uint32_t id = 1; id <= 1001; ++id)
        show(id);
    // Rows get their panels as they come into view; every scroll moves all
    // panels, so the test looks at a spread of rows rather than all of them.
    for (int r = 0; r < CanFrameRows::maxRows; r += 25)
        QVERIFY(panel(r));
    // The next identifier drops the oldest row: every panel moves up one row.
    show(1002);
    page->flushTable();
    QCOMPARE(frameTable(page)->rowCount(), CanFrameRows::maxRows);
    // The step visits rows 0, 24, 25, 49, 50, 74 and so on. Looking at neighbours in pairs shows a
    // shift by one row while keeping the number of scrolls low.
    for (int r = 0; r < CanFrameRows::maxRows; r += r % 25 == 0 ? 24 : 1) {
        const uint32_t id = uint32_t(r) + 2; // identifier 1 went with the oldest row
        KDbcSigWidget* p = panel(r);
        QVERIFY2(p, qPrintable(QString("row %1 has no panel").arg(r)));
        const QString expected = QString("%1 %2 00 00 00 00 00 00 ")
                                     .arg(id & 0xFF, 2, 16, QChar('0'))
                                     .arg(id >> 8, 2, 16, QChar('0'));
        // Data and signal name are checked together, because a panel could show the right bytes
        // while still decoding another row's message.
        if (p->dataText() != expected || !hasSignal(p, QString("S%1").arg(id)))
            QFAIL(qPrintable(QString("row %1 panel shows %2, not %3 of S%4").arg(r).arg(p->dataText(), expected).arg(id)));
    }
}

void TstCanToolDbc::cleanUpRemovesPanels()
{
    const auto dbc = load(fixtureDbc);
    page->onChangeDBC(dbc.get());
    show(frame(0x100, 0x11));
    show(frame(0x300, 0x01));
    QVERIFY(panel(row(0x300)));
    // Cleaning up empties the table but leaves the database in use, so 0x100 gets a panel again
    // below. The unknown frame comes first to show that row 0 kept nothing of its former panel.
    QTest::mouseClick(pageChild<QPushButton>(page, "btn_cleanUp"), Qt::LeftButton);
    QCOMPARE(frameTable(page)->rowCount(), 0);
    // An unknown identifier on the first table row gets its text, no panel.
    show(frame(0x222, 0x22));
    QVERIFY(!panel(0));
    QCOMPARE(data(0), QString("22 02 00 00 00 00 00 00 "));
    show(frame(0x100, 0x12));
    QVERIFY(panel(1));
    QCOMPARE(panel(1)->dataText(), QString("12 02 00 00 00 00 00 00 "));
}

void TstCanToolDbc::rowsRewrittenInPlaceGetTheirOwnPanels()
{
    const auto dbc = load(numberedDbc(1, 0x7FF)); // standard identifiers only
    page->onChangeDBC(dbc.get());
    for (uint32_t id = 1; id <= 1001; ++id)
        page->showFrame(&static_cast<const CanShowFrame&>(frame(id, 0x10)));
    for (int r = 0; r < CanFrameRows::maxRows; r += 25)
        QVERIFY(hasSignal(panel(r), QString("S%1").arg(r + 1)));
    // More new known identifiers than the table holds arrive before the next draw.
    for (uint32_t id = 1002; id <= 0x7FF; ++id)
        page->showFrame(&static_cast<const CanShowFrame&>(frame(id, 0x20)));
    page->flushTable();
    for (int r = 0; r < CanFrameRows::maxRows; r += r % 25 == 0 ? 24 : 1) {
        // The identifier is taken from the row model, so the check compares each panel with what
        // its row now holds.
        const uint32_t id = page->frameRows().frameAt(r).id;
        KDbcSigWidget* p = panel(r);
        QVERIFY2(p && hasSignal(p, QString("S%1").arg(id)),
                 qPrintable(QString("row %1 lacks the panel of 0x%2").arg(r).arg(id, 0, 16)));
    }
}

void TstCanToolDbc::sentRowsOnReusedTableRows_data()
{
    QTest::addColumn<int>("sentRows");
    // More sent rows than the table holds: every table row is rewritten in place.
    QTest::newRow("whole table rewritten") << 1100;
    // Fewer: the old rows move up and the sent ones fill the rows below.
    QTest::newRow("rows moved up") << 400;
}

void TstCanToolDbc::sentRowsOnReusedTableRows()
{
    QFETCH(int, sentRows);
    const auto dbc = load(numberedDbc(1, 1001));
    page->onChangeDBC(dbc.get());
    for (uint32_t id = 1; id <= 1001; ++id)
        page->showFrame(&static_cast<const CanShowFrame&>(frame(id, 0x10)));
    page->flushTable();
    for (int r = 0; r < CanFrameRows::maxRows; r += 25)
        QVERIFY(panel(r));
    // Moves the view to the last rows before the sent frames arrive, so the next draw replaces
    // rows that are in view.
    frameTable(page)->scrollToBottom();
    // Sent frames of the same identifiers, before the next draw.
    for (int n = 1; n <= sentRows; ++n) {
        VCI_CAN_OBJ obj{};
        obj.id = uint32_t(n);
        // One byte is enough to tell the rows apart: a sent row reads "5e " and a received one
        // keeps its eight bytes.
        obj.dataLength = 1;
        obj.data[0] = 0x5E;
        emit SingleCanSending::getInstance()->sigSendFrame(obj, 0);
    }
    page->flushTable();
    const CanFrameRows& rows = page->frameRows();
    for (int r = 0; r < rows.rowCount(); r += r % 25 == 0 ? 24 : 1) {
        KDbcSigWidget* p = panel(r);
        if (rows.frameAt(r).sent) {
            if (p)
                QFAIL(qPrintable(QString("sent row %1 holds a panel").arg(r)));
            QCOMPARE(data(r), QString("5e "));
        } else {
            QVERIFY2(p, qPrintable(QString("received row %1 lost its panel").arg(r)));
            QCOMPARE(p->dataText(), QString("10 02 00 00 00 00 00 00 "));
        }
    }
}

// The page is a widget, so the tests need the application object this macro creates. The class is
// declared in a source file, which is why its moc output is included after it.
QTEST_MAIN(TstCanToolDbc)
#include "tst_cantooldbc.moc"
