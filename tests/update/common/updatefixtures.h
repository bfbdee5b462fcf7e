#ifndef UPDATEFIXTURES_H
#define UPDATEFIXTURES_H

#include "makerkeys.h"
#include "manifestformat.h"
#include "testhttpserver.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

// Runs the maker's tool to its end; true when it succeeded, with what it
// printed, trimmed, in `output`.
inline bool runUpdateTool(const QString& tool, const QStringList& arguments, int timeoutMs,
                          QByteArray* output = nullptr)
{
    QProcess process;
    process.start(tool, arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return false;
    if (output)
        *output = process.readAllStandardOutput().trimmed();
    return true;
}

// `object` with a "pad" text that makes its scrambled document `size` bytes long.
inline QJsonObject paddedTo(QJsonObject object, qint64 size)
{
    object.insert("pad", QString());
    const qint64 bare = writeDocument(object).size();
    object.insert("pad", QString(int(size - bare), QLatin1Char('p')));
    return object;
}

// Serves `object` scrambled at `path` and its signature at path + ".sig".
inline void serveSigned(TestHttpServer& server, const QString& path, const QJsonObject& object,
                        const MakerKeyPair& keys, int status = 200)
{
    const QByteArray body = writeDocument(object);
    server.serve(path, body, status);
    server.serve(path + ".sig", signWithMakerKey(keys.privatePem, body));
}

// True when a request's header lines (lower case) ask for the body as it is stored.
inline bool asksForIdentity(const QByteArray& head)
{
    for (const QByteArray& line : head.split('\n')) {
        if (line.startsWith("accept-encoding:"))
            return line.mid(16).trimmed() == "identity";
    }
    return false;
}

inline bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A file of `size` bytes that begins with `head`, the rest a hole that takes no disk.
inline bool writeSparse(const QString& path, const QByteArray& head, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(head) == head.size()
        && file.resize(size);
}

inline QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

inline QString md5Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

#endif // UPDATEFIXTURES_H
