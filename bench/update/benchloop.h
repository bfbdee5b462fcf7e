#ifndef BENCHLOOP_H
#define BENCHLOOP_H

#include "../benchprobes.h"
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <sys/resource.h>

// Watches the event loop of the thread it lives in: a 5 ms timer whose worst
// lateness is the loop's worst latency.
class LoopWatch : public QObject
{
public:
    LoopWatch()
    {
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, this, [this] {
            const qint64 now = clock.nsecsElapsed();
            worstNs = qMax(worstNs, now - last - intervalMs * 1000000LL);
            last = now;
        });
    }
    void start()
    {
        worstNs = 0;
        clock.start();
        last = 0;
        timer.start(intervalMs);
    }
    void stop() { timer.stop(); }
    double worstMs() const { return worstNs / 1e6; }

private:
    static constexpr int intervalMs = 5;
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worstNs = 0;
};

#endif // BENCHLOOP_H
