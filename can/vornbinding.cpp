#include "vornbinding.h"

#include <QReadWriteLock>

namespace {

// Transmits (sender threads) hold it for reading, close holds it for writing.
QReadWriteLock& closeLock()
{
    static QReadWriteLock lock;
    return lock;
}

} // namespace

#ifdef BREVANT_HAVE_VANDRELL

int VornBinding::open()
{
    return vorn_open();
}

int VornBinding::close()
{
    QWriteLocker locker(&closeLock());
    return vorn_close();
}

int VornBinding::startChannel(int channel, const vorn_channel_config& config)
{
    return vorn_start_channel(channel == 0 ? 1 : 2, &config);
}

int VornBinding::receive(int channel, vorn_frame* out, uint32_t max)
{
    const int copied = channel == 0 ? vorn_receive_frame_ch1(out, max) : vorn_receive_frame_ch2(out, max);
    return copied < 0 ? 0 : copied;
}

bool VornBinding::transmit(int channel, const vorn_frame& frame, uint32_t timeoutMs)
{
    QReadLocker locker(&closeLock());
    // One frame: any other positive result is a short packet, which did not go out whole.
    const int result = channel == 0 ? vorn_transmit_frame_ch1(&frame, 1, timeoutMs)
                                    : vorn_transmit_frame_ch2(&frame, 1, timeoutMs);
    return result == 1;
}

#else

// Until the adapter library is part of the build: no adapter can be found.
int VornBinding::open()
{
    return -1;
}

int VornBinding::close()
{
    QWriteLocker locker(&closeLock());
    return -3;
}

int VornBinding::startChannel(int, const vorn_channel_config&)
{
    return -1;
}

int VornBinding::receive(int, vorn_frame*, uint32_t)
{
    return 0;
}

bool VornBinding::transmit(int, const vorn_frame&, uint32_t)
{
    return false;
}

#endif
