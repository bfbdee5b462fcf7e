#ifndef STAGINGWRITER_H
#define STAGINGWRITER_H

#include "folderhandle.h"

#include <QMetaType>
#include <QObject>

// Writes a download into its staging file on a thread of its own, so a slow
// disk never holds up the window. Driven through queued calls;
// each file carries a serial number so that answers for an abandoned file can
// be told apart. The first write that fails (a full disk, a file that cannot be
// made) is reported at once, and nothing more is written to that file.
// Files are made new in the staging folder held open by the caller (a
// descriptor that stays open while the writer lives), never through a link;
// each one's identity comes with its end, so the caller can tell it from any
// file that later takes its name.
class StagingWriter : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~StagingWriter() override;

public slots:
    void begin(int serial, int folder, const QString& name);
    void append(int serial, const QByteArray& chunk);
    void end(int serial);
    void discard(int serial);
    // Here, after every write handed over before, so nothing recreates a file in it.
    void removeFolder(const QString& path);

signals:
    void written(int serial, qint64 bytes);
    void failed(int serial);
    void ended(int serial, bool writeOk, const FileIdentity& written);

private:
    void fail();
    void closeFile();

    int current = -1;
    bool ok = false;
    int folder = -1;
    QString name;
    int file = -1;
};

Q_DECLARE_METATYPE(FileIdentity)

#endif // STAGINGWRITER_H
