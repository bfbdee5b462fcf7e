#include "renamehook.h"

#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

RenameHook& hook()
{
    static RenameHook current;
    return current;
}

} // namespace

void setRenameHook(RenameHook next)
{
    hook() = std::move(next);
}

// Declared by the C library as throwing nothing.
extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    if (hook())
        hook()(fromFolder, from, toFolder, to);
    // Straight to the kernel: renameat2 without flags is renameat on every architecture.
    return int(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, 0));
}

CopyBeforeMove::CopyBeforeMove(const QString& from, const QString& to, const QByteArray& bytes)
{
    setRenameHook([this, from = QFile::encodeName(from), to = QFile::encodeName(to), bytes](
                      int fromFolder, const char* fromName, int, const char* toName) {
        if (!done && from == fromName && to == toName)
            replace(fromFolder, fromName, bytes);
    });
}

void CopyBeforeMove::replace(int folder, const char* name, const QByteArray& bytes)
{
    struct stat info;
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || ::unlinkat(folder, name, 0) != 0)
        return;
    fileInode = info.st_ino;
    // The copy, as another program would write it.
    const int copy = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    done = copy >= 0 && ::write(copy, bytes.constData(), size_t(bytes.size())) == bytes.size()
        && ::fstat(copy, &info) == 0;
    copyInode = done ? info.st_ino : 0;
    if (copy >= 0)
        ::close(copy);
}
