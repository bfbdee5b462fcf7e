#include "manifestformat.h"

#include "regularfile.h"

#include <QJsonArray>
#include <QSaveFile>

namespace {

// The amount added at position i; it depends only on i modulo 256.
inline quint8 offsetAt(quint8 key, quint32 position)
{
    return quint8(key * quint8(key + position));
}

} // namespace

QByteArray scrambleBytes(const QByteArray& plain, quint8 key)
{
    QByteArray out(plain.size(), Qt::Uninitialized);
    for (int i = 0; i < plain.size(); ++i)
        out[i] = char(quint8(plain.at(i)) + offsetAt(key, quint32(i)));
    return out;
}

QByteArray descrambleBytes(const QByteArray& scrambled, quint8 key)
{
    QByteArray out(scrambled.size(), Qt::Uninitialized);
    for (int i = 0; i < scrambled.size(); ++i)
        out[i] = char(quint8(scrambled.at(i)) - offsetAt(key, quint32(i)));
    return out;
}

QJsonDocument readDocument(const QByteArray& scrambled)
{
    return QJsonDocument::fromJson(descrambleBytes(scrambled, manifestKey));
}

bool isEmptyDocument(const QJsonDocument& document)
{
    // Qt 6 no longer counts "{}" and "[]" as empty; the format does.
    return document.isNull() || (document.isObject() && document.object().isEmpty())
        || (document.isArray() && document.array().isEmpty());
}

QByteArray writeDocument(const QJsonObject& object)
{
    return scrambleBytes(QJsonDocument(object).toJson(QJsonDocument::Indented), manifestKey);
}

bool readDocumentFile(const QString& path, QJsonObject* object)
{
    QByteArray bytes;
    if (!readRegularFile(path, documentFileLimit, &bytes))
        return false;
    const QJsonDocument document = readDocument(bytes);
    if (isEmptyDocument(document) || !document.isObject())
        return false;
    *object = document.object();
    return true;
}

bool writeDocumentFile(const QString& path, const QJsonObject& object)
{
    const QByteArray bytes = writeDocument(object);
    if (bytes.size() > documentFileLimit)
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
