#include "serialportlist.h"

#include <QSerialPortInfo>

QList<SerialPortChange> diffPortLists(const QStringList& before, const QStringList& after)
{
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
