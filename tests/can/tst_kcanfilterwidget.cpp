/*
 * Drives a dialog holding two id lists, one black and one white, through its child widgets, which
 * are looked up by object name. The lists belong to the test and are handed over by pointer, so
 * each test edits through simulated typing, keys and clicks and then checks both its own list and
 * the rows on display. Both lists are attached before any input is sent.
 */
#include <QtTest>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "kcanfilterwidget.h"

class TstKCanFilterWidget : public QObject
{
    Q_OBJECT

private slots:
    void addInput_data();
    void addInput();
    void removeSelected();
    void reopeningShowsListsInOrder();
};

void TstKCanFilterWidget::addInput_data()
{
    QTest::addColumn<QString>("side");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("byReturnKey");
    QTest::addColumn<bool>("isAdded");
    QTest::addColumn<QString>("item");

    // Every case runs once per side, so the two halves of the dialog must behave alike. Input is
    // read as hexadecimal and shown in lower case with 0x in front.
    for (const QString side : {"black", "white"}) {
        const QByteArray s = side.toLatin1() + ": ";
        QTest::newRow(s + "7FF by return key") << side << "7FF" << true << true << "0x7ff";
        QTest::newRow(s + "7ff by button") << side << "7ff" << false << true << "0x7ff";
        // Zero is a valid id and must not be mistaken for a failed conversion.
        QTest::newRow(s + "0") << side << "0" << true << true << "0x0";
        QTest::newRow(s + "1FFFFFFF") << side << "1FFFFFFF" << false << true << "0x1fffffff";
        // One above 1FFFFFFF, the largest 29-bit id. The next row has nine digits, which no longer
        // fit in 32 bits.
        QTest::newRow(s + "20000000") << side << "20000000" << true << false << "";
        QTest::newRow(s + "FFFFFFFFF") << side << "FFFFFFFFF" << true << false << "";
        QTest::newRow(s + "duplicate 123") << side << "123" << true << false << "";
        QTest::newRow(s + "empty") << side << "" << true << false << "";
        QTest::newRow(s + "xyz") << side << "xyz" << false << false << "";
        QTest::newRow(s + "12g") << side << "12g" << true << false << "";
    }
}

void TstKCanFilterWidget::addInput()
{
    QFETCH(QString, side);
    QFETCH(QString, typed);
    QFETCH(bool, byReturnKey);
    QFETCH(bool, isAdded);
    QFETCH(QString, item);

    KCanFilterWidget dialog;
    // Starting both lists with 0x123 makes the duplicate row a duplicate on either side, and gives
    // the untouched list a known value to compare.
    QList<uint> black{0x123};
    QList<uint> white{0x123};
    dialog.setWhiteList(&white);
    dialog.setBlackList(&black);
    QCOMPARE(dialog.windowTitle(), QString("过滤器"));

    const bool isBlack = side == "black";
    auto* edit = dialog.findChild<QLineEdit*>(isBlack ? "lineEdit_black" : "lineEdit_white");
    auto* view = dialog.findChild<QListWidget*>(isBlack ? "listW_blacklist" : "listW_whitelist");
    auto* add = dialog.findChild<QPushButton*>(isBlack ? "btn_addblack" : "btn_addwhite");
    QVERIFY(edit && view && add);
    QList<uint>& list = isBlack ? black : white;
    const QList<uint>& other = isBlack ? white : black;

    edit->setText(typed);
    if (byReturnKey)
        QTest::keyClick(edit, Qt::Key_Return);
    else
        QTest::mouseClick(add, Qt::LeftButton);

    if (isAdded) {
        QCOMPARE(list.size(), 2);
        QCOMPARE(view->count(), 2);
        QCOMPARE(view->item(1)->text(), item);
        QCOMPARE(edit->text(), QString());
        bool ok = false;
        // mid(2) drops the 0x, so "0x7ff" is parsed from "7ff" and gives 2047.
        QCOMPARE(list.last(), item.mid(2).toUInt(&ok, 16));
    } else {
        QCOMPARE(list, QList<uint>{0x123});
        QCOMPARE(view->count(), 1);
        // Refused text stays in the field; only accepted text is cleared.
        QCOMPARE(edit->text(), typed);
    }
    QCOMPARE(other, QList<uint>{0x123});
}

void TstKCanFilterWidget::removeSelected()
{
    KCanFilterWidget dialog;
    QList<uint> black{0x7ff, 0x0, 0x100};
    QList<uint> white;
    dialog.setWhiteList(&white);
    dialog.setBlackList(&black);
    auto* view = dialog.findChild<QListWidget*>("listW_blacklist");
    QCOMPARE(view->count(), 3);
    // Two neighbouring rows are selected because each removal shifts the rows below. Taking out
    // row 0 and then row 1 by their old numbers would delete 0x100 and keep 0x0.
    view->item(0)->setSelected(true);
    view->item(1)->setSelected(true);
    QTest::mouseClick(dialog.findChild<QPushButton*>("btn_removeBlack"), Qt::LeftButton);
    QCOMPARE(black, QList<uint>{0x100});
    QCOMPARE(view->count(), 1);
    QCOMPARE(view->item(0)->text(), QString("0x100"));
}

void TstKCanFilterWidget::reopeningShowsListsInOrder()
{
    KCanFilterWidget dialog;
    QList<uint> black;
    QList<uint> white;
    dialog.setWhiteList(&white);
    dialog.setBlackList(&black);
    auto* edit = dialog.findChild<QLineEdit*>("lineEdit_white");
    // The ids are neither ascending nor descending, so any sorting would show.
    for (const char* typed : {"30", "10", "20"}) {
        edit->setText(typed);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    edit->setText("leftover");
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    QCOMPARE(white, (QList<uint>{0x30, 0x10, 0x20}));

    // Attaching the same lists again stands for reopening. The rows must be rebuilt, not appended,
    // giving three and not six, and the unsent text must go.
    dialog.setWhiteList(&white);
    dialog.setBlackList(&black);
    QCOMPARE(edit->text(), QString());
    auto* view = dialog.findChild<QListWidget*>("listW_whitelist");
    QStringList shown;
    for (int i = 0; i < view->count(); ++i)
        shown << view->item(i)->text();
    QCOMPARE(shown, (QStringList{"0x30", "0x10", "0x20"}));
}

QTEST_MAIN(TstKCanFilterWidget)
#include "tst_kcanfilterwidget.moc"
