/*
 * Defines read and write for the whole process. Each first asks takeFault whether its direction is
 * armed for that descriptor, and otherwise makes the raw system call. The armed state sits in
 * atomics, so one thread can arm while others read and write.
 */
#include "iofault.h"

#include <atomic>
#include <cerrno>

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

struct Fault
{
    std::atomic<int> fd{-1};
    std::atomic<int> error{0};
    std::atomic<int> left{0}; // -1: for ever
    std::atomic<bool> returnsNothing{false};
    std::atomic<long> failures{0};
};

Fault faults[2];

// Whether this call fails, and with what result.
bool takeFault(IoFaultDirection direction, int fd, ssize_t* result)
{
    Fault& fault = faults[direction];
    // A disarmed slot holds -1, so without the first test a call on descriptor -1 would match it.
    if (fd < 0 || fault.fd.load() != fd)
        return false;
    int left = fault.left.load();
    // A failed exchange reloads left and tests it again: with one failure left and two threads
    // calling, one fails and the other passes. At -1 nothing is counted down.
    do {
        if (left == 0)
            return false;
    } while (left > 0 && !fault.left.compare_exchange_weak(left, left - 1));
    ++fault.failures;
    errno = fault.error.load();
    *result = fault.returnsNothing.load() ? 0 : -1;
    return true;
}

} // namespace

extern "C" {

void iofault_arm(int fd, IoFaultDirection direction, int error, int times, int returnsNothing)
{
    Fault& fault = faults[direction];
    // Cleared first and set last, so a call checking fd in between passes through instead of
    // meeting half-set values.
    fault.fd = -1;
    fault.error = error;
    fault.left = times;
    fault.returnsNothing = returnsNothing != 0;
    fault.failures = 0;
    fault.fd = fd;
}

void iofault_disarm(void)
{
    for (Fault& fault : faults) {
        fault.fd = -1;
        fault.left = 0;
    }
}

long iofault_failures(IoFaultDirection direction)
{
    return faults[direction].failures.load();
}

// The calls themselves go straight to the kernel, past any other wrapper.
ssize_t read(int fd, void* buffer, size_t size)
{
    ssize_t result = 0;
    if (takeFault(IoFaultRead, fd, &result))
        return result;
    return ssize_t(syscall(SYS_read, fd, buffer, size));
}

ssize_t write(int fd, const void* buffer, size_t size)
{
    ssize_t result = 0;
    if (takeFault(IoFaultWrite, fd, &result))
        return result;
    return ssize_t(syscall(SYS_write, fd, buffer, size));
}

} // extern "C"
