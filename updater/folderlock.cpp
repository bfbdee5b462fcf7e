#include "folderlock.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isSameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

qint64 pidIn(int fd)
{
    char text[32];
    const ssize_t size = ::pread(fd, text, sizeof text, 0);
    if (size <= 0)
        return 0;
    const QByteArray line = QByteArray(text, int(size)).split('\n').first();
    bool ok = false;
    const qint64 pid = line.toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

} // namespace

FolderLock::FolderLock(const QString& lockPath) : path(lockPath)
{
    // A holder that ends removes the file; a lock taken on the file it removed
    // guards nothing, so the lock is taken again on the file that stands there now.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (tryLock())
            return;
        failure = errno;
        if (failure != ESTALE)
            return;
    }
}

bool FolderLock::tryLock()
{
    const QByteArray name = QFile::encodeName(path);
    // Never through a link, and never truncated: the file may be another's lock.
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return false;
    }
    // Through a hard link, another name's file would be emptied and written:
    // refused as a symbolic link is. (No link at all: its holder just removed
    // it, and the check below takes the file that stands there now.)
    if (opened.st_nlink > 1) {
        ::close(fd);
        errno = EMLINK;
        return false;
    }
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
        const int error = errno;
        heldElsewhere = error == EAGAIN || error == EACCES;
        if (heldElsewhere)
            holder = pidIn(fd);
        ::close(fd);
        errno = error;
        return false;
    }
    struct stat named;
    if (::lstat(name.constData(), &named) != 0 || !isSameFile(opened, named)) {
        ::close(fd);
        errno = ESTALE;
        return false;
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    // Only for the message of a Deplora kept out: the lock holds without it.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size())
        qWarning() << "Deplora: cannot write the process id into" << path;
    descriptor = fd;
    return true;
}

FolderLock::~FolderLock()
{
    if (descriptor < 0)
        return;
    // Removed while still held, so no one takes a lock on it that guards nothing.
    struct stat opened;
    struct stat named;
    const QByteArray name = QFile::encodeName(path);
    if (::fstat(descriptor, &opened) == 0 && ::lstat(name.constData(), &named) == 0 && isSameFile(opened, named))
        ::unlink(name.constData());
    ::close(descriptor);
}
