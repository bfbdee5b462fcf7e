/*
 * Feeds a plot widget with name lists and value lists and checks the points, series and axes that
 * result. A name list makes one series per name; a value list then gives a point to each series
 * whose text is a number, with x counted per list. New points are stored at once but reach the
 * chart in a later step, either applyPendingPoints or the widget's own timer. Series are put on
 * the chart through the real context menu, so a series must be named before it can be shown.
 */
#include "dataplotwidget.h"
#include "kivlistwidget.h"

#include <QApplication>
#include <QChartView>
#include <QLineSeries>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QValueAxis>

namespace {

QChart* chartOf(DataPlotWidget& plot) { return plot.findChild<QChartView*>()->chart(); }

QValueAxis* xAxisOf(DataPlotWidget& plot)
{
    return qobject_cast<QValueAxis*>(chartOf(plot)->axes(Qt::Horizontal).value(0));
}

KivListWidget* listOf(DataPlotWidget& plot) { return plot.findChild<KivListWidget*>("list_varName"); }

// Picks `choice` from the list's own context menu, as a user would.
void chooseFromMenu(DataPlotWidget& plot, int row, const QString& choice)
{
    KivListWidget* list = listOf(plot);
    list->setCurrentRow(row);
    // Queued before the event is sent, because an open menu may hold sendEvent in its own event
    // loop; the timer then fires inside that loop. The text is captured by value since the lambda
    // runs later.
    QTimer::singleShot(0, [choice] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction* action : menu->actions())
            if (action->text() == choice)
                menu->setActiveAction(action);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    // The point is the same for every row, so setCurrentRow above decides which series the menu
    // acts on.
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5), list->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(list, &event);
}

QList<QPointF> shownPoints(DataPlotWidget& plot, int row)
{
    // New values wait until this call; without it the series could still hold the previous batch.
    // pointsOf needs no such step.
    plot.applyPendingPoints();
    return plot.allSeries().at(row)->points();
}

// Panning and zooming move the axes of the series on the chart.
void showOneSeries(DataPlotWidget& plot)
{
    plot.resize(737, 632);
    plot.show();
    // The drag and wheel tests need a laid-out chart, so the window must be on screen first. The
    // fixed size keeps their points, such as (500, 300), inside the widget.
    QVERIFY(QTest::qWaitForWindowExposed(&plot));
    plot.onRuleNames({"a"});
    chooseFromMenu(plot, 0, "显示");
}

void feed(DataPlotWidget& plot, int count, const QStringList& values = {"1"})
{
    for (int i = 0; i < count; ++i)
        plot.onRuleDatas(values);
}

} // namespace

class TestDataPlotWidget : public QObject
{
    Q_OBJECT

private slots:
    void dataBeforeNames();
    void skippedTexts();
    void overLongList();
    void showTwice();
    void hideDoesNothing();
    void rangeJump();
    void leftDragPans();
    void rightDragDoesNotPan();
    void wheelZooms_data();
    void wheelZooms();
    void pointsCapped();
    void hiddenKeepsPoints();
    void seriesFreed();
};

void TestDataPlotWidget::dataBeforeNames()
{
    DataPlotWidget plot;
    // No series exists yet, so the 5 is dropped, but the list still counts: the next one gets x =
    // 1, and naming the series does not reset the count.
    plot.onRuleDatas({"5"});
    plot.onRuleNames({"a"});
    QCOMPARE(plot.pointsOf(0), QList<QPointF>());
    chooseFromMenu(plot, 0, "显示");
    plot.onRuleDatas({"2"});
    QCOMPARE(shownPoints(plot, 0), QList<QPointF>({{1, 2}}));
}

void TestDataPlotWidget::skippedTexts()
{
    DataPlotWidget plot;
    plot.onRuleNames({"a", "b", "c"});
    plot.onRuleDatas({"1.5", "", "无效规则"});
    QCOMPARE(plot.pointsOf(0), QList<QPointF>({{0, 1.5}}));
    QCOMPARE(plot.pointsOf(1), QList<QPointF>());
    QCOMPARE(plot.pointsOf(2), QList<QPointF>());
}

