#ifndef CLASSICCANBINDING_H
#define CLASSICCANBINDING_H

#include <cstdint>

#include "canframes.h"

// The only unit that calls the classic CAN device library ("USB-CAN2").
// Every call uses device type 4; index 0..4, channels 0 and 1.
// Transmits may run on several threads at once; closeDevice waits for the
// transmits in flight, so a close never overlaps one.
class ClassicCanBinding
{
public:
    static constexpr uint32_t deviceType = 4;
    static constexpr int receiveRoom = 2500;
    static constexpr int receiveWaitMs = 100;

    static bool openDevice(int deviceIndex);
    static bool initChannel(int deviceIndex, int channel, const VCI_CHANNEL_SETUP& setup);
    static bool startChannel(int deviceIndex, int channel);
    // Frames stored into out (at most room); 0 when none or on error.
    static int receive(int deviceIndex, int channel, VCI_CAN_OBJ* out, int room);
    // The per-channel call made before close; its result means nothing to us.
    static void resetChannel(int deviceIndex, int channel);
    static bool closeDevice(int deviceIndex);
    static bool transmit(int deviceIndex, int channel, const VCI_CAN_OBJ& frame);
};

#endif // CLASSICCANBINDING_H
