/*
 * Simulates CAN devices in memory: a frame sent on one channel lands in the receive ring of the
 * other channel of the same device, if that one is started. A channel carries frames only after
 * open, initChannel and startChannel, in this order. Calls that can fail check the state first,
 * then the planned faults, and log their result. The control side plans faults, injects frames,
 * runs traffic threads and reads counters. One mutex guards the devices, the settings and the log;
 * trafficMutex serves only to stop the traffic threads.
 */
#include "simbus.h"

#include <algorithm>
#include <cstdlib>

namespace {

// These limits bound the memory of long runs. Beyond them entries are no longer stored, though
// sequence numbers and transmit counts go on.
constexpr std::size_t maxLoggedCalls = 200000;
constexpr std::size_t maxLoggedTransmits = 200000;

using Clock = std::chrono::steady_clock;

uint64_t microsecondsSince(Clock::time_point start)
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}

bool isDecimal(const std::string& text)
{
    // The test for empty is needed because all_of is true for an empty range.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// Marks a library call in flight on one device, so a close can see it.
class SimBus::CallGuard
{
public:
    // Library calls create the guard before they lock the mutex, so a call still waiting for the
    // mutex already counts. For an invalid device the counter is null and the guard does nothing.
    CallGuard(SimBus& bus, int device)
        : counter(bus.validDevice(device) ? &bus.devices[device].inFlight : nullptr)
    {
        if (counter)
            counter->fetch_add(1);
    }
    ~CallGuard()
    {
        if (counter)
            counter->fetch_sub(1);
    }
    // A copy would count down twice for one count up.
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;

private:
    std::atomic<int>* counter;
};

SimBus::SimBus()
{
    reset();
}

SimBus::~SimBus()
{
    // The traffic threads use this object and must be joined before its members go away;
    // destroying a joinable std::thread would end the program.
    stopTraffic();
}

// Counts down the plan made by failCall. With nth 3 the first two calls return false and the third
// returns true and removes the plan, so later calls succeed again. The caller must hold the mutex.
bool SimBus::faultDue(const std::string& operation)
{
    auto it = faults.find(operation);
    if (it == faults.end())
        return false;
    if (--it->second > 0)
        return false;
    faults.erase(it);
    return true;
}

void SimBus::log(const std::string& operation, int device, int channel, long long result)
{
    // The number is taken even when the entry is not stored; transmit relies on this.
    const uint64_t sequence = nextSequence.fetch_add(1);
    if (callLogEnabled && calls.size() < maxLoggedCalls)
        calls.push_back({operation, device, channel, result, sequence});
}

bool SimBus::open(int device)
{
    CallGuard guard(*this, device);
    std::lock_guard lock(mutex);
    // faultDue stands last in these conditions so that a call refused for another reason does not
    // use up the planned fault.
    bool ok = validDevice(device) && devices[device].present && !devices[device].open
              && !faultDue("open");
    if (ok) {
        Device& dev = devices[device];
        dev.open = true;
        dev.openedAt = Clock::now();
        // Opening starts from scratch: properties, rates, counters and transmit logs of the
        // previous session are gone. The rings get their storage here, so a new queue capacity
        // takes effect only at the next open.
        dev.properties.clear();
        for (Channel& channel : dev.channels) {
            channel = Channel{};
            for (Ring& ring : channel.rings)
                ring.frames.assign(queueCapacity, SimFrame{});
        }
    }
    log("open", device, -1, ok);
    return ok;
}

bool SimBus::close(int device)
{
    // No CallGuard here: close would count itself and report an overlap every time.
    std::lock_guard lock(mutex);
    bool ok = validDevice(device) && devices[device].open && !failClose && !faultDue("close");
    if (ok) {
        Device& dev = devices[device];
        dev.open = false;
        for (Channel& channel : dev.channels) {
            // Properties, rates and counters stay readable after the close, until the next open
            // clears them.
            channel.initialised = channel.started = false;
            for (Ring& ring : channel.rings)
                ring.head = ring.size = 0;
        }
        // This thread holds the mutex, so any call counted here is either waiting for it or past
        // its locked part, for example in the transmit delay.
        if (dev.inFlight.load() > 0)
            overlaps.fetch_add(1);
    }
    log("close", device, -1, ok);
    return ok;
}

bool SimBus::isOpen(int device) const
{
    std::lock_guard lock(mutex);
    return validDevice(device) && devices[device].open;
}

bool SimBus::initChannel(int device, int channel, uint32_t arbitrationRate, uint32_t dataRate)
{
    CallGuard guard(*this, device);
    std::lock_guard lock(mutex);
    // A rate of zero is refused because busAccepts divides by it; for the same reason a missing
    // data rate falls back to the arbitration rate below.
    bool ok = validDevice(device) && validChannel(channel) && devices[device].open
              && arbitrationRate > 0 && !faultDue("init");
    if (ok) {
        Channel& ch = devices[device].channels[channel];
        ch.initialised = true;
        ch.arbitrationRate = arbitrationRate;
        ch.dataRate = dataRate > 0 ? dataRate : arbitrationRate;
    }
    log("init", device, channel, ok);
    return ok;
}

bool SimBus::startChannel(int device, int channel)
{
    CallGuard guard(*this, device);
    std::lock_guard lock(mutex);
    bool ok = validDevice(device) && validChannel(channel) && devices[device].open
              && devices[device].channels[channel].initialised && !faultDue("start");
    if (ok) {
        Channel& ch = devices[device].channels[channel];
        ch.started = true;
        // Forgets any backlog from an earlier run, so the timed bus starts idle.
        ch.busFreeAt = Clock::now();
    }
    log("start", device, channel, ok);
    return ok;
}

bool SimBus::resetChannel(int device, int channel)
{
    CallGuard guard(*this, device);
    std::lock_guard lock(mutex);
    bool ok = validDevice(device) && validChannel(channel) && devices[device].open && !faultDue("reset");
    if (ok) {
        Channel& ch = devices[device].channels[channel];
        // The channel stays initialised and keeps its rates, so it can be started again without
        // another init.
        ch.started = false;
        for (Ring& ring : ch.rings)
            ring.head = ring.size = 0;
    }
    log("reset", device, channel, ok);
    return ok;
}

bool SimBus::isStarted(int device, int channel) const
{
    std::lock_guard lock(mutex);
    return validDevice(device) && validChannel(channel) && devices[device].open
           && devices[device].channels[channel].started;
}

uint32_t SimBus::arbitrationRate(int device, int channel) const
{
    std::lock_guard lock(mutex);
    if (!validDevice(device) || !validChannel(channel))
        return 0;
    return devices[device].channels[channel].arbitrationRate;
}

// Returns -1 when the channel is not started or a fault was due, and 0 when it is merely empty.
// Both kinds of frame share the fault name "receive"; only the log tells them apart.
int SimBus::receive(int device, int channel, SimKind kind, SimFrame* out, int room)
{
    CallGuard guard(*this, device);
    std::lock_guard lock(mutex);
    int result = -1;
    if (validDevice(device) && validChannel(channel) && devices[device].channels[channel].started
        && !faultDue("receive")) {
        // The ring is chosen by the SimKind value here but by frame.fd in push, so the two
        // numberings must agree.
        Ring& ring = devices[device].channels[channel].rings[static_cast<int>(kind)];
        result = 0;
        while (result < room && ring.size > 0) {
            out[result++] = ring.frames[ring.head];
            // Wraps at the end of the storage: with 4096 slots, 4095 is followed by 0.
            ring.head = (ring.head + 1) % ring.frames.size();
            --ring.size;
        }
    }
    log(kind == SimKind::Fd ? "receive_fd" : "receive", device, channel, result);
    return result;
}

int SimBus::pending(int device, int channel, SimKind kind)
{
    CallGuard guard(*this, device);
    std::lock_guard lock(mutex);
    int result = 0;
    if (validDevice(device) && validChannel(channel) && devices[device].channels[channel].started
        && !faultDue("receive_count"))
        result = static_cast<int>(devices[device].channels[channel].rings[static_cast<int>(kind)].size);
    log("receive_count", device, channel, result);
    return result;
}

// The caller holds the mutex and has checked the device and channel. A full ring keeps its old
// frames and drops the new one.
bool SimBus::push(Device& dev, int channel, SimFrame frame)
{
    Ring& ring = dev.channels[channel].rings[frame.fd ? 1 : 0];
    // The storage is empty before the first open or with a capacity of 0; this test also keeps the
    // modulo below from dividing by zero.
    if (ring.frames.empty() || ring.size == ring.frames.size()) {
        ++ring.dropped;
        return false;
    }
    // Replaces any time the caller set with the arrival time, counted from the opening of the
    // device.
    frame.timeUs = microsecondsSince(dev.openedAt);
    // The first free slot follows the newest frame: with 4096 slots, head 4094 and size 3 it is
    // slot 1.
    ring.frames[(ring.head + ring.size) % ring.frames.size()] = frame;
    ++ring.size;
    return true;
}

// Splits a frame into bits sent at the arbitration rate and bits sent at the data rate; only FD
// frames with a bit-rate switch have the second part.
void SimBus::frameBits(const SimFrame& frame, int& arbitrationBits, int& dataBits)
{
    // Header and trailer without stuffing; enough to pace a bus, not to model one.
    const int payload = frame.remote ? 0 : std::min<int>(frame.length, frame.fd ? 64 : 8) * 8;
    const int header = frame.extended ? 39 : 19;
    if (frame.fd && frame.bitRateSwitch) {
        arbitrationBits = header + 12;
        dataBits = payload + 30;
    } else {
        // A classic frame with an 11-bit id and 8 bytes takes 19 + 64 + 28 = 111 bits, which is
        // 222 microseconds at 500000 bit/s.
        arbitrationBits = header + payload + (frame.fd ? 42 : 28);
        dataBits = 0;
    }
}

// busFreeAt is the time when the frames accepted so far will have left the bus. Accepting a frame
// moves it on, so this must be asked once per frame and after all other checks.
bool SimBus::busAccepts(Channel& channel, const SimFrame& frame)
{
    if (!busTimed)
        return true;
    int arbitrationBits = 0;
    int dataBits = 0;
    frameBits(frame, arbitrationBits, dataBits);
    const auto frameTime = std::chrono::nanoseconds(
        static_cast<long long>(arbitrationBits * 1e9 / channel.arbitrationRate
                               + dataBits * 1e9 / channel.dataRate));
    const auto now = Clock::now();
    const auto start = std::max(now, channel.busFreeAt);
    // The limit is measured in frames of the present length. With depth 32 and frames of 222
    // microseconds a wait of up to 7104 microseconds passes, so of a burst sent at one instant 33
    // frames are taken and the 34th is refused.
    if (start - now > frameTime * busDepth)
        return false;
    channel.busFreeAt = start + frameTime;
    return true;
}

bool SimBus::transmit(int device, int channel, const SimFrame& frame)
{
    CallGuard guard(*this, device);
    std::chrono::microseconds delay{0};
    bool ok = false;
    {
        std::lock_guard lock(mutex);
        const bool started = validDevice(device) && validChannel(channel) && devices[device].open
                             && devices[device].channels[channel].started;
        // Counts only sends on a channel that is not started, not those refused by a fault, a
        // setting or a full bus.
        if (!started)
            refused.fetch_add(1);
        ok = started && !refuseTransmits && !faultDue(frame.fd ? "transmit_fd" : "transmit")
             && busAccepts(devices[device].channels[channel], frame);
        log(frame.fd ? "transmit_fd" : "transmit", device, channel, ok);
        if (ok) {
            Device& dev = devices[device];
            Channel& ch = dev.channels[channel];
            SimFrame sent = frame;
            sent.timeUs = microsecondsSince(dev.openedAt);
            // log has just taken this call's number under the same mutex, so one less than the
            // next number links the frame to its log entry. The log call must stay ahead of this
            // line.
            sent.sequence = nextSequence.load() - 1;
            ++ch.transmitted;
            if (ch.log.size() < maxLoggedTransmits)
                ch.log.push_back(sent);
            const int peer = 1 - channel;
            // A peer that is stopped or full does not make the transmit fail; the frame is just
            // not received.
            if (dev.channels[peer].started)
                push(dev, peer, sent);
        }
        // Copied under the lock but slept outside it, so other calls can go on. The guard still
        // counts this call, so a close during the delay shows as an overlap.
        delay = transmitDelay;
    }
    if (delay.count() > 0)
        std::this_thread::sleep_for(delay);
    return ok;
}

bool SimBus::setProperty(int device, const std::string& path, const std::string& value)
{
    static const char* const knownPaths[] = {
        "0/canfd_standard", "1/canfd_standard", "0/canfd_abit_baud_rate",
        "1/canfd_abit_baud_rate", "0/canfd_dbit_baud_rate", "1/canfd_dbit_baud_rate"};
    CallGuard guard(*this, device);
    std::lock_guard lock(mutex);
    const bool known = std::any_of(std::begin(knownPaths), std::end(knownPaths),
                                   [&](const char* p) { return path == p; });
    // These paths fail until the next reset, unlike a planned fault, which strikes once.
    const bool failing = std::find(failingPaths.begin(), failingPaths.end(), path) != failingPaths.end();
    bool ok = validDevice(device) && devices[device].open && known && isDecimal(value) && !failing
              && !faultDue("set_property");
    if (ok)
        devices[device].properties[path] = value;
    // The logged name includes path and value, so callCount must be given the whole text, while
    // failCall uses plain "set_property".
    log("set_property " + path + "=" + value, device, -1, ok);
    return ok;
}

std::string SimBus::property(int device, const std::string& path) const
{
    // Works on a closed device too; an unset path and an invalid device both give an empty text.
    std::lock_guard lock(mutex);
    if (!validDevice(device))
        return {};
    auto it = devices[device].properties.find(path);
    return it == devices[device].properties.end() ? std::string() : it->second;
}

// Logs an operation that has no state of its own in the simulation. A planned fault is used up
// only if the call would otherwise have succeeded.
bool SimBus::note(const std::string& operation, int device, int channel, bool result)
{
    CallGuard guard(*this, device);
    std::lock_guard lock(mutex);
    if (result && faultDue(operation))
        result = false;
    log(operation, device, channel, result);
    return result;
}

// ---- control side ----

void SimBus::clearLocked()
{
    for (int i = 0; i < deviceCount; ++i) {
        Device& dev = devices[i];
        // Only devices 0 and 1 exist after a reset; the others need setPresent before they can be
        // opened.
        dev.present = i < 2;
        dev.open = false;
        dev.properties.clear();
        for (Channel& channel : dev.channels)
            channel = Channel{};
    }
    queueCapacity = 4096;
    faults.clear();
    failingPaths.clear();
    refuseTransmits = failClose = busTimed = false;
    busDepth = 32;
    transmitDelay = std::chrono::microseconds{0};
    calls.clear();
    callLogEnabled = true;
    // inFlight is left alone because running calls still count themselves out, and nextSequence
    // goes on rising across resets.
    overlaps = 0;
    refused = 0;
    generated = 0;
}

void SimBus::reset()
{
    // Must come before the lock: the traffic threads take the same mutex, and joining them while
    // holding it would deadlock.
    stopTraffic();
    std::lock_guard lock(mutex);
    clearLocked();
}

void SimBus::setPresent(int device, bool present)
{
    std::lock_guard lock(mutex);
    if (validDevice(device))
        devices[device].present = present;
}

void SimBus::setQueueCapacity(std::size_t frames)
{
    std::lock_guard lock(mutex);
    queueCapacity = frames;
}

// Puts a frame straight into the receive ring without a log entry or a length check, which is how
// bad lengths reach the libraries.
bool SimBus::inject(int device, int channel, const SimFrame& frame)
{
    std::lock_guard lock(mutex);
    if (!validDevice(device) || !validChannel(channel) || !devices[device].channels[channel].started)
        return false;
    return push(devices[device], channel, frame);
}

uint64_t SimBus::droppedFrames(int device, int channel, SimKind kind) const
{
    std::lock_guard lock(mutex);
    if (!validDevice(device) || !validChannel(channel))
        return 0;
    return devices[device].channels[channel].rings[static_cast<int>(kind)].dropped;
}

uint64_t SimBus::transmitCount(int device, int channel) const
{
    std::lock_guard lock(mutex);
    return validDevice(device) && validChannel(channel) ? devices[device].channels[channel].transmitted : 0;
}

std::vector<SimFrame> SimBus::transmitLog(int device, int channel) const
{
    std::lock_guard lock(mutex);
    if (!validDevice(device) || !validChannel(channel))
        return {};
    return devices[device].channels[channel].log;
}

std::vector<SimCall> SimBus::callLog() const
{
    std::lock_guard lock(mutex);
    return calls;
}

int SimBus::callCount(const std::string& operation) const
{
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const SimCall& c) { return c.operation == operation; }));
}

