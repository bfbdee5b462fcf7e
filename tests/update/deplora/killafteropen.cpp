// Preloaded into a program under test (LD_PRELOAD): kills it with SIGKILL the
// moment it has opened a file named $KILL_AFTER_OPENING, before it can do
// anything with it, as a kill landing right after that call would.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

namespace {

bool isWanted(const char* path)
{
    const char* wanted = getenv("KILL_AFTER_OPENING");
    if (!path || !wanted || !*wanted)
        return false;
    const size_t length = strlen(path);
    const size_t wantedLength = strlen(wanted);
    return length >= wantedLength && strcmp(path + length - wantedLength, wanted) == 0
        && (length == wantedLength || path[length - wantedLength - 1] == '/');
}

int killIfWanted(int fd, const char* path)
{
    if (fd >= 0 && isWanted(path))
        raise(SIGKILL);
    return fd;
}

template <typename Function> Function real(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The mode argument is there only when the flags ask to create a file.
bool hasMode(int flags)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = hasMode(flags) ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    static const auto next = real<int (*)(const char*, int, ...)>("open");
    return killIfWanted(next(path, flags, mode), path);
}

int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = hasMode(flags) ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    static const auto next = real<int (*)(const char*, int, ...)>("open64");
    return killIfWanted(next(path, flags, mode), path);
}

int openat(int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = hasMode(flags) ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    static const auto next = real<int (*)(int, const char*, int, ...)>("openat");
    return killIfWanted(next(folder, path, flags, mode), path);
}

int openat64(int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = hasMode(flags) ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    static const auto next = real<int (*)(int, const char*, int, ...)>("openat64");
    return killIfWanted(next(folder, path, flags, mode), path);
}

} // extern "C"
