#include "stagingwriter.h"

#include "stagedinstall.h"


void StagingWriter::begin(int serial, const QString& path)
{
    current = serial;
    file = std::make_unique<QFile>(path);
    // Unbuffered, so that a failed write shows with the chunk that failed.
    ok = file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
    if (!ok)
        fail();
}

void StagingWriter::append(int serial, const QByteArray& chunk)
{
    if (serial != current)
        return;
    if (ok && file->write(chunk) != chunk.size())
        fail();
    emit written(serial, chunk.size());
}

void StagingWriter::fail()
{
    ok = false;
    emit failed(current);
}

void StagingWriter::end(int serial)
{
    if (serial != current)
        return;
    ok = ok && file->flush();
    file->close();
    ok = ok && file->error() == QFileDevice::NoError;
    emit ended(serial, ok);
    file.reset();
    current = -1;
}

void StagingWriter::discard(int serial)
{
    if (serial != current)
        return;
    file->remove();
    file.reset();
    current = -1;
}

void StagingWriter::removeFolder(const QString& path)
{
    file.reset();
    current = -1;
    StagedInstall::removeStagingFolder(path);
}
