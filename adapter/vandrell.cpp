// The VORN-1 adapter library: one adapter per process, state at file scope.

#include "vandrell.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include <libusb-1.0/libusb.h>

#include "rxpool.h"
#include "rxring.h"
#include "vandrelldiag.h"
#include "vornprotocol.h"

namespace {

using namespace vorn;

// What one CAN channel needs, with its number and endpoints fixed at construction. started is
// atomic because the submit thread reads it while a caller starts or stops the channel.
struct Channel
{
    Channel(uint8_t n, uint8_t in, uint8_t out) : number(n), inEndpoint(in), outEndpoint(out) {}
    const uint8_t number;
    const uint8_t inEndpoint;
    const uint8_t outEndpoint;
    std::atomic<int> started{0};
    std::atomic<uint64_t> partialPackets{0};
    RxPool pool;
    RxRing ring;
};

// Each ring holds 2^20 records of 21 bytes, about 22 MB, so a Channel needs static storage and
// would not fit on an ordinary stack.
Channel channel1(1, kEndpointInCh1, kEndpointOutCh1);
Channel channel2(2, kEndpointInCh2, kEndpointOutCh2);

bool usbInitialised = false;
libusb_context* usbContext = nullptr;
std::atomic<libusb_device_handle*> usbHandle{nullptr};
std::atomic<bool> eventThreadRunning{false};
std::atomic<bool> submitThreadRunning{false};
// Set by a callback or a failed call that reports the device missing. It stays set until
// resetChannels runs on open or close, and until then nothing is submitted.
std::atomic<bool> deviceGone{false};
std::thread eventThread;
std::thread submitThread;

// Held for a whole submit pass, so a stop that has returned sees no later submission.
std::mutex passMutex;
std::mutex wakeMutex;
std::condition_variable wakeCondition;
// Guarded by wakeMutex. It remembers a wake that arrives while the submitter is busy with a pass;
// a bare notify would be lost then.
bool wakePending = false;

constexpr auto kSubmitPeriod = std::chrono::milliseconds(1);
constexpr int kEventWaitUs = 500 * 1000; // backstop only; close interrupts the wait
constexpr unsigned kDrainTimeoutMs = 2000;

Channel* channelByNumber(uint8_t number)
{
    if (number == 1)
        return &channel1;
    if (number == 2)
        return &channel2;
    return nullptr;
}

void noteError(int result)
{
    if (result == LIBUSB_ERROR_NO_DEVICE)
        deviceGone = true;
}

void wakeSubmitter()
{
    {
        std::lock_guard<std::mutex> lock(wakeMutex);
        wakePending = true;
    }
    wakeCondition.notify_one();
}

// Splits a transfer into 64-byte packets, each a count byte and three 21-byte slots (1 + 3 * 21 =
// 64). A length of 150 yields two packets, counts one partial packet and ignores the last 22
// bytes.
void storePackets(Channel& ch, const uint8_t* data, int length)
{
    // Short transfers are normal on a quiet bus: use every whole packet.
    if (length % kPacketSize != 0)
        ch.partialPackets.fetch_add(1, std::memory_order_relaxed);
    const int packets = length / kPacketSize;
    for (int p = 0; p < packets; ++p) {
        const uint8_t* packet = data + p * kPacketSize;
        // The count comes off the wire; without the limit a value above 3 would read records
        // beyond this packet.
        const int count = std::min<int>(packet[0], kFramesPerPacket);
        for (int slot = 0; slot < count; ++slot)
            ch.ring.push(packet + frameOffset(slot));
    }
}

// Runs on whichever thread is handling libusb events, which can also be a caller inside a
// synchronous transfer. It is noexcept because no exception may pass through libusb's C code.
void onReceived(Channel& ch, libusb_transfer* transfer) noexcept
{
    const int index = static_cast<int>(reinterpret_cast<intptr_t>(transfer->user_data));
    const bool completed = transfer->status == LIBUSB_TRANSFER_COMPLETED;
    if (completed)
        storePackets(ch, transfer->buffer, std::clamp(transfer->actual_length, 0, transfer->length));
    else if (transfer->status == LIBUSB_TRANSFER_NO_DEVICE)
        deviceGone = true;
    // Only now may the buffer be reused, and only now may close see it back.
    ch.pool.giveBack(index);
    if (completed)
        wakeSubmitter();
}

// user_data already carries the slot index, so the channel is told apart by which of these two
// functions libusb calls.
void LIBUSB_CALL rxCallbackCh1(libusb_transfer* transfer) { onReceived(channel1, transfer); }
void LIBUSB_CALL rxCallbackCh2(libusb_transfer* transfer) { onReceived(channel2, transfer); }

// Puts every idle transfer of a started channel in flight. The caller holds passMutex, so started
// cannot be read here and acted on after stopChannel has returned.
void submitIdle(Channel& ch, libusb_device_handle* handle)
{
    if (!ch.started.load() || deviceGone.load())
        return;
    int indices[RxPool::kTransfers];
    // A busy pool gives -1, which fails the test below and runs no loop; the next pass tries
    // again.
    const int taken = ch.pool.tryTakeIdle(indices);
    // A callback that saw the device go says so before it hands its transfer back,
    // so looking again here keeps that transfer from being submitted once more.
    if (taken > 0 && deviceGone.load()) {
        for (int k = 0; k < taken; ++k)
            ch.pool.giveBack(indices[k]);
        return;
    }
    for (int k = 0; k < taken; ++k) {
        const int i = indices[k];
        // The slot index travels as user_data so the callback can give back the right mark. The
        // timeout of 0 means no limit: on a quiet bus a transfer stays out until data, an error or
        // a cancel ends it.
        libusb_fill_bulk_transfer(ch.pool.transfer(i), handle, ch.inEndpoint, ch.pool.buffer(i),
                                  kRxBufferSize, ch.number == 1 ? rxCallbackCh1 : rxCallbackCh2,
                                  reinterpret_cast<void*>(static_cast<intptr_t>(i)), 0);
        const int result = libusb_submit_transfer(ch.pool.transfer(i));
        if (result != 0) {
            // No callback follows a failed submission, so the mark is cleared here; otherwise the
            // slot would never be reused and a drain would wait for it in vain.
            ch.pool.giveBack(i);
            noteError(result);
        }
    }
}

void submitThreadProc(libusb_device_handle* handle) noexcept
{
    while (submitThreadRunning.load()) {
        {
            // Held for the pass but not for the wait below, so stopChannel is never kept waiting
            // by a sleeping submitter.
            std::lock_guard<std::mutex> pass(passMutex);
            submitIdle(channel1, handle);
            submitIdle(channel2, handle);
        }
        // A completed transfer wakes us at once; errors wait for the period, so a
        // failing endpoint cannot make this loop spin.
        std::unique_lock<std::mutex> lock(wakeMutex);
        // Returns at once when a wake is already pending, otherwise after 1 ms at the latest. That
        // period also retries slots left idle by a busy pool or a failed submission.
        wakeCondition.wait_for(lock, kSubmitPeriod, [] { return wakePending; });
        wakePending = false;
    }
}

void eventThreadProc(libusb_context* context) noexcept
{
    while (eventThreadRunning.load()) {
        timeval wait{0, kEventWaitUs};
        // The result is not used: whatever ends the wait, the loop looks at the flag again, and
        // the outcome of each transfer reaches its own callback.
        libusb_handle_events_timeout_completed(context, &wait, nullptr);
    }
}

// Sends one 6-byte command and returns 0, a negative libusb code or VORN_ERROR_INCOMPLETE.
// Starting channel 1 with the 500 kbit/s row sends 01 01 0E 04 01 01; without a configuration the
// last four bytes stay zero.
int sendCommand(libusb_device_handle* handle, uint8_t opcode, uint8_t channel,
                const vorn_channel_config* config, unsigned timeoutMs)
{
    uint8_t command[kCommandSize] = {opcode, channel, 0, 0, 0, 0};
    if (config)
        std::memcpy(command + 2, config, sizeof(vorn_channel_config));
    int sent = 0;
    const int result = libusb_bulk_transfer(handle, kEndpointCommand, command, kCommandSize, &sent, timeoutMs);
    if (result < 0) {
        noteError(result);
        return result;
    }
    return sent == kCommandSize ? 0 : VORN_ERROR_INCOMPLETE;
}

bool isVorn(libusb_device_handle* handle)
{
    uint8_t answer[kIdentLength] = {};
    const int got = libusb_control_transfer(handle, kIdentRequestType, kIdentRequest, kIdentValue,
                                            kIdentIndex, answer, kIdentLength, kIdentTimeoutMs);
    // A failed request gives a negative count and a short answer a smaller one, so both are
    // rejected before the bytes are compared.
    return got == kIdentLength && std::memcmp(answer, kIdentAnswer, kIdentLength) == 0;
}

// Clears the flag before waking, so the thread finds it false when it leaves its wait. Calling
// this again, or with no thread started, does nothing harmful because of the joinable test.
void stopSubmitThread()
{
    submitThreadRunning = false;
    wakeSubmitter();
    if (submitThread.joinable())
        submitThread.join();
}

void stopEventThread()
{
    eventThreadRunning = false;
    // Ends a wait that could otherwise hold the join up for as long as kEventWaitUs, half a
    // second.
    if (usbContext)
        libusb_interrupt_event_handler(usbContext);
    if (eventThread.joinable())
        eventThread.join();
}

// A caller may end its process without vorn_close: joinable threads would then
// call std::terminate, and running ones would outlive the state they use.
struct ThreadsAtExit
{
    // The object is defined after the threads, flags and context it touches. Statics are destroyed
    // in reverse order, so this runs while they still exist.
    ~ThreadsAtExit()
    {
        stopSubmitThread();
        stopEventThread();
    }
} threadsAtExit;

bool startThreads(libusb_device_handle* handle)
{
    try {
        eventThreadRunning = true;
        eventThread = std::thread(eventThreadProc, usbContext);
        submitThreadRunning = true;
        submitThread = std::thread(submitThreadProc, handle);
        return true;
    } catch (...) {
        // If the second thread could not be created, the first is already running and has to be
        // joined. If the first one failed, there is nothing to join.
        submitThreadRunning = false;
        stopEventThread();
        return false;
    }
}

// Clears the state of one session but leaves the rings alone. A deviceGone left over from an
// unplugged adapter would keep submitIdle from submitting anything.
void resetChannels()
{
    for (Channel* ch : {&channel1, &channel2}) {
        ch->started = 0;
        ch->partialPackets = 0;
    }
    deviceGone = false;
}

// Everything the library needs from an identified adapter; -1 style results as vorn_open.
int takeAdapter(libusb_device_handle* handle)
{
    // A pool whose allocation fails has already emptied itself. Releasing both covers the case
    // where the first succeeded and the second did not.
    if (!channel1.pool.allocate() || !channel2.pool.allocate()) {
        channel1.pool.release();
        channel2.pool.release();
        libusb_release_interface(handle, kInterface);
        libusb_close(handle);
        return VORN_ERROR_NO_MEMORY;
    }
    // Has to come before the threads start, because a reset after that could wipe out a device
    // loss they had just noted.
    resetChannels();
    usbHandle = handle;
    if (!startThreads(handle)) {
        // A handle left here would make the next open answer -3 although nothing is open.
        usbHandle = nullptr;
        channel1.pool.release();
        channel2.pool.release();
        libusb_release_interface(handle, kInterface);
        libusb_close(handle);
        return VORN_ERROR_NO_MEMORY;
    }
    return 0;
}

int openAdapter()
{
    if (!usbInitialised) {
        if (libusb_init(&usbContext) < 0) {
            usbContext = nullptr;
            return -1;
        }
        // The context survives a failed open, so a caller polling for an adapter reuses it. The
        // rings are therefore cleared here once per context, not on each attempt.
        usbInitialised = true;
        channel1.ring.clear();
        channel2.ring.clear();
    }
    if (usbHandle.load())
        return -3;
    libusb_device_handle* handle = libusb_open_device_with_vid_pid(usbContext, VORN_VID, VORN_PID);
    if (!handle)
        return -1;
    // The detach result is not checked: if the kernel driver keeps the interface, the claim below
    // fails and reports -2.
    if (libusb_kernel_driver_active(handle, kInterface) == 1)
        libusb_detach_kernel_driver(handle, kInterface);
    if (libusb_claim_interface(handle, kInterface) != 0) {
        libusb_close(handle);
        return -2;
    }
    for (uint8_t endpoint : kClearHaltOrder)
        libusb_clear_halt(handle, endpoint);
    if (!isVorn(handle)) {
        libusb_close(handle);
        return -7;
    }
    // From here takeAdapter owns the handle and closes it on each of its failures.
    return takeAdapter(handle);
}

// Cancels what is in flight and lets the event thread run the callbacks.
bool drainTransfers()
{
    for (Channel* ch : {&channel1, &channel2}) {
        int indices[RxPool::kTransfers];
        // The submit thread must already be stopped, or new transfers could go out after this list
        // was made. One that completes before its cancel is harmless: the cancel just returns an
        // error, and the transfer is not freed until release.
        const int n = ch->pool.inFlightIndices(indices);
        for (int k = 0; k < n; ++k)
            libusb_cancel_transfer(ch->pool.transfer(indices[k]));
    }
    const bool drained1 = channel1.pool.waitDrained(kDrainTimeoutMs);
    // Each channel has its own limit, so the two waits can take up to 4 seconds together.
    const bool drained2 = channel2.pool.waitDrained(kDrainTimeoutMs);
    return drained1 && drained2;
}

// The order matters: the submitter stops first so nothing new goes out, the event thread keeps
// running during the drain because it delivers the cancelled transfers, and transfers are freed
// after that thread has ended.
int closeAdapter()
{
    libusb_device_handle* handle = usbHandle.load();
    if (!handle)
        return -3;
    for (Channel* ch : {&channel1, &channel2}) {
        if (ch->started.load()) {
            // The result is ignored, since an unplugged adapter cannot answer and the close must
            // go on.
            sendCommand(handle, kOpcodeStop, ch->number, nullptr, kStopTimeoutMs);
            ch->started = 0;
        }
    }
    // The teardown always runs to the end, so an unplugged adapter can be opened again.
    stopSubmitThread();
    const bool drained = drainTransfers();
    const bool released = libusb_release_interface(handle, kInterface) == 0;
    stopEventThread();
    libusb_close(handle);
    const int stuck = channel1.pool.release() + channel2.pool.release();
    usbHandle = nullptr;
    // Makes the next open create a fresh context. Records not yet received by the caller are
    // discarded with the rings below.
    usbInitialised = false;
    channel1.ring.clear();
    channel2.ring.clear();
    // Transfers that never came back still belong to the context; leave it rather than free under them.
    if (stuck == 0)
        libusb_exit(usbContext);
    usbContext = nullptr;
    resetChannels();
    return (released && drained && stuck == 0) ? 0 : -1;
}

// The order of the checks decides the code: with no adapter open, an invalid channel still gives
// -1.
int startChannel(uint8_t channel, const vorn_channel_config* config)
{
    libusb_device_handle* handle = usbHandle.load();
    if (!handle)
        return -1;
    Channel* ch = channelByNumber(channel);
    if (!ch)
        return -3;
    if (ch->started.load())
        return -2;
    if (!config)
        return VORN_ERROR_ARGUMENT;
    const int result = sendCommand(handle, kOpcodeStart, channel, config, kStartTimeoutMs);
    if (result < 0)
        return result;
    // Set after the command went out whole, so a failed start can simply be repeated. The wake
    // then submits the first transfers without waiting for the period.
    ch->started = 1;
    wakeSubmitter();
    return 1;
}

int stopChannel(uint8_t channel)
{
    libusb_device_handle* handle = usbHandle.load();
    if (!handle)
        return -1;
    Channel* ch = channelByNumber(channel);
    if (!ch)
        return -3;
    if (!ch->started.load())
        return -2;
    const int result = sendCommand(handle, kOpcodeStop, channel, nullptr, kStopTimeoutMs);
    if (result < 0)
        return result; // the adapter did not get it: the channel still runs
    ch->started = 0;
    // Waits out a pass that read started before it was cleared. Transfers already in flight are
    // not cancelled here and may still add records to the ring.
    std::lock_guard<std::mutex> pass(passMutex);
    return 1;
}

// Sends up to three frames as one packet, all or nothing. A count of 0 returns 0 even on a stopped
// channel, because it is checked before the channel's state.
int transmit(Channel& ch, const vorn_frame* frames, uint8_t count, uint32_t timeoutMs)
{
    if (count > kFramesPerPacket || (count > 0 && !frames))
        return -1;
    if (count == 0)
        return 0;
    libusb_device_handle* handle = usbHandle.load();
    if (!ch.started.load() || !handle)
        return -2;
    uint8_t packet[kPacketSize] = {};
    packet[0] = count;
    // The frames are packed, so one copy fills the slots. Two frames take bytes 1 to 42, and bytes
    // 43 to 63 stay zero in the full 64-byte packet.
    std::memcpy(packet + frameOffset(0), frames, count * sizeof(vorn_frame));
    int sent = 0;
    const int result = libusb_bulk_transfer(handle, ch.outEndpoint, packet, kPacketSize, &sent, timeoutMs);
    if (result < 0) {
        noteError(result);
        return result;
    }
    return sent == kPacketSize ? count : VORN_ERROR_INCOMPLETE;
}

int receive(Channel& ch, vorn_frame* out, uint32_t max)
{
    if (!out)
        return -1;
    const uint32_t copied = ch.ring.pop(out, max);
    // Records that arrived before an unplug are handed out first; the loss is reported once the
    // ring is empty. A call with max 0 returns 0 regardless.
    if (copied == 0 && max > 0 && deviceGone.load())
        return VORN_ERROR_NO_DEVICE;
    return static_cast<int>(copied);
}

int firmwareUpgrade()
{
    libusb_device_handle* handle = usbHandle.load();
    if (!handle)
        return -1;
    const int result = sendCommand(handle, kOpcodeUpgrade, 0, nullptr, kUpgradeTimeoutMs);
    // sendCommand returns 0 on success, which becomes 1 here to match the start and stop calls.
    return result < 0 ? result : 1;
}

// No exception may cross the C interface.
template <typename F>
int guarded(F&& f) noexcept
{
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return VORN_ERROR_NO_MEMORY;
    } catch (...) {
        return LIBUSB_ERROR_OTHER;
    }
}

} // namespace

