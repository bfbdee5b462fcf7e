#ifndef BENCHPROBES_H
#define BENCHPROBES_H

#include <QByteArray>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <sys/resource.h>

#include <functional>

// A size of this process in KiB from the kernel's own account, such as
// "VmRSS:"; -1 if unknown.
inline long statusKiB(const QByteArray& field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Resident size of this process in KiB; -1 if unknown.
inline long residentKiB()
{
    return statusKiB("VmRSS:");
}

// Processor time the calling thread has used, in seconds: a saturated GUI thread
// shows here even when throughput looks fine.
inline double threadCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop until `done` holds or `ms` have passed; false when the
// time ran out. The loop sleeps between events: a wait that never spins.
inline bool waitFor(const std::function<bool()>& done, int ms)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(1);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

#endif // BENCHPROBES_H
