#include "regularfile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int openRegular(int folder, const char* name, int flags)
{
    if (!name || !*name) {
        errno = EINVAL;
        return -1;
    }
    const int fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags);
    if (fd < 0)
        return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool readAndClose(int fd, QByteArray* bytes)
{
    if (fd < 0)
        return false;
    const bool ok = readToEnd(fd, bytes);
    ::close(fd);
    return ok;
}

} // namespace

int openRegularFile(const QString& path)
{
    return openRegular(AT_FDCWD, QFile::encodeName(path).constData(), 0);
}

int openRegularFileAt(int folder, const NativeName& name)
{
    return openRegular(folder, name.isValid() ? name.constData() : nullptr, O_NOFOLLOW);
}

bool readRegularFile(const QString& path, QByteArray* bytes)
{
    return readAndClose(openRegularFile(path), bytes);
}

bool readRegularFileAt(int folder, const NativeName& name, QByteArray* bytes)
{
    return readAndClose(openRegularFileAt(folder, name), bytes);
}

bool readToEnd(int fd, QByteArray* bytes)
{
    return readPieces(fd, [bytes](const char* data, qsizetype size) { bytes->append(data, size); });
}

bool readPieces(int fd, const std::function<void(const char* data, qsizetype size)>& take)
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t size = ::read(fd, buffer, sizeof buffer);
        if (size > 0)
            take(buffer, qsizetype(size));
        else if (size == 0)
            return true;
        else if (errno != EINTR)
            return false;
    }
}