VornChannelDiag vornChannelDiag(int channel)
{
    // The defaults are all zero, which is what an unknown channel returns. The values are read one
    // after another under separate locks, so during traffic they need not belong to the same
    // instant.
    VornChannelDiag diag;
    Channel* ch = channelByNumber(static_cast<uint8_t>(channel));
    if (!ch)
        return diag;
    diag.droppedRecords = ch->ring.dropped();
    diag.partialPackets = ch->partialPackets.load();
    diag.waitingRecords = ch->ring.size();
    diag.inFlight = ch->pool.inFlight();
    return diag;
}

bool vornIsDeviceGone() { return deviceGone.load(); }

extern "C" {

int vorn_open(void) { return guarded(openAdapter); }
int vorn_close(void) { return guarded(closeAdapter); }

int vorn_start_channel(uint8_t channel, const vorn_channel_config* config)
{
    return guarded([&] { return startChannel(channel, config); });
}

int vorn_stop_channel(uint8_t channel)
{
    return guarded([&] { return stopChannel(channel); });
}

int vorn_transmit_frame_ch1(const vorn_frame* frames, uint8_t count, uint32_t timeout_ms)
{
    return guarded([&] { return transmit(channel1, frames, count, timeout_ms); });
}

int vorn_transmit_frame_ch2(const vorn_frame* frames, uint8_t count, uint32_t timeout_ms)
{
    return guarded([&] { return transmit(channel2, frames, count, timeout_ms); });
}

int vorn_receive_frame_ch1(vorn_frame* out, uint32_t max)
{
    return guarded([&] { return receive(channel1, out, max); });
}

int vorn_receive_frame_ch2(vorn_frame* out, uint32_t max)
{
    return guarded([&] { return receive(channel2, out, max); });
}

int vorn_firmware_upgrade(void) { return guarded(firmwareUpgrade); }

} // extern "C"
