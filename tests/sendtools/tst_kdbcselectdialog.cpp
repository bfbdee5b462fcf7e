/*
 * Tests the dialog that lists the messages of a CAN database and collects the rows picked by the
 * user. load() writes a database text to a temporary file and parses it; the dialog is then filled
 * by loadMessages() and operated with simulated mouse and key input. OK stores the picked rows in
 * the dialog, where they remain for the caller until clearSelectedRows(), while Cancel and Escape
 * store nothing. Row numbers refer to the table's order by identifier, not to the order in the
 * file.
 */
#include "candbc.h"
#include "kdbcselectdialog.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Messages 0x200 and 0x100 in file order; the picker lists them by identifier.
const char *const twoMessages = R"(VERSION ""
BO_ 512 Second: 8 N
 SG_ S : 0|8@1+ (1,0) [0|255] "" N
BO_ 256 First: 8 N
BO_ 2566844672 Ext: 8 N
)";

const char *const sixMessages = R"(VERSION ""
BO_ 1 M1: 8 N
BO_ 2 M2: 8 N
BO_ 3 M3: 8 N
BO_ 4 M4: 8 N
BO_ 5 M5: 8 N
BO_ 6 M6: 8 N
)";

QTableWidget *table(KDBCSelectDialog &dialog)
{
    return dialog.findChild<QTableWidget *>("tableWidget");
}

// Needs an item in each cell of the column, as item() returns null for an empty one.
QStringList column(KDBCSelectDialog &dialog, int c)
{
    QStringList texts;
    for (int row = 0; row < table(dialog)->rowCount(); ++row)
        texts << table(dialog)->item(row, c)->text();
    return texts;
}

QStringList headers(KDBCSelectDialog &dialog)
{
    return {table(dialog)->horizontalHeaderItem(0)->text(), table(dialog)->horizontalHeaderItem(1)->text()};
}

void clickRow(KDBCSelectDialog &dialog, int row, Qt::KeyboardModifiers modifiers = {})
{
    QTableWidget *t = table(dialog);
    // visualItemRect() answers in viewport coordinates, so the click below has to go to the
    // viewport and not to the table itself. The row must be in the visible part.
    const QRect rect = t->visualItemRect(t->item(row, 0));
    QTest::mouseClick(t->viewport(), Qt::LeftButton, modifiers, rect.center());
}

void press(KDBCSelectDialog &dialog, QDialogButtonBox::StandardButton which)
{
    dialog.findChild<QDialogButtonBox *>("buttonBox")->button(which)->click();
}

} // namespace

class tst_KDBCSelectDialog : public QObject
{
    Q_OBJECT

private:
    // The directory and the files in it are removed when the test object is destroyed.
    QTemporaryDir dir;
    std::unique_ptr<CanDBC> load(const char *name, const char *text);

private slots:
    void initTestCase();
    void listsMessagesByIdentifier();
    void okCollectsRowsInSelectionOrder();
    void cancelCollectsNothing();
    void secondDatabaseReplacesRows();
    void emptyDatabase();
};

void tst_KDBCSelectDialog::initTestCase()
{
    QVERIFY(dir.isValid());
}

// Returns null if the file cannot be opened or parsed, so callers verify the pointer first. The
// caller owns the database and has to keep it while the dialog uses it.
std::unique_ptr<CanDBC> tst_KDBCSelectDialog::load(const char *name, const char *text)
{
    QFile f(dir.filePath(QString::fromLatin1(name)));
    if (!f.open(QIODevice::WriteOnly))
        return nullptr;
    f.write(text);
    // Closing flushes the buffered text, which must be on disk before the database reads the file
    // by name.
    f.close();
    auto db = std::make_unique<CanDBC>();
    db->setEncoding("Utf-8");
    // The pointer is moved out only after a successful load; otherwise the local one frees the
    // database.
    return db->load(f.fileName()) ? std::move(db) : nullptr;
}

