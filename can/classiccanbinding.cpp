/*
 * Turns the classic CAN library's status codes into bools and bounded frame counts. No state is
 * kept per device: the caller passes index and channel each time. Transmit and close share one
 * reader-writer lock; the other calls take no lock.
 */
#include "classiccanbinding.h"

#include <mutex>
#include <shared_mutex>

namespace {

// Transmits (sender threads) hold it for reading, close holds it for writing.
std::shared_mutex& closeLock()
{
    // Built on first use, so it does not depend on the order in which globals are initialised.
    static std::shared_mutex lock;
    return lock;
}

uint32_t index(int deviceIndex)
{
    return static_cast<uint32_t>(deviceIndex);
}

} // namespace

bool ClassicCanBinding::openDevice(int deviceIndex)
{
    return ccan_open_device(deviceType, index(deviceIndex), 0) == 1;
}

bool ClassicCanBinding::initChannel(int deviceIndex, int channel, const VCI_CHANNEL_SETUP& setup)
{
    return ccan_init_channel(deviceType, index(deviceIndex), static_cast<uint32_t>(channel), &setup) == 1;
}

bool ClassicCanBinding::startChannel(int deviceIndex, int channel)
{
    return ccan_start_channel(deviceType, index(deviceIndex), static_cast<uint32_t>(channel)) == 1;
}

int ClassicCanBinding::receive(int deviceIndex, int channel, VCI_CAN_OBJ* out, int room)
{
    // Must come before the cast below: a negative room would turn into a huge unsigned size and
    // let the library write past out.
    if (room <= 0)
        return 0;
    const int32_t stored = ccan_receive(deviceType, index(deviceIndex), static_cast<uint32_t>(channel), out,
                                        static_cast<uint32_t>(room), receiveWaitMs);
    // Never trust a count beyond the room we gave.
    return stored < 1 ? 0 : (stored > room ? room : stored);
}

void ClassicCanBinding::resetChannel(int deviceIndex, int channel)
{
    ccan_reset_channel(deviceType, index(deviceIndex), static_cast<uint32_t>(channel));
}

bool ClassicCanBinding::closeDevice(int deviceIndex)
{
    std::unique_lock locker(closeLock());
    return ccan_close_device(deviceType, index(deviceIndex)) == 1;
}

bool ClassicCanBinding::transmit(int deviceIndex, int channel, const VCI_CAN_OBJ& frame)
{
    // Shared, so sender threads do not hold each other up; only a close excludes them.
    std::shared_lock locker(closeLock());
    return ccan_transmit(deviceType, index(deviceIndex), static_cast<uint32_t>(channel), &frame, 1) != 0;
}
