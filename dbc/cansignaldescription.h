/*
 * Holds the properties of one DBC signal as plain values, without checking how they fit together.
 * CanSignalCodec reads the layout (start bit, length, byte order, format) and the scaling (factor,
 * offset) to convert data. The multiplex part is a state plus ranges gathered per name, which
 * build up over several calls until cleared.
 */
#ifndef CANSIGNALDESCRIPTION_H
#define CANSIGNALDESCRIPTION_H

#include "canbus.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QSysInfo>

// One signal of a DBC message: where its bits lie and how raw turns physical.
class CanSignalDescription
{
public:
    // An inclusive range of multiplexor values under which the signal is sent.
    struct MultiplexValueRange
    {
        quint32 minimum = 0;
        quint32 maximum = 0;
        bool operator==(const MultiplexValueRange &o) const
        { return minimum == o.minimum && maximum == o.maximum; }
    };
    using MultiplexSignalValues = QHash<QString, QList<MultiplexValueRange>>;

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString physicalUnit() const { return m_unit; }
    void setPhysicalUnit(const QString &unit) { m_unit = unit; }
    QString receiver() const { return m_receiver; }
    void setReceiver(const QString &receiver) { m_receiver = receiver; }
    QString comment() const { return m_comment; }
    void setComment(const QString &comment) { m_comment = comment; }

    QSysInfo::Endian dataEndian() const { return m_endian; }
    // Leaves the start bit as it is, though its meaning changes: the field's lowest bit for little
    // endian, its highest for big endian.
    void setDataEndian(QSysInfo::Endian endian) { m_endian = endian; }
    CanBus::DataFormat dataFormat() const { return m_format; }
    void setDataFormat(CanBus::DataFormat format) { m_format = format; }
    quint16 startBit() const { return m_startBit; }
    void setStartBit(quint16 bit) { m_startBit = bit; }
    quint16 bitLength() const { return m_bitLength; }
    void setBitLength(quint16 length) { m_bitLength = length; }

    double factor() const { return m_factor; }
    void setFactor(double factor) { m_factor = factor; }
    double offset() const { return m_offset; }
    void setOffset(double offset) { m_offset = offset; }
    double minimum() const { return m_minimum; }
    double maximum() const { return m_maximum; }
    // CanSignalCodec neither clamps to this range nor checks it.
    void setRange(double minimum, double maximum);

    CanBus::MultiplexState multiplexState() const { return m_muxState; }
    void setMultiplexState(CanBus::MultiplexState state) { m_muxState = state; }
    // Returned by value, so changing the result does not change the signal; use addMultiplexSignal
    // for that.
    MultiplexSignalValues multiplexSignals() const { return m_muxSignals; }
    void clearMultiplexSignals() { m_muxSignals.clear(); }
    void addMultiplexSignal(const QString &name, const QList<MultiplexValueRange> &ranges);
    void addMultiplexSignal(const QString &name, quint32 value);

private:
    QString m_name;
    QString m_unit;
    QString m_receiver;
    QString m_comment;
    QSysInfo::Endian m_endian = QSysInfo::LittleEndian;
    CanBus::DataFormat m_format = CanBus::DataFormat::UnsignedInteger;
    quint16 m_startBit = 0;
    // Until this is set, CanSignalCodec reads raw 0 for the signal and writes nothing.
    quint16 m_bitLength = 0;
    double m_factor = 1.0;
    double m_offset = 0.0;
    double m_minimum = 0.0;
    double m_maximum = 0.0;
    CanBus::MultiplexState m_muxState = CanBus::MultiplexState::None;
    // Each list keeps its ranges in the order they were added; they may overlap.
    MultiplexSignalValues m_muxSignals;
};

#endif // CANSIGNALDESCRIPTION_H
