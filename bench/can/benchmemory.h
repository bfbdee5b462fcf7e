#ifndef BENCHMEMORY_H
#define BENCHMEMORY_H

#include <QByteArray>
#include <QFile>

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

#endif // BENCHMEMORY_H
