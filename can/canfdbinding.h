/*
 * Gives the device library a static, stateless interface with opaque handles. A device from
 * openDevice() leads to its property table and its channels; a channel is started before frames
 * pass through it.
 */
#ifndef CANFDBINDING_H
#define CANFDBINDING_H

#include <cstdint>

#include "canframes.h"

// The only unit that calls the CAN FD device library; KivCanFD drives it.
class CanFdBinding
{
public:
    using Device = void*;
    using Channel = void*;
    using Property = void*;

    // Handed to the library as the wait argument of both receive calls, in milliseconds.
    static constexpr int waitLimitMs = 50;

    static Device openDevice(uint32_t deviceType, uint32_t deviceIndex, uint32_t reserved);
    static void closeDevice(Device device);
    static Property property(Device device);
    static void releaseProperty(Property property);
    // True when the library accepted the value.
    static bool setProperty(Property property, const char* path, const char* value);
    static Channel initChannel(Device device, uint32_t channel, const VORN_Channel_Setup& setup);
    static bool startChannel(Channel channel);
    // `fd` selects which kind of frame is counted; receive() and receiveFd() fetch the two kinds
    // separately.
    static uint32_t receiveCount(Channel channel, bool fd);
    static uint32_t receive(Channel channel, VORN_Receive_Data* out, uint32_t room);
    static uint32_t receiveFd(Channel channel, VORN_ReceiveFD_Data* out, uint32_t room);
    static bool transmit(Channel channel, const VORN_Send_Data& frame);
    static bool transmitFd(Channel channel, const VORN_SendFD_Data& frame);
};

#endif // CANFDBINDING_H
