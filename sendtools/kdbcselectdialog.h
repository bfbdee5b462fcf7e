#ifndef KDBCSELECTDIALOG_H
#define KDBCSELECTDIALOG_H

#include <QDialog>
#include <QList>

class CanDBC;

QT_BEGIN_NAMESPACE
namespace Ui {
class KDBCSelectDialog;
}
QT_END_NAMESPACE

// Picks messages of the loaded database; table row i is message index i.
class KDBCSelectDialog : public QDialog
{
    Q_OBJECT

public:
    explicit KDBCSelectDialog(QWidget *parent = nullptr);
    ~KDBCSelectDialog() override;

    void loadMessages(CanDBC *dbc);
    // The rows collected by accept, in the order the table reports its selection.
    QList<int> &selectedRows() { return selectedRowList; }
    void clearSelectedRows() { selectedRowList.clear(); }

public slots:
    void accept() override;

private:
    Ui::KDBCSelectDialog *ui;
    QList<int> selectedRowList;
};

#endif // KDBCSELECTDIALOG_H
