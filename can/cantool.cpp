/*
 * Runs the CAN page: opens one of three device kinds, shows received and sent frames in one table
 * and starts the periodic sender from the panel's fields. Two kinds are polled by a timer on the
 * GUI thread, while the CAN FD back-end delivers batches by signal; both ways, and the reports of
 * sent frames, lead to showFrame. It stores the frame in rows, and a later draw writes the dirty
 * rows in view. devType and devIndex, fixed on opening, choose the branch for starting, polling
 * and closing. The senders must be stopped before the device is closed.
 */
#include "cantool.h"
#include "ui_cantool.h"

#include "candbc.h"
#include "cansendbuilder.h"
#include "cansending.h"
#include "classiccanbinding.h"
#include "kcanfilterwidget.h"
#include "kdbcsigwidget.h"
#include "kivcanfd.h"
#include "singlecansending.h"
#include "stylesheets.h"
#include "vornbinding.h"
#include "vornbitrates.h"

#include <QDateTime>
#include <QDebug>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegion>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>

#include <climits>

namespace {

const QColor sentColor(230, 247, 247);
const QColor receivedColor(200, 200, 250);

struct ColumnLook
{
    const char16_t* header;
    int width;
};

// The position in this array is the table column, so the entries must follow the column order of
// CanFrameRows.
const ColumnLook columnLooks[CanFrameRows::ColumnCount] = {
    {u"计数", 60},   {u"时间", 110},   {u"通道", 45},     {u"接收/发送", 80}, {u"协议", 100},
    {u"帧ID", 100},  {u"帧格式", 80},  {u"帧类型", 80},   {u"数据长度", 80},  {u"Data", 1300},
};

// Per index of the bit-rate boxes. The classic pairs are the controller's two
// timing registers (16 MHz); 400 kbit/s is 20 quanta of 125 ns sampled at 85 %,
// so the box never opens the bus at another rate. The adapter's rows are in
// vornbitrates.h.
struct RateRow
{
    uint8_t timing0;
    uint8_t timing1;
    uint32_t fdArbitration;
    uint32_t fdData;
};

// Rows follow the order of baudRateItems and dataRateItems. The two boxes pick rows independently:
// index 3 for the bus rate and 5 for the data rate give 500000 from one row and 5000000 from
// another.
const RateRow rateRows[] = {
    {0x03, 0x1C, 125000, 500000},  {0x01, 0x1C, 250000, 800000},   {0x00, 0x2F, 400000, 1000000},
    {0x00, 0x1C, 500000, 2000000}, {0x00, 0x16, 800000, 4000000},  {0x00, 0x14, 1000000, 5000000},
};
constexpr int rateRowCount = int(sizeof rateRows / sizeof rateRows[0]);

const RateRow& rateRow(int index)
{
    // A combo box without a selection reports -1, which is clamped to the first row.
    return rateRows[qBound(0, index, rateRowCount - 1)];
}

constexpr uint32_t fdVendorDeviceType = 41;
constexpr int pollIntervalMs = 10;

const QStringList baudRateItems = {"125Kbps", "250Kbps", "400Kbps", "500Kbps", "800Kbps", "1Mbps"};
const QStringList dataRateItems = {"500Kbps", "800Kbps", "1Mbps", "2Mbps", "4Mbps", "5Mbps"};

} // namespace

CANTool::CANTool(QWidget* parent) : QWidget(parent), ui(new Ui::CANTool)
{
    // Both lists are filled before setupUi and fillControls, because changes to the combo boxes
    // run slots that read them.
    fdDlcList = QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "12", "16", "20", "24", "32", "48", "64"};
    canDlcList = QStringList{"1", "2", "3", "4", "5", "6", "7", "8"};
    ui->setupUi(this);
    table = ui->tabW_dataWidget;
    // The receive buffers get their full size once, so a poll can hand them to the library without
    // allocating.
    vornBuffer.resize(VornBinding::receiveRoom);
    canObjBuffer.resize(ClassicCanBinding::receiveRoom);
    fillControls();

    auto* numberValidator = new QRegularExpressionValidator(QRegularExpression("^[0-9]+$"), this);
    ui->lEdit_sendCount->setValidator(numberValidator);
    ui->lEdit_sendTime->setValidator(numberValidator);
    ui->lEdit_sendID->setValidator(
        new QRegularExpressionValidator(QRegularExpression("^[A-Fa-f0-9]+$"), this));
    // Eight hexadecimal digits hold the largest extended identifier, 1FFFFFFF. The range itself is
    // checked when the frame is built.
    ui->lEdit_sendID->setMaxLength(8);

    setUpTable();
    drawTimer = new QTimer(this);
    drawTimer->setSingleShot(true);
    connect(drawTimer, &QTimer::timeout, this, &CANTool::flushTable);
    ui->btn_sendingData->setEnabled(false);
    ui->btn_closeDevice->setEnabled(false);
    filterWidget = new KCanFilterWidget(nullptr);
    styleControls();

    pollTimer = new QTimer(this);
    connect(pollTimer, &QTimer::timeout, this, &CANTool::onReceiveData);
    connectBackEnds();
    rateTimer = new QTimer(this);
    connect(rateTimer, &QTimer::timeout, this, &CANTool::updateRates);
    // updateRates begins a new counting second at each tick, so the interval has to stay at 1000
    // ms for its figures to mean frames per second.
    rateTimer->start(1000);
    updateCounters();
    connect(SingleCanSending::getInstance(), &SingleCanSending::sigSendFrame, this,
            &CANTool::onQueuedFrameSent);
}

