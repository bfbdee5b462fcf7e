/*
 * Turns each table row into a frame that its own CanFrameCommit thread, commits[row], hands over.
 * Clicks and edits both go through updateRow, which parses the cells and writes frame, channel,
 * count and period in one call; a click then also starts the thread. The model row, the index in
 * commits and the number stored on the row's widgets must stay equal, so rows are only appended.
 * The click and channel handlers find their row through sender() and work only when a signal calls
 * them.
 */
#include "canmswidget.h"
#include "ui_canmswidget.h"

#include "canframecommit.h"
#include "cansendbuilder.h"
#include "multisendframe.h"
#include "stylesheets.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>

#include <iterator>
#include <utility>

namespace {

// The values are model column numbers and also index columns[] below, so both must keep the same
// order.
enum Column { IdColumn, DataColumn, ChannelColumn, PeriodColumn, SendColumn, OnceColumn };

struct ColumnSpec
{
    const char16_t* header;
    int width;
};

constexpr ColumnSpec columns[] = {
    {u"CAN ID(0x)", 100}, {u"数据(0x)", 200}, {u"通道", 100},
    {u"周期", 100},       {u"周期发送", 100}, {u"单次发送", 100},
};

const char* const rowProperty = "K_row";
// 0 while the row is idle, 1 while periodic sending is on; a single send leaves it at 0.
const char* const statusProperty = "K_status";

} // namespace

CanMSWidget::CanMSWidget(QWidget* parent) : QWidget(parent), ui(new Ui::CanMSWidget)
{
    ui->setupUi(this);
    setStyleSheet(pageBackgroundStyle);
    setWindowTitle(QStringLiteral("CAN多发"));
    applyButtonStyle(this);
    applyComboBoxStyle(this);

    model = new QStandardItemModel(0, int(std::size(columns)));
    for (int c = 0; c < int(std::size(columns)); ++c) {
        model->setHeaderData(c, Qt::Horizontal, QString::fromUtf16(columns[c].header));
        model->setHeaderData(c, Qt::Horizontal, int(Qt::AlignCenter), Qt::TextAlignmentRole);
    }
    ui->tableView->setModel(model);
    for (int c = 0; c < int(std::size(columns)); ++c)
        ui->tableView->setColumnWidth(c, columns[c].width);
    ui->tableView->verticalHeader()->hide();

    connect(model, &QStandardItemModel::dataChanged, this, &CanMSWidget::onModelDataChanged);
    // Rows go on sending while the window is hidden: they end with the program.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &CanMSWidget::stopAll);
}

CanMSWidget::~CanMSWidget()
{
    stopAll();
    qDeleteAll(commits);
    // Created without a parent, so nothing else deletes it.
    delete model;
    delete ui;
}

void CanMSWidget::stopAll()
{
    // Every thread is told to stop before the first wait, so their last sleeps end together
    // instead of one after another.
    for (CanFrameCommit* commit : std::as_const(commits))
        commit->stopSending();
    for (CanFrameCommit* commit : std::as_const(commits))
        commit->wait();
}

void CanMSWidget::on_btn_addRow_clicked()
{
    const int row = model->rowCount();
    model->setItem(row, IdColumn, new QStandardItem(QStringLiteral("100")));
    model->setItem(row, DataColumn, new QStandardItem(QStringLiteral("00 00 00 00 00 00 00 00")));
    model->setItem(row, PeriodColumn, new QStandardItem(QStringLiteral("20")));

    auto* send = new QPushButton(QStringLiteral("send"), this);
    auto* once = new QPushButton(QStringLiteral("once"), this);
    send->setProperty(rowProperty, row);
    send->setProperty(statusProperty, 0);
    once->setProperty(rowProperty, row);
    // Appended after the three cells are set: until then commits.size() equals row, so
    // onModelDataChanged ignores their reports.
    commits.append(new CanFrameCommit);

    auto* channel = new QComboBox(this);
    channel->setProperty(rowProperty, row);
    channel->addItems({QStringLiteral("1"), QStringLiteral("2")});
    // Connected after addItems, because filling the empty box selects "1" and would reach
    // updateRow before the table holds the box.
    connect(channel, &QComboBox::currentTextChanged, this, &CanMSWidget::onChannelChanged);
    connect(send, &QPushButton::clicked, this, &CanMSWidget::togglePeriodicSend);
    connect(once, &QPushButton::clicked, this, &CanMSWidget::sendOnce);

    ui->tableView->setIndexWidget(model->index(row, ChannelColumn), channel);
    ui->tableView->setIndexWidget(model->index(row, SendColumn), send);
    ui->tableView->setIndexWidget(model->index(row, OnceColumn), once);
    ui->tableView->setRowHeight(row, 40);
    applyComboBoxStyle(this);
}

