/*
 * Runs the DBC send window against a simulated two-channel CAN adapter and checks both what the
 * user sees and what reaches the bus. For each case init opens the device, starts the shared
 * sender and builds the window, and cleanup takes them down again. The window's modal dialogs
 * block the code that opens them, so an Answerer polls from a timer and answers with what the case
 * has set beforehand. A typical case loads a file, picks messages into table rows, presses a row's
 * buttons and compares the recorded frames. Rows send on their own time, so the cases wait for
 * frame counts and empty queues.
 */
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "candbcwidget.h"
#include "candevicefixture.h"
#include "colorramp.h"
#include "kdbcselectdialog.h"
#include "kdbcsigwidget.h"
#include "messagesignaldecoder.h"
#include "singlecansending.h"

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// Column numbers of the table msg_view. DataColumn is fixed at 6, so the ones after it run from 7
// to 10; the transmitter in column 4 has no name here and is addressed by its number.
enum Column { NameColumn = 0, IdColumn, EndianColumn, DlcColumn, DataColumn = 6, ChannelColumn, PeriodColumn, SendColumn, OnceColumn };

// Answers the modal windows the DBC window opens, as a user would.
class Answerer : public QObject
{
public:
    // A modal dialog runs its own event loop, and that loop still delivers this timer. So check()
    // gets its turn every 5 ms even while the call that opened the dialog has not returned.
    Answerer()
    {
        connect(&timer, &QTimer::timeout, this, &Answerer::check);
        timer.start(5);
    }

    QStringList boxes;                         // "title|text" of each message box
    // Used for every box until the case changes it. QMessageBox::button() returns null for a
    // button the box does not have, so this must be one that each box shown in the case offers.
    QMessageBox::StandardButton boxAnswer = QMessageBox::Ok;
    std::function<void()> onBoxShown;          // runs once per box, while it is open
    std::function<bool()> isReadyToAnswer;     // empty: answered at once
    QString fileToOpen;                        // empty: the file dialog is cancelled
    QStringList fileFilters;                   // what the last file dialog offered
    QStringList picks;                         // message names chosen in the picker
    QString encodingChoice;                    // empty: the encoding dialog is cancelled

private:
    // Handles the topmost modal window, one per tick. The order of the casts matters: message
    // boxes and file dialogs are QDialogs too, so the general QDialog branch, which serves the
    // encoding dialog, has to come last.
    void check()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // A box held open by isReadyToAnswer is met again on every tick. The mark on the box
            // itself makes sure that its text is recorded once and onBoxShown runs once.
            if (!box->property("seen").toBool()) {
                box->setProperty("seen", true);
                boxes << box->windowTitle() + "|" + box->text();
                if (onBoxShown)
                    onBoxShown();
            }
            // While the hook says no, the box just stays open and the next tick asks again.
            if (!isReadyToAnswer || isReadyToAnswer()) {
                // What the window was told while the box was open reaches it first.
                QCoreApplication::sendPostedEvents();
                box->button(boxAnswer)->click();
            }
        } else if (auto* files = qobject_cast<QFileDialog*>(modal)) {
            fileFilters = files->nameFilters();
            if (fileToOpen.isEmpty()) {
                files->reject();
            } else {
                files->selectFile(fileToOpen);
                // QFileDialog makes accept() protected, so it is called by name through the
                // meta-object.
                QMetaObject::invokeMethod(files, "accept");
            }
        } else if (auto* picker = qobject_cast<KDBCSelectDialog*>(modal)) {
            auto* table = picker->findChild<QTableWidget*>();
            // Whatever the dialog selected by itself is dropped, so exactly the picked names are
            // added. A name that is not in the list is passed over without an error; cases notice
            // it by the row count.
            table->clearSelection();
            for (int row = 0; row < table->rowCount(); ++row) {
                if (picks.contains(table->item(row, 0)->text()))
                    table->selectionModel()->select(table->model()->index(row, 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
            picker->accept();
        } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            const QString button = encodingChoice.isEmpty() ? "cancel" : "ok";
            // On a box that cannot be edited, setCurrentText changes nothing if no entry matches,
            // so encodingChoice has to be spelled like the entry.
            if (!encodingChoice.isEmpty())
                dialog->findChild<QComboBox*>()->setCurrentText(encodingChoice);
            // The buttons are found by their exact text, "ok" or "cancel", in lower case.
            for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
                if (b->text() == button)
                    b->click();
            }
        }
    }

    QTimer timer;
};

// Looks the action up by its visible text. A text that does not match ends the whole run through
// qFatal, so callers can use the result without a null check.
QAction* actionOf(QWidget* window, const QString& text)
{
    for (QAction* action : window->findChildren<QAction*>()) {
        if (action->text() == text)
            return action;
    }
    qFatal("no action %s", qPrintable(text));
}

QString dataFile(const char* name)
{
    return QStringLiteral(DBC_DATA_DIR "/") + QLatin1String(name);
}

// Rewrites the file in place, which is what a file watcher sees as a change. A short write counts
// as a failure.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The widget in column 1 of a panel's signal row.
QWidget* signalCell(KDbcSigWidget* panel, int row)
{
    // A position with nothing in it gives a null item, and the result is then null as well.
    QLayoutItem* item = panel->findChild<QGridLayout*>()->itemAtPosition(row, 1);
    return item ? item->widget() : nullptr;
}

// An unreadable file gives the same empty result as an empty one; callers that need to tell them
// apart have to check in another way.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_CanDBCWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void loadAnnouncesTheDatabase();
    void cancelledFileDialogChangesNothing();
    void rejectedFileWarnsAndKeepsEverything();
    void fileWithoutMessagesIsRefused_data();
    void fileWithoutMessagesIsRefused();
    void doubtfulFileLoadsWithAWarningThatDoesNotBlock();
    void refusedFileGivesTheReason_data();
    void refusedFileGivesTheReason();
    void lossesAreToldOnLoad_data();
    void lossesAreToldOnLoad();
    void encodingRetriesTheChosenFile();
    void reloadEndsEveryRow();
    void changedFilePromptsOnce_data();
    void changedFilePromptsOnce();
    void cancelledPromptKeepsTheTable();
    void rowsKeepTheirCellsUnderSorting();
    void messageAddedTwiceGetsOneRow();
    void rowFrames_data();
    void rowFrames();
    void periodicSendStartsAndStops();
    void onceSendsOneFrame();
    void takenOverEditKeepsStartChannel();
    void removeSelectedRowsEndsTheirThreads();
    void closingTheDeviceWhileRowsSend();
    void bitViewShowsRowBitsAndSignals();
    void bitViewFollowsALoad_data();
    void bitViewFollowsALoad();
    void bitViewEmptiesWhenItsRowGoes_data();
    void bitViewEmptiesWhenItsRowGoes();
    void rowPeriodFromTheFile_data();
    void rowPeriodFromTheFile();
    void rowPeriodFromStatementsAsWritten_data();
    void rowPeriodFromStatementsAsWritten();
    void sentFrameDecodesToTheShownValues();

