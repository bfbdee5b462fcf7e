#include "cantool.h"
#include "ui_cantool.h"

#include "kcanfilterwidget.h"
#include "stylesheets.h"

#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>

namespace {

const QColor sentColor(230, 247, 247);
const QColor receivedColor(200, 200, 250);

struct ColumnSpec
{
    const char16_t* header;
    int width;
};

const ColumnSpec columnSpecs[CanFrameRows::ColumnCount] = {
    {u"计数", 60},   {u"时间", 110},   {u"通道", 45},     {u"接收/发送", 80}, {u"协议", 100},
    {u"帧ID", 100},  {u"帧格式", 80},  {u"帧类型", 80},   {u"数据长度", 80},  {u"Data", 1300},
};

const QStringList baudRateItems = {"125Kbps", "250Kbps", "400Kbps", "500Kbps", "800Kbps", "1Mbps"};
const QStringList dataRateItems = {"500Kbps", "800Kbps", "1Mbps", "2Mbps", "4Mbps", "5Mbps"};

} // namespace

CANTool::CANTool(QWidget* parent) : QWidget(parent), ui(new Ui::CANTool)
{
    fdDlcList = QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "12", "16", "20", "24", "32", "48", "64"};
    canDlcList = QStringList{"1", "2", "3", "4", "5", "6", "7", "8"};
    ui->setupUi(this);
    table = ui->tabW_dataWidget;
    fillControls();

    auto* numberValidator = new QRegularExpressionValidator(QRegularExpression("^[0-9]+$"), this);
    ui->lEdit_sendCount->setValidator(numberValidator);
    ui->lEdit_sendTime->setValidator(numberValidator);
    ui->lEdit_sendID->setValidator(
        new QRegularExpressionValidator(QRegularExpression("^[A-Fa-f0-9]+$"), this));
    ui->lEdit_sendID->setMaxLength(8);

    setUpTable();
    ui->btn_sendingData->setEnabled(false);
    ui->btn_closeDevice->setEnabled(false);
    filterWidget = new KCanFilterWidget(nullptr);
    styleControls();

    rateTimer = new QTimer(this);
    connect(rateTimer, &QTimer::timeout, this, &CANTool::updateRates);
    rateTimer->start(1000);
    updateCounters();
}

CANTool::~CANTool()
{
    delete filterWidget;
    delete ui;
}

void CANTool::fillControls()
{
    ui->cBox_baudRate->addItems(baudRateItems);
    ui->cBox_baudRate->setCurrentIndex(3);
    ui->cBox_dataRate->addItems(dataRateItems);
    ui->cBox_dataRate->setCurrentIndex(5);
    ui->cBox_dataRate->setEnabled(false);
    ui->cBox_deviceID->addItems({"设备1", "设备2", "设备3", "设备4", "设备5"});
    ui->cBox_deviceType->addItems({"CAN FD", "USB-CAN2", "VORN-1"});
    ui->cBox_deviceType->setCurrentIndex(1);
    ui->cBox_frameType->addItems({"数据帧", "远程帧"});
    ui->cBox_frameFormat->addItems({"标准帧", "扩展帧"});
    ui->cBox_FD_can->addItems({"CAN", "CAN FD"});
    ui->cBox_FD_can->setEnabled(false);
    ui->check_FD_br->setEnabled(false);
    ui->cBox_sendChennal->addItems({"CAN1", "CAN2"});
    // The handlers above may have filled the length box already.
    ui->cBox_DLC->setFixedWidth(60);
    ui->cBox_DLC->clear();
    ui->cBox_DLC->addItems(canDlcList);
    ui->cBox_DLC->setCurrentIndex(7);
    ui->cBox_DLC->setEnabled(false);
}

