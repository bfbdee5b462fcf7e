#include "stagingwriter.h"

#include "stagedinstall.h"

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
    file = createNewFile(folder, NativeName::of(name));
    ok = file >= 0;
    if (!ok)
        fail();
}

void StagingWriter::append(int serial, const QByteArray& chunk)
{
    if (serial != current)
        return;
    if (ok && !writeAll(file, chunk))
        fail();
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
    // As it stands after its last write: whatever changes it later shows.
    const FileIdentity written = identityOfDescriptor(file);
    closeFile();
    emit ended(serial, ok && written.isKnown, written);
    current = -1;
}

void StagingWriter::discard(int serial)
{
    if (serial != current)
        return;
    closeFile();
    const NativeName staged = NativeName::of(name);
    if (staged.isValid())
        ::unlinkat(folder, staged.constData(), 0);
    current = -1;
}

void StagingWriter::removeFolder(const QString& path)
{
    closeFile();
    current = -1;
    StagedInstall::removeStagingFolder(path);
}
