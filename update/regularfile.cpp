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

bool readAndClose(int fd, qint64 limit, QByteArray* bytes)
{
    if (fd < 0)
        return false;
    const bool ok = readToEnd(fd, limit, bytes);
    const int error = errno;
    ::close(fd);
    errno = error;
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

bool readRegularFile(const QString& path, qint64 limit, QByteArray* bytes)
{
    return readAndClose(openRegularFile(path), limit, bytes);
}

bool readRegularFileAt(int folder, const NativeName& name, qint64 limit, QByteArray* bytes)
{
    return readAndClose(openRegularFileAt(folder, name), limit, bytes);
}

bool readToEnd(int fd, qint64 limit, QByteArray* bytes)
{
    // The size it claims refuses a large file before any of it is read; the
    // count below, one that grows while it is read.
    struct stat info;
    if (::fstat(fd, &info) == 0 && info.st_size > limit) {
        errno = EFBIG;
        return false;
    }
    QByteArray read;
    const bool isWhole = readPieces(fd, [&read, limit](const char* data, qsizetype size) {
        read.append(data, size);
        if (read.size() <= limit)
            return true;
        errno = EFBIG;
        return false;
    });
    if (isWhole)
        *bytes = read;
    return isWhole;
}

bool readPieces(int fd, const std::function<bool(const char* data, qsizetype size)>& take)
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t size = ::read(fd, buffer, sizeof buffer);
        if (size > 0) {
            if (!take(buffer, qsizetype(size)))
                return false;
        } else if (size == 0) {
            return true;
        } else if (errno != EINTR) {
            return false;
        }
    }
}
