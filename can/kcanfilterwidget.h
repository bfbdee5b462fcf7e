#ifndef KCANFILTERWIDGET_H
#define KCANFILTERWIDGET_H

#include <QDialog>
#include <QList>

class QLineEdit;
class QListWidget;

QT_BEGIN_NAMESPACE
namespace Ui {
class KCanFilterWidget;
}
QT_END_NAMESPACE

// Edits the monitor's black and white identifier lists in place; the lists
// belong to the monitor, so every change applies to the next frame.
class KCanFilterWidget : public QDialog
{
    Q_OBJECT

public:
    explicit KCanFilterWidget(QWidget* parent = nullptr);
    ~KCanFilterWidget() override;

    void setBlackList(QList<uint>* list);
    void setWhiteList(QList<uint>* list);

    // A typed identifier: hexadecimal, 0 to 0x1FFFFFFF. Unreadable text is
    // refused rather than taken as 0.
    static bool parseIdentifier(const QString& text, uint* id);

private slots:
    void on_btn_addblack_clicked();
    void on_btn_addwhite_clicked();
    void on_btn_removeBlack_clicked();
    void on_btn_removeWhite_clicked();

private:
    void addBlackId();
    void addWhiteId();
    static void addId(QLineEdit* edit, QListWidget* view, QList<uint>* list);
    static void removeSelected(QListWidget* view, QList<uint>* list);
    static void showList(QLineEdit* edit, QListWidget* view, const QList<uint>* list);

    Ui::KCanFilterWidget* ui;
    QList<uint>* blackList = nullptr;
    QList<uint>* whiteList = nullptr;
};

#endif // KCANFILTERWIDGET_H
