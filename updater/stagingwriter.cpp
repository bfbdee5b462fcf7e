#include "stagingwriter.h"

#include "stagedinstall.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

StagingWriter::~StagingWriter()
{
    closeFile();
}

void StagingWriter::begin(int serial, int stagingFolder, const QString& fileName)
{
    closeFile();
    current = serial;
    folder = stagingFolder;
    name = fileName;
    // A new file, so no file that stood there (or that a link leads to) is ever written.
    file = ::openat(folder, nativeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0666);
    ok = file >= 0;
    if (!ok)
        fail();
}

void StagingWriter::append(int serial, const QByteArray& chunk)
{
    if (serial != current)
        return;
    qint64 done = 0;
    while (ok && done < chunk.size()) {
        const ssize_t written = ::write(file, chunk.constData() + done, size_t(chunk.size() - done));
        if (written > 0)
            done += written;
        else if (written == 0 || errno != EINTR)
            fail();
    }
    emit written(serial, chunk.size());
}

void StagingWriter::fail()
{
    ok = false;
    emit failed(current);
}

void StagingWriter::closeFile()
{
    if (file >= 0 && ::close(file) != 0)
        ok = false;
    file = -1;
}

void StagingWriter::end(int serial)
{
    if (serial != current)
        return;
    closeFile();
    emit ended(serial, ok);
    current = -1;
}

void StagingWriter::discard(int serial)
{
    if (serial != current)
        return;
    closeFile();
    ::unlinkat(folder, nativeName(name).constData(), 0);
    current = -1;
}

void StagingWriter::removeFolder(const QString& path)
{
    closeFile();
    current = -1;
    StagedInstall::removeStagingFolder(path);
}
