/*
 * Works the main window through its own buttons, tables and dialogs. Rules typed into one table
 * come into force with a refresh; loaded ones apply at once if a refresh came before. A frame then
 * sends one text per rule straight away and, if a rule matches, queues a row for the second table
 * until the queue is applied. A click that opens a modal dialog blocks the test, so a DialogDriver
 * must be set up first to answer from its timer. The tests share one temporary directory and keep
 * to file names of their own.
 */
#include "dataplotwidget.h"
#include "solvecanwidget.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count; GCC ships the runtime but not its header.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

// Answers the window's modal dialogs: a file dialog gets `fileName` typed
// and accepted (or is cancelled when it is empty); a message box records
// "title|text" and is answered Yes or OK.
class DialogDriver : public QObject
{
public:
    DialogDriver()
    {
        // The timer runs inside the event loop of a modal dialog, so it can answer while the click
        // that opened the dialog has not returned. The driver must exist before that click.
        connect(&timer, &QTimer::timeout, this, &DialogDriver::answer);
        timer.start(10);
    }
    QString fileName;
    QStringList messages;

private:
    void answer()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            messages << box->windowTitle() + "|" + box->text();
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            (yes ? yes : box->button(QMessageBox::Ok))->click();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal); dialog && dialog != answered) {
            // The timer fires again while the same dialog is still open, so without this mark the
            // name would be typed and accepted repeatedly. The QPointer turns null when the dialog
            // is deleted, so a later dialog at the same address is not taken for this one.
            answered = dialog;
            if (fileName.isEmpty()) {
                dialog->reject();
                return;
            }
            // The object name belongs to Qt's own dialog widgets, so the file dialogs must not be
            // native ones.
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(fileName);
            // Queued: accepting may open a question this timer must answer.
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        }
    }
    QTimer timer;
    QPointer<QFileDialog> answered;
};

VCI_CAN_OBJ frame(quint32 id, const QByteArray& data)
{
    // Zeroed first, so data bytes beyond a short payload read as 0. At most eight bytes are
    // copied, but dataLength takes the full size, so callers pass no more than eight.
    VCI_CAN_OBJ f{};
    f.id = id;
    f.dataLength = uchar(data.size());
    std::copy(data.begin(), data.begin() + qMin<qsizetype>(8, data.size()), f.data);
    return f;
}

// Bytes the program holds from the allocator. Freed memory does not count,
// whether or not the allocator has handed it back to the system yet.
qint64 heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    // uordblks leaves out blocks that were mapped on their own, as large ones are, so hblkhd is
    // added.
    return qint64(info.uordblks + info.hblkhd);
#endif
}

// `count` rules "[0]" named v0, v1, ... on the identifiers 0x100 to 0x109 in turn.
void writeRules(const QString& path, int count)
{
    QByteArray text;
    // For i = 12 the line is 12,258,v12,[0]: the identifier 0x100 + 2 is written in decimal, as
    // the file format wants.
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("%1,%2,v%1,[0]\n").arg(i).arg(0x100 + i % 10).toUtf8();
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(text), text.size());
}

template <typename T>
T* child(QWidget& w, const char* name)
{
    T* found = w.findChild<T*>(name);
    // Stops the whole run on a wrong name, as the callers use the pointer without a check.
    if (!found)
        qFatal("no widget %s", name);
    return found;
}

struct Window
{
    // Declared first because rules and info are looked up inside it, and members are initialised
    // in order of declaration.
    SolveCanWidget widget;
    QTableWidget* rules = child<QTableWidget>(widget, "tabW_varRule");
    QTableWidget* info = child<QTableWidget>(widget, "tabW_info");

    // click() returns only after the directly connected handlers have run, so their results can be
    // checked on the next line.
    void click(const char* button) { child<QPushButton>(widget, button)->click(); }

