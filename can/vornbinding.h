#ifndef VORNBINDING_H
#define VORNBINDING_H

#include <cstdint>

#include "canframes.h"

// The only unit that calls the VORN-1 adapter library. Channels are 0 and 1
// here (the library's channels 1 and 2). Results are the library's own.
// Transmits may run on several threads at once; close waits for the
// transmits in flight, so a close never overlaps one.
class VornBinding
{
public:
    static constexpr uint32_t senderTimeoutMs = 100; // periodic sender
    static constexpr uint32_t queuedTimeoutMs = 10;  // queued sender
    static constexpr uint32_t receiveRoom = 2500;

    static int open();
    static int close();
    // channel 0 or 1; the library's result (1 started, negative error).
    static int startChannel(int channel, const vorn_channel_config& config);
    // Records copied into out (at most max); 0 when none; VORN_ERROR_NO_DEVICE
    // once the adapter is gone.
    static int receive(int channel, vorn_frame* out, uint32_t max);
    // True only when the whole one-frame packet went out.
    static bool transmit(int channel, const vorn_frame& frame, uint32_t timeoutMs);
};

#endif // VORNBINDING_H