private:
    QTableWidget* table() { return window->findChild<QTableWidget*>("msg_view"); }
    bool load(const QString& path);
    void pick(const QStringList& names);
    int rowOf(const QString& name);
    QStandardItemModel* bitModel()
    {
        return qobject_cast<QStandardItemModel*>(window->findChild<QTableView*>("tableView")->model());
    }
    // Each bit's text and colour, row by row.
    QStringList bitViewCells();
    bool isBitViewEmpty();
    // Null if the cell holds no widget or one that is not a push button.
    QPushButton* buttonAt(int row, int column) { return qobject_cast<QPushButton*>(table()->cellWidget(row, column)); }
    // Waits until the bus has carried `total` frames on both channels together.
    bool busReaches(std::size_t total);
    std::size_t busCount() { return device->transmitted(0).size() + device->transmitted(1).size(); }
    // Frames wait in the sender's queues between a row and the bus. A bus count is final only when
    // the rows have stopped and both queues are empty, so cases wait for this before they note a
    // count.
    static bool queueIsEmpty()
    {
        return SingleCanSending::getInstance()->queuedFrames(0) == 0
               && SingleCanSending::getInstance()->queuedFrames(1) == 0;
    }

    std::unique_ptr<CanDeviceFixture> device;
    std::unique_ptr<CanDBCWidget> window;
    std::unique_ptr<Answerer> answerer;
    // One directory serves the whole run, so a file written by one case is still there for the
    // next. Cases therefore use file names of their own.
    QTemporaryDir dir;
};

void tst_CanDBCWidget::initTestCase()
{
    QVERIFY(dir.isValid());
}

// Runs before every case and every data row. The sender is a single instance that outlives the
// cases, so it is pointed at the device and started anew each time, after the device has been
// opened.
void tst_CanDBCWidget::init()
{
    device = std::make_unique<CanDeviceFixture>(UsbCan2Device);
    QVERIFY(device->open());
    SingleCanSending::getInstance()->setDevice(UsbCan2Device, 0);
    SingleCanSending::getInstance()->startSending();
    window = std::make_unique<CanDBCWidget>();
    answerer = std::make_unique<Answerer>();
}

// The order follows who uses whom: the window's rows send through the sender, so the window goes
// first, and the sender stops before the device it writes to is destroyed.
void tst_CanDBCWidget::cleanup()
{
    window.reset();
    answerer.reset();
    SingleCanSending::getInstance()->stopSending();
    device.reset();
}

// trigger() returns only after the Answerer has dealt with the dialogs, so the outcome can be read
// at once. It is judged by the title, which a refused file leaves as it was. When the path is the
// one already shown, the title matches in any case, so a case that loads a file again needs a
// further check.
bool tst_CanDBCWidget::load(const QString& path)
{
    const QString title = window->windowTitle();
    answerer->fileToOpen = path;
    actionOf(window.get(), "打开文件")->trigger();
    return window->windowTitle() == "DBC-" + path;
}

// The names stay set in the Answerer, but it reads them only when the picker opens, so each call
// adds just its own list.
void tst_CanDBCWidget::pick(const QStringList& names)
{
    answerer->picks = names;
    actionOf(window.get(), "添加")->trigger();
}

// Gives 64 texts such as "1/#ff0066", so comparing two lists finds any cell whose digit or colour
// has changed.
QStringList tst_CanDBCWidget::bitViewCells()
{
    QStringList texts;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            texts << bitModel()->item(r, c)->text() + "/" + bitModel()->item(r, c)->background().color().name();
    return texts;
}

// Asks whether a background is set at all, because background() returns a default brush with a
// colour of its own even for a cell that has none.
bool tst_CanDBCWidget::isBitViewEmpty()
{
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            if (!bitModel()->item(r, c)->text().isEmpty() || bitModel()->item(r, c)->data(Qt::BackgroundRole).isValid())
                return false;
        }
    }
    return true;
}

// Sorting moves the rows, so cases find a row by its message name each time. The result is -1 if
// the message has no row.
int tst_CanDBCWidget::rowOf(const QString& name)
{
    for (int row = 0; row < table()->rowCount(); ++row) {
        if (table()->item(row, NameColumn)->text() == name)
            return row;
    }
    return -1;
}

