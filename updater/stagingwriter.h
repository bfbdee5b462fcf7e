#ifndef STAGINGWRITER_H
#define STAGINGWRITER_H

#include <QFile>
#include <QObject>

#include <memory>

// Writes a download into its staging file on a thread of its own, so a slow
// disk never holds up the window. Driven through queued calls;
// each file carries a serial number so that answers for an abandoned file can
// be told apart.
class StagingWriter : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

public slots:
    void begin(int serial, const QString& path);
    void append(int serial, const QByteArray& chunk);
    void end(int serial);
    void discard(int serial);
    // Here, after every write handed over before, so nothing recreates a file in it.
    void removeFolder(const QString& path);

signals:
    void written(int serial, qint64 bytes);
    void ended(int serial, bool writeOk);

private:
    int current = -1;
    bool ok = false;
    std::unique_ptr<QFile> file;
};

#endif // STAGINGWRITER_H