void CANTool::connectBackEnds()
{
    // A queued connection copies its arguments by registered type, so these are registered before
    // a signal has to carry them between threads.
    qRegisterMetaType<VCI_CAN_OBJ>("VCI_CAN_OBJ");
    qRegisterMetaType<CanSentFrame>();
    qRegisterMetaType<CanDataBatch>();
    qRegisterMetaType<CanFdDataBatch>();
    // Created without a parent so that the destructor decides the order: this thread is joined
    // before the CAN FD back-end it points to is deleted.
    canSending = new CanSending(nullptr);
    connect(canSending, &CanSending::sendFinished, this, &CANTool::onSendFinished);
    connect(canSending, &CanSending::sendOne, this, &CANTool::showSentFrame);

    canFD = new KivCanFD(nullptr);
    connect(canFD, &KivCanFD::recvedCANFDData, this, &CANTool::onRecvCanFDData);
    connect(canFD, &KivCanFD::recvedCANData, this, &CANTool::onRecvCanData);
    SingleCanSending::getInstance()->setCanFD(canFD);
}

CANTool::~CANTool()
{
    // Polling ends first, so no receive can reach a device that is being closed. stopSenders and
    // closeDevice also write to controls, so they have to run before ui is deleted.
    pollTimer->stop();
    if (!deviceClosed) {
        stopSenders();
        closeDevice();
    }
    // Nothing may send through the CAN FD back-end once it goes.
    canSending->stopSending();
    canSending->wait();
    delete canSending;
    delete canFD;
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
    // These texts are compared in the device-type slot and looked up when the device is opened, so
    // a change here must be made there too. The first item added becomes current and enables the
    // CAN FD controls; selecting index 1 next disables them again.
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
    for (const ColumnLook& look : columnLooks)
        headers << QString::fromUtf16(look.header);
    table->setHorizontalHeaderLabels(headers);
    for (int column = 0; column < CanFrameRows::ColumnCount; ++column) {
        const Qt::Alignment align = column == CanFrameRows::DataColumn ? Qt::AlignLeft : Qt::AlignHCenter;
        table->horizontalHeaderItem(column)->setTextAlignment(align | Qt::AlignVCenter);
        table->setColumnWidth(column, columnLooks[column].width);
    }
    table->verticalHeader()->setVisible(false);
    table->setMouseTracking(true);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // White through the palette: a style sheet on the table would route the
    // painting of every cell through the style sheet machinery.
    QPalette palette = table->palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Window, Qt::white);
    table->setPalette(palette);
    // Rows are written when they come into view.
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this, &CANTool::drawRows);
    // The viewport is watched because a resize can uncover rows without moving the scroll bar.
    table->viewport()->installEventFilter(this);
    for (int sent = 0; sent < 2; ++sent) {
        for (int isData = 0; isData < 2; ++isData) {
            // One prototype for each direction and alignment: the background tells sent from
            // received, and the Data column keeps the default alignment while the others are
            // centred.
            auto& prototype = itemPrototypes[sent][isData];
            prototype = std::make_unique<QTableWidgetItem>();
            if (!isData)
                prototype->setTextAlignment(Qt::AlignCenter);
            prototype->setBackground(sent ? sentColor : receivedColor);
        }
    }
}