// The count runs from the start of the case, so later calls pass an earlier count plus the frames
// they expect. qWait keeps the event loop going, which lets signals and timers work during the
// wait. After 10 seconds without enough frames the answer is false.
bool tst_CanDBCWidget::busReaches(std::size_t total)
{
    QDeadlineTimer patience(10000);
    while (busCount() < total) {
        if (patience.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

void tst_CanDBCWidget::loadAnnouncesTheDatabase()
{
    QCOMPARE(window->windowTitle(), QString("DBC"));
    // One more than OnceColumn, the last column at 10.
    QCOMPARE(table()->columnCount(), 11);
    QCOMPARE(table()->horizontalHeaderItem(8)->text(), QString("周期"));
    QSignalSpy changes(window.get(), &CanDBCWidget::sigChangeDBC);
    QVERIFY(load(dataFile("rows.dbc")));
    QCOMPARE(changes.count(), 1);
    auto* dbc = changes.at(0).at(0).value<CanDBC*>();
    QVERIFY(dbc);
    QCOMPARE(dbc->messageCount(), 4);
    QVERIFY(answerer->boxes.isEmpty());
    // Upper-case extensions are offered too, for dialogs that match case-sensitively.
    QCOMPARE(answerer->fileFilters.size(), 1);
    QVERIFY(answerer->fileFilters[0].contains("*.dbc"));
    QVERIFY(answerer->fileFilters[0].contains("*.DBC"));
    // Loading the same file again announces the same database again.
    QVERIFY(load(dataFile("rows.dbc")));
    QCOMPARE(changes.count(), 2);
    // The window reads each file into the same CanDB C object, so a listener that kept the pointer
    // finds the new content behind it.
    QCOMPARE(changes.at(1).at(0).value<CanDBC*>(), dbc);
}

void tst_CanDBCWidget::cancelledFileDialogChangesNothing()
{
    QVERIFY(load(dataFile("rows.dbc")));
    pick({"Plain"});
    QSignalSpy changes(window.get(), &CanDBCWidget::sigChangeDBC);
    // With no file name set, the Answerer cancels the dialog.
    answerer->fileToOpen.clear();
    actionOf(window.get(), "打开文件")->trigger();
    QCOMPARE(window->windowTitle(), "DBC-" + dataFile("rows.dbc"));
    QCOMPARE(table()->rowCount(), 1);
    QCOMPARE(changes.count(), 0);
    QVERIFY(answerer->boxes.isEmpty());
}

void tst_CanDBCWidget::rejectedFileWarnsAndKeepsEverything()
{
    QVERIFY(load(dataFile("rows.dbc")));
    pick({"Plain", "Short"});
    QSignalSpy changes(window.get(), &CanDBCWidget::sigChangeDBC);
    // The title still names rows.dbc afterwards, so load() reports false.
    QVERIFY(!load(dataFile("broken.dbc")));
    QCOMPARE(answerer->boxes.size(), 1);
    QVERIFY(answerer->boxes[0].startsWith("警告|"));
    QCOMPARE(window->windowTitle(), "DBC-" + dataFile("rows.dbc"));
    QCOMPARE(table()->rowCount(), 2);
    QCOMPARE(changes.count(), 0);
    // The rows still send.
    buttonAt(rowOf("Plain"), OnceColumn)->click();
    // A frame on the bus shows that the refused load left the row able to send, not merely
    // visible.
    QVERIFY(busReaches(1));
}

// Two kinds of file without messages, each reached in two ways: opened by the user, or written
// over the file that is already loaded and watched.
void tst_CanDBCWidget::fileWithoutMessagesIsRefused_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("isChangedOnDisk");
    QTest::newRow("plain text, opened") << dataFile("notadbc.dbc") << false;
    QTest::newRow("no messages, opened") << dataFile("nomessages.dbc") << false;
    QTest::newRow("plain text, written over the file") << dataFile("notadbc.dbc") << true;
    QTest::newRow("no messages, written over the file") << dataFile("nomessages.dbc") << true;
}

// A file that gives no message would leave nothing to pick: it is refused like
// a file that cannot be read, and the rows the user built stay.
void tst_CanDBCWidget::fileWithoutMessagesIsRefused()
{
    QFETCH(QString, source);
    QFETCH(bool, isChangedOnDisk);
    // Counts up over the data rows, giving refused1.dbc to refused4.dbc, so no row finds the file
    // of an earlier one.
    static int round = 0;
    const QString path = dir.filePath(QStringLiteral("refused%1.dbc").arg(++round));
    const QByteArray rowsText = readFile(dataFile("rows.dbc"));
    QVERIFY(writeFile(path, rowsText));
    QSignalSpy changes(window.get(), &CanDBCWidget::sigChangeDBC);
    QVERIFY(load(path));
    // Kept from before the refusal: the message count of 4 read through it later shows that the
    // refused file did not touch the loaded database.
    auto* dbc = changes.at(0).at(0).value<CanDBC*>();
    pick({"Plain", "Short"});
    answerer->boxes.clear();

    QString refused = source;
    if (isChangedOnDisk) {
        // The box names the file that was reloaded, which is the watched path and not the one its
        // text came from.
        refused = path;
        // This write is noticed by the window's file watcher. The Answerer's default Ok agrees to
        // the reload, and that reload is then refused.
        QVERIFY(writeFile(path, readFile(source)));
        QTRY_COMPARE(answerer->boxes.size(), 2); // the change prompt, then the refusal
        QCOMPARE(answerer->boxes[0], QString("文件更改|文件发生变化，是否刷新？"));
    } else {
        QVERIFY(!load(source));
        QCOMPARE(answerer->boxes.size(), 1);
    }
    QCOMPARE(answerer->boxes.last(),
             "警告|DBC文件加载失败：\n" + QDir::toNativeSeparators(refused) + "\nThe file describes no message");
    // Only the first load announced a database.
    QCOMPARE(changes.count(), 1);
    QCOMPARE(window->windowTitle(), "DBC-" + path);
    QCOMPARE(dbc->messageCount(), 4);
    QCOMPARE(table()->rowCount(), 2);
    // The rows' panels and threads still work.
    auto* panel = qobject_cast<KDbcSigWidget*>(table()->cellWidget(rowOf("Plain"), DataColumn));
    // The first spin box is the signal Mode in the low four bits of byte 0, so the value 3 turns
    // the first byte into 03.
    panel->findChildren<QSpinBox*>().value(0)->setValue(3);
    QCOMPARE(panel->dataText().left(2), QString("03"));
    buttonAt(rowOf("Plain"), OnceColumn)->click();
    QVERIFY(busReaches(1));

    // The file is still watched: once it is a database again it loads.
    QVERIFY(writeFile(path, rowsText));
    QTRY_COMPARE(changes.count(), 2);
    QCOMPARE(table()->rowCount(), 0);
}

void tst_CanDBCWidget::doubtfulFileLoadsWithAWarningThatDoesNotBlock()
{
    // Looks at visible boxes only, since a box that has been closed can still be a child of the
    // window.
    const auto visibleWarnings = [this] {
        QList<QMessageBox*> shown;
        for (QMessageBox* box : window->findChildren<QMessageBox*>())
            if (box->isVisible())
                shown << box;
        return shown;
    };
    // A standard message above 0x7FF: the file is used, and the user is told.
    QVERIFY(load(dataFile("rows.dbc")));
    QList<QMessageBox*> shown = visibleWarnings();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0]->windowTitle(), QString("警告"));
    // The message First29 has the identifier 0x800, one above 0x7FF, the largest that fits in 11
    // bits.
    QVERIFY2(shown[0]->text().contains("0x800"), qPrintable(shown[0]->text()));
    QCOMPARE(shown[0]->windowModality(), Qt::NonModal);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(answerer->boxes.isEmpty());
    // Adding a row works with the warning still on screen, which a modal box would not allow.
    pick({"First29"});
    QCOMPARE(table()->rowCount(), 1);

    // The next load replaces the box; a clean file leaves none.
    QVERIFY(load(dataFile("rows.dbc")));
    QCOMPARE(visibleWarnings().size(), 1);
    const QString clean = dir.filePath("clean.dbc");
    // Identifier 256 fits in 11 bits and the signal fits in its 8 bytes, so there is nothing to
    // warn about.
    QVERIFY(writeFile(clean, "VERSION \"\"\n\nBS_:\n\nBU_: ECU\n\nBO_ 256 One: 8 ECU\n"
                             " SG_ Level : 0|8@1+ (1,0) [0|255] \"\" ECU\n"));
    QVERIFY(load(clean));
    QVERIFY(visibleWarnings().isEmpty());
}

void tst_CanDBCWidget::refusedFileGivesTheReason_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");
    const QByteArray sig = "\n SG_ Level : 0|8@1+ (1,0) [0|255] \"\" ECU\n";
    QTest::newRow("hex identifier")
        << "VERSION \"\"\nBO_ 0x100 One: 8 ECU" + sig
        << "Line 2: unreadable BO_ line; the text has no readable message";
    QTest::newRow("SG_ before any BO_") << "VERSION \"\"\nBU_: ECU" + sig
                                        << "Line 3: SG_ line without a readable BO_ line before it";
    QTest::newRow("no message") << QByteArray("VERSION \"\"\nBU_: ECU\n") << "The file describes no message";
}

// The box names the file and says why the reader refused it, with the line.
void tst_CanDBCWidget::refusedFileGivesTheReason()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    const QString path = dir.filePath(QStringLiteral("refused-%1.dbc").arg(QTest::currentDataTag()).replace(' ', '-'));
    QVERIFY(writeFile(path, text));
    QVERIFY(!load(path));
    // Comparing the whole list also makes sure that there was just this one box.
    QCOMPARE(answerer->boxes, QStringList("警告|DBC文件加载失败：\n" + QDir::toNativeSeparators(path) + "\n" + reason));
}

// Each row gives a file that loads although something in it is dropped or changed, the exact
// warning for it, and the size that message A shows afterwards. The last row is the opposite: it
// must load without any warning.
void tst_CanDBCWidget::lossesAreToldOnLoad_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("warning"); // empty: no box
    QTest::addColumn<QString>("dlc");     // of message A's row
    const QByteArray head = "VERSION \"\"\n\nBU_: ECU\n\n";
    const QByteArray sig = " SG_ S : 0|8@1+ (1,0) [0|255] \"\" ECU\n";
    QTest::newRow("one identifier twice")
        << head + "BO_ 256 Old: 8 ECU\n" + sig + "BO_ 256 A: 8 ECU\n" + sig
        << "Line 7: message A has the identifier 0x100 again (also on line 5, message Old); A is kept" << "8";
    QTest::newRow("one signal name twice")
        << head + "BO_ 256 A: 8 ECU\n" + sig + sig
        << "Line 7: message A has the signal S again (also on line 6); the later one is kept" << "8";
    QTest::newRow("size 100")
        << head + "BO_ 256 A: 100 ECU\n" + sig
        << "Line 5: message A has the size 100, past the 64 bytes of a frame; read as 64" << "64";
    // Only the signal with the unusable factor is skipped. The message and its signal S on the
    // next line remain.
    QTest::newRow("nan factor")
        << head + "BO_ 256 A: 8 ECU\n SG_ N : 8|8@1+ (nan,0) [0|255] \"\" ECU\n" + sig
        << "Line 6: unreadable SG_ line skipped in message A" << "8";
    QTest::newRow("two plain switches")
        << head + "BO_ 256 A: 8 ECU\n SG_ S M : 0|4@1+ (1,0) [0|15] \"\" ECU\n"
                  " SG_ R M : 4|4@1+ (1,0) [0|15] \"\" ECU\n SG_ X m1 : 8|8@1+ (1,0) [0|255] \"\" ECU\n"
        << "Line 7: message A has a second multiplexor R; the m<n> signals that no SG_MUL_VAL_ line places follow S"
        << "8";
    // The signals T and S after the unreadable line go with it. If they fell to message A instead,
    // A would have S twice and the warning would be another one.
    QTest::newRow("unreadable message")
        << head + "BO_ 256 A: 8 ECU\n" + sig + "BO_ 0x101 B: 8 ECU\n SG_ T : 0|8@1+ (1,0) [0|255] \"\" ECU\n" + sig
        << "Line 7: unreadable BO_ line skipped with the 2 SG_ lines of its message" << "8";
    // The comment text holds a line break between its quotes. It becomes a lone CR like the line
    // ends, so this also covers a quoted text that runs over two lines.
    QByteArray crOnly = head + "BO_ 256 A: 8 ECU\n" + sig + "CM_ BO_ 256 \"two\nlines\";\n";
    QTest::newRow("lone CR line ends") << crOnly.replace('\n', '\r') << QString() << "8";
}

