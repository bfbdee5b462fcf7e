/*
 * Compares two lists of port names and takes the snapshots that such comparisons need, holding no
 * state between calls. Names are matched as exact text, so a renamed port counts as one removal
 * and one arrival.
 */
#include "serialportlist.h"

#include <QFile>
#include <QSerialPortInfo>

#include <dirent.h>

QList<SerialPortChange> diffPortLists(const QStringList& before, const QStringList& after)
{
    // From {A, B} to {B, C} the result is {0, A}, {1, C}; B gives nothing.
    QList<SerialPortChange> changes;
    for (const QString& name : before) {
        if (!after.contains(name))
            changes.append({0, name});
    }
    for (const QString& name : after) {
        if (!before.contains(name))
            changes.append({1, name});
    }
    return changes;
}

QStringList systemSerialPortNames()
{
    QStringList names;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports) {
        if (!info.isNull())
            names << info.portName();
    }
    return names;
}

QStringList systemDeviceFolders()
{
    return {QStringLiteral("/dev"), QStringLiteral("/sys/class/tty")};
}

QStringList folderEntryNames(const QStringList& folders)
{
    QStringList names;
    for (const QString& folder : folders) {
        // readdir alone: no stat per entry, so /dev costs tens of microseconds.
        DIR* dir = opendir(QFile::encodeName(folder).constData());
        // A folder that cannot be opened adds no names, and the others are still read.
        if (!dir)
            continue;
        while (const dirent* entry = readdir(dir))
            names << folder + QLatin1Char('/') + QFile::decodeName(entry->d_name);
        closedir(dir);
    }
    // readdir promises no order; sorted, two looks at unchanged folders compare equal.
    names.sort();
    return names;
}