    void setRules(const QList<QStringList>& rows)
    {
        rules->setRowCount(0);
        // Rows are added through the real button, and the last row is then the one just added, so
        // its cells go there. The refresh at the end puts the rules in force, even when the list
        // is empty.
        for (const QStringList& cells : rows) {
            click("btn_add");
            for (int c = 0; c < cells.size(); ++c)
                rules->setItem(rules->rowCount() - 1, c, new QTableWidgetItem(cells.at(c)));
        }
        click("btn_refresh");
    }

    QStringList ruleRows() const
    {
        QStringList out;
        for (int r = 0; r < rules->rowCount(); ++r) {
            QStringList cells;
            // A missing item reads as a dash and an empty one as nothing, so a test can tell the
            // two apart.
            for (int c = 0; c < 3; ++c)
                cells << (rules->item(r, c) ? rules->item(r, c)->text() : QStringLiteral("-"));
            out << cells.join(u'|');
        }
        return out;
    }

    QStringList headers() const
    {
        QStringList out;
        for (int c = 0; c < info->columnCount(); ++c)
            out << info->horizontalHeaderItem(c)->text();
        return out;
    }

    QString cell(int row, int column) const
    {
        // A rule that did not match leaves no item in its column, which must not be mistaken for
        // an empty text.
        QTableWidgetItem* item = info->item(row, column);
        return item ? item->text() : QStringLiteral("<none>");
    }
};

} // namespace

class TestSolveCanWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void construction();
    void sensorSwitch();
    void solve();
    void nothingBeforeRefresh();
    void refreshDefaults();
    void rowTexts();
    void nonMatchingFrame();
    void removeRows_data();
    void removeRows();
    void infoTableBounded_data();
    void infoTableBounded();
    void saveAndLoad();
    void loadLines_data();
    void loadLines();
    void saveOverwrites();
    void saveFails();
    void saveRefusesComma_data();
    void saveRefusesComma();
    void loadRenamesPlot();
    void loadManyRules_data();
    void loadManyRules();
    void contextMenuFreed();
    void closeClosesPlot();

private:
    QTemporaryDir dir;
};

void TestSolveCanWidget::initTestCase()
{
    QVERIFY(dir.isValid());
}

void TestSolveCanWidget::construction()
{
    Window w;
    QCOMPARE(w.widget.windowTitle(), "Vostrel");
    auto* tabs = child<QTabWidget>(w.widget, "tabWidget");
    QCOMPARE(tabs->tabText(0), "传感器");
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(child<QLineEdit>(w.widget, "linE_data")->placeholderText(), "00 00 00 00 00 00 00 00");
    QCOMPARE(w.headers(), QStringList({"CanID", "Data"}));
}

void TestSolveCanWidget::sensorSwitch()
{
    Window w;
    auto* sensor = child<QComboBox>(w.widget, "cBox_sensor");
    auto* ids = child<QComboBox>(w.widget, "cBox_CanID");
    auto texts = [](QComboBox* box) {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    };
    QCOMPARE(texts(sensor), QStringList({"ARS408 77GHz", "MRR400 77GHz"}));
    QCOMPARE(sensor->currentIndex(), 0);
    QCOMPARE(texts(ids), QStringList({"200", "60A", "60B"}));
    sensor->setCurrentIndex(1);
    QCOMPARE(texts(ids), QStringList({"6A0", "6B0"}));
}

void TestSolveCanWidget::solve()
{
    Window w;
    child<QComboBox>(w.widget, "cBox_CanID")->setCurrentText("60A");
    // The bytes are read as hex: 05 gives 5, 10 gives 16, and 20 gives the version 2, its upper
    // half.
    child<QLineEdit>(w.widget, "linE_data")->setText("05 00 10 20 00 00 00 00");
    w.click("btn_solve");
    const QString once = "目标数量：5\n测量循环计数器：16\nCAN接口版本：2\n" + QString(36, u'-');
    auto* text = child<QTextBrowser>(w.widget, "textB_info");
    QCOMPARE(text->toPlainText(), once);
    // Short data reads as zeros; each request is a new paragraph.
    child<QLineEdit>(w.widget, "linE_data")->setText("80");
    w.click("btn_solve");
    QCOMPARE(text->toPlainText(),
             once + "\n目标数量：128\n测量循环计数器：0\nCAN接口版本：0\n" + QString(36, u'-'));
}

