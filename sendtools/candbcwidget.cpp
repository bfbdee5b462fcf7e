/*
 * Drives a window in which messages picked from a loaded DBC file become table rows that send CAN
 * frames. A row's data panel, channel box and period field feed its record, and the record's own
 * sender object transmits the frame that buildFrame makes from them. Records are kept in a map by
 * message id, because sorting moves table rows while the id stays. A successful load discards the
 * rows, clears the bit view and raises a load counter, since rows and picker hold indexes into the
 * old content. A file watcher offers a reload when the file changes, and removal of a row stops
 * its sender and waits for it before anything is deleted.
 */
#include "candbcwidget.h"
#include "ui_candbcwidget.h"

#include "bitgrid.h"
#include "canframecommit.h"
#include "colorramp.h"
#include "hextext.h"
#include "kdbcselectdialog.h"
#include "kdbcsigwidget.h"
#include "messagerowframe.h"
#include "stylesheets.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The order is shared with columnHeaders and with the texts array in addMessageRow, which fills
// NameColumn to CommentColumn by position. A column inserted among those needs an entry at the
// same place in both.
enum Column
{
    NameColumn = 0,
    IdColumn,
    EndianColumn,
    DlcColumn,
    TransmitterColumn,
    CommentColumn,
    DataColumn,
    ChannelColumn,
    PeriodColumn,
    SendColumn,
    OnceColumn,
    ColumnCount
};

const char* const columnHeaders[ColumnCount] = {"消息名", "CAN ID(0x)", "data-endian", "DLC", "Transmitter",
                                                "Comment", "data", "channel", "周期", "周期发送", "单次发送"};

// The bit view samples this ramp at signal index divided by signal count, so the colour of a
// signal depends on how many signals its message has.
constexpr RampColor rampStops[] = {{0xFF, 0x11, 0x00}, {0xAA, 0x00, 0xFF}, {0x33, 0xFF, 0x00}, {0xFF, 0x00, 0x66},
                                   {0xFF, 0x66, 0x00}, {0x00, 0xFF, 0x77}, {0xEE, 0x00, 0xFF}};

// Dynamic property on a row's send button: 0 while idle, 1 while periodic sending is on.
// togglePeriodicSend reads it to decide whether a click starts or stops.
const char* const statusProperty = "K_status";
constexpr int cellWidgetMaxHeight = 50;
constexpr int rewatchIntervalMs = 200;
constexpr int maxShownLoadWarnings = 20;

void addDropShadow(QWidget* widget)
{
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setBlurRadius(10);
    shadow->setColor(QColor("#000000"));
    shadow->setOffset(3, 3);
    widget->setGraphicsEffect(shadow);
}

} // namespace

