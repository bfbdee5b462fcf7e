#ifndef FOLDERHANDLE_H
#define FOLDERHANDLE_H

#include "updatepaths.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

struct stat;

// A folder held open by its descriptor. Whatever is made, moved or removed
// through it is named relative to the folder itself, and no folder below it
// is entered through a link, so a link put in place of a path (or of a folder
// on it) redirects nothing. Failures leave errno as the system call set it.
class FolderHandle
{
public:
    FolderHandle() = default;
    ~FolderHandle();
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    // By path, links followed: the program folder may well be reached through one.
    static FolderHandle open(const QString& path);

    bool isValid() const { return descriptor >= 0; }
    int fd() const { return descriptor; }
    FolderHandle duplicate() const;

    // The folder `relative` below this one; a link on the way fails with ELOOP.
    FolderHandle folder(const NativePath& relative) const;
    FolderHandle folder(const NativeName& name) const { return folder(NativePath{name}); }
    // The entry `name` itself, a link not followed; false when there is none.
    bool status(const NativeName& name, struct stat* info) const;
    bool holds(const NativeName& name) const;
    // True when `name` here is the folder `other` holds.
    bool holdsFolder(const NativeName& name, const FolderHandle& other) const;
    // Whatever stands at `name` goes: a link or file as itself, a folder with
    // everything in it. True when nothing stands there any more.
    bool remove(const NativeName& name) const;
    // An empty folder of our own at `name`, whatever stood there before.
    FolderHandle makeFresh(const NativeName& name) const;
    // A new file at `name` (never an existing one, never through a link), for writing.
    int createFile(const NativeName& name) const;
    bool sync() const;

private:
    explicit FolderHandle(int descriptor) : descriptor(descriptor) {}

    int descriptor = -1;
};

// A new file at `name` in the folder open as `folder` (never an existing one,
// never through a link), for writing; -1 and errno when it cannot be made.
int createNewFile(int folder, const NativeName& name);

// Which file a descriptor or entry is, so that a name that now leads to
// another file (a copy, a hard link to someone else's) is told apart. The
// change time tells a file that took over a freed inode number.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    qint64 changedSeconds = 0;
    qint64 changedNanoseconds = 0;
    bool isKnown = false;

    static FileIdentity of(const struct stat& info);
    // The same regular file, unchanged since, and no other name leads to it.
    bool isUnchanged(const struct stat& info) const;
    // The same regular file, and no other name leads to it (moving it may change its change time).
    bool isSameFile(const struct stat& info) const;
};
FileIdentity identityOfDescriptor(int fd);

// All of `bytes`, however many writes it takes; false at the first that fails.
bool writeAll(int fd, const QByteArray& bytes);

#endif // FOLDERHANDLE_H