void TestSolveCanWidget::nothingBeforeRefresh()
{
    Window w;
    w.click("btn_add");
    QSignalSpy data(&w.widget, &SolveCanWidget::sigRuleData);
    // The identifier is the one a refresh would fill in, so the frame goes unanswered because no
    // refresh came, not because nothing matches.
    w.widget.onFrameData(frame(1, QByteArray(8, 1)), false);
    w.widget.applyPendingRows();
    QCOMPARE(data.count(), 0);
    QCOMPARE(w.info->rowCount(), 0);
    QCOMPARE(w.ruleRows(), QStringList({"-|-|-"}));
}

void TestSolveCanWidget::refreshDefaults()
{
    Window w;
    QSignalSpy names(&w.widget, &SolveCanWidget::sigRuleName);
    QSignalSpy data(&w.widget, &SolveCanWidget::sigRuleData);
    w.click("btn_add");
    w.click("btn_add");
    w.rules->setItem(1, 1, new QTableWidgetItem("speed"));
    w.click("btn_refresh");
    // Missing cells are filled in and the given name is kept. Both rules get identifier 1, so one
    // frame on 1 gives 0x2A = 42 for each.
    QCOMPARE(w.ruleRows(), QStringList({"1|name0|[0]", "1|speed|[0]"}));
    QCOMPARE(names.count(), 1);
    QCOMPARE(names.at(0).at(0).toStringList(), QStringList({"name0", "speed"}));
    QCOMPARE(w.headers(), QStringList({"CanID", "Data", "name0", "speed"}));
    w.widget.onFrameData(frame(1, QByteArray::fromHex("2A")), false);
    QCOMPARE(data.count(), 1);
    QCOMPARE(data.at(0).at(0).toStringList(), QStringList({"42", "42"}));
}

void TestSolveCanWidget::rowTexts()
{
    Window w;
    // Identifiers are hex in either case, so the first two rules match 0x60B. Rule c waits for
    // another identifier and rule d is malformed.
    w.setRules({{"60b", "a", "[0]"}, {"60B", "b", "[1]*2"}, {"200", "c", "[0]"}, {"60b", "d", "[0"}});
    QSignalSpy data(&w.widget, &SolveCanWidget::sigRuleData);
    w.widget.onFrameData(frame(0x60B, QByteArray::fromHex("1F05")), true);
    w.widget.onFrameData(frame(0x60B, QByteArray::fromHex("0102030405060708")), false);
    QCOMPARE(w.info->rowCount(), 0); // rows wait for the next batch
    w.widget.applyPendingRows();
    QCOMPARE(w.info->rowCount(), 2);
    QCOMPARE(w.cell(0, 0), "0x60b");
    // Each byte takes two places, padded with a blank in front, and one more blank follows it,
    // also after the last byte.
    QCOMPARE(w.cell(0, 1), "1f  5 ");
    QCOMPARE(w.cell(0, 2), "31");
    QCOMPARE(w.cell(0, 3), "10");
    QCOMPARE(w.cell(0, 4), "<none>");
    QCOMPARE(w.cell(0, 5), "无效规则");
    QCOMPARE(w.cell(1, 1), " 1  2  3  4  5  6  7  8 ");
    QCOMPARE(w.cell(1, 2), "1");
    // Column 4 is left out because it has no item to ask. The flag passed with the frame picks the
    // row colour.
    for (int c : {0, 1, 2, 3, 5}) {
        QCOMPARE(w.info->item(0, c)->background().color(), QColor(0xE6, 0xF7, 0xF7));
        QCOMPARE(w.info->item(1, c)->background().color(), QColor(0xC8, 0xC8, 0xFA));
        QCOMPARE(w.info->item(0, c)->textAlignment(), int(Qt::AlignCenter));
    }
    // Sent when the frame arrived, not when the rows were applied. A rule for another identifier
    // gives an empty text, unlike the malformed one.
    QCOMPARE(data.at(0).at(0).toStringList(), QStringList({"31", "10", "", "无效规则"}));
}