bool CanMSWidget::updateRow(int row, int count, QString* error)
{
    VCI_CAN_OBJ frame{};
    const CanSendBuilder::Error built =
        MultiSendFrame::build(model->item(row, IdColumn)->text(),
                              model->item(row, DataColumn)->text(), &frame);
    if (built != CanSendBuilder::NoError) {
        *error = CanSendBuilder::errorText(built);
        return false;
    }
    const auto* channel =
        qobject_cast<QComboBox*>(ui->tableView->indexWidget(model->index(row, ChannelColumn)));
    // Not a number reads as 0, which the row thread raises to its 1 ms floor.
    const int periodMs = CanSendBuilder::countFromText(model->item(row, PeriodColumn)->text());
    // The box counts channels from 1, the thread from 0: "2" is passed as channel 1.
    commits[row]->setFrameData(frame, channel->currentText().toInt() - 1, count, periodMs);
    return true;
}

void CanMSWidget::togglePeriodicSend()
{
    auto* send = qobject_cast<QPushButton*>(sender());
    const int row = send->property(rowProperty).toInt();
    QWidget* once = ui->tableView->indexWidget(model->index(row, OnceColumn));
    if (send->property(statusProperty).toInt() != 0) {
        send->setStyleSheet(QString());
        send->setProperty(statusProperty, 0);
        once->setEnabled(true);
        // Does not wait, so the window is not held up; startSending waits out a run still ending
        // if the row is switched on again.
        commits[row]->stopSending();
        return;
    }
    QString error;
    // Count 0 sends until stopped. The button changes only after the cells parse, so a refused row
    // stays idle.
    if (!updateRow(row, 0, &error)) {
        warn(error);
        return;
    }
    send->setStyleSheet(buttonActiveStyle);
    send->setProperty(statusProperty, 1);
    // Both buttons drive the same thread: a single send now would write count 1 and end the
    // periodic run after one more frame.
    once->setEnabled(false);
    commits[row]->startSending();
}

void CanMSWidget::sendOnce()
{
    const int row = sender()->property(rowProperty).toInt();
    QString error;
    if (!updateRow(row, 1, &error)) {
        warn(error);
        return;
    }
    // The thread sleeps one period before handing over, so an idle row with period 20 sends about
    // 20 ms after the click.
    commits[row]->startSending();
}

void CanMSWidget::onModelDataChanged(const QModelIndex& topLeft, const QModelIndex&,
                                     const QList<int>&)
{
    const int row = topLeft.row();
    // The cells of a row being added report before the row has its thread.
    if (row >= 0 && row < commits.size())
        refreshRow(row);
}

void CanMSWidget::onChannelChanged(const QString&)
{
    refreshRow(sender()->property(rowProperty).toInt());
}

void CanMSWidget::refreshRow(int row)
{
    CanFrameCommit* commit = commits[row];
    QString error;
    // An idle row is checked when it is sent; a sending one keeps its last good frame.
    if (!updateRow(row, commit->count(), &error) && commit->isSending())
        warn(error);
}

// The text is captured by value, since the caller's string is gone when the box opens.
void CanMSWidget::warn(const QString& text)
{
    // Not from inside the model's change notification: the cell editor is still closing.
    QTimer::singleShot(0, this, [this, text] {
        QMessageBox::warning(this, QStringLiteral("警告"), text, QMessageBox::Ok, QMessageBox::Ok);
    });
}
