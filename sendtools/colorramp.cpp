/*
 * Finds the colour at a position by scaling it to the gaps between stops and blending the two
 * neighbours channel by channel.
 */
#include "colorramp.h"

namespace {

uint8_t blend(uint8_t from, uint8_t to, float f)
{
    // Single precision and truncation, so halfway between 170 and 51 is 110.
    return static_cast<uint8_t>(static_cast<int>(from + (float(to) - float(from)) * f));
}

} // namespace

RampColor ColorRamp::colorAt(double t) const
{
    const int n = int(stops.size());
    if (n == 0)
        return RampColor{255, 255, 255};
    if (n == 1)
        return stops.first();
    if (t > 1.0)
        return stops.last();
    if (t < 0.0)
        return stops.first();
    // With three stops, 0.75 gives pos 1.5: halfway between the second and third.
    const double pos = (n - 1) * t;
    const int i = static_cast<int>(pos);
    // At exactly 1.0 i is the last index, and stops[i + 1] would lie past the end.
    if (i >= n - 1)
        return stops.last();
    const float f = static_cast<float>(pos - i);
    const RampColor& a = stops[i];
    const RampColor& b = stops[i + 1];
    return RampColor{blend(a.red, b.red, f), blend(a.green, b.green, f), blend(a.blue, b.blue, f)};
}

QColor ColorRamp::qColorAt(double t) const
{
    const RampColor c = colorAt(t);
    return QColor(c.red, c.green, c.blue, 255);
}