void TestSolveCanWidget::nonMatchingFrame()
{
    Window w;
    QSignalSpy data(&w.widget, &SolveCanWidget::sigRuleData);
    // Even a refresh without rules makes the window live, so the frame sends an empty list rather
    // than nothing.
    w.setRules({});
    w.widget.onFrameData(frame(0x60B, "\x01"), false);
    w.setRules({{"60b", "a", "[0]"}, {"200", "c", "[0]"}});
    w.widget.onFrameData(frame(0x123, "\x01"), false);
    w.widget.applyPendingRows();
    QCOMPARE(w.info->rowCount(), 0);
    // A frame that matches no rule adds no row but still sends one text per rule.
    QCOMPARE(data.count(), 2);
    QCOMPARE(data.at(0).at(0).toStringList(), QStringList());
    QCOMPARE(data.at(1).at(0).toStringList(), QStringList({"", ""}));
}

void TestSolveCanWidget::removeRows_data()
{
    QTest::addColumn<QList<int>>("order");
    QTest::newRow("1 then 3") << QList<int>{1, 3};
    QTest::newRow("3 then 1") << QList<int>{3, 1};
}

void TestSolveCanWidget::removeRows()
{
    QFETCH(QList<int>, order);
    Window w;
    w.setRules({{"1", "r0", "[0]"}, {"1", "r1", "[0]"}, {"1", "r2", "[0]"}, {"1", "r3", "[0]"}, {"1", "r4", "[0]"}});
    // The same rows must go whatever the order of selection. Taking row 1 out first moves r3 up to
    // place 2, and removing place 3 after that would hit r4 instead.
    for (int row : order)
        w.rules->selectionModel()->select(w.rules->model()->index(row, 1),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    w.click("btn_remove");
    QCOMPARE(w.ruleRows(), QStringList({"1|r0|[0]", "1|r2|[0]", "1|r4|[0]"}));
    // The rules in force stay until the next refresh.
    QCOMPARE(w.headers().size(), 7);
}

void TestSolveCanWidget::infoTableBounded_data()
{
    QTest::addColumn<int>("ruleCount");
    QTest::addColumn<int>("frames");
    // Three columns: the two fixed ones and one rule. The few frames beyond cap and block make
    // sure that a trim takes place.
    QTest::newRow("1 rule") << 1 << SolveCanWidget::rowCap + SolveCanWidget::trimBlock(3) + 5;
    QTest::newRow("1,000 rules") << 1000 << 3000;
    QTest::newRow("10,000 rules") << 10000 << 300;
}

// Frames on 7 match the first rule, whose value is the frame's number;
// the other rules wait for 8, so their cells stay empty, as most cells
// of a wide table do.
void TestSolveCanWidget::infoTableBounded()
{
    QFETCH(int, ruleCount);
    QFETCH(int, frames);
    const QString one = dir.filePath("bounded-one.txt");
    const QString many = dir.filePath(QStringLiteral("bounded%1.txt").arg(ruleCount));
    // The rule rebuilds the frame's number from its two bytes, low byte first: frame 300 carries
    // 44 and 1, and 44 + 256 is 300.
    QByteArray text = "0,7,n,[0]+[1]*256\n";
    QFile file(one);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    for (int i = 1; i < ruleCount; ++i)
        text += QStringLiteral("%1,8,v%1,[0]\n").arg(i).toUtf8();
    file.setFileName(many);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();

    Window w;
    DialogDriver driver;
    auto load = [&](const QString& path) {
        driver.fileName = path;
        w.click("btn_load");
        w.click("btn_refresh");
    };
    auto feed = [&](int count) {
        for (int i = 0; i < count; ++i) {
            // fromRawData does not copy, but frame() copies the bytes before i changes. Taking the
            // first two bytes of an int needs a little-endian machine.
            w.widget.onFrameData(frame(7, QByteArray::fromRawData(reinterpret_cast<const char*>(&i), 2)), false);
            // Rows are applied in three batches, so later ones meet a table that already holds
            // rows.
            if (i == count / 3 || i == count * 2 / 3)
                w.widget.applyPendingRows();
        }
        w.widget.applyPendingRows();
    };
    // Whatever any load and any row leave behind for good is in the baseline.
    load(one);
    feed(10);
    const qint64 heapBefore = heapInUse();

    load(many);
    QCOMPARE(w.info->columnCount(), 2 + ruleCount);
    feed(frames);
    const int rows = w.info->rowCount();
    const int limit = SolveCanWidget::rowLimit(2 + ruleCount);
    QVERIFY2(qint64(rows) * w.info->columnCount() <= SolveCanWidget::cellCap,
             qPrintable(QStringLiteral("%1 rows").arg(rows)));
    // Trimming goes by blocks, so the count may lie below the limit, but by less than one block.
    QVERIFY2(rows <= limit && rows > limit - SolveCanWidget::trimBlock(2 + ruleCount),
             qPrintable(QStringLiteral("%1 rows, limit %2").arg(rows).arg(limit)));
    // The newest are kept, in order.
    QCOMPARE(w.cell(rows - 1, 2), QString::number((frames - 1) & 0xFFFF));
    QCOMPARE(w.cell(0, 2), QString::number((frames - rows) & 0xFFFF));

    // Fewer rules give the memory back.
    load(one);
    QCOMPARE(w.info->columnCount(), 3);
    const qint64 kept = heapInUse() - heapBefore;
    // The shift binds before the comparison: less than 8 MiB above the baseline may stay
    // allocated.
    QVERIFY2(kept < 8 << 20, qPrintable(QStringLiteral("%1 KiB kept").arg(kept >> 10)));
}

void TestSolveCanWidget::saveAndLoad()
{
    const QString path = dir.filePath("roundtrip.txt");
    {
        // The block destroys the first window, so the second can know the rules only from the
        // file.
        Window w;
        w.setRules({{"200", "speed", "[1]*256+[0]"}, {"7ff", "温度", "[2]-40"}});
        DialogDriver driver;
        driver.fileName = path;
        w.click("btn_save");
        QCOMPARE(driver.messages, QStringList());
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The table shows identifiers in hex and the file holds them in decimal: 200 becomes 512 and
    // 7ff becomes 2047.
    QCOMPARE(file.readAll(), QByteArray("0,512,speed,[1]*256+[0]\n1,2047,温度,[2]-40\n"));

    Window w;
    QSignalSpy data(&w.widget, &SolveCanWidget::sigRuleData);
    DialogDriver driver;
    driver.fileName = path;
    w.click("btn_load");
    QCOMPARE(w.ruleRows(), QStringList({"200|speed|[1]*256+[0]", "7ff|温度|[2]-40"}));
    QCOMPARE(w.headers(), QStringList({"CanID", "Data", "speed", "温度"}));
    // Loaded rules apply once the window is live.
    w.widget.onFrameData(frame(0x200, QByteArray::fromHex("3412")), false);
    // This window has not been refreshed yet, so the load fills the rules and headers but no frame
    // is evaluated until the click below.
    QCOMPARE(data.count(), 0);
    w.click("btn_refresh");
    w.widget.onFrameData(frame(0x200, QByteArray::fromHex("3412")), false);
    QCOMPARE(data.at(0).at(0).toStringList(), QStringList({"4660", ""}));

    // A cancelled dialog changes nothing.
    driver.fileName.clear();
    w.click("btn_load");
    QCOMPARE(w.ruleRows().size(), 2);
}

void TestSolveCanWidget::loadLines_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("values"); // for the frame 0x200 / 34 12
    QTest::newRow("CR LF") << QByteArray("0,512,speed,[1]*256+[0]\r\n1,512,b,[0]\r\n")
                           << QStringList({"200|speed|[1]*256+[0]", "200|b|[0]"})
                           << QStringList({"4660", "52"});
    QTest::newRow("short line") << QByteArray("0,512,a\n1,512,b,[1]\n") << QStringList({"200|b|[1]"})
                                << QStringList({"18"});
    // The unreadable identifier becomes 0, which the frame does not carry, so the rule gives an
    // empty text.
    QTest::newRow("identifier no number") << QByteArray("x,abc,n,[0]\n") << QStringList({"0|n|[0]"})
                                          << QStringList({""});
}

void TestSolveCanWidget::loadLines()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, values);
    const QString path = dir.filePath(QStringLiteral("lines%1.txt").arg(QTest::currentDataTag()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    Window w;
    // Makes the window live with no rules, so the load alone puts the file's rules in force.
    w.setRules({});
    QSignalSpy data(&w.widget, &SolveCanWidget::sigRuleData);
    DialogDriver driver;
    driver.fileName = path;
    w.click("btn_load");
    QCOMPARE(w.ruleRows(), rows);
    w.widget.onFrameData(frame(0x200, QByteArray::fromHex("3412")), false);
    QCOMPARE(data.at(0).at(0).toStringList(), values);
}

void TestSolveCanWidget::saveOverwrites()
{
    const QString path = dir.filePath("existing.txt");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old contents\n");
    old.close();
    Window w;
    w.setRules({{"1", "a", "[0]"}});
    DialogDriver driver;
    driver.fileName = path;
    w.click("btn_save");
    QCOMPARE(driver.messages.size(), 1); // the dialog's own question before replacing
    QVERIFY(old.open(QIODevice::ReadOnly));
    // The new text is three bytes shorter than the old, so any remainder of the old contents would
    // show.
    QCOMPARE(old.readAll(), QByteArray("0,1,a,[0]\n"));
}

void TestSolveCanWidget::saveFails()
{
    // Below a plain file nothing can be written, not even by root.
    const QString plain = dir.filePath("plain");
    QFile file(plain);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    Window w;
    w.setRules({{"1", "a", "[0]"}});
    DialogDriver driver;
    driver.fileName = plain + "/rules.txt";
    w.click("btn_save");
    QCOMPARE(driver.messages, QStringList({"警告|规则文件保存失败！"}));
}

void TestSolveCanWidget::saveRefusesComma_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expr");
    QTest::newRow("comma in name") << "a,b" << "[0]";
    QTest::newRow("comma in rule") << "a" << "[0],1";
    QTest::newRow("line break in name") << "a\nb" << "[0]";
}

