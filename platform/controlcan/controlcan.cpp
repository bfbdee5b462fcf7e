// Stand-in for the classic CAN device library: its operations on simulated devices.

#include "controlcan.h"
#include "controlcansim.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t classicDeviceType = 4;

// The two bus-timing registers of the device's controller, clocked at 16 MHz:
// timing0 holds the prescaler (bits 0-5), timing1 the two time segments
// (bits 0-3 and 4-6), each stored one less than its value.
uint32_t bitRateOf(const VCI_CHANNEL_SETUP& setup)
{
    constexpr uint32_t quantumClock = 8000000;
    const uint32_t prescaler = (setup.timing0 & 0x3Fu) + 1;
    const uint32_t segment1 = (setup.timing1 & 0x0Fu) + 1;
    const uint32_t segment2 = ((setup.timing1 >> 4) & 0x07u) + 1;
    return quantumClock / (prescaler * (1 + segment1 + segment2));
}

// Device index, or -1 for a wrong device type.
int deviceOf(uint32_t deviceType, uint32_t deviceIndex)
{
    return deviceType == classicDeviceType && deviceIndex < SimBus::deviceCount ? static_cast<int>(deviceIndex)
                                                                                : -1;
}

SimFrame toSim(const VCI_CAN_OBJ& frame)
{
    SimFrame sim;
    sim.id = frame.id;
    sim.extended = frame.extendedFlag != 0;
    sim.remote = frame.remoteFlag != 0;
    sim.length = frame.dataLength;
    std::memcpy(sim.data, frame.data, sizeof frame.data);
    return sim;
}

VCI_CAN_OBJ fromSim(const SimFrame& sim)
{
    VCI_CAN_OBJ frame{};
    frame.id = sim.id;
    frame.timeStamp = static_cast<uint32_t>(sim.timeUs);
    frame.timeFlag = 1;
    frame.remoteFlag = sim.remote ? 1 : 0;
    frame.extendedFlag = sim.extended ? 1 : 0;
    frame.dataLength = sim.length; // injected bad lengths pass through unchanged
    std::memcpy(frame.data, sim.data, sizeof frame.data);
    return frame;
}

} // namespace

SimBus& controlCanSimulation()
{
    static SimBus bus;
    return bus;
}

extern "C" {

uint32_t ccan_open_device(uint32_t deviceType, uint32_t deviceIndex, uint32_t /*reserved*/)
{
    return controlCanSimulation().open(deviceOf(deviceType, deviceIndex)) ? 1 : 0;
}

uint32_t ccan_close_device(uint32_t deviceType, uint32_t deviceIndex)
{
    return controlCanSimulation().close(deviceOf(deviceType, deviceIndex)) ? 1 : 0;
}

uint32_t ccan_init_channel(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel,
                           const VCI_CHANNEL_SETUP* setup)
{
    const uint32_t rate = setup ? bitRateOf(*setup) : 0;
    return controlCanSimulation().initChannel(deviceOf(deviceType, deviceIndex), static_cast<int>(channel),
                                              rate, rate)
               ? 1
               : 0;
}

uint32_t ccan_start_channel(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel)
{
    return controlCanSimulation().startChannel(deviceOf(deviceType, deviceIndex), static_cast<int>(channel))
               ? 1
               : 0;
}

uint32_t ccan_reset_channel(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel)
{
    return controlCanSimulation().resetChannel(deviceOf(deviceType, deviceIndex), static_cast<int>(channel))
               ? 1
               : 0;
}

int32_t ccan_receive(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel, VCI_CAN_OBJ* out,
                     uint32_t room, int32_t /*waitMs*/)
{
    if (!out)
        return -1;
    // One simulated call per library call, so the call log reads as the caller made them.
    thread_local std::vector<SimFrame> frames;
    const int want = static_cast<int>(std::min<uint32_t>(room, 1u << 20));
    if (frames.size() < static_cast<std::size_t>(want))
        frames.resize(static_cast<std::size_t>(want));
    const int got = controlCanSimulation().receive(deviceOf(deviceType, deviceIndex), static_cast<int>(channel),
                                                   SimKind::Classic, frames.data(), want);
    for (int i = 0; i < got; ++i)
        out[i] = fromSim(frames[static_cast<std::size_t>(i)]);
    return got;
}

uint32_t ccan_transmit(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel, const VCI_CAN_OBJ* frames,
                       uint32_t count)
{
    uint32_t sent = 0;
    for (; frames && sent < count; ++sent) {
        // A classic frame carries at most 8 bytes.
        if (frames[sent].dataLength > 8
            || !controlCanSimulation().transmit(deviceOf(deviceType, deviceIndex), static_cast<int>(channel),
                                                toSim(frames[sent])))
            break;
    }
    return sent;
}

} // extern "C"