// Builds the long-lived helpers first, then the table and menus that refer to them. No file is
// loaded here, so the table starts empty and the bit view hidden.
CanDBCWidget::CanDBCWidget(QWidget* parent) : QWidget(parent), ui(new Ui::CanDBCWidget)
{
    ui->setupUi(this);
    encoding = QStringLiteral("ANSI");
    setStyleSheet(pageBackgroundStyle);
    setWindowTitle(QStringLiteral("DBC"));

    // Created without a parent, so Qt's object tree does not free it; the destructor does.
    selectDialog = new KDBCSelectDialog(nullptr);
    dbc = new CanDBC(nullptr);
    dbc->setEncoding(encoding);

    colorRamp = new ColorRamp;
    for (const RampColor& stop : rampStops)
        colorRamp->addStop(stop);
    bitModel = new QStandardItemModel(BitGrid::size, BitGrid::size);
    for (int r = 0; r < BitGrid::size; ++r) {
        bitModel->setVerticalHeaderItem(r, new QStandardItem(QString::number(r)));
        // Columns are headed 7 down to 0, because the leftmost cell of a row is the most
        // significant bit of that byte.
        bitModel->setHorizontalHeaderItem(r, new QStandardItem(QString::number(7 - r)));
        for (int c = 0; c < BitGrid::size; ++c) {
            // Every cell gets its item here, which lets showBitView and clearBitView use
            // bitModel->item(r, c) without a null check.
            auto* item = new QStandardItem;
            item->setTextAlignment(Qt::AlignCenter);
            item->setEditable(false);
            bitModel->setItem(r, c, item);
        }
    }
    ui->tableView->setModel(bitModel);
    ui->tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui->tableView->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);

    watcher = new QFileSystemWatcher;
    // Queued: a prompt opened inside the watcher's own report would hold back
    // the reports that follow until it closes, instead of folding them into it.
    connect(watcher, &QFileSystemWatcher::fileChanged, this, [this](const QString& path) { askReload(path); },
            Qt::QueuedConnection);
    // Runs only while the watched file is missing or cannot be watched again; watchAgain starts
    // and stops it.
    rewatchTimer = new QTimer(this);
    rewatchTimer->setInterval(rewatchIntervalMs);
    connect(rewatchTimer, &QTimer::timeout, this, &CanDBCWidget::watchAgain);

    ui->tableView->setMouseTracking(true);
    ui->tableView->hide();

    setupMessageTable();
    for (QTableWidget* table : findChildren<QTableWidget*>()) {
        table->horizontalHeader()->setStyleSheet(headerSectionStyle);
        table->verticalScrollBar()->setStyleSheet(vScrollBarStyle);
        table->horizontalScrollBar()->setStyleSheet(hScrollBarStyle);
        table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
        table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    }

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(ui->tableView);
    splitter->addWidget(ui->msg_view);
    ui->verticalLayout->addWidget(splitter);

    buildMenus();
    setWindowState(Qt::WindowMaximized);

    // Row threads end before the event loop returns, not only when the window goes.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &CanDBCWidget::stopAllRows);
}

// Rows go first: their threads must have ended and their panels must be gone before the database
// they index is deleted. Helpers that also have a Qt parent may be deleted by hand, since a
// QObject leaves its parent when destroyed.
CanDBCWidget::~CanDBCWidget()
{
    deleteAllRows();
    delete dbc;
    delete selectDialog;
    // The view outlives this body, as a child of the window.
    ui->tableView->setModel(nullptr);
    delete bitModel;
    delete colorRamp;
    delete watcher;
    delete contextMenu;
    delete ui;
}

void CanDBCWidget::setupMessageTable()
{
    QTableWidget* table = ui->msg_view;
    table->setColumnCount(ColumnCount);
    for (int c = 0; c < ColumnCount; ++c) {
        auto* header = new QTableWidgetItem(QString::fromUtf8(columnHeaders[c]));
        header->setTextAlignment(Qt::AlignCenter);
        table->setHorizontalHeaderItem(c, header);
    }
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->verticalScrollBar()->setSingleStep(5);
    // With sorting on, a row number is valid only until the next sort. Handlers therefore capture
    // the record or the message name, not the row.
    table->setSortingEnabled(true);
    table->verticalHeader()->hide();
    // Context-menu events reach the viewport first.
    table->installEventFilter(this);
    table->viewport()->installEventFilter(this);
    connect(table, &QTableWidget::doubleClicked, this, &CanDBCWidget::showBitView);
}

void CanDBCWidget::buildMenus()
{
    auto* menuBar = new QMenuBar(this);
    menuBar->setStyleSheet(menuBarStyle);
    ui->menuBarLayout->addWidget(menuBar);

    QMenu* fileMenu = menuBar->addMenu(QStringLiteral("文件"));
    connect(fileMenu->addAction(QStringLiteral("打开文件")), &QAction::triggered, this, &CanDBCWidget::openDbcFile);
    addDropShadow(fileMenu);

    QMenu* viewMenu = menuBar->addMenu(QStringLiteral("视图"));
    bitViewAction = viewMenu->addAction(QStringLiteral("位图"));
    bitViewAction->setCheckable(true);
    bitViewAction->setChecked(false);
    // The handler sets the check mark itself from the view's visibility.
    connect(bitViewAction, &QAction::triggered, this, &CanDBCWidget::toggleBitView);

    QMenu* settingsMenu = menuBar->addMenu(QStringLiteral("设置"));
    connect(settingsMenu->addAction(QStringLiteral("字符编码")), &QAction::triggered, this,
            &CanDBCWidget::chooseEncoding);

    contextMenu = new QMenu(this);
    contextMenu->setStyleSheet(menuStyle);
    connect(contextMenu->addAction(QStringLiteral("添加")), &QAction::triggered, this, &CanDBCWidget::pickMessages);
    connect(contextMenu->addAction(QStringLiteral("删除")), &QAction::triggered, this,
            &CanDBCWidget::removeSelectedRows);
    addDropShadow(contextMenu);
}

