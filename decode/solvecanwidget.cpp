/*
 * Runs the window that decodes single frames by sensor and evaluates live frames by user rules.
 * Rules come from the editable table or a file into rules, and compiled holds the parsed form at
 * the same index; value columns and the names sent to the plot keep that order too. onFrameData
 * evaluates a frame, queues a table row when a rule matches and emits the values for the plot. A
 * timer moves the queued rows into the table in batches and trims the oldest, so its size stays
 * bounded.
 */
#include "solvecanwidget.h"

#include "candatasolve.h"
#include "dataplotwidget.h"
#include "hextext.h"
#include "stylesheets.h"
#include "ui_solvecanwidget.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QSaveFile>
#include <QScrollBar>

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

const QColor sentColor(0xE6, 0xF7, 0xF7);
const QColor receivedColor(0xC8, 0xC8, 0xFA);

// Cells and rules just freed stay resident in the allocator's free lists
// until it is asked to hand them back; fewer rules should mean less memory.
void releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

QTableWidgetItem* infoItem(const QString& text, const QBrush& background)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    item->setBackground(background);
    return item;
}

} // namespace

SolveCanWidget::SolveCanWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::SolveCanWidget)
{
    ui->setupUi(this);
    setStyleSheet(pageBackgroundStyle);
    setWindowIcon(QIcon(QStringLiteral(":/logo.png")));
    setWindowTitle(QStringLiteral("Vostrel"));

    applyButtonStyle(this);
    applyComboBoxStyle(this);
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        edit->setStyleSheet(lineEditStyle);
    for (QTextBrowser* browser : findChildren<QTextBrowser*>()) {
        browser->setStyleSheet(textBrowserStyle);
        browser->verticalScrollBar()->setStyleSheet(vScrollBarStyle);
    }

    solver = new CanDataSolve(this);
    // Adding the first item changes the combo box's index, and the slot for that change uses
    // solver, so solver has to exist before this line.
    ui->cBox_sensor->addItems(solver->names());
    ui->cBox_sensor->setCurrentIndex(0);

    ui->linE_data->setPlaceholderText(QStringLiteral("00 00 00 00 00 00 00 00"));
    ui->textB_info->setContextMenuPolicy(Qt::CustomContextMenu);
    ui->tabWidget->setTabText(0, QStringLiteral("传感器"));

    connect(&rowTimer, &QTimer::timeout, this, &SolveCanWidget::applyPendingRows);
    rowTimer.start(refreshMs);
}

int SolveCanWidget::rowLimit(int columns)
{
    // The budget counts cells, so more rules mean fewer rows. At least one row remains even when
    // there are more columns than cellCap.
    return std::clamp(cellCap / qMax(columns, 1), 1, rowCap);
}

int SolveCanWidget::trimBlock(int columns)
{
    // A twentieth of the limit goes at a time: a limit of 1000 gives blocks of 50. Limits below 20
    // would round to 0, hence the minimum of 1.
    return qMax(1, rowLimit(columns) / 20);
}

SolveCanWidget::~SolveCanWidget()
{
    delete plotWindow; // a top-level window of its own, made for this one
    delete ui;
}

void SolveCanWidget::on_cBox_sensor_currentIndexChanged(int index)
{
    ui->cBox_CanID->clear();
    ui->cBox_CanID->addItems(solver->ids(index));
}

void SolveCanWidget::on_btn_solve_clicked()
{
    const int sensor = ui->cBox_sensor->currentIndex();
    // The identifier is read as hexadecimal; text that is no number gives 0.
    const uint id = ui->cBox_CanID->currentText().toUInt(nullptr, 16);
    const QByteArray bytes = hexTextToBytes(ui->linE_data->text());
    ui->textB_info->append(solver->solve(sensor, id, bytes));
}

void SolveCanWidget::on_textB_info_customContextMenuRequested(QPoint pos)
{
    auto* menu = new QMenu(this);
    // popup returns at once, so the menu has to outlive this function and deletes itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu->addAction(QStringLiteral("复制")), &QAction::triggered, ui->textB_info, &QTextBrowser::copy);
    connect(menu->addAction(QStringLiteral("全选")), &QAction::triggered, ui->textB_info, &QTextBrowser::selectAll);
    connect(menu->addAction(QStringLiteral("清除")), &QAction::triggered, ui->textB_info, &QTextBrowser::clear);
    menu->popup(ui->textB_info->mapToGlobal(pos));
}

void SolveCanWidget::on_btn_add_clicked()
{
    ui->tabW_varRule->insertRow(ui->tabW_varRule->rowCount());
}

void SolveCanWidget::on_btn_remove_clicked()
{
    // The selection lists cells, so a row with several selected cells would come up more than
    // once; each row is noted a single time.
    QList<int> rows;
    for (const QModelIndex& index : ui->tabW_varRule->selectionModel()->selectedIndexes())
        if (!rows.contains(index.row()))
            rows.append(index.row());
    // From the bottom up, so that the rows still to go keep their numbers.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int row : rows)
        ui->tabW_varRule->removeRow(row);
}

