#ifndef CANDBCWIDGET_H
#define CANDBCWIDGET_H

#include <QMap>
#include <QModelIndex>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

#include "candbc.h"
#include "canframes.h"

class CanFrameCommit;
class ColorRamp;
class KDBCSelectDialog;
class KDbcSigWidget;
class QComboBox;
class QFileSystemWatcher;
class QLineEdit;
class QMenu;
class QMessageBox;
class QPushButton;
class QStandardItemModel;
class QTimer;

QT_BEGIN_NAMESPACE
namespace Ui {
class CanDBCWidget;
}
QT_END_NAMESPACE

// One message row of the DBC window, with its panel and sender thread.
struct RowRecord
{
    quint32 id = 0;
    bool isExtended = false;
    VCI_CAN_OBJ frame{};
    int channel = 0;
    int periodMs = 0;
    int count = 0;
    CanFrameCommit* commit = nullptr;
    KDbcSigWidget* sigWidget = nullptr;
    QComboBox* channelBox = nullptr;
    QLineEdit* periodEdit = nullptr;
    QPushButton* sendButton = nullptr;
    QPushButton* onceButton = nullptr;
};

// The DBC window: loads a DBC file, shows picked messages with their signals
// edited in place, and sends each periodically or once through the queued
// sender. Owns the program's one database and announces every load.
class CanDBCWidget : public QWidget
{
    Q_OBJECT

public:
    explicit CanDBCWidget(QWidget* parent = nullptr);
    ~CanDBCWidget() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void sigChangeDBC(CanDBC* dbc);

private:
    void setupMessageTable();
    void buildMenus();
    bool loadDbc(const QString& path);
    void openDbcFile();
    void chooseEncoding();
    void applyEncoding(const QString& chosen);
    void showLoadWarnings();
    void askReload(const QString& path);
    void watchAgain();
    void toggleBitView();
    void showBitView(const QModelIndex& index);
    void clearBitView();

    void pickMessages();
    void removeSelectedRows();
    void addMessageRow(int messageIndex);
    VCI_CAN_OBJ buildFrame(const RowRecord* record, const QString& dataText) const;
    void prepareRow(RowRecord* record, int count);
    void togglePeriodicSend(RowRecord* record);
    void sendOnce(RowRecord* record);
    void refreshRowFrame(RowRecord* record);
    void setMessageRowHeight(const QString& messageName, int maxH);
    void deleteRecord(RowRecord* record);
    void stopAllRows();
    void deleteAllRows();

    Ui::CanDBCWidget* ui;
    QMenu* contextMenu = nullptr;
    QStandardItemModel* bitModel = nullptr;
    // The identifier of the row the bit view shows, while it shows one.
    std::optional<quint32> bitViewId;
    QMap<quint32, RowRecord*> rows;
    ColorRamp* colorRamp = nullptr;
    QString dbcPath;
    CanDBC* dbc = nullptr;
    QFileSystemWatcher* watcher = nullptr;
    QString encoding;
    KDBCSelectDialog* selectDialog = nullptr;
    QAction* bitViewAction = nullptr;
    // The loaded file, watched again after an editor replaced it by a rename.
    QString watchedPath;
    QTimer* rewatchTimer = nullptr;
    // Reports that come while the change prompt is open fold into it.
    bool isReloadPromptOpen = false;
    // What the last load found doubtful; replaced by the next load.
    QPointer<QMessageBox> loadWarningBox;
    quint64 loadCount = 0;
};

#endif // CANDBCWIDGET_H