void CANTool::setUpTable()
{
    table->setColumnCount(CanFrameRows::ColumnCount);
    table->setRowCount(0);
    QStringList headers;
    for (const ColumnSpec& spec : columnSpecs)
        headers << QString::fromUtf16(spec.header);
    table->setHorizontalHeaderLabels(headers);
    for (int column = 0; column < CanFrameRows::ColumnCount; ++column) {
        const Qt::Alignment align = column == CanFrameRows::DataColumn ? Qt::AlignLeft : Qt::AlignHCenter;
        table->horizontalHeaderItem(column)->setTextAlignment(align | Qt::AlignVCenter);
        table->setColumnWidth(column, columnSpecs[column].width);
    }
    table->verticalHeader()->setVisible(false);
    table->setMouseTracking(true);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setStyleSheet(QStringLiteral("background-color:rgb(255,255,255)"));
}

void CANTool::styleControls()
{
    for (QLabel* label : findChildren<QLabel*>())
        label->setStyleSheet(labelStyle);
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setStyleSheet(buttonStyle);
        button->setMinimumHeight(30);
    }
    applyComboBoxStyle(this);
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        edit->setStyleSheet(lineEditStyle);
    for (QTableWidget* view : findChildren<QTableWidget*>()) {
        view->horizontalHeader()->setStyleSheet(headerSectionStyle);
        view->verticalScrollBar()->setStyleSheet(vScrollBarStyle);
        view->horizontalScrollBar()->setStyleSheet(hScrollBarStyle);
        view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
        view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    }
}

const QString& CANTool::timeText()
{
    // Local time formatting is slow; within one second only the milliseconds change.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now == lastTimeMs)
        return lastTimeText;
    if (lastTimeMs >= 0 && now / 1000 == lastTimeMs / 1000 && lastTimeText.size() == 12) {
        const int ms = int(now % 1000);
        QChar* digits = lastTimeText.data() + 9;
        digits[0] = QLatin1Char(char('0' + ms / 100));
        digits[1] = QLatin1Char(char('0' + ms / 10 % 10));
        digits[2] = QLatin1Char(char('0' + ms % 10));
    } else {
        lastTimeText = QDateTime::fromMSecsSinceEpoch(now).toString(QStringLiteral("hh:mm:ss.zzz"));
    }
    lastTimeMs = now;
    return lastTimeText;
}

void CANTool::setCell(int row, int column, const QString& text, bool sent)
{
    // Items are kept and rewritten: a frame of a known row allocates no item.
    QTableWidgetItem* item = table->item(row, column);
    if (item) {
        item->setText(text);
        return;
    }
    item = new QTableWidgetItem(text);
    if (column != CanFrameRows::DataColumn)
        item->setTextAlignment(Qt::AlignCenter);
    item->setBackground(sent ? sentColor : receivedColor);
    table->setItem(row, column, item);
}

void CANTool::showFrame(const CanShowFrame* frame)
{
    if (!frame->sent && frame->kind == ClassicKind) {
        VCI_CAN_OBJ obj = canObjFromShowFrame(*frame);
        emit sigRecvFrame(obj, frame->channel);
    }
    const CanFrameRows::Placement place = rows.place(*frame);
    if (!place.isShown())
        return;
    if (place.droppedFirstRow)
        table->removeRow(0);
    if (place.isNewRow)
        table->insertRow(place.row);
    if (!frame->sent)
        updateCounters();

    using C = CanFrameRows;
    const int row = place.row;
    const bool sent = frame->sent != 0;
    setCell(row, C::CountColumn, QString::number(place.count), sent);
    setCell(row, C::TimeColumn, timeText(), sent);
    if (place.hasChanged(C::ChannelColumn))
        setCell(row, C::ChannelColumn, QString::number(frame->channel + 1), sent);
    if (place.isNewRow) {
        setCell(row, C::DirectionColumn, C::directionText(sent), sent);
        setCell(row, C::IdColumn, C::idText(frame->id), sent);
        setCell(row, C::FormatColumn, C::formatText(frame->extended), sent);
    }
    if (place.hasChanged(C::ProtocolColumn))
        setCell(row, C::ProtocolColumn, C::protocolText(frame->kind), sent);
    if (place.hasChanged(C::TypeColumn))
        setCell(row, C::TypeColumn, C::typeText(frame->remote), sent);
    if (place.hasChanged(C::LengthColumn))
        setCell(row, C::LengthColumn, QString::number(frame->length), sent);
    // Decoded rows (a DBC database that knows the identifier) take a signal panel here.
    if (place.hasChanged(C::DataColumn))
        setCell(row, C::DataColumn, C::dataText(*frame), sent);
}

