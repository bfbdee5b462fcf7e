#include "vornbinding.h"

#include <mutex>
#include <shared_mutex>

namespace {

// Transmits (sender threads) hold it for reading, close holds it for writing.
std::shared_mutex& closeLock()
{
    static std::shared_mutex lock;
    return lock;
}

} // namespace

int VornBinding::open()
{
    return vorn_open();
}

int VornBinding::close()
{
    std::unique_lock locker(closeLock());
    return vorn_close();
}

int VornBinding::startChannel(int channel, const vorn_channel_config& config)
{
    return vorn_start_channel(channel == 0 ? 1 : 2, &config);
}

int VornBinding::receive(int channel, vorn_frame* out, uint32_t max)
{
    const int copied = channel == 0 ? vorn_receive_frame_ch1(out, max) : vorn_receive_frame_ch2(out, max);
    if (copied == VORN_ERROR_NO_DEVICE)
        return copied;
    return copied < 0 ? 0 : copied;
}

bool VornBinding::transmit(int channel, const vorn_frame& frame, uint32_t timeoutMs)
{
    std::shared_lock locker(closeLock());
    // One frame: any other positive result is a short packet, which did not go out whole.
    const int result = channel == 0 ? vorn_transmit_frame_ch1(&frame, 1, timeoutMs)
                                    : vorn_transmit_frame_ch2(&frame, 1, timeoutMs);
    return result == 1;
}
