#ifndef SERIALPORTLIST_H
#define SERIALPORTLIST_H

#include <QList>
#include <QString>
#include <QStringList>

// One port arriving (stat 1) or leaving (stat 0).
struct SerialPortChange
{
    int stat;
    QString portName;
    bool operator==(const SerialPortChange& other) const
    {
        return stat == other.stat && portName == other.portName;
    }
};

// Removals first, each in `before`'s order, then arrivals in `after`'s order.
QList<SerialPortChange> diffPortLists(const QStringList& before, const QStringList& after);

// The names QSerialPortInfo gives (ttyUSB0, ttyACM0), in its order. Slow
// (it reads sysfs, 20-30 ms): never on the GUI thread once the window is up.
QStringList systemSerialPortNames();

// The folders whose entries change whenever a serial port comes or goes.
QStringList systemDeviceFolders();

// Every entry name in the folders as "folder/name", sorted: a cheap look that
// tells whether the port list may have changed.
QStringList folderEntryNames(const QStringList& folders);

#endif // SERIALPORTLIST_H
