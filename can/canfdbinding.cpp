/*
 * Passes each call on to the ccanfd_ functions and turns their C results into bools and bounded
 * counts. It keeps no state: the caller holds the handles and gives devices and property tables
 * back.
 */
#include "canfdbinding.h"

namespace {

CCANFD_PROPERTY* table(CanFdBinding::Property property)
{
    return static_cast<CCANFD_PROPERTY*>(property);
}

} // namespace

CanFdBinding::Device CanFdBinding::openDevice(uint32_t deviceType, uint32_t deviceIndex, uint32_t reserved)
{
    return ccanfd_open_device(deviceType, deviceIndex, reserved);
}

void CanFdBinding::closeDevice(Device device)
{
    ccanfd_close_device(device);
}

CanFdBinding::Property CanFdBinding::property(Device device)
{
    return ccanfd_get_property(device);
}

void CanFdBinding::releaseProperty(Property property)
{
    ccanfd_release_property(table(property));
}

bool CanFdBinding::setProperty(Property property, const char* path, const char* value)
{
    // A missing table or a table without a setValue entry counts as a refused value instead of
    // being called through; of the library's results, 1 alone means accepted.
    return property && table(property)->setValue && table(property)->setValue(path, value) == 1;
}

CanFdBinding::Channel CanFdBinding::initChannel(Device device, uint32_t channel, const VORN_Channel_Setup& setup)
{
    return ccanfd_init_channel(device, channel, &setup);
}

bool CanFdBinding::startChannel(Channel channel)
{
    return ccanfd_start_channel(channel) == 1;
}

uint32_t CanFdBinding::receiveCount(Channel channel, bool fd)
{
    return ccanfd_receive_count(channel, fd ? CCANFD_KIND_CANFD : CCANFD_KIND_CAN);
}

uint32_t CanFdBinding::receive(Channel channel, VORN_Receive_Data* out, uint32_t room)
{
    const uint32_t stored = ccanfd_receive(channel, out, room, waitLimitMs);
    // Callers may read as many records as this returns, so it never exceeds their buffer: 120
    // reported for a room of 100 becomes 100.
    return stored > room ? room : stored;
}

uint32_t CanFdBinding::receiveFd(Channel channel, VORN_ReceiveFD_Data* out, uint32_t room)
{
    const uint32_t stored = ccanfd_receive_fd(channel, out, room, waitLimitMs);
    return stored > room ? room : stored;
}

bool CanFdBinding::transmit(Channel channel, const VORN_Send_Data& frame)
{
    // Exactly one frame is handed over, so any nonzero count means it was taken.
    return ccanfd_transmit(channel, &frame, 1) != 0;
}

bool CanFdBinding::transmitFd(Channel channel, const VORN_SendFD_Data& frame)
{
    return ccanfd_transmit_fd(channel, &frame, 1) != 0;
}