// Opens the add and remove menu for a right click on the table. Returning true ends the event
// there, so it is not handled a second time by the table after the viewport has reported it.
bool CanDBCWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ContextMenu
        && (watched == ui->msg_view || watched == ui->msg_view->viewport())) {
        contextMenu->exec(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CanDBCWidget::openDbcFile()
{
    // Native dialogs on Linux match patterns case-sensitively.
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("*.dbc *.DBC"));
    if (path.isEmpty())
        return;
    // Kept even when the load fails, so another encoding can retry the file.
    dbcPath = path;
    loadDbc(dbcPath);
}

// The dialog lives on the stack and exec() blocks until it closes, which keeps the references
// captured by the ok handler valid.
void CanDBCWidget::chooseEncoding()
{
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* box = new QComboBox(&dialog);
    box->addItems({QStringLiteral("ANSI"), QStringLiteral("Utf-8")});
    box->setCurrentText(encoding);
    layout->addWidget(box);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("ok"), &dialog);
    auto* cancel = new QPushButton(QStringLiteral("cancel"), &dialog);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, &dialog, [&] {
        // The reload runs while this dialog is still open, so a load failure is reported on top of
        // it.
        applyEncoding(box->currentText());
        dialog.close();
    });
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::close);
    dialog.exec();
}

// The encoding affects how text in the file is read, so the current file is loaded again. A
// successful reload also removes all message rows, even though the path is the same.
void CanDBCWidget::applyEncoding(const QString& chosen)
{
    encoding = chosen;
    dbc->setEncoding(encoding);
    loadDbc(dbcPath);
}

// Returns false on failure and leaves the rows, the watch and the title as they were. On success
// the order matters: old rows and the bit view go before sigChangeDBC is emitted, so listeners do
// not run while panels still hold indexes into the former content.
bool CanDBCWidget::loadDbc(const QString& path)
{
    if (!dbc->load(path)) {
        // Before any file was chosen there is nothing to tell.
        if (!path.isEmpty()) {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("警告"),
                            QStringLiteral("DBC文件加载失败：\n%1\n%2")
                                .arg(QDir::toNativeSeparators(path), dbc->errorString()),
                            QMessageBox::Ok, this);
            box.setTextFormat(Qt::PlainText);
            box.exec();
        }
        return false;
    }
    // Qt prints a warning when removePaths gets an empty list, as it would on the first load.
    const QStringList watched = watcher->files();
    if (!watched.isEmpty())
        watcher->removePaths(watched);
    watcher->addPath(path);
    watchedPath = path;
    // A retry still pending belongs to the earlier watch and is no longer needed.
    rewatchTimer->stop();

    deleteAllRows();
    clearBitView();
    // pickMessages compares this counter before and after its dialog to notice a load that
    // happened in between.
    ++loadCount;

    emit sigChangeDBC(dbc);
    setWindowTitle(QStringLiteral("DBC-") + path);
    showLoadWarnings();
    return true;
}

