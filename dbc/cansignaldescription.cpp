/*
 * Stores a signal's value range unchecked and collects its multiplexor ranges by name.
 */
#include "cansignaldescription.h"

void CanSignalDescription::setRange(double minimum, double maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
}

void CanSignalDescription::addMultiplexSignal(const QString &name,
                                              const QList<MultiplexValueRange> &ranges)
{
    // Appends to what the name already has; repeated ranges are kept.
    m_muxSignals[name] += ranges;
}

void CanSignalDescription::addMultiplexSignal(const QString &name, quint32 value)
{
    m_muxSignals[name].append(MultiplexValueRange{value, value});
}