void CANTool::styleControls()
{
    // Children are found by type, so this runs after setupUi. The filter widget has no parent and
    // is not reached from here.
    for (QLabel* label : findChildren<QLabel*>())
        label->setStyleSheet(labelStyle);
    applyButtonStyle(this);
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

bool CANTool::eventFilter(QObject* watched, QEvent* event)
{
    // The event is only observed and still goes to the base class. Drawing on Show brings in the
    // frames that were stored while the table was hidden.
    if (watched == table->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        drawRows();
    return QWidget::eventFilter(watched, event);
}

// Returns a reference to the cached text, which a later call with another time rewrites. Copy it
// if it has to last.
const QString& CANTool::timeText(qint64 now)
{
    // Local time formatting is slow; within one second only the milliseconds change.
    if (now == lastTimeMs)
        return lastTimeText;
    // The text hh:mm:ss.zzz has 12 characters with the milliseconds from position 9. Going from
    // 1005120 to 1005167 stays in second 1005, so 120 is overwritten with 167; at 1006000 the
    // whole text is formatted again.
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
    // An existing item keeps its background, so drawRow must restyle a row that changes direction.
    if (item) {
        item->setText(text);
        return;
    }
    // Copies of a styled item share its style data instead of building their own.
    item = itemPrototypes[sent ? 1 : 0][column == CanFrameRows::DataColumn ? 1 : 0]->clone();
    item->setText(text);
    // The table takes ownership of the clone; the prototype stays with the page.
    table->setItem(row, column, item);
}

void CANTool::restyleRow(int row, bool sent)
{
    // Cells without an item are skipped, since setCell creates them from a prototype that already
    // has the right colour.
    for (int column = 0; column < CanFrameRows::ColumnCount; ++column) {
        if (QTableWidgetItem* item = table->item(row, column))
            item->setBackground(sent ? sentColor : receivedColor);
    }
}

void CANTool::showFrame(const CanShowFrame* frame)
{
    // Listeners get received classic frames before the row store decides whether to show them, so
    // the table's filter does not hide a frame from them. Sent frames and CAN FD frames are not
    // offered.
    if (!frame->sent && frame->kind == ClassicKind) {
        VCI_CAN_OBJ obj = canObjFromShowFrame(*frame);
        emit sigRecvFrame(obj, frame->channel);
    }
    // A frame that gets no place in the table asks for no draw here.
    if (rows.place(*frame, QDateTime::currentMSecsSinceEpoch()).isShown())
        scheduleDraw();
}

void CANTool::scheduleDraw()
{
    // Polls deliver frames a hundred times a second, more than an eye can
    // follow: the table is drawn at most once per interval, and at once after
    // a quiet spell so that a single frame shows without delay.
    if (drawTimer->isActive())
        return;
    // If the interval were 100 ms, a frame arriving 30 ms after the last draw would wait 70 ms,
    // and one arriving 250 ms after it would wait 0. Before the first draw the timer is invalid
    // and counts as a full interval.
    const qint64 since = sinceDraw.isValid() ? sinceDraw.elapsed() : drawIntervalMs;
    drawTimer->start(int(qBound(qint64(0), drawIntervalMs - since, qint64(drawIntervalMs))));
}

void CANTool::flushTable()
{
    // Direct callers come here as well as the timer, so a pending draw is cancelled: this one
    // covers it.
    drawTimer->stop();
    sinceDraw.start();
    drawRows();
}

void CANTool::drawRows()
{
    // Scrolling while rows are removed lands here; the end of this draw covers it.
    if (isDrawing)
        return;
    isDrawing = true;
    // Rows go and come before any is written, so that a table row always
    // shows the row of the same index.
    const int dropped = rows.takeDroppedRows();
    // When every row went, the items are kept and rewritten rather than remade.
    if (dropped > 0 && dropped < table->rowCount()) {
        // With 3 rows dropped, table row 5 becomes row 2. The panel map must be shifted by the
        // same number, or panels would be looked up under the wrong rows.
        table->model()->removeRows(0, dropped);
        dropDecoderWidgets(dropped);
    } else if (dropped > 0) {
        // The kept table rows will now show other frames, so their old panels go; drawData adds
        // new ones where they are needed.
        removeDecoderWidgets();
    }
    if (table->rowCount() < rows.rowCount())
        table->setRowCount(rows.rowCount());
    drawVisibleRows();
    updateCounters();
    isDrawing = false;
}

void CANTool::drawVisibleRows()
{
    // Nothing is drawn while the table is hidden. The rows stay dirty, and the Show event draws
    // them later.
    if (!table->isVisible() || table->rowCount() == 0)
        return;
    // rowAt returns -1 where there is no row. At the top this becomes row 0; at the bottom it
    // means the rows end above the edge, so the last row is taken.
    const int first = qMax(0, table->rowAt(0));
    int last = table->rowAt(table->viewport()->height() - 1);
    if (last < 0)
        last = table->rowCount() - 1;
    int firstRow = INT_MAX;
    int lastRow = -1;
    unsigned drawnColumns = 0;
    {
        // One repaint of what changed instead of one change signal per cell.
        const QSignalBlocker quiet(table->model());
        rows.drawDirtyRows(first, last, [&](int row, const CanShowFrame& frame, qint64 count, qint64 timeMs,
                                            unsigned columns) {
            // Besides writing the cells, this collects the span of rows and the union of columns,
            // because the blocked model tells the view nothing about the change.
            drawRow(row, frame, count, timeMs, columns);
            firstRow = qMin(firstRow, row);
            lastRow = qMax(lastRow, row);
            drawnColumns |= columns;
        });
    }
    repaintCells(firstRow, lastRow, drawnColumns);
}

void CANTool::repaintCells(int firstRow, int lastRow, unsigned columns)
{
    // lastRow is still -1 when no row was dirty, and firstRow is then INT_MAX and no usable row.
    if (lastRow < 0)
        return;
    const int top = table->rowViewportPosition(firstRow);
    const int bottom = table->rowViewportPosition(lastRow) + table->rowHeight(lastRow);
    // The area is one strip per changed column, running from the first drawn row to the last. If
    // rows 4 and 9 changed in two columns, two strips are repainted, including the rows between
    // them.
    QRegion area;
    for (int column = 0; column < CanFrameRows::ColumnCount; ++column) {
        if (columns & (1u << column))
            area += QRect(table->columnViewportPosition(column), top, table->columnWidth(column), bottom - top);
    }
    table->viewport()->update(area & table->viewport()->rect());
}

void CANTool::drawRow(int row, const CanShowFrame& frame, qint64 count, qint64 timeMs, unsigned columns)
{
    using C = CanFrameRows;
    const bool sent = frame.sent != 0;
    // Bit c of the mask stands for column c, and cells without their bit keep their text. The
    // direction bit also triggers the recolouring, which comes before the cells are written.
    const auto has = [columns](C::Column c) { return (columns & (1u << c)) != 0; };
    // A new row may land on items of a row of the other direction.
    if (has(C::DirectionColumn))
        restyleRow(row, sent);
    if (has(C::CountColumn))
        setCell(row, C::CountColumn, QString::number(count), sent);
    if (has(C::TimeColumn))
        setCell(row, C::TimeColumn, timeText(timeMs), sent);
    // Channels count from 0 inside and from 1 on the page, to match CAN1 and CAN2 in the send box.
    if (has(C::ChannelColumn))
        setCell(row, C::ChannelColumn, QString::number(frame.channel + 1), sent);
    if (has(C::DirectionColumn))
        setCell(row, C::DirectionColumn, C::directionText(sent), sent);
    if (has(C::ProtocolColumn))
        setCell(row, C::ProtocolColumn, C::protocolText(frame.kind), sent);
    if (has(C::IdColumn))
        setCell(row, C::IdColumn, C::idText(frame.id), sent);
    if (has(C::FormatColumn))
        setCell(row, C::FormatColumn, C::formatText(frame.extended), sent);
    if (has(C::TypeColumn))
        setCell(row, C::TypeColumn, C::typeText(frame.remote), sent);
    if (has(C::LengthColumn))
        setCell(row, C::LengthColumn, QString::number(frame.length), sent);
    if (has(C::DataColumn))
        drawData(row, frame);
}

bool CANTool::isKnown(uint32_t id, bool extended) const
{
    // Without a database no frame is known, and the message is looked up by index only after
    // hasMessage has confirmed it.
    if (!dbc || !dbc->hasMessage(id))
        return false;
    // A message above 0x7FF is extended whatever its flag says.
    const bool messageExtended = dbc->message(dbc->indexOfMessageById(id)).isExtended() || id > 0x7FF;
    // The format has to match as well: an extended frame with identifier 0x123 is not decoded by a
    // standard message 0x123.
    return messageExtended == extended;
}

bool CANTool::isDecoded(const CanShowFrame& frame) const
{
    return !frame.sent && frame.kind == ClassicKind && isKnown(frame.id, frame.extended != 0);
}

void CANTool::drawData(int row, const CanShowFrame& frame)
{
    const bool sent = frame.sent != 0;
    KDbcSigWidget* panel = dbcWidgetByRow.value(row);
    if (isDecoded(frame)) {
        if (!panel)
            panel = addDecoderWidget(frame.id, row);
        // Eight bytes are passed whatever the frame's length. The bytes past the length are zero,
        // so a frame of 3 bytes is decoded with five zeros after it.
        panel->setFrameData(QByteArray(reinterpret_cast<const char*>(frame.data), 8));
        // The panel shows the bytes; no text lies under it.
        setCell(row, CanFrameRows::DataColumn, QString(), sent);
        return;
    }
    // A CAN FD frame of a decoded row keeps the panel, which decodes classic frames only.
    if (panel && (sent || !isKnown(frame.id, frame.extended != 0)))
        removeDecoderWidget(row);
    setCell(row, CanFrameRows::DataColumn, CanFrameRows::dataText(frame), sent);
}

KDbcSigWidget* CANTool::addDecoderWidget(uint id, int row)
{
    auto* panel = new KDbcSigWidget(KDbcSigWidget::DecodeMode, nullptr);
    // The same colour as receivedColor (200, 200, 250), since panels are made for received frames
    // only.
    panel->setStyleSheet(QStringLiteral("background-color:#C8C8FA"));
    panel->setMessage(dbc, dbc->indexOfMessageById(id));
    // The slot captures the panel and not its row, because the row number changes when older rows
    // are removed.
    connect(panel, &KDbcSigWidget::showHideBtnClick, this,
            [this, panel](int height) { onDecoderHeight(panel, height); });
    // The table deletes a panel that was there.
    table->setCellWidget(row, CanFrameRows::DataColumn, panel);
    dbcWidgetByRow.insert(row, panel);
    return panel;
}

void CANTool::onDecoderHeight(KDbcSigWidget* panel, int height)
{
    // Rows move up as older ones go: the panel's row is where the map has it now.
    const int row = dbcWidgetByRow.key(panel, -1);
    // A panel that has left the map has no row to resize.
    if (row < 0)
        return;
    table->setRowHeight(row, height);
    table->resizeColumnToContents(CanFrameRows::DataColumn);
}

void CANTool::removeDecoderWidget(int row)
{
    if (!dbcWidgetByRow.remove(row))
        return;
    // The table deletes the panel here, so its map entry has to be gone by now.
    table->removeCellWidget(row, CanFrameRows::DataColumn);
    // The panel may have made the row taller, and the plain text that replaces it needs the
    // default height.
    table->setRowHeight(row, table->verticalHeader()->defaultSectionSize());
}

void CANTool::removeDecoderWidgets()
{
    // The first key is read anew each time because removeDecoderWidget changes the map; an
    // iterator held over the call would be invalid.
    while (!dbcWidgetByRow.isEmpty())
        removeDecoderWidget(dbcWidgetByRow.firstKey());
}

void CANTool::dropDecoderWidgets(int dropped)
{
    // The table deleted the panels of the rows it removed; the rest moved up.
    QMap<int, KDbcSigWidget*> moved;
    for (auto it = dbcWidgetByRow.cbegin(); it != dbcWidgetByRow.cend(); ++it) {
        // With 3 rows dropped, a panel at row 1 leaves the map and a panel at row 5 is entered at
        // row 2.
        if (it.key() >= dropped)
            moved.insert(it.key() - dropped, it.value());
    }
    dbcWidgetByRow.swap(moved);
}

void CANTool::setLabelText(QLabel* label, const QString& text)
{
    // Skipping an unchanged text spares the label a needless update, as the counters are refreshed
    // with each draw.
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
    // Called last, after both rates of the finished second have been read.
    rows.startNewSecond();
}

void CANTool::onChangeDBC(CanDBC* newDbc)
{
    // Panels read the database they were made with: all go, and the rows the
    // new one knows get new panels as they are drawn.
    removeDecoderWidgets();
    // The pointer is borrowed: the page does not delete the database. With a null pointer no frame
    // is known, and the Data cells fall back to text.
    dbc = newDbc;
    // Only the Data cells depend on the database. Rows out of view stay marked and are written
    // when they are scrolled into view.
    rows.markAllDirty(1u << CanFrameRows::DataColumn);
    flushTable();
}

void CANTool::on_btn_cleanUp_clicked()
{
    // The row store, the panel map and the table are emptied together, since they share row
    // numbers.
    rows.clear();
    dbcWidgetByRow.clear(); // the table deletes them with their rows
    table->clearContents();
    table->setRowCount(0);
}

void CANTool::on_chB_isReceive_stateChanged(int arg1)
{
    // The box works in reverse: checking it turns the display off.
    rows.setDisplayOn(arg1 == 0);
}

void CANTool::on_Btn_counterReset_clicked()
{
    rows.resetCounters();
    flushTable();
}

void CANTool::on_btn_filter_clicked()
{
    // The widget receives the addresses of the lists inside rows, not copies. exec runs its own
    // event loop, so polling goes on while it is open.
    filterWidget->setWhiteList(&rows.whiteList());
    filterWidget->setBlackList(&rows.blackList());
    filterWidget->setWindowModality(Qt::ApplicationModal);
    filterWidget->exec();
}

void CANTool::on_chB_isBlacklist_stateChanged(int arg1)
{
    // The mode is set before the other box is unchecked. That box's slot then runs with 0, sees
    // this box checked and leaves the mode alone; NoFilter is set only once both boxes are clear.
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
    // Mirrors the blacklist slot, including the order: set the mode first, then uncheck the other
    // box.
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
    // For the other devices the length box is disabled but keeps its entries; it is filled again
    // when CAN FD is chosen.
    if (!isFd)
        return;
    ui->cBox_DLC->clear();
    ui->cBox_DLC->addItems(ui->cBox_FD_can->currentIndex() != 0 ? fdDlcList : canDlcList);
    // Index 7 is the entry 8 in both lists, the longest classic frame.
    ui->cBox_DLC->setCurrentIndex(7);
}

void CANTool::on_cBox_FD_can_currentTextChanged(QString arg1)
{
    ui->cBox_DLC->clear();
    ui->cBox_DLC->addItems(arg1 == QLatin1String("CAN") ? canDlcList : fdDlcList);
    ui->cBox_DLC->setCurrentIndex(7);
}

bool CANTool::can_open()
{
    if (devType == Vorn1Device) {
        const int r = VornBinding::open();
        if (r != 0) {
            qDebug() << "open device error! errcode:" << r;
            return false;
        }
    } else if (devType == UsbCan2Device) {
        if (!ClassicCanBinding::openDevice(devIndex)) {
            qDebug() << "open device error!";
            return false;
        }
    } else {
        if (!canFD->openDevice(fdVendorDeviceType, uint32_t(devIndex), 0))
            return false;
        if (!canFD->setStandard(0)) {
            // The caller closes a device only if can_open succeeded, so a failure after openDevice
            // must close it here.
            canFD->closeDevice();
            return false;
        }
    }
    qDebug() << "open device success!";
    return true;
}

bool CANTool::can_start()
{
    const RateRow& rate = rateRow(ui->cBox_baudRate->currentIndex());
    if (devType == Vorn1Device) {
        vorn_channel_config config{};
        // The result is not checked because on_btn_openDevice_clicked has already turned away a
        // rate the adapter cannot do.
        vornConfigForRateIndex(ui->cBox_baudRate->currentIndex(), &config);
        const int r1 = VornBinding::startChannel(0, config);
        const int r2 = VornBinding::startChannel(1, config);
        // Both channels are tried before the results are judged. On failure the adapter stays open
        // here, and the caller closes it.
        if (r1 < 0 || r2 < 0) {
            qDebug().noquote() << QStringLiteral("Start CAN error: %1 %2").arg(r1).arg(r2);
            return false;
        }
        pollTimer->start(pollIntervalMs);
    } else if (devType == UsbCan2Device) {
        VCI_CHANNEL_SETUP setup{};
        setup.acceptMask = 0xFFFFFFFF;
        setup.timing0 = rate.timing0;
        setup.timing1 = rate.timing1;
        const bool init0 = ClassicCanBinding::initChannel(devIndex, 0, setup);
        const bool init1 = ClassicCanBinding::initChannel(devIndex, 1, setup);
        if (!init0 || !init1) {
            qDebug() << "init CAN error";
            // This branch closes the device itself, as the caller cleans up only for the other two
            // kinds.
            ClassicCanBinding::closeDevice(devIndex);
            return false;
        }
        if (!ClassicCanBinding::startChannel(devIndex, 0)
            || !ClassicCanBinding::startChannel(devIndex, 1)) {
            qDebug() << "Start CAN error";
            ClassicCanBinding::closeDevice(devIndex);
            return false;
        }
        pollTimer->start(pollIntervalMs);
    } else {
        const RateRow& data = rateRow(ui->cBox_dataRate->currentIndex());
        // The calls stop at the first failure, so the channel is initialised only with its rates
        // set and started only once initialised.
        if (!canFD->setBitRates(rate.fdArbitration, data.fdData) || !canFD->initCAN(0)
            || !canFD->startCAN())
            return false;
        // Reached only when all three steps succeeded. pollTimer is not started for this device,
        // because its frames arrive through the signals connected in connectBackEnds.
        canFD->start();
    }
    qDebug() << "Start CAN ok";
    return true;
}

void CANTool::setOpenControls(bool isOpen)
{
    // The choices made at opening are locked while the device is open. The data-rate box is left
    // to the callers, because its state also depends on the device type.
    ui->btn_openDevice->setText(isOpen ? QStringLiteral("设备已开") : QStringLiteral("打开设备"));
    ui->btn_openDevice->setEnabled(!isOpen);
    ui->btn_sendingData->setEnabled(isOpen);
    ui->btn_closeDevice->setEnabled(isOpen);
    ui->cBox_baudRate->setEnabled(!isOpen);
    ui->cBox_deviceID->setEnabled(!isOpen);
    ui->cBox_deviceType->setEnabled(!isOpen);
}

void CANTool::on_btn_openDevice_clicked()
{
    static const QStringList typeTexts = {"CAN FD", "USB-CAN2", "VORN-1"};
    // The position in typeTexts is used directly as the device type, so its order has to agree
    // with CanFdDevice, UsbCan2Device and Vorn1Device.
    devType = int(typeTexts.indexOf(ui->cBox_deviceType->currentText()));
    devIndex = ui->cBox_deviceID->currentIndex();
    vorn_channel_config config;
    if (devType == Vorn1Device && !vornConfigForRateIndex(ui->cBox_baudRate->currentIndex(), &config)) {
        // No timing of the adapter gives this rate; another rate would garble the bus.
        QMessageBox::warning(this, QStringLiteral("警告"),
                             QStringLiteral("VORN-1不支持%1波特率，请选择其他波特率。")
                                 .arg(ui->cBox_baudRate->currentText()),
                             QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    // The result is kept apart from that of can_start, so the cleanup below runs only for a device
    // that was really opened.
    const bool opened = can_open();
    if (!opened || !can_start()) {
        // The classic library closes itself when its start fails.
        if (opened && devType == CanFdDevice)
            canFD->closeDevice();
        else if (opened && devType == Vorn1Device)
            VornBinding::close();
        deviceClosed = true;
        QMessageBox::warning(this, QStringLiteral("警告"),
                             QStringLiteral("CAN设备打开失败。\n请确定设备类型和设备索引是否正确。"),
                             QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    setOpenControls(true);
    ui->cBox_dataRate->setEnabled(false);
    deviceClosed = false;
    emit sigMenuOption(1);
    // The senders learn of the device only after it has opened and started. The queued sender
    // starts right away, while the periodic one waits for the send button.
    canSending->setDevice(devType, devIndex);
    canSending->setCanFD(canFD);
    SingleCanSending* queued = SingleCanSending::getInstance();
    queued->setDevice(devType, devIndex);
    queued->startSending();
}

void CANTool::stopSenders()
{
    // Both sender threads are joined before the device closes, so no transmit
    // can overlap the close or reach a closed device.
    SingleCanSending::getInstance()->stopSending();
    canSending->stopSending();
    canSending->wait();
    // A run cut short by stopSending emits no sendFinished, so the button is reset here.
    setSendIdle();
}

bool CANTool::closeDevice()
{
    if (devType == Vorn1Device) {
        const int r = VornBinding::close();
        ui->cBox_dataRate->setEnabled(false);
        // -3: the adapter was not open, so it is closed all the same.
        return r >= 0 || r == -3;
    }
    if (devType == UsbCan2Device) {
        // Both channels are reset before the device itself is closed, and only the result of the
        // close is reported.
        ClassicCanBinding::resetChannel(devIndex, 0);
        ClassicCanBinding::resetChannel(devIndex, 1);
        ui->cBox_dataRate->setEnabled(false);
        return ClassicCanBinding::closeDevice(devIndex);
    }
    canFD->closeDevice();
    // The device type is still CAN FD after closing, so its data rate can be chosen again.
    ui->cBox_dataRate->setEnabled(true);
    return true;
}

void CANTool::on_btn_closeDevice_clicked()
{
    // No poll may run inside the warning box's event loop.
    pollTimer->stop();
    stopSenders();
    if (!closeDevice()) {
        // Still open: keep the page open so that closing can be tried again.
        ui->btn_sendingData->setEnabled(false);
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("CAN设备关闭失败！"),
                             QMessageBox::Ok, QMessageBox::Ok);
        // deviceClosed stays false, so the destructor makes another attempt if the page goes away
        // first.
        return;
    }
    setOpenControls(false);
    deviceClosed = true;
    emit sigMenuOption(0);
}

bool CANTool::receiveAdapter(int channel)
{
    const int r = VornBinding::receive(channel, vornBuffer.data(), uint32_t(vornBuffer.size()));
    // Only this code means the adapter is gone. For other negative results, and for 0, the loop
    // below does not run and polling goes on.
    if (r == VORN_ERROR_NO_DEVICE)
        return false;
    VCI_CAN_OBJ obj;
    for (int i = 0; i < r; ++i) {
        vornFrameToCanObj(vornBuffer[size_t(i)], obj);
        const CanShowFrame show = showFrameFromCanObj(obj, channel, false);
        showFrame(&show);
    }
    return true;
}

void CANTool::onAdapterGone()
{
    // The timer stops first so that no further poll reports the same loss again.
    pollTimer->stop();
    stopSenders();
    // The interface cannot be released from a device that is gone, but the
    // library still ends closed, so the page shows closed whatever close says.
    VornBinding::close();
    ui->cBox_dataRate->setEnabled(false);
    setOpenControls(false);
    deviceClosed = true;
    emit sigMenuOption(0);
    // Shown last because the box runs an event loop: by then the timer, the senders, the controls
    // and deviceClosed agree that the device is closed.
    QMessageBox::warning(this, QStringLiteral("警告"),
                         QStringLiteral("VORN-1设备已断开，请重新连接后再打开设备！"),
                         QMessageBox::Ok, QMessageBox::Ok);
}

void CANTool::receiveClassic(int channel)
{
    const int r = ClassicCanBinding::receive(devIndex, channel, canObjBuffer.data(),
                                             int(canObjBuffer.size()));
    // A result of 0 or below means there is no frame to show, and the loop does not run.
    for (int i = 0; i < r; ++i) {
        const CanShowFrame show = showFrameFromCanObj(canObjBuffer[size_t(i)], channel, false);
        showFrame(&show);
    }
}

void CANTool::onReceiveData()
{
    if (devType == Vorn1Device) {
        // If channel 0 reports the adapter gone, channel 1 is not read, and onAdapterGone runs
        // once for this poll.
        if (!receiveAdapter(0) || !receiveAdapter(1))
            onAdapterGone();
    } else if (devType == UsbCan2Device) {
        receiveClassic(0);
        receiveClassic(1);
    }
}

void CANTool::onRecvCanData(CanDataBatch frames, uint channel)
{
    // A batch belongs to one channel, and its frames are shown in the order in which they arrived.
    for (const VORN_Receive_Data& record : frames) {
        const CanShowFrame show = showFrameFromReceive(record, int(channel));
        showFrame(&show);
    }
}

void CANTool::onRecvCanFDData(CanFdDataBatch frames, uint channel)
{
    for (const VORN_ReceiveFD_Data& record : frames) {
        const CanShowFrame show = showFrameFromReceiveFd(record, int(channel));
        showFrame(&show);
    }
}

void CANTool::setSendIdle()
{
    sending = false;
    ui->btn_sendingData->setStyleSheet(buttonStyle);
    ui->btn_sendingData->setText(QStringLiteral("发送数据"));
}

void CANTool::onSendFinished()
{
    setSendIdle();
}

void CANTool::on_btn_sendingData_clicked()
{
    if (sending) {
        // The button starts and stops. Stopping does not wait for the thread, so the page stays
        // responsive, and a frame already in transmission may still be reported afterwards.
        canSending->stopSending();
        setSendIdle();
        return;
    }
    CanSendBuilder::Input input;
    input.deviceType = devType;
    input.idText = ui->lEdit_sendID->text();
    input.extended = ui->cBox_frameFormat->currentIndex() != 0;
    input.remote = ui->cBox_frameType->currentText() != QStringLiteral("数据帧");
    input.dataText = ui->lEdit_sendData->text();
    input.asFd = ui->cBox_FD_can->currentText() != QLatin1String("CAN");
    input.bitRateSwitch = ui->check_FD_br->isChecked();
    input.fdLength = ui->cBox_DLC->currentText().toInt();
    CanSendBuilder::Output output;
    // The fields are checked before the sender is touched, so bad input leaves its settings as
    // they were.
    const CanSendBuilder::Error error = CanSendBuilder::build(input, &output);
    if (error != CanSendBuilder::NoError) {
        QMessageBox::warning(this, QStringLiteral("警告"), CanSendBuilder::errorText(error),
                             QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    // Empty reads as 0 (until stopped, without pause); oversized is clamped, not 0.
    sendCount = CanSendBuilder::countFromText(ui->lEdit_sendCount->text());
    // A count of 5 with an empty period sends five frames back to back.
    sendPeriodMs = CanSendBuilder::countFromText(ui->lEdit_sendTime->text());
    sendChannel = ui->cBox_sendChennal->currentIndex();
    if (devType == CanFdDevice) {
        // Only the record that matches the protocol is handed over, and setIsFD tells the sender
        // which of the two to use.
        sendAsFd = output.asFd;
        canSending->setIsFD(sendAsFd);
        if (sendAsFd) {
            sendFdFrame = output.fdFrame;
            canSending->setCanFDFrame(sendFdFrame);
        } else {
            sendCanFrame = output.canFrame;
            canSending->setCanFrame(sendCanFrame);
        }
    } else {
        sendFrame = output.frame;
        canSending->setFrame(sendFrame);
    }
    canSending->setChannel(sendChannel);
    // Set on each start, because the previous run counted down the sender's own copy.
    canSending->setCountPeriod(sendCount, sendPeriodMs);
    // If the sender refuses to start, the button and the sending flag stay idle.
    if (!canSending->startSending())
        return;
    sending = true;
    ui->btn_sendingData->setText(QStringLiteral("停止发送"));
    ui->btn_sendingData->setStyleSheet(buttonActiveStyle);
}

void CANTool::showSentFrame(const CanSentFrame& frame)
{
    // Counted whether or not the table shows the frame. The draw is requested here too, because it
    // also refreshes the counter labels when a filter hides the frame.
    rows.countSent();
    scheduleDraw();
    // Shown from what the sender put on the bus, not from the panel's record.
    CanShowFrame show;
    // The report fills only the record for its device type and protocol, so the same test has to
    // pick the one to read.
    if (frame.deviceType != CanFdDevice)
        show = showFrameFromCanObj(frame.frame, frame.channel, true);
    else if (frame.isFD)
        show = showFrameFromSendFd(frame.fdFrame, frame.channel);
    else
        show = showFrameFromSend(frame.canFrame, frame.channel);
    showFrame(&show);
}

void CANTool::onQueuedFrameSent(VCI_CAN_OBJ frame, int channel)
{
    // Queued frames join the same counter and table as periodic ones. They come as a classic
    // record, so no choice by device type is needed.
    rows.countSent();
    scheduleDraw();
    const CanShowFrame show = showFrameFromCanObj(frame, channel != 0 ? 1 : 0, true);
    showFrame(&show);
}
