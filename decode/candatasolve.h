#ifndef CANDATASOLVE_H
#define CANDATASOLVE_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>

// Decodes one message of the two known radars into a text of one labelled
// line per field, closed by a line of 36 dashes. Keeps no state.
class CanDataSolve : public QObject
{
    Q_OBJECT

public:
    explicit CanDataSolve(QObject* parent = nullptr);

    QStringList names() const;
    QStringList ids(int sensorIndex) const;
    // Empty when the sensor has no decoder for the identifier. Bytes past
    // the given ones read as 0; bytes past the eighth are ignored.
    QString solve(int sensorIndex, uint id, QByteArray data) const;

    static QString decodeRadarConfig(const uchar* d);
    static QString decodeObjectListStatus(const uchar* d);
    static QString decodeObjectGeneral(const uchar* d);
    static QString decodeMrrStatus(const uchar* d);
    static QString decodeMrrTarget(const uchar* d);

private:
    QStringList sensorNames;
    QList<QStringList> sensorIds;
};

#endif // CANDATASOLVE_H