void TestDataPlotWidget::overLongList()
{
    DataPlotWidget plot;
    plot.onRuleNames({"a"});
    // One series takes the first text; 4 and 5 have nowhere to go. x rises by one per list, so the
    // 6 lands at 1, not at 3.
    plot.onRuleDatas({"3", "4", "5"});
    plot.onRuleDatas({"6"});
    QCOMPARE(plot.pointsOf(0), QList<QPointF>({{0, 3}, {1, 6}}));
}

void TestDataPlotWidget::showTwice()
{
    DataPlotWidget plot;
    plot.onRuleNames({"a", "b"});
    plot.onRuleDatas({"7", "8"});
    chooseFromMenu(plot, 1, "显示");
    chooseFromMenu(plot, 1, "显示");
    QCOMPARE(chartOf(plot)->series().size(), 1);
    QCOMPARE(chartOf(plot)->series().first(), plot.allSeries().at(1));
    QCOMPARE(shownPoints(plot, 1), QList<QPointF>({{0, 8}}));
    // The series follows new values once shown.
    plot.onRuleDatas({"", "9"});
    QCOMPARE(shownPoints(plot, 1), QList<QPointF>({{0, 8}, {1, 9}}));
}

void TestDataPlotWidget::hideDoesNothing()
{
    DataPlotWidget plot;
    plot.onRuleNames({"a"});
    chooseFromMenu(plot, 0, "显示");
    chooseFromMenu(plot, 0, "隐藏");
    QCOMPARE(chartOf(plot)->series().size(), 1);
}

void TestDataPlotWidget::rangeJump()
{
    DataPlotWidget plot;
    plot.onRuleNames({"a"});
    // Lists 0 to 100 just fill the first range. The next has x = 101, and the range moves to
    // 1..101, keeping its width of 100. No series is on the chart here; the axis moves all the
    // same.
    feed(plot, 101);
    plot.applyPendingPoints();
    QCOMPARE(xAxisOf(plot)->min(), 0.0);
    QCOMPARE(xAxisOf(plot)->max(), 100.0);
    feed(plot, 1);
    plot.applyPendingPoints();
    QCOMPARE(xAxisOf(plot)->min(), 1.0);
    QCOMPARE(xAxisOf(plot)->max(), 101.0);
    // Lists without a value move nothing.
    feed(plot, 5, {""});
    plot.applyPendingPoints();
    QCOMPARE(xAxisOf(plot)->max(), 101.0);
}

