#ifndef IOFAULT_H
#define IOFAULT_H

// A shim between the process and the system's read and write: calls on one
// descriptor fail as the test arms them, all others pass through unchanged.
// Linked into a test it stands in front of the C library for every library of
// the process (Qt's serial port included); it can also be preloaded
// (LD_PRELOAD) into a program that does not link it.

#ifdef __cplusplus
extern "C" {
#endif

enum IoFaultDirection { IoFaultRead = 0, IoFaultWrite = 1 };

// From now on the next `times` calls in `direction` on `fd` fail, or all of
// them when `times` is -1: with -1 and errno `error`, or, when `returnsNothing`
// is set, with 0 and errno left at `error`, as after an earlier call that
// failed. Replaces what was armed for that direction and zeroes its count.
void iofault_arm(int fd, enum IoFaultDirection direction, int error, int times, int returnsNothing);
// Every call passes through again.
void iofault_disarm(void);
// Calls failed in `direction` since it was last armed.
long iofault_failures(enum IoFaultDirection direction);

#ifdef __cplusplus
}

#include <chrono>

// A fault armed now, and whether its failed calls come faster than a few a
// second (and a few more to start with): as a code that retries without pause
// makes them.
class ArmedFault
{
public:
    ArmedFault(int fd, IoFaultDirection direction, int error, int times, bool returnsNothing)
        : direction(direction), armed(std::chrono::steady_clock::now())
    {
        iofault_arm(fd, direction, error, times, returnsNothing);
    }

    long failures() const { return iofault_failures(direction); }
    long long elapsedMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - armed).count();
    }
    bool isSpinning() const { return failures() > 5 + 10 * elapsedMs() / 1000; }

private:
    IoFaultDirection direction;
    std::chrono::steady_clock::time_point armed;
};
#endif

#endif // IOFAULT_H
