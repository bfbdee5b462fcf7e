#ifndef COLORRAMP_H
#define COLORRAMP_H

#include <QColor>
#include <QVector>

#include <cstdint>

struct RampColor
{
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

// Colours spread evenly over [0, 1] between an ordered list of stops.
class ColorRamp
{
public:
    ColorRamp() = default;

    void addStop(RampColor color) { stops.append(color); }
    int stopCount() const { return int(stops.size()); }

    // White without stops; below 0 the first stop, above 1 the last.
    RampColor colorAt(double t) const;
    QColor qColorAt(double t) const;

private:
    QVector<RampColor> stops;
};

#endif // COLORRAMP_H
