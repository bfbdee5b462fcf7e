#ifndef CANMESSAGEDESCRIPTION_H
#define CANMESSAGEDESCRIPTION_H

#include "cansignaldescription.h"

#include <QList>
#include <QString>

// One DBC message with its signals in file order.
class CanMessageDescription
{
public:
    // The 29-bit identifier; whether the frame is extended is kept apart.
    quint32 uniqueId() const { return m_id; }
    void setUniqueId(quint32 id) { m_id = id & 0x1FFFFFFFu; }
    bool isExtended() const { return m_extended; }
    void setExtended(bool extended) { m_extended = extended; }

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    quint8 size() const { return m_size; }
    void setSize(quint8 size) { m_size = size; }
    QString transmitter() const { return m_transmitter; }
    void setTransmitter(const QString &transmitter) { m_transmitter = transmitter; }
    QString comment() const { return m_comment; }
    void setComment(const QString &comment) { m_comment = comment; }

    const QList<CanSignalDescription> &signalDescriptions() const { return m_signals; }
    QList<CanSignalDescription> &signalDescriptions() { return m_signals; }
    void addSignalDescription(const CanSignalDescription &signal) { m_signals.append(signal); }
    void clearSignalDescriptions() { m_signals.clear(); }
    // The first signal of that name; a default description when there is none.
    CanSignalDescription signalDescriptionForName(const QString &name) const;

private:
    quint32 m_id = 0;
    bool m_extended = false;
    QString m_name;
    quint8 m_size = 0;
    QString m_transmitter;
    QString m_comment;
    QList<CanSignalDescription> m_signals;
};

#endif // CANMESSAGEDESCRIPTION_H
