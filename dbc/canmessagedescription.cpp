/*
 * Finds a signal by exact, case-sensitive name and hands back a copy.
 */
#include "canmessagedescription.h"

CanSignalDescription CanMessageDescription::signalDescriptionForName(const QString &name) const
{
    for (const CanSignalDescription &s : m_signals) {
        if (s.name() == name)
            return s;
    }
    return {};
}