void SimBus::setCallLogEnabled(bool enabled)
{
    std::lock_guard lock(mutex);
    callLogEnabled = enabled;
}

std::map<std::string, std::string> SimBus::properties(int device) const
{
    std::lock_guard lock(mutex);
    return validDevice(device) ? devices[device].properties : std::map<std::string, std::string>{};
}

// An nth of 1 hits the next call that would otherwise succeed. A new plan replaces the old one for
// that operation, and 0 or less cancels it.
void SimBus::failCall(const std::string& operation, int nth)
{
    std::lock_guard lock(mutex);
    if (nth > 0)
        faults[operation] = nth;
    else
        faults.erase(operation);
}

void SimBus::setRefuseTransmits(bool refuse)
{
    std::lock_guard lock(mutex);
    refuseTransmits = refuse;
}

void SimBus::failPropertyPath(const std::string& path)
{
    std::lock_guard lock(mutex);
    failingPaths.push_back(path);
}

void SimBus::setFailClose(bool fail)
{
    std::lock_guard lock(mutex);
    failClose = fail;
}

void SimBus::setTransmitDelay(std::chrono::microseconds delay)
{
    std::lock_guard lock(mutex);
    transmitDelay = delay;
}

void SimBus::setBusTimed(bool timed, int depth)
{
    std::lock_guard lock(mutex);
    busTimed = timed;
    // With a depth of at least 1 a frame can wait behind one other of its own length.
    busDepth = std::max(1, depth);
}

