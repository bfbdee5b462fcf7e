#ifndef CANMSWIDGET_H
#define CANMSWIDGET_H

#include <QList>
#include <QModelIndex>
#include <QWidget>

class CanFrameCommit;
class QStandardItemModel;

QT_BEGIN_NAMESPACE
namespace Ui {
class CanMSWidget;
}
QT_END_NAMESPACE

// The multi-send window: a table of typed classic frames, one per row, each
// sent periodically or once by its own row thread through the queued sender.
class CanMSWidget : public QWidget
{
    Q_OBJECT

public:
    explicit CanMSWidget(QWidget* parent = nullptr);
    ~CanMSWidget() override;

private slots:
    void on_btn_addRow_clicked();

private:
    // Copies the row's cells into its thread; false (nothing written) when
    // the identifier or data is refused, with the reason in *error.
    bool updateRow(int row, int count, QString* error);
    void togglePeriodicSend();
    void sendOnce();
    void onModelDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                            const QList<int>& roles);
    void onChannelChanged(const QString& text);
    // An edit of a row that sends: its count stays, so a pending single send stays one frame.
    void refreshRow(int row);
    void warn(const QString& text);
    void stopAll();

    Ui::CanMSWidget* ui;
    QStandardItemModel* model = nullptr;
    QList<CanFrameCommit*> commits;
};

#endif // CANMSWIDGET_H