// A file that loads with something dropped or read otherwise than written
// says so in the box that does not hold up the window.
void tst_CanDBCWidget::lossesAreToldOnLoad()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, warning);
    QFETCH(QString, dlc);
    const QString path = dir.filePath(QStringLiteral("loss-%1.dbc").arg(QTest::currentDataTag()).replace(' ', '-'));
    QVERIFY(writeFile(path, text));
    QVERIFY(load(path));
    // The warning is not modal, so the Answerer never sees it; an entry here would mean a box that
    // blocked the window.
    QVERIFY(answerer->boxes.isEmpty());
    QStringList shown;
    for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
        if (box->isVisible())
            shown << box->text();
    }
    if (warning.isEmpty())
        QCOMPARE(shown, QStringList());
    else
        QCOMPARE(shown, QStringList("DBC文件已加载，但有以下问题：\n" + warning));
    pick({"A"});
    QCOMPARE(table()->rowCount(), 1);
    QCOMPARE(table()->item(0, DlcColumn)->text(), dlc);
}

void tst_CanDBCWidget::encodingRetriesTheChosenFile()
{
    // A rejected file, fixed on disk: another encoding tries that file again.
    const QString path = dir.filePath("retry.dbc");
    QVERIFY(writeFile(path, readFile(dataFile("broken.dbc"))));
    QSignalSpy changes(window.get(), &CanDBCWidget::sigChangeDBC);
    QVERIFY(!load(path));
    QCOMPARE(answerer->boxes.size(), 1);
    // The chosen file is replaced by a readable one. The window has to remember the path although
    // the load failed, as the encoding dialog below asks for no file.
    QVERIFY(writeFile(path, readFile(dataFile("gbk.dbc"))));
    answerer->encodingChoice = "ANSI";
    actionOf(window.get(), "字符编码")->trigger();
    QCOMPARE(changes.count(), 1);
    QCOMPARE(window->windowTitle(), "DBC-" + path);
    CanDBC* dbc = changes.at(0).at(0).value<CanDBC*>();
    // The name comes out like this only if the file's bytes are read with the chosen encoding.
    QCOMPARE(dbc->message(0).name(), QString("车速信息"));
    pick({"车速信息"});
    QCOMPARE(table()->rowCount(), 1);

    // The other encoding reads the same file anew and removes the rows.
    answerer->encodingChoice = "Utf-8";
    actionOf(window.get(), "字符编码")->trigger();
    QCOMPARE(changes.count(), 2);
    QCOMPARE(table()->rowCount(), 0);
    // The same bytes read as UTF-8 give another name. The pointer from the first announcement
    // still serves, because the object is reused.
    QVERIFY(dbc->message(0).name() != QString("车速信息"));

    // Cancel keeps the encoding and loads nothing.
    answerer->encodingChoice.clear();
    actionOf(window.get(), "字符编码")->trigger();
    QCOMPARE(changes.count(), 2);
    // Still the single box from the refused load at the start: none of the three encoding dialogs
    // led to another.
    QCOMPARE(answerer->boxes.size(), 1);
}

void tst_CanDBCWidget::reloadEndsEveryRow()
{
    QVERIFY(load(dataFile("rows.dbc")));
    pick({"Plain", "Last11"});
    for (const char* name : {"Plain", "Last11"}) {
        const int row = rowOf(name);
        qobject_cast<QLineEdit*>(table()->cellWidget(row, PeriodColumn))->setText("2");
        buttonAt(row, SendColumn)->click();
    }
    // Ten frames show that sending is well under way before the reload removes the rows.
    QVERIFY(busReaches(10));
    QSignalSpy changes(window.get(), &CanDBCWidget::sigChangeDBC);
    QVERIFY(load(dataFile("rows.dbc")));
    QCOMPARE(changes.count(), 1);
    QCOMPARE(table()->rowCount(), 0);
    // Every row thread was joined by the reload: nothing more reaches the queue.
    QTRY_VERIFY(queueIsEmpty());
    const std::size_t sent = busCount();
    // At a period of 2 ms this is time for about 25 frames from each row, so a row still running
    // would raise the count.
    QTest::qWait(50);
    QCOMPARE(busCount(), sent);
}

void tst_CanDBCWidget::changedFilePromptsOnce_data()
{
    QTest::addColumn<bool>("byRename");
    QTest::newRow("rewritten in place") << false;
    QTest::newRow("replaced by a rename") << true;
}

// Changes the loaded file twice and expects one prompt and one reload each time. The second round
// shows that the file is still watched after the first, which is not a given after a rename:
// QFileSystemWatcher stops watching a path once its file has been removed or replaced.
void tst_CanDBCWidget::changedFilePromptsOnce()
{
    QFETCH(bool, byRename);
    const QString path = dir.filePath(byRename ? "renamed.dbc" : "inplace.dbc");
    const QByteArray text = readFile(dataFile("rows.dbc"));
    QVERIFY(writeFile(path, text));
    QVERIFY(load(path));
    QSignalSpy changes(window.get(), &CanDBCWidget::sigChangeDBC);
    for (int round = 1; round <= 2; ++round) {
        // The reload removes this row again, so the row count of 0 below shows that it took place.
        pick({"Plain"});
        const QString comment = "round " + QString::number(round);
        // 512 is 0x200, the message Plain. Its comment carries the number of the round, so the
        // database tells which state of the file was read.
        const QByteArray changed = text + "\nCM_ BO_ 512 \"" + comment.toLatin1() + "\";\n";
        std::unique_ptr<QFileSystemWatcher> editorSeen;
        bool isSecondStepSeen = false;
        QElapsedTimer shownFor;
        // The hooks set below refer to local variables of this round, and a failing QVERIFY leaves
        // the function early. This object clears them in its destructor; being declared after
        // those variables, it is destroyed before them.
        struct HooksReset
        {
            Answerer& answerer;
            ~HooksReset()
            {
                answerer.onBoxShown = {};
                answerer.isReadyToAnswer = {};
            }
        } hooksReset{*answerer};
        if (byRename) {
            const QString temp = path + ".tmp";
            QVERIFY(writeFile(temp, changed));
            // On POSIX systems this puts the new file in place of the old one in a single step, so
            // no half-written state can be read.
            QCOMPARE(std::rename(qPrintable(temp), qPrintable(path)), 0);
        } else {
            // An editor writing in two steps, the second while the prompt is
            // open; the user answers once the window has been told of it too.
            QVERIFY(writeFile(path, changed.left(changed.size() / 2)));
            // Created after the first write, so it reports the second one.
            editorSeen = std::make_unique<QFileSystemWatcher>(QStringList{path});
            connect(editorSeen.get(), &QFileSystemWatcher::fileChanged, this,
                    [&isSecondStepSeen] { isSecondStepSeen = true; }, Qt::QueuedConnection);
            answerer->onBoxShown = [&] {
                // A failed QVERIFY in here leaves the lambda only, not the case.
                QVERIFY(writeFile(path, changed));
                // check() runs this hook before it asks isReadyToAnswer, so the clock is already
                // running when the time limit is read.
                shownFor.start();
            };
            // Told in the same pass of the event loop as the window, since both
            // hear of the same write. Without the report (a window that holds
            // it back until the prompt closes), answered after a while.
            answerer->isReadyToAnswer = [&] { return isSecondStepSeen || shownFor.hasExpired(10000); };
        }
        // Has to be longer than the 10 seconds after which the prompt is answered anyway.
        QTRY_VERIFY_WITH_TIMEOUT(changes.count() >= round, 30000);
        // Every report came before the reload; one that the prompt did not
        // take in would show a second prompt right after it.
        QTest::qWait(400);
        // One box per round: a second prompt for the same change would make it more.
        QCOMPARE(answerer->boxes.size(), round);
        QCOMPARE(changes.count(), round);
        QCOMPARE(answerer->boxes.last(), QString("文件更改|文件发生变化，是否刷新？"));
        // The reload read the file as the editor left it.
        const auto* dbc = changes.last().at(0).value<CanDBC*>();
        QCOMPARE(dbc->message(dbc->indexOfMessageById(512)).comment(), comment);
        QCOMPARE(table()->rowCount(), 0);
        QCOMPARE(window->windowTitle(), "DBC-" + path);
    }
}