void SimBus::startTraffic(int device, int channel, double framesPerSecond, int idCount, bool withFd,
                          int idOffset)
{
    // A channel has at most one generator, so an earlier one is stopped and joined first. No lock
    // guards this list: starting and stopping must not run at the same time on different threads.
    for (auto it = traffics.begin(); it != traffics.end();) {
        if (it->device == device && it->channel == channel) {
            stopTrafficOf(*it);
            it = traffics.erase(it);
        } else {
            ++it;
        }
    }
    // The thread keeps a pointer to this entry, so the container must not move entries when others
    // are added or removed. Device and channel are set before the thread starts because it reads
    // them at once.
    Traffic& traffic = traffics.emplace_back();
    traffic.device = device;
    traffic.channel = channel;
    traffic.thread = std::thread(&SimBus::trafficLoop, this, &traffic, framesPerSecond, std::max(1, idCount), withFd,
                                 std::max(0, idOffset));
}

void SimBus::stopTrafficOf(Traffic& traffic)
{
    {
        // Setting the flag under the mutex means the loop cannot miss the wake-up between its test
        // and its wait. The lock is released before the join, as the loop needs it to finish.
        std::lock_guard lock(trafficMutex);
        traffic.stop = true;
    }
    trafficWake.notify_all();
    if (traffic.thread.joinable())
        traffic.thread.join();
}