void TestSolveCanWidget::saveRefusesComma()
{
    QFETCH(QString, name);
    QFETCH(QString, expr);
    const QString path = dir.filePath(QStringLiteral("refused%1.txt").arg(QTest::currentDataTag()));
    Window w;
    w.setRules({{"1", name, expr}});
    DialogDriver driver;
    driver.fileName = path;
    w.click("btn_save");
    QCOMPARE(driver.messages, QStringList({"警告|变量名和规则不能含有逗号或换行，规则未保存！"}));
    // The driver would have accepted a dialog with this path, so a missing file means that the
    // save was refused, not cancelled.
    QVERIFY(!QFile::exists(path));
}

void TestSolveCanWidget::loadRenamesPlot()
{
    const QString path = dir.filePath("plotnames.txt");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("0,1,loaded,[0]\n");
    file.close();
    Window w;
    w.setRules({{"1", "old", "[1]"}});
    w.click("btn_plot");
    DataPlotWidget* plot = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<DataPlotWidget*>(top))
            plot = p;
    QVERIFY(plot);
    QVERIFY(plot->isVisible());
    auto* list = plot->findChild<QListWidget*>("list_varName");
    QCOMPARE(list->count(), 0); // made after the refresh: no series yet
    w.click("btn_refresh");
    QCOMPARE(list->item(0)->text(), "old");
    QSignalSpy names(&w.widget, &SolveCanWidget::sigRuleName);
    DialogDriver driver;
    driver.fileName = path;
    w.click("btn_load");
    QCOMPARE(names.count(), 1);
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(), "loaded");
    w.widget.onFrameData(frame(1, QByteArray::fromHex("0509")), false);
    // The loaded rule reads byte 0 and gives 5; the old one would have given 9. It is the first
    // list the plot receives, hence x = 0.
    QCOMPARE(plot->pointsOf(0), QList<QPointF>({{0, 5}}));
}

