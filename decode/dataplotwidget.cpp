/*
 * Draws one line series per rule variable against a running count of value lists. Incoming lists
 * go into point buffers and mark them dirty; a timer that runs while the window is visible copies
 * the dirty buffers of shown rows into their series. Names, series, buffers and dirty flags share
 * one index, the row in the variable list, so they are rebuilt together. Panning and zooming
 * change the axes and then copy the x range back into xMin and xMax, which decide when the view
 * follows new points.
 */
#include "dataplotwidget.h"

#include "ui_dataplotwidget.h"

#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QMouseEvent>
#include <QValueAxis>
#include <QWheelEvent>

DataPlotWidget::DataPlotWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::DataPlotWidget)
{
    ui->setupUi(this);
    chart = new QChart;
    axisX = new QValueAxis;
    axisY = new QValueAxis;
    axisX->setRange(0, visiblePoints);
    axisY->setRange(-10, 10);
    chart->addAxis(axisX, Qt::AlignBottom);
    chart->addAxis(axisY, Qt::AlignLeft);
    chart->setTitle(QString());
    auto* view = new QChartView(chart); // owns the chart
    ui->verticalLayout->addWidget(view);
    // Presses, drags and wheel turns over the chart reach this window's handlers.
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(ui->list_varName, &KivListWidget::showSelectedItem, this, &DataPlotWidget::showItems);
    connect(&refreshTimer, &QTimer::timeout, this, &DataPlotWidget::applyPendingPoints);
}

DataPlotWidget::~DataPlotWidget()
{
    // Shown series belong to the chart; the others only to this window.
    for (int row = 0; row < seriesList.size(); ++row)
        if (!shownRows.contains(row))
            delete seriesList.at(row);
    delete ui;
}

void DataPlotWidget::onRuleDatas(QStringList datas)
{
    // A list longer than the series is cut short, and a shorter one leaves the remaining rows
    // without a new point.
    const qsizetype count = qMin(datas.size(), seriesList.size());
    for (qsizetype i = 0; i < count; ++i) {
        const QString& text = datas.at(i);
        // An empty text means no value for this frame. The row gets no point, but pointCounter
        // still advances, so its line spans the gap.
        if (text.isEmpty())
            continue;
        bool ok = false;
        const float value = text.toFloat(&ok);
        if (!ok)
            continue;
        QList<QPointF>& points = buffers[i];
        points.append(QPointF(double(pointCounter), double(value)));
        // Trimming waits for 1250 points and then drops 250, so the costly removal at the front is
        // not repeated for each point.
        if (points.size() >= pointCap + trimBlock)
            points.remove(0, trimBlock);
        isDirty[i] = true;
        // The view follows the newest point once it reaches the right edge.
        if (double(pointCounter) >= xMax) {
            // With 100 visible points, the point at 250 sets the range to 150..250.
            xMin = double(pointCounter - visiblePoints);
            xMax = double(pointCounter);
            isRangeDirty = true;
        }
    }
    ++pointCounter;
}

void DataPlotWidget::onRuleNames(QStringList names)
{
    // Has to run before shownRows is cleared: it alone tells which series removeAllSeries will
    // delete with the chart's own.
    for (int row = 0; row < seriesList.size(); ++row)
        if (!shownRows.contains(row))
            delete seriesList.at(row);
    chart->removeAllSeries();
    ui->list_varName->clear();
    ui->list_varName->addItems(names);
    seriesList.clear();
    for (const QString& name : names) {
        auto* series = new QLineSeries;
        series->setName(name);
        seriesList.append(series);
    }
    buffers = QList<QList<QPointF>>(names.size());
    isDirty = QList<bool>(names.size(), false);
    shownRows.clear();
}

void DataPlotWidget::showItems(QModelIndexList ls)
{
    for (const QModelIndex& index : ls) {
        const int row = index.row();
        if (row < 0 || row >= seriesList.size() || shownRows.contains(row))
            continue;
        QLineSeries* series = seriesList.at(row);
        // Buffers fill while a row is not shown, so the series takes its whole history here.
        series->replace(buffers.at(row));
        isDirty[row] = false;
        chart->addSeries(series);
        // A series can be attached to an axis only after it has joined the chart.
        series->attachAxis(axisX);
        series->attachAxis(axisY);
        shownRows.append(row);
    }
}

void DataPlotWidget::applyPendingPoints()
{
    for (int row : std::as_const(shownRows)) {
        if (isDirty.at(row)) {
            seriesList.at(row)->replace(buffers.at(row));
            isDirty[row] = false;
        }
    }
    if (isRangeDirty) {
        axisX->setRange(xMin, xMax);
        isRangeDirty = false;
    }
}

void DataPlotWidget::showEvent(QShowEvent* event)
{
    applyPendingPoints();
    refreshTimer.start(refreshMs);
    QWidget::showEvent(event);
}

void DataPlotWidget::hideEvent(QHideEvent* event)
{
    refreshTimer.stop();
    QWidget::hideEvent(event);
}

void DataPlotWidget::syncRangeFromAxis()
{
    xMin = axisX->min();
    xMax = axisX->max();
}

void DataPlotWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        panning = true;
        lastMousePos = event->position().toPoint();
    }
}

void DataPlotWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        panning = false;
}

void DataPlotWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!panning)
        return;
    const QPoint pos = event->position().toPoint();
    // A pending range goes to the axis first; otherwise syncRangeFromAxis would replace it with
    // the older one.
    applyPendingPoints();
    // The content follows the pointer: a drag 10 pixels right scrolls the view by -10. The y
    // difference is reversed because the chart's scroll counts upwards.
    chart->scroll(qreal(lastMousePos.x() - pos.x()), qreal(pos.y() - lastMousePos.y()));
    lastMousePos = pos;
    syncRangeFromAxis();
}

void DataPlotWidget::wheelEvent(QWheelEvent* event)
{
    applyPendingPoints();
    chart->zoom(event->angleDelta().y() > 0 ? 1.2 : 0.8);
    syncRangeFromAxis();
}
