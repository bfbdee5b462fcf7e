#ifndef GROWTHWATCH_H
#define GROWTHWATCH_H

#include "benchprobes.h"

#include <QTest>

// How far the process may grow above its size at rest while a hostile body streams in.
constexpr long residentBoundKiB = 50 * 1024;

// Waits up to `deadlineMs` for `done`, giving up early once the process has grown
// past residentBoundKiB; returns the largest growth seen, in KiB.
template <typename Done> long waitWatchingGrowth(Done done, int deadlineMs)
{
    const long atRest = residentKiB();
    long peak = 0;
    (void)QTest::qWaitFor(
        [&] {
            peak = qMax(peak, residentKiB() - atRest);
            return done() || peak > residentBoundKiB;
        },
        deadlineMs);
    return peak;
}

#endif // GROWTHWATCH_H