void tst_CanDBCWidget::cancelledPromptKeepsTheTable()
{
    const QString path = dir.filePath("cancel.dbc");
    QVERIFY(writeFile(path, readFile(dataFile("rows.dbc"))));
    QVERIFY(load(path));
    pick({"Plain"});
    QSignalSpy changes(window.get(), &CanDBCWidget::sigChangeDBC);
    answerer->boxAnswer = QMessageBox::Cancel;
    // The added empty line changes the file but not its meaning; the prompt comes for any change
    // on disk.
    QVERIFY(writeFile(path, readFile(dataFile("rows.dbc")) + "\n"));
    QTRY_COMPARE(answerer->boxes.size(), 1);
    // Leaves time for a reload to happen in spite of the Cancel, before the checks that it did
    // not.
    QTest::qWait(50);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(table()->rowCount(), 1);
}

void tst_CanDBCWidget::rowsKeepTheirCellsUnderSorting()
{
    QVERIFY(load(dataFile("rows.dbc")));
    struct Expected
    {
        const char* name;
        const char* id;
        const char* endian;
        const char* dlc;
        const char* transmitter;
        const char* period;
    };
    const Expected expected[] = {{"Plain", "200", "Intel", "8", "Tester", "20"},
                                 {"First29", "800", "Intel", "8", "ECU", "100"},
                                 {"Short", "100", "Motorola", "4", "ECU", "30"},
                                 {"Last11", "7ff", "Intel", "8", "ECU", "50"}};
    // Added one by one in an order that is neither by name nor by identifier.
    for (const Expected& e : expected)
        pick({e.name});
    QCOMPARE(table()->rowCount(), 4);
    // Sorts by name, then by identifier downwards, then by name again, so the rows change places
    // several times with their widgets in them.
    for (int column : {NameColumn, IdColumn, NameColumn}) {
        table()->sortByColumn(column, column == IdColumn ? Qt::DescendingOrder : Qt::AscendingOrder);
        QStringList order;
        for (int row = 0; row < 4; ++row)
            order << table()->item(row, column)->text();
        // The cells are compared as text. All identifiers have three hex digits in lower case, so
        // their text order is also their numeric order: 100, 200, 7ff, 800.
        QStringList sorted = order;
        std::sort(sorted.begin(), sorted.end());
        if (column == IdColumn)
            std::reverse(sorted.begin(), sorted.end());
        QCOMPARE(order, sorted);
        for (const Expected& e : expected) {
            const int row = rowOf(e.name);
            QVERIFY(row >= 0);
            QCOMPARE(table()->item(row, IdColumn)->text(), QString(e.id));
            QCOMPARE(table()->item(row, EndianColumn)->text(), QString(e.endian));
            QCOMPARE(table()->item(row, DlcColumn)->text(), QString(e.dlc));
            QCOMPARE(table()->item(row, 4)->text(), QString(e.transmitter));
            // The period is in an edit field placed on the cell and not in a table item, so it is
            // checked on its own that it moved along with its row.
            QCOMPARE(qobject_cast<QLineEdit*>(table()->cellWidget(row, PeriodColumn))->text(), QString(e.period));
        }
    }
    // Each row's own buttons send that row's message.
    for (const Expected& e : expected) {
        const std::size_t before = busCount();
        const int row = rowOf(e.name);
        // A single send waits for one period before its frame goes out, so 1 ms keeps this short.
        qobject_cast<QLineEdit*>(table()->cellWidget(row, PeriodColumn))->setText("1");
        buttonAt(row, OnceColumn)->click();
        QVERIFY(busReaches(before + 1));
        // The identifier is shown in hexadecimal; "7ff" is read back as 0x7FF for the comparison.
        QCOMPARE(device->transmitted(0).back().id, QString(e.id).toUInt(nullptr, 16));
    }
}

void tst_CanDBCWidget::messageAddedTwiceGetsOneRow()
{
    QVERIFY(load(dataFile("rows.dbc")));
    pick({"Plain", "Short"});
    pick({"Short", "Last11"});
    // Short was picked both times, so four picks make three rows.
    QCOMPARE(table()->rowCount(), 3);
    QStringList names;
    for (int row = 0; row < 3; ++row)
        names << table()->item(row, NameColumn)->text();
    names.sort();
    QCOMPARE(names, QStringList({"Last11", "Plain", "Short"}));
}

// The identifiers 0x7FF and 0x800 lie on either side of the 11-bit limit, and the second is sent
// as an extended frame because of its size. The identifier 3 would fit in 11 bits but is extended
// because the database says so. Short is 4 bytes long in the file, yet its frame carries 8.
void tst_CanDBCWidget::rowFrames_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    QTest::addColumn<uint>("id");
    QTest::addColumn<bool>("extended");
    QTest::newRow("0x7FF standard") << dataFile("rows.dbc") << "Last11" << 0x7FFu << false;
    QTest::newRow("0x800 needs 29 bits") << dataFile("rows.dbc") << "First29" << 0x800u << true;
    QTest::newRow("size 4 sends 8 bytes") << dataFile("rows.dbc") << "Short" << 0x100u << false;
    QTest::newRow("extended by the database") << QString(BREVANT_TESTDATA_DIR "/dbc/fd_test.dbc") << "TestMsg_Ex"
                                              << 3u << true;
    QTest::newRow("standard beside it") << QString(BREVANT_TESTDATA_DIR "/dbc/fd_test.dbc") << "TestMsg_Std"
                                        << 2u << false;
}

void tst_CanDBCWidget::rowFrames()
{
    QFETCH(QString, file);
    QFETCH(QString, message);
    QFETCH(uint, id);
    QFETCH(bool, extended);
    // This data is not there on every machine, so its absence skips the row instead of failing it.
    if (!QFile::exists(file))
        QSKIP(qPrintable("test data not found: " + file));
    // load() compares the title with the path letter by letter, so links and dots in the path are
    // resolved first.
    file = QFileInfo(file).canonicalFilePath();
    QVERIFY(load(file));
    pick({message});
    const int row = rowOf(message);
    qobject_cast<QComboBox*>(table()->cellWidget(row, ChannelColumn))->setCurrentIndex(1);
    qobject_cast<QLineEdit*>(table()->cellWidget(row, PeriodColumn))->setText("5");
    buttonAt(row, OnceColumn)->click();
    QVERIFY(busReaches(1));
    const std::vector<SimFrame> bus = device->transmitted(1);
    // The frame went out on the chosen second channel, and there was only one.
    QCOMPARE(bus.size(), std::size_t(1));
    QCOMPARE(bus[0].id, id);
    QCOMPARE(bus[0].extended, extended);
    QCOMPARE(bus[0].length, uint8_t(8));
    // The panel shows the bytes as hex text. fromHex skips characters that are not hex digits, so
    // any spaces between the bytes do no harm.
    const QByteArray data = QByteArray::fromHex(
            qobject_cast<KDbcSigWidget*>(table()->cellWidget(row, DataColumn))->dataText().toLatin1());
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(bus[0].data), 8), data);
}

