#ifndef SIMBUS_H
#define SIMBUS_H

// The simulated devices behind the two vendor-library stand-ins. Each library
// owns one SimBus: five device indexes, each with two channels on one bus, so
// a frame sent on channel 0 arrives on channel 1 and back.
//
// The library side (open ... transmit) is what the stand-ins' exported
// functions call; the control side (present devices, injection, logs, faults,
// traffic, bus timing) is for tests and benchmarks only.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct SimFrame
{
    uint32_t id = 0; // identifier, no flag bits
    bool extended = false;
    bool remote = false;
    bool fd = false;
    bool bitRateSwitch = false;
    uint8_t length = 0; // as sent or injected; may exceed what the kind allows
    uint8_t data[64] = {};
    uint64_t timeUs = 0;  // bus time since the device opened
    uint64_t sequence = 0; // position among all calls of this bus
};

struct SimCall
{
    std::string operation;
    int device = -1;
    int channel = -1;
    long long result = 0;
    uint64_t sequence = 0;
};

enum class SimKind { Classic = 0, Fd = 1 };

class SimBus
{
public:
    static constexpr int deviceCount = 5;
    static constexpr int channelCount = 2;

    SimBus();
    ~SimBus();
    SimBus(const SimBus&) = delete;
    SimBus& operator=(const SimBus&) = delete;

    // ---- library side; every call is logged and may be failed on purpose ----
    bool open(int device);
    // False when not open or when close is made to fail (the device stays open).
    bool close(int device);
    bool isOpen(int device) const;
    bool initChannel(int device, int channel, uint32_t arbitrationRate, uint32_t dataRate);
    bool startChannel(int device, int channel);
    bool resetChannel(int device, int channel);
    bool isStarted(int device, int channel) const;
    // The arbitration bit rate the channel was last initialised with; 0 for a bad channel.
    uint32_t arbitrationRate(int device, int channel) const;
    // -1 when the channel is not started; otherwise frames moved into out.
    int receive(int device, int channel, SimKind kind, SimFrame* out, int room);
    int pending(int device, int channel, SimKind kind);
    // Frames accepted (0 or 1 per frame; the stand-ins send one at a time).
    bool transmit(int device, int channel, const SimFrame& frame);
    bool setProperty(int device, const std::string& path, const std::string& value);
    std::string property(int device, const std::string& path) const;
    // Notes an operation that has no state of its own (get/release property).
    bool note(const std::string& operation, int device, int channel, bool result);

    // ---- control side ----
    void reset(); // defaults: devices 0 and 1 present, all closed, logs, faults and traffic cleared
    void setPresent(int device, bool present);
    void setQueueCapacity(std::size_t frames); // per channel and kind, from the next open
    bool inject(int device, int channel, const SimFrame& frame);
    uint64_t droppedFrames(int device, int channel, SimKind kind) const;
    uint64_t transmitCount(int device, int channel) const;
    std::vector<SimFrame> transmitLog(int device, int channel) const;
    std::vector<SimCall> callLog() const;
    int callCount(const std::string& operation) const;
    void setCallLogEnabled(bool enabled);
    uint64_t sequence() const { return nextSequence.load(); }
    // Calls still running on another thread when the device was closed.
    uint64_t overlapCount() const { return overlaps.load(); }
    // Transmits refused because the channel was not started or the device closed.
    uint64_t refusedTransmits() const { return refused.load(); }
    std::map<std::string, std::string> properties(int device) const;

    // The nth call of operation from now fails (n = 1: the next one).
    void failCall(const std::string& operation, int nth);
    void setRefuseTransmits(bool refuse);
    void failPropertyPath(const std::string& path);
    void setFailClose(bool fail);
    // Each transmit holds its call open this long (a slow link).
    void setTransmitDelay(std::chrono::microseconds delay);

    // Another node on the bus sends framesPerSecond frames to (device, channel):
    // identifiers cycle over idCount values, standard and extended alternate,
    // and with withFd every second frame is CAN FD; idOffset shifts the cycle
    // (two channels with offsets far apart send different identifiers). Each
    // channel has its own generator; starting one again restarts it.
    void startTraffic(int device, int channel, double framesPerSecond, int idCount, bool withFd,
                      int idOffset = 0);
    void stopTraffic(); // every generator
    uint64_t generatedFrames() const { return generated.load(); }

    // Transmits occupy the bus for their frame time at the channel's bit rate;
    // at most depth frames may wait, further ones are refused.
    void setBusTimed(bool timed, int depth = 32);
    // Estimated bits on the wire, split into arbitration-rate and data-rate bits.
    static void frameBits(const SimFrame& frame, int& arbitrationBits, int& dataBits);

private:
    struct Ring
    {
        std::vector<SimFrame> frames;
        std::size_t head = 0;
        std::size_t size = 0;
        uint64_t dropped = 0;
    };
    struct Channel
    {
        bool initialised = false;
        bool started = false;
        uint32_t arbitrationRate = 500000;
        uint32_t dataRate = 2000000;
        Ring rings[2];
        std::vector<SimFrame> log;
        uint64_t transmitted = 0;
        std::chrono::steady_clock::time_point busFreeAt{};
    };
    struct Device
    {
        bool present = false;
        bool open = false;
        std::chrono::steady_clock::time_point openedAt{};
        Channel channels[channelCount];
        std::map<std::string, std::string> properties;
        std::atomic<int> inFlight{0};
    };
    class CallGuard;

    bool validDevice(int device) const { return device >= 0 && device < deviceCount; }
    bool validChannel(int channel) const { return channel >= 0 && channel < channelCount; }
    bool faultDue(const std::string& operation);
    void log(const std::string& operation, int device, int channel, long long result);
    bool push(Device& dev, int channel, SimFrame frame);
    bool busAccepts(Channel& channel, const SimFrame& frame);
    struct Traffic
    {
        int device = 0;
        int channel = 0;
        bool stop = false; // under trafficMutex
        std::thread thread;
    };
    void trafficLoop(Traffic* traffic, double framesPerSecond, int idCount, bool withFd, int idOffset);
    void stopTrafficOf(Traffic& traffic);
    void clearLocked();

    mutable std::mutex mutex; // guards everything below except the atomics
    Device devices[deviceCount];
    std::size_t queueCapacity = 4096;
    std::map<std::string, int> faults;
    std::vector<std::string> failingPaths;
    bool refuseTransmits = false;
    bool failClose = false;
    bool busTimed = false;
    int busDepth = 32;
    std::chrono::microseconds transmitDelay{0};
    std::vector<SimCall> calls;
    bool callLogEnabled = true;
    std::atomic<uint64_t> nextSequence{1};
    std::atomic<uint64_t> overlaps{0};
    std::atomic<uint64_t> refused{0};
    std::atomic<uint64_t> generated{0};

    std::list<Traffic> traffics; // started and stopped by the control side's thread only
    std::mutex trafficMutex;
    std::condition_variable trafficWake;
};

#endif // SIMBUS_H