void CANTool::setLabelText(QLabel* label, const QString& text)
{
    if (label->text() != text)
        label->setText(text);
}

void CANTool::updateCounters()
{
    setLabelText(ui->lab_recvCounter, QStringLiteral("接收：") + QString::number(rows.recvTotal()));
    setLabelText(ui->lab_sendCounter, QStringLiteral("发送：") + QString::number(rows.sentTotal()));
}

void CANTool::updateRates()
{
    setLabelText(ui->lab_recvRate,
                 QStringLiteral("接收速率：%1/s").arg(rows.recvPerSecond()));
    setLabelText(ui->lab_sendRate,
                 QStringLiteral("发送速率：%1/s").arg(rows.sentPerSecond()));
    rows.startNewSecond();
}

void CANTool::onChangeDBC(CanDBC* newDbc)
{
    dbc = newDbc;
}

void CANTool::on_btn_cleanUp_clicked()
{
    table->clearContents();
    table->setRowCount(0);
    rows.clear();
}

void CANTool::on_chB_isReceive_stateChanged(int arg1)
{
    rows.setDisplayOn(arg1 == 0);
}

void CANTool::on_Btn_counterReset_clicked()
{
    rows.resetCounters();
    for (int row = 0; row < table->rowCount(); ++row) {
        if (QTableWidgetItem* item = table->item(row, CanFrameRows::CountColumn))
            item->setText(QStringLiteral("0"));
    }
    updateCounters();
}

void CANTool::on_btn_filter_clicked()
{
    filterWidget->setWhiteList(&rows.whiteList());
    filterWidget->setBlackList(&rows.blackList());
    filterWidget->setWindowModality(Qt::ApplicationModal);
    filterWidget->exec();
}

void CANTool::on_chB_isBlacklist_stateChanged(int arg1)
{
    if (arg1 != 0) {
        rows.setFilterMode(CanFrameRows::BlackListMode);
        if (ui->chB_isWhitelist->isChecked())
            ui->chB_isWhitelist->setChecked(false);
    } else if (!ui->chB_isWhitelist->isChecked()) {
        rows.setFilterMode(CanFrameRows::NoFilter);
    }
}

void CANTool::on_chB_isWhitelist_stateChanged(int arg1)
{
    if (arg1 != 0) {
        rows.setFilterMode(CanFrameRows::WhiteListMode);
        if (ui->chB_isBlacklist->isChecked())
            ui->chB_isBlacklist->setChecked(false);
    } else if (!ui->chB_isBlacklist->isChecked()) {
        rows.setFilterMode(CanFrameRows::NoFilter);
    }
}

void CANTool::on_cBox_deviceType_currentTextChanged(QString arg1)
{
    const bool isFd = arg1 == QLatin1String("CAN FD");
    ui->cBox_dataRate->setEnabled(isFd);
    ui->cBox_FD_can->setEnabled(isFd);
    ui->check_FD_br->setEnabled(isFd);
    ui->cBox_DLC->setEnabled(isFd);
    if (!isFd)
        return;
    ui->cBox_DLC->clear();
    ui->cBox_DLC->addItems(ui->cBox_FD_can->currentIndex() != 0 ? fdDlcList : canDlcList);
    ui->cBox_DLC->setCurrentIndex(7);
}

void CANTool::on_cBox_FD_can_currentTextChanged(QString arg1)
{
    ui->cBox_DLC->clear();
    ui->cBox_DLC->addItems(arg1 == QLatin1String("CAN") ? canDlcList : fdDlcList);
    ui->cBox_DLC->setCurrentIndex(7);
}
