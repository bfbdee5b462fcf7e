#ifndef DATAPLOTWIDGET_H
#define DATAPLOTWIDGET_H

#include <QList>
#include <QModelIndexList>
#include <QPoint>
#include <QPointF>
#include <QTimer>
#include <QWidget>

class QChart;
class QLineSeries;
class QValueAxis;

namespace Ui {
class DataPlotWidget;
}

// Plots rule values over the number of value lists received. Points are
// kept in buffers of bounded size and reach the chart in batches: the chart
// recomputes a shown series on every single append.
class DataPlotWidget : public QWidget
{
    Q_OBJECT

public:
    // Newest points kept per variable; the oldest go in blocks.
    static constexpr int pointCap = 1000;
    static constexpr int trimBlock = 250;
    static constexpr int refreshMs = 100;
    static constexpr int visiblePoints = 100;

    explicit DataPlotWidget(QWidget* parent = nullptr);
    ~DataPlotWidget() override;

    // Brings the chart up to date with every value list received so far.
    void applyPendingPoints();
    const QList<QLineSeries*>& allSeries() const { return seriesList; }
    // The points of a variable, shown or not.
    const QList<QPointF>& pointsOf(int row) const { return buffers.at(row); }

public slots:
    void onRuleDatas(QStringList datas);
    void onRuleNames(QStringList names);
    void showItems(QModelIndexList ls);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // A hidden plot keeps taking points but draws them only once shown again.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void syncRangeFromAxis();

    Ui::DataPlotWidget* ui;
    QList<QLineSeries*> seriesList;
    QList<int> shownRows;
    QChart* chart;
    QValueAxis* axisX;
    QValueAxis* axisY;
    qint64 pointCounter = 0;
    bool panning = false;
    QPoint lastMousePos;

    QList<QList<QPointF>> buffers; // one per series
    QList<bool> isDirty;           // buffer differs from the shown series
    double xMin = 0;
    double xMax = visiblePoints;
    bool isRangeDirty = false;
    QTimer refreshTimer;
};

#endif // DATAPLOTWIDGET_H
