#ifndef FOLDERLOCK_H
#define FOLDERLOCK_H

#include <QString>

// One Deplora at a time per program folder. The lock is the kernel's, taken
// on the open lock file and held as long as this object lives; the kernel
// drops it when the process ends, however it ends, so whatever a lock file
// left behind holds never keeps anyone out. The file names the holder's
// process id, for messages only.
class FolderLock
{
public:
    explicit FolderLock(const QString& path);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool isLocked() const { return descriptor >= 0; }
    // Not locked because a running process holds the lock (else the file
    // could not be made or opened, as in a read-only folder).
    bool isHeldElsewhere() const { return heldElsewhere; }
    // What the lock file says of its holder; 0 when it says nothing readable.
    qint64 holderPid() const { return holder; }
    // Why it could not be locked: the system's error number.
    int error() const { return failure; }

private:
    bool tryLock();

    QString path;
    int descriptor = -1;
    bool heldElsewhere = false;
    qint64 holder = 0;
    int failure = 0;
};

#endif // FOLDERLOCK_H
