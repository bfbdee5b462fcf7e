/*
 * Fills a table with the database's messages and, on acceptance, turns the selected ranges into a
 * list of row numbers the caller reads back as message indexes.
 */
#include "kdbcselectdialog.h"
#include "ui_kdbcselectdialog.h"

#include "candbc.h"

KDBCSelectDialog::KDBCSelectDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::KDBCSelectDialog)
{
    ui->setupUi(this);
    ui->tableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
}

KDBCSelectDialog::~KDBCSelectDialog()
{
    delete ui;
}

void KDBCSelectDialog::loadMessages(CanDBC *dbc)
{
    QTableWidget *table = ui->tableWidget;
    table->clearContents();
    table->setRowCount(0);
    // A null database leaves the table empty.
    const int count = dbc ? dbc->messageCount() : 0;
    table->setRowCount(count);
    for (int i = 0; i < count; ++i) {
        table->setItem(i, 0, new QTableWidgetItem(dbc->message(i).name()));
        table->setItem(i, 1, new QTableWidgetItem(QString::number(dbc->messageId(i), 16)));
    }
}

// Appends to the list: rows from an earlier accept stay until clearSelectedRows.
void KDBCSelectDialog::accept()
{
    const auto ranges = ui->tableWidget->selectedRanges();
    for (const QTableWidgetSelectionRange &range : ranges) {
        for (int row = range.topRow(); row <= range.bottomRow(); ++row)
            selectedRowList.append(row);
    }
    // Comes last, so the list is complete when the dialog reports acceptance.
    QDialog::accept();
}
