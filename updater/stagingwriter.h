#ifndef STAGINGWRITER_H
#define STAGINGWRITER_H

#include <QFile>
#include <QObject>

#include <memory>

// Writes a download into its staging file on a thread of its own, so a slow
// disk never holds up the window. Driven through queued calls;
// each file carries a serial number so that answers for an abandoned file can
// be told apart. The first write that fails (a full disk, a file that cannot be
// made) is reported at once, and nothing more is written to that file.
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
    void failed(int serial);
    void ended(int serial, bool writeOk);

private:
    void fail();

    int current = -1;
    bool ok = false;
    std::unique_ptr<QFile> file;
};

#endif // STAGINGWRITER_H