void tst_CanDBCWidget::periodicSendStartsAndStops()
{
    QVERIFY(load(dataFile("rows.dbc")));
    pick({"Plain"});
    const int row = rowOf("Plain");
    qobject_cast<QLineEdit*>(table()->cellWidget(row, PeriodColumn))->setText("20");
    QPushButton* send = buttonAt(row, SendColumn);
    QPushButton* once = buttonAt(row, OnceColumn);
    QElapsedTimer clock;
    clock.start();
    send->click();
    // The button keeps its state in this property: 1 while the row sends, 0 when it is stopped.
    // The style sheet and the disabled "once" button follow it.
    QCOMPARE(send->property("K_status").toInt(), 1);
    QVERIFY(!send->styleSheet().isEmpty());
    QVERIFY(!once->isEnabled());
    QVERIFY(busReaches(4));
    // The row waits a period before each frame, the first included, so four frames need at least 4
    // * 20 = 80 ms.
    QVERIFY(clock.elapsed() >= 4 * 20);
    send->click();
    QCOMPARE(send->property("K_status").toInt(), 0);
    QVERIFY(send->styleSheet().isEmpty());
    QVERIFY(once->isEnabled());
    // Three periods, so that a frame already on its way at the stop is counted before the number
    // is noted.
    QTest::qWait(60);
    QTRY_VERIFY(queueIsEmpty());
    const std::size_t sent = busCount();
    QTest::qWait(100);
    QCOMPARE(busCount(), sent);
    // Started again right after the stop: it sends again.
    send->click();
    // Start, stop and start again without a pause: after three clicks the row has to be sending,
    // even if the first run was still ending.
    send->click();
    send->click();
    QVERIFY(busReaches(sent + 3));
    send->click();
}

void tst_CanDBCWidget::onceSendsOneFrame()
{
    QVERIFY(load(dataFile("rows.dbc")));
    pick({"Last11"});
    const int row = rowOf("Last11"); // period 50 from the file
    QElapsedTimer clock;
    clock.start();
    buttonAt(row, OnceColumn)->click();
    QCOMPARE(buttonAt(row, SendColumn)->property("K_status").toInt(), 0);
    QVERIFY(busReaches(1));
    // The single frame also waits for a period first.
    QVERIFY(clock.elapsed() >= 50);
    // Three more periods, in which a row that kept sending would add frames.
    QTest::qWait(150);
    QCOMPARE(busCount(), std::size_t(1));
}

void tst_CanDBCWidget::takenOverEditKeepsStartChannel()
{
    QVERIFY(load(dataFile("rows.dbc")));
    pick({"Plain"});
    const int row = rowOf("Plain");
    auto* panel = qobject_cast<KDbcSigWidget*>(table()->cellWidget(row, DataColumn));
    auto* channelBox = qobject_cast<QComboBox*>(table()->cellWidget(row, ChannelColumn));
    qobject_cast<QLineEdit*>(table()->cellWidget(row, PeriodColumn))->setText("5");
    buttonAt(row, SendColumn)->click();
    QVERIFY(busReaches(2));
    // Edited without a take-over: the running send keeps its data.
    QSpinBox* mode = panel->findChildren<QSpinBox*>().value(0);
    QVERIFY(mode);
    mode->setValue(9);
    channelBox->setCurrentIndex(1);
    const std::size_t before = busCount();
    // Two more frames are awaited, as the first could have been queued before the edit.
    QVERIFY(busReaches(before + 2));
    QCOMPARE(device->transmitted(0).back().data[0], uint8_t(0));
    // Taken over with "刷新": the next frames carry it, on the channel of the start.
    for (QPushButton* b : panel->findChildren<QPushButton*>()) {
        if (b->text() == "刷新")
            b->click();
    }
    QTRY_VERIFY(device->transmitted(0).back().data[0] == 9);
    buttonAt(row, SendColumn)->click();
    QTest::qWait(30);
    // The channel box was changed while the row was sending, and even the take-over did not move
    // the frames: the channel is fixed when the send starts.
    QVERIFY(device->transmitted(1).empty());
}

void tst_CanDBCWidget::removeSelectedRowsEndsTheirThreads()
{
    QVERIFY(load(dataFile("rows.dbc")));
    pick({"Plain", "Short", "Last11", "First29"});
    // With the order by identifier known, the rows can be addressed by number below, and First29
    // with 0x800 is the last one.
    table()->sortByColumn(IdColumn, Qt::AscendingOrder); // 100, 200, 7ff, 800
    for (int row = 0; row < 4; ++row) {
        qobject_cast<QLineEdit*>(table()->cellWidget(row, PeriodColumn))->setText("2");
        buttonAt(row, SendColumn)->click();
    }
    QVERIFY(busReaches(20));
    // Overlapping ranges over rows 0 to 2: each goes once, row 3 stays.
    table()->setSelectionMode(QAbstractItemView::MultiSelection);
    table()->setRangeSelected(QTableWidgetSelectionRange(0, 0, 1, 10), true);
    table()->setRangeSelected(QTableWidgetSelectionRange(1, 0, 2, 10), true);
    actionOf(window.get(), "删除")->trigger();
    // Row 1 lies in both ranges. If it counted twice, a further row could go with it.
    QCOMPARE(table()->rowCount(), 1);
    QCOMPARE(table()->item(0, NameColumn)->text(), QString("First29"));
    buttonAt(0, SendColumn)->click(); // the last one stopped by hand
    QTest::qWait(30);
    QTRY_VERIFY(queueIsEmpty());
    const std::size_t sent = busCount();
    QTest::qWait(60);
    QCOMPARE(busCount(), sent);
    // Nothing selected: nothing removed.
    table()->clearSelection();
    actionOf(window.get(), "删除")->trigger();
    QCOMPARE(table()->rowCount(), 1);
}

void tst_CanDBCWidget::closingTheDeviceWhileRowsSend()
{
    QVERIFY(load(dataFile("rows.dbc")));
    pick({"Plain", "Last11"});
    for (int row = 0; row < 2; ++row) {
        // Row 0 sends on channel 0 and row 1 on channel 1, so both channels are busy at the close.
        qobject_cast<QComboBox*>(table()->cellWidget(row, ChannelColumn))->setCurrentIndex(row);
        qobject_cast<QLineEdit*>(table()->cellWidget(row, PeriodColumn))->setText("abc"); // as fast as allowed
        buttonAt(row, SendColumn)->click();
    }
    QVERIFY(busReaches(20));
    // The bus stalls, so frames wait in the queues when the device closes.
    device->refuseTransmits(true);
    // Without a frame waiting in the queue, the check that the close drops something would have
    // nothing to find.
    QTRY_VERIFY(SingleCanSending::getInstance()->queuedFrames(0) > 0);
    const long long dropped = SingleCanSending::getInstance()->droppedFrames();
    // The close as the monitor makes it, rows still sending.
    SingleCanSending::getInstance()->stopSending();
    device->close();
    // Frames still queued at the stop are thrown away and counted as dropped.
    QVERIFY(SingleCanSending::getInstance()->droppedFrames() > dropped);
    // The rows go on producing frames in this time, and none of them may reach the closed device.
    QTest::qWait(30);
    QVERIFY(device->nothingAfterClose());
    // Rows stopped, the next open sends nothing of what waited at the close.
    for (int row = 0; row < 2; ++row)
        buttonAt(row, SendColumn)->click();
    // The bus takes frames again before the device is reopened; otherwise silence after the open
    // would prove nothing.
    device->refuseTransmits(false);
    QVERIFY(device->open());
    const std::size_t atOpen = busCount();
    QSignalSpy sent(SingleCanSending::getInstance(), &SingleCanSending::sigSendFrame);
    SingleCanSending::getInstance()->startSending();
    QTest::qWait(50);
    QCOMPARE(busCount(), atOpen);
    // The sender reports no frame either, so nothing was taken from the queue and lost on the way.
    QCOMPARE(sent.count(), 0);
}

