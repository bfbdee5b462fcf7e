/*
 * Works on files and folders through open folder descriptors instead of whole paths, so a parent
 * folder that is renamed or replaced by a link cannot redirect the work. A FolderHandle owns one
 * descriptor and closes it when destroyed; -1 means it holds none. FileIdentity records which file
 * was seen, so that a later stat can be compared with it.
 */
#include "folderhandle.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// With O_NOFOLLOW a link at the name fails to open instead of leading elsewhere.
const int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A name the rule refused never reaches the system.
bool isJudged(const NativeName& name)
{
    // No system call will set errno for a refused name, so it is set here; otherwise a caller
    // would read a stale one.
    if (!name.isValid())
        errno = EINVAL;
    return name.isValid();
}

// Removes `name` below `folder`, descending into folders by descriptor only.
bool removeEntry(int folder, const QByteArray& name)
{
    // Unlinking first handles files and links alike; a link is removed itself, never its target.
    // An entry already gone counts as removed.
    if (::unlinkat(folder, name.constData(), 0) == 0 || errno == ENOENT)
        return true;
    // Linux answers EISDIR for a folder, POSIX names EPERM. EPERM can also mean a protected file,
    // on which the folder open below then fails.
    if (errno != EISDIR && errno != EPERM)
        return false;
    const int inner = ::openat(folder, name.constData(), folderFlags);
    if (inner < 0)
        return false;
    DIR* listing = ::fdopendir(inner);
    if (!listing) {
        ::close(inner);
        return false;
    }
    // Names are collected before anything is removed, since POSIX leaves open what readdir returns
    // when the folder changes during the scan.
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray entryName(entry->d_name);
        if (entryName != "." && entryName != "..")
            names.append(entryName);
    }
    bool isEmptied = true;
    // The call stands left of the && so that one entry that cannot be removed does not keep the
    // rest from being tried.
    for (const QByteArray& entryName : qAsConst(names))
        isEmptied = removeEntry(::dirfd(listing), entryName) && isEmptied;
    ::closedir(listing);
    return isEmptied && (::unlinkat(folder, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

} // namespace

int createNewFile(int folder, const NativeName& name)
{
    if (!isJudged(name))
        return -1;
    // O_EXCL fails when anything stands at the name, even a dangling link, so a descriptor
    // returned here is always for a new file.
    return ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

FileIdentity FileIdentity::of(const struct stat& info)
{
    return FileIdentity{info.st_dev, info.st_ino, qint64(info.st_ctim.tv_sec), qint64(info.st_ctim.tv_nsec), true};
}

// Stricter than isSameFile: a write or a chmod moves the change time, which programs cannot set
// back as they can the modification time.
bool FileIdentity::isUnchanged(const struct stat& info) const
{
    return isSameFile(info) && info.st_ctim.tv_sec == changedSeconds && info.st_ctim.tv_nsec == changedNanoseconds;
}

bool FileIdentity::isSameFile(const struct stat& info) const
{
    // Exactly one link is required: a second hard link is another way to the same content, and 0
    // means the file was already unlinked.
    return isKnown && S_ISREG(info.st_mode) && info.st_dev == device && info.st_ino == inode && info.st_nlink == 1;
}

FileIdentity identityOfDescriptor(int fd)
{
    struct stat info;
    return fd >= 0 && ::fstat(fd, &info) == 0 ? FileIdentity::of(info) : FileIdentity();
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        // A write may take less than asked: if 4096 of 10000 bytes go out, the next pass continues
        // at 4096 with 5904 left.
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

FolderHandle::~FolderHandle()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept : descriptor(other.descriptor)
{
    // Emptied so that the other handle's destructor does not close the descriptor now owned here.
    other.descriptor = -1;
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept
{
    if (this != &other) {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = other.descriptor;
        other.descriptor = -1;
    }
    return *this;
}

FolderHandle FolderHandle::open(const QString& path)
{
    return FolderHandle(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

FolderHandle FolderHandle::duplicate() const
{
    return FolderHandle(descriptor >= 0 ? ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0) : -1);
}

FolderHandle FolderHandle::folder(const NativePath& relative) const
{
    // Starting from a duplicate leaves this handle open and makes an empty path mean this folder
    // itself. nativePath also returns an empty list for a refused path, so callers must rule that
    // out first.
    FolderHandle current = duplicate();
    for (const NativeName& name : relative) {
        if (!current.isValid())
            break;
        if (!isJudged(name))
            return FolderHandle();
        // Opening one name at a time applies O_NOFOLLOW at every level, not just the last. The
        // parent is closed only after the child is open.
        current = FolderHandle(::openat(current.descriptor, name.constData(), folderFlags));
    }
    return current;
}

bool FolderHandle::status(const NativeName& name, struct stat* info) const
{
    return isJudged(name) && ::fstatat(descriptor, name.constData(), info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool FolderHandle::holds(const NativeName& name) const
{
    struct stat info;
    return status(name, &info);
}

bool FolderHandle::holdsFolder(const NativeName& name, const FolderHandle& other) const
{
    // Device and inode together identify a folder, so a new one made under the same name does not
    // pass for `other`.
    struct stat here;
    struct stat held;
    return status(name, &here) && ::fstat(other.descriptor, &held) == 0 && S_ISDIR(here.st_mode)
        && here.st_dev == held.st_dev && here.st_ino == held.st_ino;
}

bool FolderHandle::remove(const NativeName& name) const
{
    return descriptor >= 0 && isJudged(name) && removeEntry(descriptor, QByteArray(name.constData()));
}

FolderHandle FolderHandle::makeFresh(const NativeName& name) const
{
    // mkdirat fails if something takes the name again after the removal, so an existing folder is
    // never adopted.
    if (!remove(name) || ::mkdirat(descriptor, name.constData(), 0777) != 0)
        return FolderHandle();
    return FolderHandle(::openat(descriptor, name.constData(), folderFlags));
}

int FolderHandle::createFile(const NativeName& name) const
{
    return createNewFile(descriptor, name);
}

// Makes creations, renames and removals in this folder durable; a file's content needs its own
// fsync.
bool FolderHandle::sync() const
{
    // Some file systems cannot sync a folder; their renames are as safe as they get.
    return ::fsync(descriptor) == 0 || errno == EINVAL;
}