void TestDataPlotWidget::leftDragPans()
{
    DataPlotWidget plot;
    showOneSeries(plot);
    const double min = xAxisOf(plot)->min();
    QTest::mousePress(&plot, Qt::LeftButton, {}, QPoint(500, 300));
    QTest::mouseMove(&plot, QPoint(400, 300));
    QTest::mouseRelease(&plot, Qt::LeftButton, {}, QPoint(400, 300));
    // Only the direction is checked, because the distance in axis units depends on the width of
    // the plot area.
    QVERIFY2(xAxisOf(plot)->min() > min, qPrintable(QString::number(xAxisOf(plot)->min())));
    // After the release a move no longer pans. Sent straight to the widget:
    // without a button held and without tracking, QTest's move would never arrive.
    const double panned = xAxisOf(plot)->min();
    QMouseEvent move(QEvent::MouseMove, QPointF(200, 300), plot.mapToGlobal(QPointF(200, 300)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&plot, &move);
    QCOMPARE(xAxisOf(plot)->min(), panned);
}

void TestDataPlotWidget::rightDragDoesNotPan()
{
    DataPlotWidget plot;
    showOneSeries(plot);
    QTest::mousePress(&plot, Qt::RightButton, {}, QPoint(500, 300));
    QTest::mouseMove(&plot, QPoint(400, 250));
    QTest::mouseRelease(&plot, Qt::RightButton, {}, QPoint(400, 250));
    QCOMPARE(xAxisOf(plot)->min(), 0.0);
    QCOMPARE(xAxisOf(plot)->max(), 100.0);
}

void TestDataPlotWidget::wheelZooms_data()
{
    QTest::addColumn<int>("delta");
    QTest::addColumn<double>("width");
    // The zoom factor divides the width of 100: 100 / 1.2 is about 83.3 and 100 / 0.8 is 125.
    QTest::newRow("forward zooms in") << 120 << 100 / 1.2;
    QTest::newRow("backward zooms out") << -120 << 100 / 0.8;
}

void TestDataPlotWidget::wheelZooms()
{
    QFETCH(int, delta);
    QFETCH(double, width);
    DataPlotWidget plot;
    showOneSeries(plot);
    const QPointF at(400, 300);
    QWheelEvent wheel(at, plot.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&plot, &wheel);
    QVERIFY2(qAbs(xAxisOf(plot)->max() - xAxisOf(plot)->min() - width) < 0.5,
             qPrintable(QString::number(xAxisOf(plot)->max() - xAxisOf(plot)->min())));
}

void TestDataPlotWidget::pointsCapped()
{
    DataPlotWidget plot;
    plot.onRuleNames({"shown", "hidden"});
    chooseFromMenu(plot, 0, "显示");
    // Enough lists to need more than one trim, since the size must stay below the cap plus one
    // block.
    const int total = DataPlotWidget::pointCap + 2 * DataPlotWidget::trimBlock + 10;
    for (int i = 0; i < total; ++i)
        plot.onRuleDatas({QString::number(i), QString::number(-i)});
    const QList<QPointF> shown = shownPoints(plot, 0);
    QVERIFY(shown.size() >= DataPlotWidget::pointCap);
    QVERIFY(shown.size() < DataPlotWidget::pointCap + DataPlotWidget::trimBlock);
    // The newest are kept, in order.
    QCOMPARE(shown.last(), QPointF(total - 1, total - 1));
    // With n points kept, the first x must be total - n: points keep the x they arrived with, and
    // only old ones are missing.
    QCOMPARE(shown.first().x(), double(total - shown.size()));
    QCOMPARE(plot.pointsOf(1).size(), shown.size());
    QCOMPARE(plot.pointsOf(1).last(), QPointF(total - 1, -(total - 1)));
    QCOMPARE(xAxisOf(plot)->max(), double(total - 1));
}

void TestDataPlotWidget::hiddenKeepsPoints()
{
    DataPlotWidget plot;
    showOneSeries(plot);
    QLineSeries* series = plot.allSeries().at(0);
    feed(plot, 3);
    QTRY_COMPARE(series->points().size(), 3); // drawn by the window's own timer

    plot.close();
    // Made after the close, so it counts only redraws while hidden. The stored points grow from 3
    // to 203 meanwhile, and the series stays at 3 until the window is shown again.
    QSignalSpy redrawn(series, &QXYSeries::pointsReplaced);
    feed(plot, 200, {"2"});
    // Long enough for several of the timer's turns.
    QTest::qWait(5 * DataPlotWidget::refreshMs);
    QCOMPARE(redrawn.count(), 0);
    QCOMPARE(series->points().size(), 3);
    QCOMPARE(plot.pointsOf(0).size(), 203);
    QCOMPARE(plot.pointsOf(0).last(), QPointF(202, 2));

    plot.show();
    QTRY_COMPARE(series->points(), plot.pointsOf(0));
    QTRY_COMPARE(xAxisOf(plot)->max(), 202.0);
}

void TestDataPlotWidget::seriesFreed()
{
    QPointer<QLineSeries> shown, hidden, later;
    {
        DataPlotWidget plot;
        plot.onRuleNames({"a", "b"});
        shown = plot.allSeries().at(0);
        hidden = plot.allSeries().at(1);
        chooseFromMenu(plot, 0, "显示");
        plot.onRuleNames({"c"});
        // No event loop runs between the new names and this check, so the old series must be
        // deleted at once, on the chart or not.
        QVERIFY(shown.isNull());
        QVERIFY(hidden.isNull());
        later = plot.allSeries().at(0);
        QVERIFY(!later.isNull());
    }
    QVERIFY(later.isNull());
}

QTEST_MAIN(TestDataPlotWidget)
#include "tst_dataplotwidget.moc"
