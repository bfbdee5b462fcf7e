#ifndef FILEMODEMASK_H
#define FILEMODEMASK_H

#include <sys/stat.h>

// The process's file mode mask, set while in scope: a mask that takes
// something off 666 tells a new file's mode from a mode handed on.
class FileModeMask
{
public:
    explicit FileModeMask(mode_t mask) : before(::umask(mask)) {}
    ~FileModeMask() { ::umask(before); }
    FileModeMask(const FileModeMask&) = delete;
    FileModeMask& operator=(const FileModeMask&) = delete;

private:
    mode_t before;
};

#endif // FILEMODEMASK_H
