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

QByteArray scrambleBytes(const QByteArray& plain, quint8 key);
QByteArray descrambleBytes(const QByteArray& scrambled, quint8 key);

// Descrambles and parses.
QJsonDocument readDocument(const QByteArray& scrambled);
// No JSON, or an empty object or array.
bool isEmptyDocument(const QJsonDocument& document);
// Indented JSON, scrambled.
QByteArray writeDocument(const QJsonObject& object);

// Reads a document file; false when it is missing, no regular file (never
// waiting on a FIFO), does not open or is unreadable.
bool readDocumentFile(const QString& path, QJsonObject* object);
// Replaces a document file as a whole or not at all; false on any failed write.
bool writeDocumentFile(const QString& path, const QJsonObject& object);

#endif // MANIFESTFORMAT_H
