#ifndef RENAMEHOOK_H
#define RENAMEHOOK_H

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>

#include <sys/types.h>

// Built into a test, renamehook.cpp's `renameat` stands in front of the C
// library's for the code linked with it (Deplora's own): each call first runs
// the hook the test set, with the call's arguments, then goes to the kernel.
// So a test acts in the very moment between the checks before a move and the move.
using RenameHook = std::function<void(int fromFolder, const char* from, int toFolder, const char* to)>;

// Until cleared (an empty hook), on whatever thread renames; set it only
// while no rename is under way.
void setRenameHook(RenameHook hook);

// While in scope: the first rename of the name `from` to the name `to` finds
// `from` given way to a new file of `bytes`, and moves that copy. The staged
// file's inode number, freed unless something holds it open, is there for the
// copy to take, as the file system likes to hand it on.
class CopyBeforeMove
{
public:
    CopyBeforeMove(const QString& from, const QString& to, const QByteArray& bytes);
    ~CopyBeforeMove() { stop(); }
    CopyBeforeMove(const CopyBeforeMove&) = delete;
    CopyBeforeMove& operator=(const CopyBeforeMove&) = delete;

    // Once nothing renames any more.
    void stop() { setRenameHook(nullptr); }
    bool isDone() const { return done; }
    bool tookItsInode() const { return done && copyInode == fileInode; }

private:
    void replace(int folder, const char* name, const QByteArray& bytes);

    std::atomic<bool> done{false};
    std::atomic<ino_t> fileInode{0};
    std::atomic<ino_t> copyInode{0};
};

#endif // RENAMEHOOK_H