void SolveCanWidget::on_btn_refresh_clicked()
{
    // While live is false onFrameData returns at once, so no frame is evaluated against rules,
    // compiled entries and columns that do not match yet.
    live = false;
    // The order matters: compileRules, the columns and the names all read the list rebuilt here.
    rebuildRules();
    compileRules();
    rebuildInfoColumns();
    emit sigRuleName(ruleNames());
    live = true;
}

void SolveCanWidget::on_btn_save_clicked()
{
    const QString fileName = QFileDialog::getSaveFileName(this, tr("selected"), QStringLiteral("./"),
                                                          tr("files(*.txt)"));
    if (fileName.isEmpty())
        return;
    if (!std::all_of(rules.cbegin(), rules.cend(), isRuleWritable)) {
        QMessageBox::warning(this, QStringLiteral("警告"),
                             QStringLiteral("变量名和规则不能含有逗号或换行，规则未保存！"));
        return;
    }
    // The dialog has asked before replacing a file; the old one stays until the new one is complete.
    QSaveFile file(fileName);
    // The calls run in order and stop at the first failure. Without a successful commit the file
    // on disk is left as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(ruleFileText(rules)) < 0 || !file.commit())
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("规则文件保存失败！"));
}

void SolveCanWidget::on_btn_load_clicked()
{
    const QString fileName = QFileDialog::getOpenFileName(this, tr("selected"), QStringLiteral("./"),
                                                          tr("files(*.txt)"));
    QFile file(fileName);
    if (fileName.isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    // The compiled entries must be renewed right after the list, since onFrameData uses one index
    // for both.
    rules = readRuleFile(file.readAll());
    compileRules();
    fillRuleTable();
    rebuildInfoColumns();
    // The plot names its series anew, so no value is drawn under an older name.
    emit sigRuleName(ruleNames());
}

void SolveCanWidget::on_btn_plot_clicked()
{
    // Created on first use and then kept: closing the plot only hides it, so its buffers and
    // connections survive until it is shown again.
    if (!plotWindow) {
        plotWindow = new DataPlotWidget;
        connect(this, &SolveCanWidget::sigRuleData, plotWindow, &DataPlotWidget::onRuleDatas);
        connect(this, &SolveCanWidget::sigRuleName, plotWindow, &DataPlotWidget::onRuleNames);
    }
    plotWindow->show();
}

void SolveCanWidget::closeEvent(QCloseEvent* event)
{
    // The plot has no parent widget, so it would stay open after this window is gone from the
    // screen.
    if (plotWindow)
        plotWindow->close();
    event->accept();
}

// Reads the table into rules. A missing cell gets a default that is also written into the table,
// so that it displays what is applied: an untouched row 2 becomes identifier 1, "name2" and "[0]".
void SolveCanWidget::rebuildRules()
{
    rules.clear();
    QTableWidget* table = ui->tabW_varRule;
    for (int r = 0; r < table->rowCount(); ++r) {
        Rule rule;
        if (QTableWidgetItem* item = table->item(r, 0)) {
            // Hexadecimal, matching what fillRuleTable writes; unreadable text gives 0.
            rule.canId = item->text().toUInt(nullptr, 16);
        } else {
            rule.canId = 1;
            table->setItem(r, 0, new QTableWidgetItem(QStringLiteral("1")));
        }
        if (QTableWidgetItem* item = table->item(r, 1)) {
            rule.name = item->text();
        } else {
            rule.name = QStringLiteral("name%1").arg(r);
            table->setItem(r, 1, new QTableWidgetItem(rule.name));
        }
        if (QTableWidgetItem* item = table->item(r, 2)) {
            rule.expr = item->text();
        } else {
            rule.expr = QStringLiteral("[0]");
            table->setItem(r, 2, new QTableWidgetItem(rule.expr));
        }
        rules.append(rule);
    }
}

void SolveCanWidget::compileRules()
{
    compiled.clear();
    compiled.reserve(size_t(rules.size()));
    // One entry is added per rule, even for an expression that does not parse, so the indexes of
    // both lists stay equal.
    for (const Rule& rule : std::as_const(rules))
        compiled.emplace_back(rule.expr);
}

// Both tables are sized once and then filled: a row or column inserted at a
// time lays the whole table out again, which for 10,000 rules took seconds.
void SolveCanWidget::rebuildInfoColumns()
{
    QTableWidget* table = ui->tabW_info;
    // The old rows go first: their values belong to the previous rules and would stand under the
    // wrong names.
    table->setRowCount(0);
    // The first two columns hold the identifier and the data bytes, so rule i has column 2 + i.
    table->setColumnCount(2 + int(rules.size()));
    {
        const QSignalBlocker blocker(table->model());
        for (int i = 0; i < rules.size(); ++i)
            table->setHorizontalHeaderItem(2 + i, new QTableWidgetItem(rules.at(i).name));
    }
    // The blocker kept back the change signal of each header item, so the header is told once
    // about the whole range.
    table->horizontalHeader()->headerDataChanged(Qt::Horizontal, 0, table->columnCount() - 1);
    // Queued rows carry values in the order of the old rules and cannot be placed in the new
    // columns.
    pendingRows.clear();
    hasDroppedRows = false;
    releaseFreedMemory();
}

void SolveCanWidget::fillRuleTable()
{
    QTableWidget* table = ui->tabW_varRule;
    table->setRowCount(0);
    table->setRowCount(int(rules.size()));
    // Set up only after the row count has changed, because the view must hear about the new rows.
    // The cell signals that follow are held back, and the update at the end repaints them
    // together.
    const QSignalBlocker blocker(table->model());
    for (int i = 0; i < rules.size(); ++i) {
        const Rule& rule = rules.at(i);
        table->setItem(i, 0, new QTableWidgetItem(QString::number(rule.canId, 16)));
        table->setItem(i, 1, new QTableWidgetItem(rule.name));
        table->setItem(i, 2, new QTableWidgetItem(rule.expr));
    }
    table->viewport()->update();
}

QStringList SolveCanWidget::ruleNames() const
{
    QStringList names;
    for (const Rule& rule : rules)
        names << rule.name;
    return names;
}

void SolveCanWidget::onFrameData(VCI_CAN_OBJ frame, bool isSendFlag)
{
    if (!live)
        return;
    QStringList values;
    values.reserve(rules.size());
    bool isMatched = false;
    for (qsizetype i = 0; i < rules.size(); ++i) {
        if (rules.at(i).canId == frame.id) {
            values.append(compiled[size_t(i)].evaluate(frame.data));
            isMatched = true;
        } else {
            // A rule for another identifier still takes its place with an empty text, since the
            // plot and the table find a rule's value by position.
            values.append(QString());
        }
    }
    if (isMatched) {
        // Rows reach the table on the timer; the newest are kept when they pile up.
        const int columns = ui->tabW_info->columnCount();
        if (pendingRows.size() >= rowLimit(columns)) {
            // The queue obeys the same row limit as the table and loses its oldest block, so a
            // batch always fits into the table.
            pendingRows.remove(0, qMin<qsizetype>(pendingRows.size(), trimBlock(columns)));
            hasDroppedRows = true;
        }
        PendingRow row{frame.id, frame.dataLength, {}, isSendFlag, values};
        // All 8 bytes are copied whatever the frame's length; applyPendingRows displays only as
        // many as the length allows.
        std::copy(frame.data, frame.data + 8, row.data);
        pendingRows.append(std::move(row));
    }
    // Emitted even when no rule matched, so the plot's counter advances with every frame evaluated
    // here.
    emit sigRuleData(values);
}

void SolveCanWidget::applyPendingRows()
{
    if (pendingRows.isEmpty())
        return;
    QTableWidget* table = ui->tabW_info;
    const int incoming = int(pendingRows.size());
    const int rows = table->rowCount();
    const int columns = table->columnCount();
    // Rows shown before frames were dropped would stand above the gap as if they were the newest.
    const int excess = hasDroppedRows ? rows : rows + incoming - rowLimit(columns);
    hasDroppedRows = false;
    if (excess > 0) {
        // The excess is rounded up to whole blocks, which leaves room for later batches: with
        // blocks of 50, an excess of 120 removes 150 rows. The minimum below keeps this within the
        // rows that exist.
        const int block = trimBlock(columns);
        const int blocks = (excess + block - 1) / block;
        table->model()->removeRows(0, qMin(rows, blocks * block));
    }
    // Read again because the trimming may have moved the end of the table. The rows are added
    // before the signals are blocked, so the view learns of them.
    int row = table->rowCount();
    table->setRowCount(row + incoming);
    // One repaint for the batch instead of a change signal per cell.
    const QSignalBlocker blocker(table->model());
    for (const PendingRow& p : std::as_const(pendingRows)) {
        const QBrush background(p.isSent ? sentColor : receivedColor);
        table->setItem(row, 0, infoItem(QStringLiteral("0x%1").arg(p.id, 0, 16), background));
        QString data;
        // The length comes from the frame and may exceed the 8 bytes stored, so it is capped.
        // Single-digit bytes are padded with a space to keep the columns of digits aligned.
        for (int i = 0; i < qMin<int>(p.length, 8); ++i)
            data += QStringLiteral("%1 ").arg(uint(p.data[i]), 2, 16, QLatin1Char(' '));
        table->setItem(row, 1, infoItem(data, background));
        // Rules that did not apply to the frame get no item at all, which saves memory when there
        // are many rules.
        for (int i = 0; i < p.values.size(); ++i)
            if (!p.values.at(i).isEmpty())
                table->setItem(row, 2 + i, infoItem(p.values.at(i), background));
        ++row;
    }
    table->viewport()->update();
    pendingRows.clear();
}
