#ifndef BENCHPROBES_H
#define BENCHPROBES_H

#include <QByteArray>
#include <QFile>

#include <sys/resource.h>

// Resident size of this process in KiB, from the kernel's own account; -1 if unknown.
inline long residentKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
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

#endif // BENCHPROBES_H
