#ifndef MANIFESTFORMAT_H
#define MANIFESTFORMAT_H

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// The update documents ("license2.kiv", the server manifest, the server list):
// JSON text scrambled byte by byte. The scrambler is a format both programs and
// the servers share, not a protection, so its key is a fixed constant.
// Compiled into both the main program (Qt 6) and Deplora (Qt 5).

constexpr quint8 manifestKey = 0x6B;

// The most a document file ("license2.kiv") may hold, as much as a served
// document may; neither program writes one larger, so each reads back what it wrote.
constexpr qint64 documentFileLimit = qint64(4) << 20;

QByteArray scrambleBytes(const QByteArray& plain, quint8 key);
QByteArray descrambleBytes(const QByteArray& scrambled, quint8 key);

// Descrambles and parses.
QJsonDocument readDocument(const QByteArray& scrambled);
// No JSON, or an empty object or array.
bool isEmptyDocument(const QJsonDocument& document);
// Indented JSON, scrambled.
QByteArray writeDocument(const QJsonObject& object);

// Reads a document file; false when it is missing, no regular file (never
// waiting on a FIFO), larger than `documentFileLimit`, does not open or is unreadable.
bool readDocumentFile(const QString& path, QJsonObject* object);
// Replaces a document file as a whole or not at all; false on any failed write
// and, writing nothing, for a document larger than `documentFileLimit`.
bool writeDocumentFile(const QString& path, const QJsonObject& object);

#endif // MANIFESTFORMAT_H