void tst_CanDBCWidget::bitViewShowsRowBitsAndSignals()
{
    QVERIFY(load(dataFile("rows.dbc")));
    pick({"Plain", "Short"});
    auto* view = window->findChild<QTableView*>("tableView");
    QVERIFY(view->isHidden());
    // Plain: Mode 0|4 Intel set to 5, Gear 8|4 Intel; signals by name: Gear 0, Mode 1.
    int row = rowOf("Plain");
    auto* panel = qobject_cast<KDbcSigWidget*>(table()->cellWidget(row, DataColumn));
    // Mode and Gear are both four bits wide, so both have the maximum 15. Once Mode is 5, the text
    // starts with 05 and the condition no longer holds for the boxes after it.
    for (QSpinBox* box : panel->findChildren<QSpinBox*>()) {
        if (box->maximum() == 15 && box->value() == 0 && panel->dataText().startsWith("00"))
            box->setValue(5);
    }
    QCOMPARE(panel->dataText().left(2), QString("05"));
    // The signal is emitted directly, so the case needs neither a visible window nor mouse
    // positions.
    emit table()->doubleClicked(table()->model()->index(row, NameColumn));
    auto* model = qobject_cast<QStandardItemModel*>(view->model());
    QCOMPARE(model->rowCount(), 8);
    // Rebuilds the window's colour scale. A signal's place on it is its position by name divided
    // by the number of signals: Gear gets 0 / 2 = 0.0 and Mode 1 / 2 = 0.5. The middle of the
    // seven stops is #FF0066, which other cases look for as text.
    ColorRamp ramp;
    for (const char* stop : {"#FF1100", "#AA00FF", "#33FF00", "#FF0066", "#FF6600", "#00FF77", "#EE00FF"}) {
        const QColor c(stop);
        ramp.addStop(RampColor{uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())});
    }
    // The value 5 in binary with bit 7 first, as column 0 shows the highest bit.
    const QString byte0 = "00000101";
    for (int c = 0; c < 8; ++c) {
        QCOMPARE(model->item(0, c)->text(), QString(byte0[c]));
        QCOMPARE(model->item(1, c)->text(), QString("0"));
        // Mode in bits 3..0 (columns 4..7) of byte 0, Gear in bits 11..8 of byte 1.
        QCOMPARE(model->item(0, c)->background().color(), c >= 4 ? ramp.qColorAt(0.5) : QColor("#ffffff"));
        QCOMPARE(model->item(1, c)->background().color(), c >= 4 ? ramp.qColorAt(0.0) : QColor("#ffffff"));
        QCOMPARE(model->item(2, c)->background().color(), QColor("#ffffff"));
    }
    // Short: Motorola 7|12 covers byte 0 and the high nibble of byte 1, in the one colour.
    row = rowOf("Short");
    // A double click on any column of the row will do; this one uses another column than the one
    // before.
    emit table()->doubleClicked(table()->model()->index(row, DlcColumn));
    for (int c = 0; c < 8; ++c) {
        QCOMPARE(model->item(0, c)->background().color(), QColor("#FF1100"));
        QCOMPARE(model->item(1, c)->background().color(), c < 4 ? QColor("#FF1100") : QColor("#ffffff"));
        QCOMPARE(model->item(0, c)->text(), QString("0"));
    }
    // Filled while hidden; the menu entry shows it and hides it again.
    QAction* bitView = actionOf(window.get(), "位图");
    // A child widget counts as visible only when its window is shown, so this must come before the
    // checks with isVisible().
    window->show();
    bitView->trigger();
    QVERIFY(view->isVisible());
    QVERIFY(bitView->isChecked());
    QCOMPARE(model->item(0, 0)->background().color(), QColor("#FF1100"));
    bitView->trigger();
    QVERIFY(!view->isVisible());
    QVERIFY(!bitView->isChecked());
}

void tst_CanDBCWidget::bitViewFollowsALoad_data()
{
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("nextMessage");
    QTest::newRow("another file") << dataFile("order.dbc") << "First";
    QTest::newRow("the same file again") << dataFile("rows.dbc") << "Plain";
}

// A load removes every row, and with it the data the view showed: the view
// is emptied rather than left showing a row that is gone.
void tst_CanDBCWidget::bitViewFollowsALoad()
{
    QFETCH(QString, next);
    QFETCH(QString, nextMessage);
    QVERIFY(load(dataFile("rows.dbc")));
    pick({"Plain"});
    auto* panel = qobject_cast<KDbcSigWidget*>(table()->cellWidget(rowOf("Plain"), DataColumn));
    panel->findChildren<QSpinBox*>().value(0)->setValue(5);
    window->show();
    actionOf(window.get(), "位图")->trigger();
    emit table()->doubleClicked(table()->model()->index(rowOf("Plain"), NameColumn));
    // Fetched once and used again after the load, so the view has to keep the same model and only
    // change its cells.
    QStandardItemModel* model = bitModel();
    const QStringList shown = bitViewCells();
    QVERIFY(shown.contains("1/#ff0066")); // Mode's bits

    // A refused load keeps the rows, so the view keeps what it shows.
    QVERIFY(!load(dataFile("broken.dbc")));
    // Digits and colours are compared together, so a redraw with other colours would be noticed
    // too.
    QCOMPARE(bitViewCells(), shown);

    QVERIFY(load(next));
    QCOMPARE(table()->rowCount(), 0);
    QVERIFY(isBitViewEmpty());
    // The view stays where the user put it, ready for the next double click.
    QVERIFY(window->findChild<QTableView*>("tableView")->isVisible());
    pick({nextMessage});
    emit table()->doubleClicked(table()->model()->index(rowOf(nextMessage), NameColumn));
    // Column 0 is the highest bit of each byte. A "0" here, and not an empty text, shows that the
    // view has been filled again.
    for (int r = 0; r < 8; ++r)
        QCOMPARE(model->item(r, 0)->text(), QString("0"));
}

// The view belongs to the row that was double-clicked last, here Plain. Only the removal of that
// row may empty it.
void tst_CanDBCWidget::bitViewEmptiesWhenItsRowGoes_data()
{
    QTest::addColumn<QString>("removed");
    QTest::addColumn<bool>("isEmptied");
    QTest::newRow("the row it shows") << "Plain" << true;
    QTest::newRow("another row") << "Short" << false;
}

