#ifndef KIVCANFD_H
#define KIVCANFD_H

#include <QThread>

#include <cstdint>

// The CAN FD back-end: opens the CAN FD device, receives in its own thread and transmits.
class KivCanFD : public QThread
{
    Q_OBJECT

public:
    using QThread::QThread;

    // The library's identifier word. The identifier goes in unmasked: callers
    // check that it fits its format first.
    static uint32_t makeCanId(uint32_t id, bool extended, bool remote, bool error);
};

#endif // KIVCANFD_H
