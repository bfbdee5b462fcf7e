// Stand-in for the CAN FD device library: its operations on simulated devices.

#include "controlcanfd.h"
#include "controlcanfdsim.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t fdDeviceType = 41;
// Bit 29, the error flag, is in none of these three masks, so it is dropped when a word is split
// up.
constexpr uint32_t canIdExtended = 0x80000000u;
constexpr uint32_t canIdRemote = 0x40000000u;
constexpr uint32_t canIdMaskBits = 0x1FFFFFFFu;

// Handles stay valid for the life of the library; a call on a closed device fails.
struct DeviceHandle
{
    int index;
};
struct ChannelHandle
{
    int device;
    int channel;
};

// The addresses of these entries are the handles given to callers. Each entry's index must equal
// its position, because open picks the entry by position and deviceOf reads the index back.
DeviceHandle deviceHandles[SimBus::deviceCount] = {{0}, {1}, {2}, {3}, {4}};
ChannelHandle channelHandles[SimBus::deviceCount][SimBus::channelCount] = {
    {{0, 0}, {0, 1}}, {{1, 0}, {1, 1}}, {{2, 0}, {2, 1}}, {{3, 0}, {3, 1}}, {{4, 0}, {4, 1}}};
std::atomic<int> propertyReleases{0};

// Compares addresses and never reads through the caller's pointer, so null or a foreign pointer
// gives -1, which the simulation then refuses as a device.
int deviceOf(CCANFD_DEVICE device)
{
    for (DeviceHandle& handle : deviceHandles) {
        if (&handle == device)
            return handle.index;
    }
    return -1;
}

// Finds the channel in the same way as deviceOf; null means the pointer is not one of the handles
// in the table.
const ChannelHandle* channelOf(CCANFD_CHANNEL channel)
{
    for (auto& row : channelHandles) {
        for (ChannelHandle& handle : row) {
            if (&handle == channel)
                return &handle;
        }
    }
    return nullptr;
}

// Joins the channel number and the name into a path, so channel 1 reads "1/canfd_abit_baud_rate".
// An unset rate gives 0, which the caller replaces with a default.
uint32_t rateProperty(int device, int channel, const char* name)
{
    const std::string text = controlCanFdSimulation().property(device, std::to_string(channel) + name);
    return text.empty() ? 0 : static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

// The property setter has no context argument, so each device has its own.
template <int Device>
uint32_t setDeviceValue(const char* path, const char* value)
{
    if (!path || !value)
        return 0;
    return controlCanFdSimulation().setProperty(Device, path, value) ? 1 : 0;
}

// The returned pointer refers to a per-thread text that belongs to this device's instance of the
// template. It is valid until the same thread asks the same device for another value, so callers
// must copy what they want to keep.
template <int Device>
const char* deviceValue(const char* path)
{
    thread_local std::string text;
    text = path ? controlCanFdSimulation().property(Device, path) : std::string();
    return text.empty() ? nullptr : text.c_str();
}

CCANFD_PROPERTY properties[SimBus::deviceCount] = {
    {setDeviceValue<0>, deviceValue<0>}, {setDeviceValue<1>, deviceValue<1>},
    {setDeviceValue<2>, deviceValue<2>}, {setDeviceValue<3>, deviceValue<3>},
    {setDeviceValue<4>, deviceValue<4>},
};

// Splits an identifier word: 0xC0000123 becomes id 0x123 with both extended and remote set.
// canIdOf puts the word together again.
SimFrame simFromId(uint32_t canId)
{
    SimFrame sim;
    sim.id = canId & canIdMaskBits;
    sim.extended = (canId & canIdExtended) != 0;
    sim.remote = (canId & canIdRemote) != 0;
    return sim;
}

uint32_t canIdOf(const SimFrame& sim)
{
    return sim.id | (sim.extended ? canIdExtended : 0) | (sim.remote ? canIdRemote : 0);
}

// Shared by both receive calls, which differ only in the record type, the queue they read and the
// conversion. The frame buffer is kept per thread and only grows, so steady polling does not
// allocate.
template <typename Record, typename Convert>
uint32_t receiveInto(CCANFD_CHANNEL channel, Record* out, uint32_t room, SimKind kind, Convert convert)
{
    const ChannelHandle* handle = channelOf(channel);
    if (!handle || !out)
        return 0;
    // One simulated call per library call, so the call log reads as the caller made them.
    thread_local std::vector<SimFrame> frames;
    // The cap of 1048576 frames keeps the count within int and limits the buffer; a caller with
    // more room simply gets the rest on its next call.
    const int want = static_cast<int>(std::min<uint32_t>(room, 1u << 20));
    if (frames.size() < static_cast<std::size_t>(want))
        frames.resize(static_cast<std::size_t>(want));
    const int got = controlCanFdSimulation().receive(handle->device, handle->channel, kind, frames.data(), want);
    for (int i = 0; i < got; ++i)
        out[i] = convert(frames[static_cast<std::size_t>(i)]);
    // The simulation reports a channel that is not started as -1; in this unsigned result it
    // becomes 0, the same as an empty queue.
    return got > 0 ? static_cast<uint32_t>(got) : 0;
}

} // namespace