// Replaces the box of the previous load, so warnings about different loads do not pile up. A load
// without warnings just removes the old box.
void CanDBCWidget::showLoadWarnings()
{
    delete loadWarningBox;
    const QStringList warnings = dbc->warnings();
    if (warnings.isEmpty())
        return;
    // With 25 warnings, the first 20 are listed and a last line gives the total, 25; with exactly
    // 20 there is no such line.
    QStringList shown = warnings.mid(0, maxShownLoadWarnings);
    if (warnings.size() > maxShownLoadWarnings)
        shown << QStringLiteral("……（共%1条）").arg(warnings.size());
    // The file loaded and is in use: tell the user what looks wrong without
    // holding up the window. Names in it come from the file, so plain text only.
    loadWarningBox = new QMessageBox(QMessageBox::Warning, QStringLiteral("警告"),
                                     QStringLiteral("DBC文件已加载，但有以下问题：\n") + shown.join(QLatin1Char('\n')),
                                     QMessageBox::Ok, this);
    loadWarningBox->setTextFormat(Qt::PlainText);
    loadWarningBox->setWindowModality(Qt::NonModal);
    loadWarningBox->setAttribute(Qt::WA_DeleteOnClose);
    loadWarningBox->show();
}

// The prompt runs its own event loop, so more change reports can arrive while it is open. Those
// renew the watch and return at the flag, leaving one prompt for a burst of saves.
void CanDBCWidget::askReload(const QString& path)
{
    // An editor that saves by renaming replaces the file, which ends the watch.
    watchAgain();
    if (isReloadPromptOpen)
        return;
    isReloadPromptOpen = true;
    const auto answer = QMessageBox::warning(this, QStringLiteral("文件更改"), QStringLiteral("文件发生变化，是否刷新？"),
                                             QMessageBox::Ok | QMessageBox::Cancel);
    // Cleared before loading, so a change that is reported while a load error is on screen can
    // prompt again.
    isReloadPromptOpen = false;
    if (answer == QMessageBox::Ok)
        loadDbc(path);
}

// Restores a watch that ended because the file was deleted or replaced. Both askReload and the
// timer call it; it can be repeated freely, as it does nothing more once the path is in the
// watcher's list.
void CanDBCWidget::watchAgain()
{
    if (watchedPath.isEmpty() || watcher->files().contains(watchedPath)) {
        rewatchTimer->stop();
        return;
    }
    // The file may be absent for a moment between an editor's delete and rename, so a failed
    // attempt is repeated every 200 ms until it succeeds. The timer is left alone when already
    // active, because start() would begin its interval anew.
    if (QFileInfo::exists(watchedPath) && watcher->addPath(watchedPath))
        rewatchTimer->stop();
    else if (!rewatchTimer->isActive())
        rewatchTimer->start();
}

// Changes only visibility. showBitView fills the model even while the view is hidden, so opening
// it shows the message that was last double-clicked.
void CanDBCWidget::toggleBitView()
{
    const bool show = !ui->tableView->isVisible();
    ui->tableView->setVisible(show);
    bitViewAction->setChecked(show);
}

// Draws a snapshot of one row: its payload bits as text, its signals as background colours. Later
// edits of the row's data do not redraw it; another double click does.
void CanDBCWidget::showBitView(const QModelIndex& index)
{
    const int row = index.row();
    auto* panel = qobject_cast<KDbcSigWidget*>(ui->msg_view->cellWidget(row, DataColumn));
    const QTableWidgetItem* nameItem = ui->msg_view->item(row, NameColumn);
    if (!panel || !nameItem)
        return;
    const QTableWidgetItem* idItem = ui->msg_view->item(row, IdColumn);
    bool ok = false;
    // The id column holds hexadecimal text without a prefix, so "123" is read as 291.
    const quint32 id = idItem ? idItem->text().toUInt(&ok, 16) : 0;
    // An optional is needed because 0 is a valid CAN id and could not stand for "no row shown".
    // removeSelectedRows compares against it.
    bitViewId = ok ? std::optional<quint32>(id) : std::nullopt;
    BitGrid grid;
    grid.setData(hexTextToBytes(panel->dataText()));
    const int messageIndex = dbc->indexOfMessage(nameItem->text());
    const int n = dbc->signalCount(messageIndex);
    for (int j = 0; j < n; ++j) {
        const CanSignalDescription s = dbc->signal(messageIndex, j);
        // The signal's position j is what the grid stores, and it becomes the colour index below.
        // Where signals overlap, the one with the higher index shows.
        grid.paintSignal(s.startBit(), s.bitLength(), s.dataEndian() == QSysInfo::LittleEndian, j);
    }
    for (int r = 0; r < BitGrid::size; ++r) {
        for (int c = 0; c < BitGrid::size; ++c) {
            QStandardItem* item = bitModel->item(r, c);
            const int owner = grid.signalAt(r, c);
            item->setText(grid.isSet(r, c) ? QStringLiteral("1") : QStringLiteral("0"));
            // With four signals the positions are 0, 0.25, 0.5 and 0.75, so the end of the ramp at
            // 1 is not reached. A message without signals leaves every cell unowned, so the
            // division by n is not evaluated.
            item->setBackground(owner == BitGrid::noSignal ? QColor("#ffffff")
                                                           : colorRamp->qColorAt(double(owner) / n));
        }
    }
}