void TestSolveCanWidget::loadManyRules_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("1,000 rules") << 1000;
    QTest::newRow("10,000 rules") << 10000;
}

void TestSolveCanWidget::loadManyRules()
{
    QFETCH(int, count);
    const QString path = dir.filePath(QStringLiteral("many%1.txt").arg(count));
    writeRules(path, count);
    Window w;
    w.setRules({{"1", "old", "[1]"}});
    QSignalSpy rowsInserted(w.rules->model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy columnsInserted(w.info->model(), &QAbstractItemModel::columnsInserted);
    DialogDriver driver;
    driver.fileName = path;
    w.click("btn_load");
    const QStringList rows = w.ruleRows();
    QCOMPARE(rows.size(), count);
    QCOMPARE(rows.first(), "100|v0|[0]");
    // Both counts are multiples of 10, so the last index ends in 9 and has identifier 0x109.
    QCOMPARE(rows.last(), QStringLiteral("109|v%1|[0]").arg(count - 1));
    const QStringList headers = w.headers();
    QCOMPARE(headers.size(), 2 + count);
    QCOMPARE(headers.mid(0, 3), QStringList({"CanID", "Data", "v0"}));
    QCOMPARE(headers.last(), QStringLiteral("v%1").arg(count - 1));
    // The tables grow once per load, not a row or a column per rule: each
    // insertion lays the whole table out again.
    QCOMPARE(rowsInserted.count(), 1);
    QCOMPARE(columnsInserted.count(), 1);
    w.click("btn_refresh");
    QCOMPARE(w.headers(), headers);
}

void TestSolveCanWidget::contextMenuFreed()
{
    Window w;
    auto* text = child<QTextBrowser>(w.widget, "textB_info");
    // Emitted by hand in place of a right click. The menu must not block here, as the next line
    // looks for it while it is open.
    emit text->customContextMenuRequested(QPoint(10, 10));
    QMenu* menu = w.widget.findChild<QMenu*>();
    QVERIFY(menu);
    QStringList actions;
    for (QAction* a : menu->actions())
        actions << a->text();
    QCOMPARE(actions, QStringList({"复制", "全选", "清除"}));
    menu->close();
    // No event loop runs in this test, so a deferred deletion would stay queued; this delivers it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!w.widget.findChild<QMenu*>());
}

void TestSolveCanWidget::closeClosesPlot()
{
    Window w;
    w.widget.show();
    w.click("btn_plot");
    DataPlotWidget* plot = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<DataPlotWidget*>(top); p && p->isVisible())
            plot = p;
    QVERIFY(plot);
    QVERIFY(w.widget.close());
    // The plot is a top-level window, so the main window has to take it along when it closes.
    QVERIFY(!plot->isVisible());
}

QTEST_MAIN(TestSolveCanWidget)
#include "tst_solvecanwidget.moc"