SimBus& controlCanFdSimulation()
{
    static SimBus bus;
    return bus;
}

int controlCanFdPropertyReleases(bool resetCount)
{
    // The exchange reads and clears in one step, so a release on another thread cannot fall
    // between the two and be lost.
    return resetCount ? propertyReleases.exchange(0) : propertyReleases.load();
}

extern "C" {

CCANFD_DEVICE ccanfd_open_device(uint32_t deviceType, uint32_t deviceIndex, uint32_t /*reserved*/)
{
    const int device = deviceType == fdDeviceType && deviceIndex < SimBus::deviceCount
                           ? static_cast<int>(deviceIndex)
                           : -1;
    // A wrong type or index is still passed on as -1, so the refused attempt shows up in the call
    // log. The table is indexed only after open has accepted the device.
    return controlCanFdSimulation().open(device) ? &deviceHandles[device] : nullptr;
}

uint32_t ccanfd_close_device(CCANFD_DEVICE device)
{
    return controlCanFdSimulation().close(deviceOf(device)) ? 1 : 0;
}

CCANFD_PROPERTY* ccanfd_get_property(CCANFD_DEVICE device)
{
    const int index = deviceOf(device);
    const bool ok = index >= 0 && controlCanFdSimulation().isOpen(index);
    // note logs the attempt and can turn a success into a planned failure, but never a failure
    // into a success, so index is valid whenever the table is used.
    return controlCanFdSimulation().note("get_property", index, -1, ok) ? &properties[index] : nullptr;
}

uint32_t ccanfd_release_property(CCANFD_PROPERTY* property)
{
    const long index = property ? property - properties : -1;
    const bool ok = index >= 0 && index < SimBus::deviceCount;
    // Counted before note is called, so a release that a planned fault makes fail is still in the
    // count.
    if (ok)
        propertyReleases.fetch_add(1);
    return controlCanFdSimulation().note("release_property", static_cast<int>(index), -1, ok) ? 1 : 0;
}

CCANFD_CHANNEL ccanfd_init_channel(CCANFD_DEVICE device, uint32_t channel, const VORN_Channel_Setup* setup)
{
    const int index = deviceOf(device);
    // Refused arguments are logged here by hand, since initChannel, which logs its own calls, is
    // not reached. Either way one init entry is written.
    if (index < 0 || channel >= SimBus::channelCount || !setup || setup->channelKind != 1) {
        controlCanFdSimulation().note("init", index, static_cast<int>(channel), false);
        return nullptr;
    }
    const int ch = static_cast<int>(channel);
    // The rates are read at this moment only: they must be set after opening the device and before
    // this call, and a later change needs a new init.
    const uint32_t abit = rateProperty(index, ch, "/canfd_abit_baud_rate");
    const uint32_t dbit = rateProperty(index, ch, "/canfd_dbit_baud_rate");
    // Without a rate set the channel runs at the device's default.
    if (!controlCanFdSimulation().initChannel(index, ch, abit ? abit : 500000, dbit ? dbit : 2000000))
        return nullptr;
    return &channelHandles[index][ch];
}

uint32_t ccanfd_start_channel(CCANFD_CHANNEL channel)
{
    const ChannelHandle* handle = channelOf(channel);
    // An unknown handle goes through as -1, so the simulation refuses and logs it.
    return controlCanFdSimulation().startChannel(handle ? handle->device : -1, handle ? handle->channel : -1)
               ? 1
               : 0;
}

uint32_t ccanfd_receive_count(CCANFD_CHANNEL channel, uint32_t kind)
{
    const ChannelHandle* handle = channelOf(channel);
    if (!handle || kind > CCANFD_KIND_CANFD)
        return 0;
    return static_cast<uint32_t>(controlCanFdSimulation().pending(
        handle->device, handle->channel, kind == CCANFD_KIND_CANFD ? SimKind::Fd : SimKind::Classic));
}

uint32_t ccanfd_receive(CCANFD_CHANNEL channel, VORN_Receive_Data* out, uint32_t room, int32_t /*waitMs*/)
{
    return receiveInto(channel, out, room, SimKind::Classic, [](const SimFrame& sim) {
        VORN_Receive_Data record{};
        record.can_id = canIdOf(sim);
        record.can_dlc = sim.length; // injected bad lengths pass through unchanged
        std::memcpy(record.data, sim.data, sizeof record.data);
        record.timestamp = sim.timeUs;
        return record;
    });
}

uint32_t ccanfd_receive_fd(CCANFD_CHANNEL channel, VORN_ReceiveFD_Data* out, uint32_t room, int32_t /*waitMs*/)
{
    return receiveInto(channel, out, room, SimKind::Fd, [](const SimFrame& sim) {
        VORN_ReceiveFD_Data record{};
        record.can_id = canIdOf(sim);
        record.len = sim.length;
        record.flags = sim.bitRateSwitch ? 1 : 0;
        std::memcpy(record.data, sim.data, sizeof record.data);
        record.timestamp = sim.timeUs;
        return record;
    });
}

uint32_t ccanfd_transmit(CCANFD_CHANNEL channel, const VORN_Send_Data* frames, uint32_t count)
{
    const ChannelHandle* handle = channelOf(channel);
    uint32_t sent = 0;
    // Stops at the first frame that is refused, so the result is also the index of that frame:
    // with three frames and the second refused it returns 1, and the third is not tried.
    for (; handle && frames && sent < count; ++sent) {
        SimFrame sim = simFromId(frames[sent].can_id);
        sim.length = frames[sent].can_dlc;
        std::memcpy(sim.data, frames[sent].data, sizeof frames[sent].data);
        // An excessive length is caught before the simulation is called, so it leaves no entry in
        // the call log.
        if (sim.length > 8 || !controlCanFdSimulation().transmit(handle->device, handle->channel, sim))
            break;
    }
    return sent;
}

uint32_t ccanfd_transmit_fd(CCANFD_CHANNEL channel, const VORN_SendFD_Data* frames, uint32_t count)
{
    const ChannelHandle* handle = channelOf(channel);
    uint32_t sent = 0;
    for (; handle && frames && sent < count; ++sent) {
        SimFrame sim = simFromId(frames[sent].can_id);
        sim.fd = true;
        sim.bitRateSwitch = (frames[sent].flags & 1) != 0;
        sim.length = frames[sent].len;
        std::memcpy(sim.data, frames[sent].data, sizeof frames[sent].data);
        // These refusals never reach transmit, so they are logged here under the name that
        // transmit uses for FD frames.
        if (sim.remote || sim.length > 64) {
            controlCanFdSimulation().note("transmit_fd", handle->device, handle->channel, false);
            break;
        }
        if (!controlCanFdSimulation().transmit(handle->device, handle->channel, sim))
            break;
    }
    return sent;
}

} // extern "C"