// The row is gone and with it the data the view showed; the next double
// click draws a row that is there.
void CanDBCWidget::clearBitView()
{
    // Cells become blank rather than "0", which tells an empty view from a payload of zeros.
    bitViewId.reset();
    for (int r = 0; r < BitGrid::size; ++r) {
        for (int c = 0; c < BitGrid::size; ++c) {
            QStandardItem* item = bitModel->item(r, c);
            item->setText(QString());
            item->setData(QVariant(), Qt::BackgroundRole);
        }
    }
}

// The picker is refilled from the current database on each use, and the row numbers it returns are
// used directly as message indexes. Its selection is cleared after both acceptance and cancel, so
// it does not carry over to the next use.
void CanDBCWidget::pickMessages()
{
    selectDialog->loadMessages(dbc);
    const quint64 loadsBefore = loadCount;
    // A reload while the picker is open makes its row numbers mean other messages.
    if (selectDialog->exec() == 1 && loadCount == loadsBefore) {
        const QList<int> picked = selectDialog->selectedRows();
        for (int messageIndex : picked)
            addMessageRow(messageIndex);
    }
    selectDialog->clearSelectedRows();
}

// Adds one row for a message and creates its record, panel, sender and controls. A message whose
// id already has a row is skipped silently, which keeps the map at one record per id. Nothing is
// sent until a button is clicked.
void CanDBCWidget::addMessageRow(int messageIndex)
{
    const quint32 id = dbc->messageId(messageIndex);
    if (rows.contains(id))
        return;
    const CanMessageDescription& message = dbc->message(messageIndex);
    auto* record = new RowRecord;
    record->id = id;
    record->isExtended = message.isExtended();

    QTableWidget* table = ui->msg_view;
    // Filled while unsorted, so every cell lands in the new row; the row then moves to its place.
    table->setSortingEnabled(false);
    const int row = table->rowCount();
    table->insertRow(row);
    const QList<CanSignalDescription>& sigs = message.signalDescriptions();
    QString endian;
    // Only the first signal decides the text, so a message with mixed byte orders shows the order
    // of its first signal. Without signals the cell stays empty.
    if (!sigs.isEmpty())
        endian = sigs.first().dataEndian() == QSysInfo::LittleEndian ? QStringLiteral("Intel")
                                                                     : QStringLiteral("Motorola");
    // The order must match the columns from NameColumn to CommentColumn. The id is written in base
    // 16 because showBitView and removeSelectedRows parse the cell back in that base.
    const QString texts[] = {message.name(), QString::number(id, 16), endian, QString::number(message.size()),
                             message.transmitter(), message.comment()};
    for (int c = NameColumn; c <= CommentColumn; ++c)
        table->setItem(row, c, new QTableWidgetItem(texts[c]));
    // Kept because the item stays the same when sorting moves the row; the last line uses it to
    // find where the row ended up.
    QTableWidgetItem* nameItem = table->item(row, NameColumn);

    record->sigWidget = new KDbcSigWidget(KDbcSigWidget::EditMode, this);
    record->sigWidget->setMessage(dbc, messageIndex);
    // Connected after setMessage, so a change signalled while the panel is being filled cannot
    // reach refreshRowFrame before the record has its sender.
    connect(record->sigWidget, &KDbcSigWidget::sigDataChange, this, [this, record] { refreshRowFrame(record); });
    const QString name = message.name();
    // The name is captured instead of the row number, which a later sort or removal would make
    // wrong.
    connect(record->sigWidget, &KDbcSigWidget::showHideBtnClick, this,
            [this, name](int maxH) { setMessageRowHeight(name, maxH); });
    table->setCellWidget(row, DataColumn, record->sigWidget);

    record->commit = new CanFrameCommit;

    record->channelBox = new QComboBox(this);
    // The position in this list is the channel number passed to the sender: "CAN 1" gives 0 and
    // "CAN 2" gives 1.
    record->channelBox->addItems({QStringLiteral("CAN 1"), QStringLiteral("CAN 2")});
    record->channelBox->setMaximumHeight(cellWidgetMaxHeight);
    table->setCellWidget(row, ChannelColumn, record->channelBox);

    record->periodEdit = new QLineEdit(this);
    // The database period is only the initial text. The field is read again at each start, so an
    // edit during periodic sending takes effect at the next start.
    record->periodEdit->setText(QString::number(dbc->messagePeriodMs(messageIndex)));
    record->periodEdit->setMaximumHeight(cellWidgetMaxHeight);
    table->setCellWidget(row, PeriodColumn, record->periodEdit);

    record->sendButton = new QPushButton(QStringLiteral("send"), this);
    record->sendButton->setMaximumHeight(cellWidgetMaxHeight);
    record->sendButton->setProperty(statusProperty, 0);
    connect(record->sendButton, &QPushButton::clicked, this, [this, record] { togglePeriodicSend(record); });
    table->setCellWidget(row, SendColumn, record->sendButton);

    record->onceButton = new QPushButton(QStringLiteral("once"), this);
    record->onceButton->setMaximumHeight(cellWidgetMaxHeight);
    connect(record->onceButton, &QPushButton::clicked, this, [this, record] { sendOnce(record); });
    table->setCellWidget(row, OnceColumn, record->onceButton);
    // Turning sorting back on may move the new row at once, so the local row number must not be
    // used below this line.
    table->setSortingEnabled(true);

    rows.insert(id, record);
    table->resizeColumnsToContents();
    table->resizeRowToContents(table->row(nameItem));
}

