/*
 * Checks how a colour ramp maps a number from 0 to 1 to a colour between evenly spaced stops.
 * Numbers outside that range take the nearest end, and ramps with one stop or none have fixed
 * answers. The colours go through QColor, whose names make failures readable.
 */
#include <QTest>

#include "colorramp.h"

namespace {

// Seven stops leave six gaps, so t lands at position t * 6.
ColorRamp windowRamp()
{
    ColorRamp ramp;
    for (const char* stop : {"#FF1100", "#AA00FF", "#33FF00", "#FF0066", "#FF6600", "#00FF77", "#EE00FF"}) {
        const QColor c(stop);
        ramp.addStop(RampColor{uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())});
    }
    return ramp;
}

} // namespace

class tst_ColorRamp : public QObject
{
    Q_OBJECT

private slots:
    void sevenStops_data();
    void sevenStops();
    void withoutStopsIsWhite();
    void oneStopForEveryT();
    void qColorIsOpaque();
};

void tst_ColorRamp::sevenStops_data()
{
    QTest::addColumn<double>("t");
    QTest::addColumn<QString>("color");
    QTest::newRow("0: first stop") << 0.0 << "#ff1100";
    QTest::newRow("0.5: stop 3") << 0.5 << "#ff0066";
    // 0.25 * 6 = 1.5, halfway between #AA00FF and #33FF00: red (170 + 51) / 2 = 110.5 is cut to
    // 110, or 6e, and 127.5 to 7f.
    QTest::newRow("0.25: halfway, truncated") << 0.25 << "#6e7f7f";
    QTest::newRow("1: last stop") << 1.0 << "#ee00ff";
    QTest::newRow("2: last stop") << 2.0 << "#ee00ff";
    QTest::newRow("-1: first stop") << -1.0 << "#ff1100";
    // 1/3 of the way: pos 2 exactly, stop 2.
    QTest::newRow("1/3") << 1.0 / 3 << "#33ff00";
}

void tst_ColorRamp::sevenStops()
{
    QFETCH(double, t);
    QFETCH(QString, color);
    const RampColor c = windowRamp().colorAt(t);
    QCOMPARE(QColor(c.red, c.green, c.blue).name(), color);
}

void tst_ColorRamp::withoutStopsIsWhite()
{
    const ColorRamp empty;
    // Without stops there is nothing to interpolate, whatever t is.
    for (double t : {-1.0, 0.0, 0.3, 1.0, 5.0}) {
        const RampColor c = empty.colorAt(t);
        QCOMPARE(QColor(c.red, c.green, c.blue), QColor(Qt::white));
    }
}

void tst_ColorRamp::oneStopForEveryT()
{
    ColorRamp ramp;
    ramp.addStop(RampColor{1, 2, 3});
    for (double t : {-1.0, 0.0, 0.7, 1.0, 9.0}) {
        const RampColor c = ramp.colorAt(t);
        QCOMPARE(QColor(c.red, c.green, c.blue), QColor(1, 2, 3));
    }
}

void tst_ColorRamp::qColorIsOpaque()
{
    const QColor c = windowRamp().qColorAt(0.25);
    QCOMPARE(c, QColor(0x6E, 0x7F, 0x7F, 255));
}

QTEST_APPLESS_MAIN(tst_ColorRamp)
#include "tst_colorramp.moc"
