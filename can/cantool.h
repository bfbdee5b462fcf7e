#ifndef CANTOOL_H
#define CANTOOL_H

#include <QElapsedTimer>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTableWidgetItem>
#include <QWidget>

#include <memory>
#include <vector>

#include "canbatch.h"
#include "canframerows.h"
#include "canframes.h"
#include "cansentframe.h"
#include "canshowframe.h"

class CanDBC;
class CanSending;
class KDbcSigWidget;
class KivCanFD;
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
    // places the frame's row. The table and the counters follow at a bounded
    // pace (drawIntervalMs), writing only the rows in view.
    void showFrame(const CanShowFrame* frame);
    // Brings the table's rows in view and the counters up to date now.
    void flushTable();

    static constexpr int drawIntervalMs = 50;

    const CanFrameRows& frameRows() const { return rows; }

public slots:
    void onChangeDBC(CanDBC* dbc);

signals:
    void sigRecvFrame(VCI_CAN_OBJ& frame, int channel);
    void sigMenuOption(int openCanType);

private slots:
    void onRecvCanFDData(CanFdDataBatch frames, uint channel);
    void onRecvCanData(CanDataBatch frames, uint channel);
    void onReceiveData();
    void on_btn_cleanUp_clicked();
    void on_btn_openDevice_clicked();
    void on_btn_closeDevice_clicked();
    void on_chB_isReceive_stateChanged(int arg1);
    void on_btn_sendingData_clicked();
    void on_Btn_counterReset_clicked();
    void on_btn_filter_clicked();
    void on_chB_isWhitelist_stateChanged(int arg1);
    void on_chB_isBlacklist_stateChanged(int arg1);
    void on_cBox_deviceType_currentTextChanged(QString arg1);
    void on_cBox_FD_can_currentTextChanged(QString arg1);

private:
    bool can_open();
    bool can_start();
    // False when the device stays open (the library refused to close it).
    bool closeDevice();
    void stopSenders();
    void setOpenControls(bool isOpen);
    void setSendIdle();
    // False when the adapter has gone (unplugged).
    bool receiveAdapter(int channel);
    void onAdapterGone();
    void receiveClassic(int channel);
    void showSentFrame(const CanSentFrame& frame);
    void onSendFinished();
    void onQueuedFrameSent(VCI_CAN_OBJ frame, int channel);
    void fillControls();
    void connectBackEnds();
    void setUpTable();
    void styleControls();
    void updateCounters();
    void updateRates();
    void scheduleDraw();
    void drawRows();
    void drawVisibleRows();
    void repaintCells(int firstRow, int lastRow, unsigned columns);
    void drawRow(int row, const CanShowFrame& frame, qint64 count, qint64 timeMs, unsigned columns);
    void drawData(int row, const CanShowFrame& frame);
    // Whether the database describes the identifier in this frame format.
    bool isKnown(uint32_t id, bool extended) const;
    bool isDecoded(const CanShowFrame& frame) const;
    KDbcSigWidget* addDecoderWidget(uint id, int row);
    void removeDecoderWidget(int row);
    void removeDecoderWidgets();
    void dropDecoderWidgets(int dropped);
    void onDecoderHeight(KDbcSigWidget* panel, int height);
    void restyleRow(int row, bool sent);
    void setCell(int row, int column, const QString& text, bool sent);
    const QString& timeText(qint64 ms);
    bool eventFilter(QObject* watched, QEvent* event) override;
    static void setLabelText(QLabel* label, const QString& text);

    Ui::CANTool* ui;
    QTableWidget* table = nullptr;

    bool deviceClosed = true;
    int devIndex = 0;
    int devType = UsbCan2Device;
    QTimer* pollTimer = nullptr;
    VCI_CAN_OBJ sendFrame{};
    CanSending* canSending = nullptr;
    int sendCount = 1;
    int sendPeriodMs = 100;
    int sendChannel = 0;
    bool sending = false;
    KivCanFD* canFD = nullptr;
    VORN_SendFD_Data sendFdFrame{};
    VORN_Send_Data sendCanFrame{};
    bool sendAsFd = true;
    QStringList fdDlcList;
    QStringList canDlcList;
    KCanFilterWidget* filterWidget = nullptr;
    CanFrameRows rows;
    QTimer* rateTimer = nullptr;
    // Set by the DBC window, which owns it.
    CanDBC* dbc = nullptr;
    // Decoder panels in the data column, by the row that holds them: kept in
    // step with the rows as they are dropped, rewritten and cleaned up.
    QMap<int, KDbcSigWidget*> dbcWidgetByRow;

    // Receive buffers of the poll, made once.
    std::vector<vorn_frame> vornBuffer;
    std::vector<VCI_CAN_OBJ> canObjBuffer;
    // [sent][data column]: styled items that new cells are copied from.
    std::unique_ptr<QTableWidgetItem> itemPrototypes[2][2];
    QTimer* drawTimer = nullptr;
    QElapsedTimer sinceDraw;
    bool isDrawing = false;
    qint64 lastTimeMs = -1;
    QString lastTimeText;
};

#endif // CANTOOL_H
