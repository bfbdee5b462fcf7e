#ifndef CANTOOL_H
#define CANTOOL_H

#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "canframerows.h"
#include "canframes.h"
#include "canshowframe.h"

class CanDBC;
class KCanFilterWidget;
class QLabel;
class QTableWidget;
class QTableWidgetItem;
class QTimer;

QT_BEGIN_NAMESPACE
namespace Ui {
class CANTool;
}
QT_END_NAMESPACE

// The CAN bus monitor page: device panel, send panel and the frame table.
class CANTool : public QWidget
{
    Q_OBJECT

public:
    explicit CANTool(QWidget* parent = nullptr);
    ~CANTool() override;

    // The display routine: offers received classic frames, filters, and
    // writes the frame's row.
    void showFrame(const CanShowFrame* frame);

    const CanFrameRows& frameRows() const { return rows; }

public slots:
    void onChangeDBC(CanDBC* dbc);

signals:
    void sigRecvFrame(VCI_CAN_OBJ& frame, int channel);
    void sigMenuOption(int openCanType);

private slots:
    void on_btn_cleanUp_clicked();
    void on_chB_isReceive_stateChanged(int arg1);
    void on_Btn_counterReset_clicked();
    void on_btn_filter_clicked();
    void on_chB_isWhitelist_stateChanged(int arg1);
    void on_chB_isBlacklist_stateChanged(int arg1);
    void on_cBox_deviceType_currentTextChanged(QString arg1);
    void on_cBox_FD_can_currentTextChanged(QString arg1);

private:
    void fillControls();
    void setUpTable();
    void styleControls();
    void updateCounters();
    void updateRates();
    void setCell(int row, int column, const QString& text, bool sent);
    const QString& timeText();
    static void setLabelText(QLabel* label, const QString& text);

    Ui::CANTool* ui;
    QTableWidget* table = nullptr;

    QStringList fdDlcList;
    QStringList canDlcList;
    KCanFilterWidget* filterWidget = nullptr;
    CanFrameRows rows;
    QTimer* rateTimer = nullptr;
    // Set by the DBC window; decoding rows with it comes with the signal panel.
    CanDBC* dbc = nullptr;

    qint64 lastTimeMs = -1;
    QString lastTimeText;
};

#endif // CANTOOL_H