void tst_CanDBCWidget::bitViewEmptiesWhenItsRowGoes()
{
    QFETCH(QString, removed);
    QFETCH(bool, isEmptied);
    QVERIFY(load(dataFile("rows.dbc")));
    pick({"Plain", "Short"});
    auto* panel = qobject_cast<KDbcSigWidget*>(table()->cellWidget(rowOf("Plain"), DataColumn));
    panel->findChildren<QSpinBox*>().value(0)->setValue(5);
    emit table()->doubleClicked(table()->model()->index(rowOf("Plain"), NameColumn));
    QStandardItemModel* model = bitModel();
    const QStringList shown = bitViewCells();
    QVERIFY(shown.contains("1/#ff0066")); // Mode's bits

    // Ensures that only the row chosen next is removed, whatever was selected before.
    table()->clearSelection();
    table()->selectRow(rowOf(removed));
    actionOf(window.get(), "删除")->trigger();
    QCOMPARE(rowOf(removed), -1);
    if (!isEmptied) {
        QCOMPARE(bitViewCells(), shown);
        return;
    }
    QVERIFY(isBitViewEmpty());
    // Rows picked again draw as before.
    pick({"Plain"});
    emit table()->doubleClicked(table()->model()->index(rowOf("Plain"), NameColumn));
    // This is bit 0 of Mode, which was 1 while Mode was 5. The row is new, so its values start at
    // 0 again.
    QCOMPARE(model->item(0, 7)->text(), QString("0"));
}

// The message's own value counts first, then the default given in the file, and 20 when the file
// has neither. Nested shows 40 although its file also has the default of 100.
void tst_CanDBCWidget::rowPeriodFromTheFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("period");
    QTest::newRow("own value") << dataFile("rows.dbc") << "Last11" << "50";
    QTest::newRow("nothing in the file") << dataFile("rows.dbc") << "Plain" << "20";
    QTest::newRow("the file's default") << dataFile("mux_branches.dbc") << "Branches" << "100";
    QTest::newRow("own value beside a default") << dataFile("mux_branches.dbc") << "Nested" << "40";
}

void tst_CanDBCWidget::rowPeriodFromTheFile()
{
    QFETCH(QString, file);
    QFETCH(QString, message);
    QFETCH(QString, period);
    QVERIFY(load(file));
    pick({message});
    QCOMPARE(qobject_cast<QLineEdit*>(table()->cellWidget(rowOf(message), PeriodColumn))->text(), period);
}

// Statements end at the semicolon and not at the line end, so the value may stand on the next line
// or behind another statement. In the last row the statement is only part of a quoted comment, so
// it does not count and the period is 20.
void tst_CanDBCWidget::rowPeriodFromStatementsAsWritten_data()
{
    QTest::addColumn<QByteArray>("statements");
    QTest::addColumn<QString>("period"); // of message A
    QTest::newRow("one line") << QByteArray("BA_ \"GenMsgCycleTime\" BO_ 256 75;\n") << "75";
    QTest::newRow("over two lines") << QByteArray("BA_ \"GenMsgCycleTime\" BO_ 256\n  75;\n") << "75";
    QTest::newRow("over two lines, CR LF") << QByteArray("BA_ \"GenMsgCycleTime\" BO_ 256\r\n  75;\r\n") << "75";
    QTest::newRow("after a comment on its line")
        << QByteArray("CM_ BO_ 256 \"x\"; BA_ \"GenMsgCycleTime\" BO_ 256 75;\n") << "75";
    QTest::newRow("default over two lines") << QByteArray("BA_DEF_DEF_ \"GenMsgCycleTime\"\n 75;\n") << "75";
    QTest::newRow("only inside a comment")
        << QByteArray("CM_ BO_ 256 \"Sent every\nBA_ (GenMsgCycleTime) BO_ 256 75;\nms\";\n") << "20";
}

// The period field shows what the file says, however its statement is laid out.
void tst_CanDBCWidget::rowPeriodFromStatementsAsWritten()
{
    QFETCH(QByteArray, statements);
    QFETCH(QString, period);
    const QString path = dir.filePath(QStringLiteral("period-%1.dbc").arg(QTest::currentDataTag()).replace(' ', '-'));
    // The attribute is declared here without a default, so the period comes from the tested
    // statements alone or falls back to 20.
    QVERIFY(writeFile(path, "VERSION \"\"\n\nBU_: ECU\n\nBO_ 256 A: 8 ECU\n SG_ S : 0|8@1+ (1,0) [0|255] \"\" ECU\n\n"
                                "BA_DEF_ BO_  \"GenMsgCycleTime\" INT 0 10000;\n" + statements));
    QVERIFY(load(path));
    QCOMPARE(answerer->boxes, QStringList());
    pick({"A"});
    QCOMPARE(qobject_cast<QLineEdit*>(table()->cellWidget(rowOf("A"), PeriodColumn))->text(), period);
}

// What "once" puts on the bus, decoded as the monitor decodes it, is what
// the row's editors show: the chosen branch's values, the others not sent.
void tst_CanDBCWidget::sentFrameDecodesToTheShownValues()
{
    QSignalSpy announced(window.get(), &CanDBCWidget::sigChangeDBC);
    QVERIFY(load(dataFile("mux_branches.dbc")));
    QCOMPARE(announced.size(), 1);
    auto* db = announced.at(0).at(0).value<CanDBC*>();
    pick({"Branches"});
    const int row = rowOf("Branches");
    auto* editorPanel = qobject_cast<KDbcSigWidget*>(table()->cellWidget(row, DataColumn));
    // Signals in file order: Mode, SigA, SigB, StateB, SigC, Level.
    qobject_cast<QDoubleSpinBox*>(signalCell(editorPanel, 2))->setValue(7.5); // SigB, another branch
    // Level is set to a value other than 0, so its decoded text at the end cannot come from an
    // untouched field.
    qobject_cast<QSpinBox*>(signalCell(editorPanel, 5))->setValue(66);          // Level
    buttonAt(row, OnceColumn)->click();
    QVERIFY(busReaches(1));
    const SimFrame sent = device->transmitted(0).at(0);
    QCOMPARE(sent.id, 264u);

    // A second panel, in decode mode, takes the bytes from the bus and knows nothing of the
    // editors, so the two can be compared signal by signal.
    KDbcSigWidget monitorPanel(KDbcSigWidget::DecodeMode);
    monitorPanel.setMessage(db, db->indexOfMessageById(264));
    monitorPanel.findChild<QPushButton*>()->click();
    monitorPanel.setFrameData(QByteArray(reinterpret_cast<const char*>(sent.data), 8));
    const int count = db->message(db->indexOfMessageById(264)).signalDescriptions().size();
    QCOMPARE(count, 6);
    // Both panels list the signals of the message in file order, so row i is the same signal in
    // each.
    for (int i = 0; i < count; ++i) {
        QWidget* editor = signalCell(editorPanel, i);
        const QString decoded = qobject_cast<QLabel*>(signalCell(&monitorPanel, i))->text();
        // The editor of a signal outside the chosen branch is disabled. SigB was given 7.5 above,
        // but it is not part of the frame, so the decoder has to show its text for inactive
        // signals.
        if (!editor->isEnabled()) {
            QCOMPARE(decoded, MessageSignalDecoder::inactiveText());
        } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            QCOMPARE(decoded, combo->currentText());
        } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(editor)) {
            // Compared as numbers, so a different count of decimals in the two texts does not
            // matter.
            QCOMPARE(decoded.toDouble(), spin->text().toDouble());
        }
    }
    // Fixed values besides the comparison, as two panels with the same mistake would still agree
    // with each other.
    QCOMPARE(qobject_cast<QLabel*>(signalCell(&monitorPanel, 0))->text(), QString("Volt"));
    QCOMPARE(qobject_cast<QLabel*>(signalCell(&monitorPanel, 1))->text(), QString("0.0"));
    QCOMPARE(qobject_cast<QLabel*>(signalCell(&monitorPanel, 5))->text(), QString("66"));
}

// The cases use real widgets and dialogs, so this needs a full QApplication.
QTEST_MAIN(tst_CanDBCWidget)
#include "tst_candbcwidget.moc"