void tst_KDBCSelectDialog::listsMessagesByIdentifier()
{
    auto db = load("two.dbc", twoMessages);
    QVERIFY(db);
    KDBCSelectDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));
    dialog.loadMessages(db.get());
    QCOMPARE(column(dialog, 0), QStringList({"First", "Second", "Ext"}));
    // 2566844672 is 0x98FEF100. DBC files mark an extended identifier with bit 31, and without
    // that bit 18fef100 remains, in lower case and without a prefix.
    QCOMPARE(column(dialog, 1), QStringList({"100", "200", "18fef100"}));
    QCOMPARE(headers(dialog), QStringList({"name", "CAN ID"}));
    QCOMPARE(table(dialog)->selectionBehavior(), QAbstractItemView::SelectRows);
}

void tst_KDBCSelectDialog::okCollectsRowsInSelectionOrder()
{
    auto db = load("six.dbc", sixMessages);
    QVERIFY(db);
    KDBCSelectDialog dialog;
    dialog.loadMessages(db.get());
    dialog.show();
    // The clicks need a window laid out on screen, since they aim at the rectangles of its rows.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Rows 3 to 5 in one stretch, then row 0 added with Ctrl.
    clickRow(dialog, 3);
    // Shift extends the selection from row 3, the last one clicked, to row 5.
    clickRow(dialog, 5, Qt::ShiftModifier);
    clickRow(dialog, 0, Qt::ControlModifier);
    press(dialog, QDialogButtonBox::Ok);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
    // The list follows the order of selection, so row 0 comes last. Each row appears once although
    // the selection covers two cells in it.
    QCOMPARE(dialog.selectedRows(), QList<int>({3, 4, 5, 0}));

    // The owner empties the list after each use; the next pick starts afresh.
    dialog.clearSelectedRows();
    QVERIFY(dialog.selectedRows().isEmpty());
    dialog.show();
    // The table's selection is separate from the collected list and is cleared on its own.
    table(dialog)->clearSelection();
    clickRow(dialog, 2);
    press(dialog, QDialogButtonBox::Ok);
    QCOMPARE(dialog.selectedRows(), QList<int>({2}));
}

void tst_KDBCSelectDialog::cancelCollectsNothing()
{
    auto db = load("six.dbc", sixMessages);
    QVERIFY(db);
    KDBCSelectDialog dialog;
    dialog.loadMessages(db.get());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    clickRow(dialog, 1);
    press(dialog, QDialogButtonBox::Cancel);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(dialog.selectedRows().isEmpty());

    dialog.show();
    clickRow(dialog, 1);
    // Escape is the second way to reject a dialog and must leave the list as empty as the Cancel
    // button does.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(dialog.selectedRows().isEmpty());
}

void tst_KDBCSelectDialog::secondDatabaseReplacesRows()
{
    auto six = load("six.dbc", sixMessages);
    auto two = load("two.dbc", twoMessages);
    QVERIFY(six && two);
    KDBCSelectDialog dialog;
    dialog.loadMessages(six.get());
    QCOMPARE(table(dialog)->rowCount(), 6);
    // The new rows must not be appended to the six old ones, and the column titles have to survive
    // the refill.
    dialog.loadMessages(two.get());
    QCOMPARE(column(dialog, 0), QStringList({"First", "Second", "Ext"}));
    QCOMPARE(headers(dialog), QStringList({"name", "CAN ID"}));
}

// The window's picker before any file was loaded: a file without messages is refused.
void tst_KDBCSelectDialog::emptyDatabase()
{
    // Never loaded, so it holds no messages; the titles appear all the same.
    CanDBC db;
    KDBCSelectDialog dialog;
    dialog.loadMessages(&db);
    QCOMPARE(table(dialog)->rowCount(), 0);
    QCOMPARE(headers(dialog), QStringList({"name", "CAN ID"}));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    press(dialog, QDialogButtonBox::Ok);
    // OK without a selection still accepts the dialog, so a caller has to expect an empty list
    // after Accepted.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(dialog.selectedRows().isEmpty());
}

QTEST_MAIN(tst_KDBCSelectDialog)
#include "tst_kdbcselectdialog.moc"
