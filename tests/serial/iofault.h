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
#endif

#endif // IOFAULT_H