void SimBus::stopTraffic()
{
    for (Traffic& traffic : traffics)
        stopTrafficOf(traffic);
    traffics.clear();
}

void SimBus::trafficLoop(Traffic* traffic, double framesPerSecond, int idCount, bool withFd, int idOffset)
{
    const int device = traffic->device;
    const int channel = traffic->channel;
    const auto start = Clock::now();
    uint64_t made = 0;
    std::unique_lock wakeLock(trafficMutex);
    while (!traffic->stop) {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // The number due comes from the total time elapsed, so late wake-ups are made up and the
        // rate does not drift: at 8000 frames per second, 2.5 ms after the start 20 frames are
        // due.
        const auto due = static_cast<uint64_t>(seconds * framesPerSecond);
        // Released while frames are made, so a stop request need not wait for the batch and the
        // two mutexes are never held together here.
        wakeLock.unlock();
        {
            std::lock_guard lock(mutex);
            for (; made < due; ++made) {
                SimFrame frame;
                // Ids go round in turn: with idCount 4 and offset 0 the first four are 0x100,
                // 0x18000001, 0x102 and 0x18000003. Standard ids wrap after 0x6FF to stay within
                // 11 bits.
                const int slot = static_cast<int>(made % static_cast<uint64_t>(idCount)) + idOffset;
                frame.extended = (made & 1) != 0;
                frame.id = frame.extended ? 0x18000000u + static_cast<uint32_t>(slot)
                                          : 0x100u + static_cast<uint32_t>(slot % 0x600);
                // Alternates in pairs, frames 0 and 1 classic, 2 and 3 FD, so each kind occurs
                // with both id lengths.
                frame.fd = withFd && (made / 2) % 2 == 1;
                frame.bitRateSwitch = frame.fd;
                frame.length = frame.fd ? 64 : 8;
                for (int i = 0; i < frame.length; ++i)
                    frame.data[i] = static_cast<uint8_t>(made + static_cast<uint64_t>(i));
                if (validDevice(device) && validChannel(channel) && devices[device].channels[channel].started)
                    push(devices[device], channel, frame);
                // Counts every frame made, even if the channel is stopped or its ring is full.
                generated.fetch_add(1);
            }
        }
        wakeLock.lock();
        // Early wake-ups do no harm, since the loop tests the flag and works out the due count
        // afresh.
        trafficWake.wait_for(wakeLock, std::chrono::milliseconds(1));
    }
}