VCI_CAN_OBJ CanDBCWidget::buildFrame(const RowRecord* record, const QString& dataText) const
{
    return buildMessageFrame(record->id, record->isExtended, dataText);
}

// Takes the row's data, channel and period and starts its thread with `count`.
void CanDBCWidget::prepareRow(RowRecord* record, int count)
{
    record->count = count;
    record->frame = buildFrame(record, record->sigWidget->dataText());
    // Copied into the record, so refreshRowFrame can later repeat the settings of this start even
    // if the box has been changed since.
    record->channel = record->channelBox->currentIndex();
    bool ok = false;
    const int period = record->periodEdit->text().toInt(&ok, 10);
    // Not a number: 0, which the thread raises to its shortest period.
    record->periodMs = ok ? period : 0;
    // The frame and timing are handed over before the thread starts, so its first pass already has
    // this row's values.
    record->commit->setFrameData(record->frame, record->channel, record->count, record->periodMs);
    record->commit->startSending();
}

// One button both starts and stops. The once button is disabled in between, because a single shot
// uses the same sender and would replace the count of the running periodic job.
void CanDBCWidget::togglePeriodicSend(RowRecord* record)
{
    if (record->sendButton->property(statusProperty).toInt() != 0) {
        record->sendButton->setStyleSheet(QString());
        record->sendButton->setProperty(statusProperty, 0);
        record->onceButton->setEnabled(true);
        // Only asks the thread to stop and does not wait, so the click returns without blocking
        // the window. Code that deletes the sender has to wait as well.
        record->commit->stopSending();
        return;
    }
    record->sendButton->setStyleSheet(buttonActiveStyle);
    record->sendButton->setProperty(statusProperty, 1);
    record->onceButton->setEnabled(false);
    // A count of 0 means no limit: sending goes on until stopSending, whereas sendOnce passes 1.
    prepareRow(record, 0);
}

