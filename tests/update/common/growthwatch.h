#ifndef GROWTHWATCH_H
#define GROWTHWATCH_H

#include "benchprobes.h"

#include <QFile>
#include <QTest>

// How far the process may grow above its size at rest while a hostile body streams in.
constexpr long residentBoundKiB = 50 * 1024;

// The kernel's record of this process's peak resident size (VmHWM), in KiB; -1 if unknown.
inline long peakResidentKiB()
{
    return statusKiB("VmHWM:");
}

// Sets that record back to the present size, so a peak shows however short it was.
inline bool resetPeakResident()
{
    QFile clear("/proc/self/clear_refs");
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// Waits up to `deadlineMs` for `done`, giving up early once the process has grown
// past residentBoundKiB; returns the largest growth seen, in KiB: the kernel's
// peak where it can be reset, else the largest of the samples.
template <typename Done> long waitWatchingGrowth(Done done, int deadlineMs)
{
    const long atRest = residentKiB();
    const bool peakKept = resetPeakResident();
    long peak = 0;
    const auto grown = [&] {
        peak = qMax(peak, residentKiB() - atRest);
        if (peakKept)
            peak = qMax(peak, peakResidentKiB() - atRest);
        return peak;
    };
    (void)QTest::qWaitFor([&] { return grown() > residentBoundKiB || done(); }, deadlineMs);
    return grown();
}

#endif // GROWTHWATCH_H