void CanDBCWidget::sendOnce(RowRecord* record)
{
    prepareRow(record, 1);
}

// Runs on each data change in the panel, so a periodic job picks up new bytes without a restart.
// It passes on the stored count and does not start the thread, so editing an idle row sends
// nothing.
void CanDBCWidget::refreshRowFrame(RowRecord* record)
{
    // The channel and period stay those of the last start.
    record->frame = buildFrame(record, record->sigWidget->dataText());
    record->commit->setFrameData(record->frame, record->channel, record->count, record->periodMs);
}

// Looks the row up by its name text at the time of the click, and stops at the first match. If the
// row is gone, nothing happens.
void CanDBCWidget::setMessageRowHeight(const QString& messageName, int maxH)
{
    QTableWidget* table = ui->msg_view;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* item = table->item(row, NameColumn);
        if (item && item->text() == messageName) {
            table->setRowHeight(row, maxH);
            table->resizeColumnToContents(DataColumn);
            return;
        }
    }
}

// Removes the selected rows from the table, and their records with them. The id must be read
// before removeRow, which destroys the cell holding it.
void CanDBCWidget::removeSelectedRows()
{
    QTableWidget* table = ui->msg_view;
    QList<int> selected;
    for (const QTableWidgetSelectionRange& range : table->selectedRanges()) {
        for (int row = range.topRow(); row <= range.bottomRow(); ++row)
            selected.append(row);
    }
    // Highest row first, so a removal does not shift the rows still to come: for rows 2 and 5,
    // removing 2 first would turn 5 into 4. Duplicates are dropped, since a repeated number would
    // remove a neighbour.
    std::sort(selected.begin(), selected.end(), std::greater<int>());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    for (int row : std::as_const(selected)) {
        const QTableWidgetItem* idItem = table->item(row, IdColumn);
        bool ok = false;
        const quint32 id = idItem ? idItem->text().toUInt(&ok, 16) : 0;
        table->removeRow(row);
        if (ok && rows.contains(id))
            deleteRecord(rows.take(id));
        // The view would keep showing bits no row holds any more.
        if (ok && bitViewId == id)
            clearBitView();
    }
}

// Called once the table has let go of the row's cells: they go at once with
// the record, so no click can reach a handler of a record that is gone.
void CanDBCWidget::deleteRecord(RowRecord* record)
{
    // Stop, wait, then delete: the thread works with the sender object and must have finished
    // before that object is freed.
    record->commit->stopSending();
    record->commit->wait();
    delete record->commit;
    delete record->sigWidget;
    delete record->channelBox;
    delete record->periodEdit;
    delete record->sendButton;
    delete record->onceButton;
    delete record;
}

// The panels hold indexes into the database: they go at once, not at the
// next event loop pass, whether the content is replaced or the window goes.
void CanDBCWidget::deleteAllRows()
{
    // Ending all threads together here means the wait in each deleteRecord below has nothing left
    // to wait for.
    stopAllRows();
    // The table lets go of its cell widgets first, so none is deleted behind its back.
    ui->msg_view->setRowCount(0);
    for (RowRecord* record : std::as_const(rows))
        deleteRecord(record);
    // The map still holds pointers to the deleted records until this point, so nothing may look up
    // a row in between.
    rows.clear();
}

// Ends the threads but keeps the records and rows. It is used both when the application is about
// to quit and as the first step of deleteAllRows, so it may run twice in a shutdown.
void CanDBCWidget::stopAllRows()
{
    // All told first, then all waited for: each ends within one pass.
    for (RowRecord* record : std::as_const(rows))
        record->commit->stopSending();
    for (RowRecord* record : std::as_const(rows))
        record->commit->wait();
}
