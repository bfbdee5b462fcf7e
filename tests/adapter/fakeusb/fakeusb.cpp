// A fake libusb that plays a VORN-1 adapter: the libusb functions vandrell calls,
// compiled against the real header so libusb_transfer keeps its layout, plus the
// control functions of fakeusb.h. One lock guards all state; completion callbacks
// run only inside libusb_handle_events*, without the lock.

#include "fakeusb.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "vandrell.h"
#include "vornprotocol.h"

using Clock = std::chrono::steady_clock;

// libusb.h only declares this type, so the fake is free to choose its contents. handles makes
// libusb_exit refuse a context that is still in use; interruptPending stays set until an
// event-handling call consumes it.
struct libusb_context
{
    bool interruptPending = false;
    int handles = 0;
};

// Listed in Fake::handles from open to close. gone is never cleared, so after an unplug the user
// must close this handle and open a new one, even when the device is back.
struct libusb_device_handle
{
    libusb_context* context = nullptr;
    bool gone = false;   // unplugged while open
    bool claimed = false;
    int transfers = 0;   // submitted transfers that refer to it
};

namespace {

// Idle transfers are on no list and Pending ones on the list of their endpoint; Completed ones
// wait in Fake::completed for event handling. A transfer is Idle again just before its callback
// runs, which lets the callback resubmit it.
enum TransferState { Idle, Pending, Completed };

// Bookkeeping that sits in front of each libusb_transfer in the same memory block. The lock guards
// these fields, except that runCallbacks clears inCallback without it, which is why that one is
// atomic.
struct Header
{
    std::atomic<bool> inCallback{false};
    int state = Idle;
    bool cancelRequested = false;
    int endpointIndex = -1;
    libusb_device_handle* handle = nullptr;
    Header* prev = nullptr;
    Header* next = nullptr;
};

// The header's size rounded up to the strictest alignment, so the libusb_transfer behind it is
// aligned too: with an alignment of 16, a 40-byte header takes (40 + 15) / 16 * 16 = 48 bytes.
constexpr size_t kHeaderSize = (sizeof(Header) + alignof(std::max_align_t) - 1)
                               / alignof(std::max_align_t) * alignof(std::max_align_t);

// Valid only for transfers made by libusb_alloc_transfer below; any other pointer has no header in
// front of it.
Header* headerOf(libusb_transfer* t)
{
    return reinterpret_cast<Header*>(reinterpret_cast<char*>(t) - kHeaderSize);
}
libusb_transfer* transferOf(Header* h)
{
    return reinterpret_cast<libusb_transfer*>(reinterpret_cast<char*>(h) + kHeaderSize);
}

// Intrusive FIFO: no allocation while transfers move.
struct List
{
    Header* head = nullptr;
    Header* tail = nullptr;
    bool isEmpty() const { return !head; }
    void append(Header* h)
    {
        h->prev = tail;
        h->next = nullptr;
        (tail ? tail->next : head) = h;
        tail = h;
    }
    // The transfer must be on this very list, since head and tail are updated here. Its links are
    // cleared, so a loop that removes while walking has to read next beforehand.
    void remove(Header* h)
    {
        (h->prev ? h->prev->next : head) = h->next;
        (h->next ? h->next->prev : tail) = h->prev;
        h->prev = h->next = nullptr;
    }
};

// Fixed-size queue inside the object, oldest element at first. front and pop do not check for an
// empty ring, so callers look at count first.
template <typename T, int N>
struct Ring
{
    T items[N];
    int first = 0;
    int count = 0;
    bool isFull() const { return count == N; }
    // Returns the slot for the caller to fill; it still holds old contents. On a full ring the
    // oldest entry gives way: with N = 4, first = 0 and count = 4, first becomes 1, count 3, and
    // slot (1 + 3) % 4 = 0 is reused.
    T& push()
    {
        if (count == N) { // keep the newest
            first = (first + 1) % N;
            --count;
        }
        return items[(first + count++) % N];
    }
    T& front() { return items[first]; }
    void pop()
    {
        first = (first + 1) % N;
        --count;
    }
    const T& at(int i) const { return items[(first + i) % N]; }
    void clear() { first = count = 0; }
};

// One prepared answer for an IN endpoint: the bytes, and the status its transfer will complete
// with. fakeusb_queue_in keeps length within data.
struct Scripted
{
    uint8_t data[2048];
    int length;
    int status;
};

struct Packet
{
    uint8_t bytes[vorn::kPacketSize];
};

// Source of numbered frames for one channel. A rate of 0 means no pacing and a total of 0 means no
// end; produced is both the count so far and the number of the next frame.
struct Generator
{
    bool isOn = false;
    uint32_t rate = 0;
    uint64_t total = 0;
    int packetsPerTransfer = 16;
    uint32_t idCount = 0; // 0: every frame its own identifier
    uint32_t firstId = 0;
    uint64_t produced = 0;
    Clock::time_point start;
};

// An error of 0 means nothing is armed; endpoint -1 matches whatever endpoint the call names.
struct Injection
{
    int error = 0;
    int endpoint = -1;
};

// The whole state of the pretended adapter and library. All waiting goes through the single
// condition variable, so changes use notify_all and each waiter checks its own condition again.
struct Fake
{
    std::mutex mutex;
    std::condition_variable changed;

    bool present = true;
    bool kernelDriver = false;
    bool claimFails = false;
    fakeusb_ident ident = FAKEUSB_IDENT_RIGHT;
    bool loopback = false;
    bool syncHandlesEvents = true;
    Injection injections[FAKEUSB_CALL_KINDS];
    // Indexed by OUT endpoint number, 1 to 3, so slot 0 stays unused. -1 means not armed, because
    // 0 is a valid request to accept no bytes.
    int shortOut[4] = {-1, -1, -1, -1};

    libusb_context* defaultContext = nullptr;
    libusb_device_handle* handles[16] = {};
    bool handlerActive = false;
    libusb_context* handlerContext = nullptr;

    List pending[2];
    // Shared by both endpoints and all contexts, in order of completion, which is also the order
    // in which callbacks run.
    List completed;
    Ring<Scripted, 64> scripted[2];
    Ring<Packet, 4096> looped[2];
    Generator generators[2];

    bool started[2] = {};
    uint8_t config[2][4] = {};
    int upgrades = 0;

    Ring<fakeusb_log_entry, 4096> log;
    Ring<fakeusb_out_record, 1024> outLog;
    fakeusb_counters counters = {};
    std::thread::id callbackThreads[16];
};

// The transfer whose callback this thread is running, if any.
thread_local Header* runningCallback = nullptr;
// Tells runCallbacks that the callback freed its own transfer, so the header must not be touched
// any more.
thread_local bool freedByCallback = false;

Fake& fake()
{
    // Never destroyed, like real libusb's state: a library may still call in from
    // its own exit-time clean-up.
    static Fake& instance = *new Fake;
    return instance;
}

// Maps an IN endpoint address to the array index of its channel, 0 or 1; -1 for any other
// endpoint.
int inIndex(int endpoint)
{
    if (endpoint == vorn::kEndpointInCh1)
        return 0;
    if (endpoint == vorn::kEndpointInCh2)
        return 1;
    return -1;
}

// Takes a one-shot injected error for this call; 0 when none applies.
int injected(Fake& f, fakeusb_call call, int endpoint)
{
    // There is one slot per kind of call. A call on another endpoint leaves the error armed, and
    // the matching call clears it, so the call after that behaves normally again.
    Injection& in = f.injections[call];
    if (in.error == 0 || (in.endpoint != -1 && in.endpoint != endpoint))
        return 0;
    const int error = in.error;
    in = Injection();
    return error;
}

// Returns result unchanged, so a caller can log and return in one statement. The lock must be
// held. For some calls the endpoint field carries something else: the interface number for claim,
// release and the kernel driver calls, the request for control transfers.
int record(Fake& f, fakeusb_call call, int endpoint, int result, int length = 0, unsigned timeout = 0)
{
    ++f.counters.calls[call];
    fakeusb_log_entry& e = f.log.push();
    e = fakeusb_log_entry();
    e.call = call;
    e.endpoint = endpoint;
    e.result = result;
    e.length = length;
    e.timeout_ms = timeout;
    return result;
}

void countMisuse(Fake& f) { ++f.counters.misuse; }

// The handle must have no transfers left on any list, since their headers point to it;
// libusb_close drops them first.
void releaseHandleMemory(Fake& f, libusb_device_handle* h)
{
    for (auto& slot : f.handles) {
        if (slot == h)
            slot = nullptr;
    }
    if (h->context)
        --h->context->handles;
    --f.counters.handles_alive;
    delete h;
}

// A transfer leaves the pending list with this status and length.
void complete(Fake& f, Header* h, libusb_transfer_status status, int length)
{
    // The transfer must be Pending. The in-flight counter stays as it is here and falls only when
    // runCallbacks takes the transfer, so a completed one still counts as in flight.
    f.pending[h->endpointIndex].remove(h);
    libusb_transfer* t = transferOf(h);
    t->status = status;
    t->actual_length = length;
    h->state = Completed;
    f.completed.append(h);
}

void dropFrom(Fake& f, List& list, libusb_device_handle* handle)
{
    for (Header* h = list.head; h;) {
        // Read before the removal, which clears the links.
        Header* next = h->next;
        if (h->handle == handle) {
            list.remove(h);
            h->state = Idle;
            h->handle = nullptr;
            --f.counters.in_flight[h->endpointIndex];
            --handle->transfers;
        }
        h = next;
    }
}

// What a handle closed under its transfers leaves: the transfers, idle, for the user to free.
void dropTransfersOf(Fake& f, libusb_device_handle* handle)
{
    dropFrom(f, f.pending[0], handle);
    dropFrom(f, f.pending[1], handle);
    dropFrom(f, f.completed, handle);
}

// Makes frame number n. The payload is n itself as eight bytes and the timestamp its low 32 bits,
// so a receiver can detect lost or reordered frames. With firstId 0x100 and idCount 3, frame 7
// gets identifier 0x100 + 7 % 3 = 0x101.
void fillFrame(uint8_t* out, uint64_t n, const Generator& g)
{
    vorn_frame frame = {};
    frame.id = static_cast<uint32_t>((g.firstId + (g.idCount ? n % g.idCount : n)) & 0x1FFFFFFF);
    frame.timestamp = static_cast<uint32_t>(n);
    frame.time_flag = 1;
    frame.extern_flag = 1;
    frame.data_len = 8;
    std::memcpy(frame.data, &n, sizeof n);
    std::memcpy(out, &frame, sizeof frame);
}

// Frames for one transfer when they are due; the length filled, or -1.
int generate(Generator& g, uint8_t* buffer, int room, Clock::time_point now)
{
    // A buffer too small for one packet gives 0 packets and so -1 below, which leaves the transfer
    // pending.
    const int packets = std::min(g.packetsPerTransfer, room / vorn::kPacketSize);
    uint64_t wanted = uint64_t(packets) * vorn::kFramesPerPacket;
    if (g.total)
        wanted = std::min(wanted, g.total - g.produced);
    if (wanted == 0)
        return -1;
    // The transfer is held back until its last frame is due, not its first. At rate 1000 with 100
    // frames produced and 50 wanted, it goes out 150 ms after start.
    if (g.rate) {
        const double seconds = std::chrono::duration<double>(now - g.start).count();
        if (seconds * g.rate < double(g.produced + wanted))
            return -1;
    }
    int length = 0;
    while (wanted > 0) {
        uint8_t* packet = buffer + length;
        std::memset(packet, 0, vorn::kPacketSize);
        // Only the last packet of a limited run can be part full. Its first byte tells the number
        // of frames, and the unused slots stay zero from the memset.
        const int count = int(std::min<uint64_t>(wanted, vorn::kFramesPerPacket));
        packet[0] = uint8_t(count);
        for (int slot = 0; slot < count; ++slot)
            fillFrame(packet + vorn::frameOffset(slot), g.produced++, g);
        wanted -= count;
        length += vorn::kPacketSize;
    }
    return length;
}

// Fills the head transfer of one endpoint from whatever source has data.
bool feedOne(Fake& f, int e, Header* h, Clock::time_point now)
{
    libusb_transfer* t = transferOf(h);
    // Sources have a fixed order: scripted answers first, then looped frames, then the generator.
    // A scripted answer needs no started channel. One longer than the transfer is cut, and the
    // rest is lost with the pop.
    if (f.scripted[e].count > 0) {
        Scripted& s = f.scripted[e].front();
        const int length = std::min(s.length, t->length);
        std::memcpy(t->buffer, s.data, size_t(length));
        const auto status = libusb_transfer_status(s.status);
        f.scripted[e].pop();
        complete(f, h, status, length);
        return true;
    }
    if (f.looped[e].count > 0) {
        int length = 0;
        // Packs as many whole packets as fit, so one transfer can carry several. It never splits a
        // packet and stops once kRxBufferSize is reached.
        while (f.looped[e].count > 0 && length + vorn::kPacketSize <= t->length
               && length < vorn::kRxBufferSize) {
            std::memcpy(t->buffer + length, f.looped[e].front().bytes, vorn::kPacketSize);
            f.looped[e].pop();
            length += vorn::kPacketSize;
        }
        complete(f, h, LIBUSB_TRANSFER_COMPLETED, length);
        f.changed.notify_all(); // room for blocked senders
        return true;
    }
    Generator& g = f.generators[e];
    if (!g.isOn || !f.started[e])
        return false;
    // generate advances produced, so the difference is the number of frames this transfer carries.
    const uint64_t before = g.produced;
    const int length = generate(g, t->buffer, t->length, now);
    if (length < 0)
        return false;
    f.counters.generated_frames[e] += g.produced - before;
    complete(f, h, LIBUSB_TRANSFER_COMPLETED, length);
    return true;
}

// Hands data to the oldest transfers first and stops at the first one that gets nothing. Each
// success takes the head off the pending list, which is what moves the loop on.
void feedWaiting(Fake& f, int e)
{
    const Clock::time_point now = Clock::now();
    while (!f.pending[e].isEmpty() && feedOne(f, e, f.pending[e].head, now)) {
    }
}

// Moves pending transfers to completed where the adapter has something to say.
void pump(Fake& f)
{
    // Unplugged and cancelled transfers are taken out before any data is handed out, so that data
    // goes to transfers that still want it. An unplug wins over a cancel when both apply.
    for (int e = 0; e < 2; ++e) {
        for (Header* h = f.pending[e].head; h;) {
            Header* next = h->next;
            if (h->handle->gone)
                complete(f, h, LIBUSB_TRANSFER_NO_DEVICE, 0);
            else if (h->cancelRequested)
                complete(f, h, LIBUSB_TRANSFER_CANCELLED, 0);
            h = next;
        }
        feedWaiting(f, e);
    }
}

// The event loop must wake by itself only for a paced generator, since no notification comes when
// a frame falls due.
bool hasTimedSource(const Fake& f)
{
    for (int e = 0; e < 2; ++e) {
        if (f.generators[e].isOn && f.generators[e].rate && !f.pending[e].isEmpty())
            return true;
    }
    return false;
}

// Counts the distinct threads that have run callbacks, up to the 16 slots. A default thread id
// marks a free slot, so the search ends there.
void noteCallbackThread(Fake& f)
{
    const std::thread::id self = std::this_thread::get_id();
    for (auto& id : f.callbackThreads) {
        if (id == self)
            return;
        if (id == std::thread::id()) {
            id = self;
            ++f.counters.callback_threads;
            return;
        }
    }
}

// Runs due callbacks without the lock; the lock is held on entry and on return.
void runCallbacks(Fake& f, std::unique_lock<std::mutex>& lock)
{
    libusb_transfer* due[64];
    int n = 0;
    // Takes at most 64 per call; the others stay in completed, and the next event-handling call
    // finds them and returns without waiting.
    while (!f.completed.isEmpty() && n < 64) {
        Header* h = f.completed.head;
        f.completed.remove(h);
        // All bookkeeping is finished under the lock, before any callback runs. The transfer no
        // longer counts against its handle, so closing the handle from the callback is not misuse
        // on its account.
        h->state = Idle;
        --f.counters.in_flight[h->endpointIndex];
        libusb_device_handle* handle = h->handle;
        h->handle = nullptr;
        --handle->transfers;
        // Set for the whole batch at once: until its own callback has run, no transfer in due can
        // be freed by another callback or thread, which keeps the pointers in the array valid.
        h->inCallback = true;
        due[n++] = transferOf(h);
    }
    if (n == 0)
        return;
    noteCallbackThread(f);
    f.counters.callbacks += uint64_t(n);
    f.changed.notify_all();
    // Callbacks submit, cancel and free transfers, and each of those calls takes this mutex, which
    // is not recursive; holding it here would deadlock.
    lock.unlock();
    for (int i = 0; i < n; ++i) {
        Header* h = headerOf(due[i]);
        runningCallback = h;
        freedByCallback = false;
        if (due[i]->callback)
            due[i]->callback(due[i]);
        runningCallback = nullptr;
        // Skipped when the callback freed its transfer, because h then points to released memory.
        if (!freedByCallback)
            h->inCallback = false;
    }
    lock.lock();
}

// Runs one round of event handling: waits until something completes, an interrupt comes or the
// deadline passes, then runs the callbacks that are due. A deadline of now still pumps once, so it
// works as a poll.
int handleEvents(libusb_context* ctx, Clock::time_point deadline)
{
    Fake& f = fake();
    std::unique_lock<std::mutex> lock(f.mutex);
    // Counted but not logged; an entry per poll would soon push the other calls out of the
    // 4096-entry log.
    ++f.counters.calls[FAKEUSB_HANDLE_EVENTS];
    if (!ctx)
        ctx = f.defaultContext;
    if (!ctx)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (const int error = injected(f, FAKEUSB_HANDLE_EVENTS, -1))
        return error;
    // One thread handles events at a time; the others wait as libusb's event waiters do.
    while (f.handlerActive) {
        // This also covers a callback that makes a synchronous transfer: its nested call finds the
        // handler active, has a deadline of now and returns 0 instead of running callbacks inside
        // a callback.
        if (f.changed.wait_until(lock, deadline) == std::cv_status::timeout)
            return 0;
    }
    f.handlerActive = true;
    f.handlerContext = ctx;
    for (;;) {
        pump(f);
        // Tested after the pump and before the wait, so completions or an interrupt that arrived
        // before this call end it at once.
        if (!f.completed.isEmpty() || ctx->interruptPending || Clock::now() >= deadline)
            break;
        Clock::time_point wake = deadline;
        if (hasTimedSource(f))
            wake = std::min(wake, Clock::now() + std::chrono::microseconds(500));
        // Gives up the lock while waiting, so other threads can submit, cancel, queue data or
        // unplug. With a paced generator it looks again every 500 microseconds at the latest.
        f.changed.wait_until(lock, wake);
    }
    // One interrupt ends one call; the flag must not carry over to the next.
    ctx->interruptPending = false;
    runCallbacks(f, lock);
    f.handlerActive = false;
    f.handlerContext = nullptr;
    f.changed.notify_all();
    return 0;
}

void readEnvironment(Fake& f)
{
#ifdef FAKEUSB_FROM_ENVIRONMENT
    // An unset or empty variable gives the fallback; otherwise the text is read as a decimal
    // number.
    auto number = [](const char* name, long fallback) {
        const char* text = std::getenv(name);
        return text && *text ? std::strtol(text, nullptr, 10) : fallback;
    };
    f.present = number("FAKEUSB_ABSENT", 0) == 0;
    f.kernelDriver = number("FAKEUSB_KERNEL_DRIVER", 0) != 0;
    // Loopback is on by default here, whereas the Fake's initial state and fakeusb_reset have it
    // off.
    f.loopback = number("FAKEUSB_LOOPBACK", 1) != 0;
    const long rate = number("FAKEUSB_GENERATOR_FPS", 0);
    const long packets = std::clamp<long>(number("FAKEUSB_GENERATOR_PACKETS", 1), 1, 16);
    // The upper limit 0x20000000 is the number of different identifiers that the mask 0x1FFFFFFF
    // in fillFrame leaves.
    const long ids = std::clamp<long>(number("FAKEUSB_GENERATOR_IDS", 0), 0, 0x20000000);
    for (Generator& g : f.generators) {
        g = Generator();
        g.isOn = rate > 0;
        g.rate = uint32_t(rate);
        g.packetsPerTransfer = int(packets);
        g.idCount = uint32_t(ids);
        g.start = Clock::now();
    }
#else
    (void)f;
#endif
}

// Compares addresses without reading through h, so a pointer to a handle that was already closed
// can be tested.
libusb_device_handle* liveHandle(Fake& f, libusb_device_handle* h)
{
    for (libusb_device_handle* slot : f.handles) {
        if (slot && slot == h)
            return h;
    }
    return nullptr;
}

// Common checks of calls on an open handle: 0 to go on, else the error to return.
int handleCheck(Fake& f, libusb_device_handle* h, fakeusb_call call, int endpoint)
{
    // The order matters: a dead handle or an unplugged device answers first and leaves an injected
    // error armed for a later call.
    if (!liveHandle(f, h)) {
        countMisuse(f);
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (h->gone)
        return LIBUSB_ERROR_NO_DEVICE;
    return injected(f, call, endpoint);
}

void firmwareCommand(Fake& f, const uint8_t* bytes)
{
    const int channel = bytes[1];
    // Handled before the channel check, because the upgrade command counts whatever its second
    // byte holds.
    if (bytes[0] == vorn::kOpcodeUpgrade) {
        ++f.upgrades;
        return;
    }
    if (channel < 1 || channel > 2)
        return;
    if (bytes[0] == vorn::kOpcodeStart) {
        f.started[channel - 1] = true;
        std::memcpy(f.config[channel - 1], bytes + 2, 4);
        // A start begins the generator's run anew: pacing counts from this moment, frame numbers
        // restart at 0, and a limited total is delivered in full again.
        f.generators[channel - 1].start = Clock::now();
        f.generators[channel - 1].produced = 0;
    } else if (bytes[0] == vorn::kOpcodeStop) {
        f.started[channel - 1] = false;
    }
}

// Frames of one sent packet go onto the bus; with loopback the other channel hears them.
bool busAccepts(Fake& f, int endpoint, const uint8_t* packet)
{
    // OUT endpoint 1 sends for channel 1 and is heard on channel 2, and the reverse: endpoint 1
    // gives from = 0 and to = 1, endpoint 2 gives from = 1 and to = 0.
    const int from = endpoint - 1;
    const int to = 1 - from;
    if (!f.loopback)
        return true;
    const int frames = std::min<int>(packet[0], vorn::kFramesPerPacket);
    // With either channel stopped the sender still succeeds, but nobody hears the frames; they are
    // only counted as dropped.
    if (!f.started[from] || !f.started[to]) {
        f.counters.loopback_dropped += uint64_t(frames);
        return true;
    }
    // Returns false before changing anything, so bulkOut can try the same packet again. Pushing
    // onto the full ring would overwrite the oldest packet.
    if (f.looped[to].isFull())
        return false;
    std::memcpy(f.looped[to].push().bytes, packet, vorn::kPacketSize);
    f.counters.loopback_frames[to] += uint64_t(frames);
    feedWaiting(f, to);
    f.changed.notify_all();
    return true;
}

int bulkOut(Fake& f, std::unique_lock<std::mutex>& lock, int endpoint, const uint8_t* data,
            int length, int* transferred, unsigned timeout)
{
    int accepted = length;
    // A one-shot short write. The call still reports success with the smaller count, and a packet
    // or command cut this way does not reach the bus or the firmware, though it is logged.
    if (f.shortOut[endpoint] >= 0) {
        accepted = std::min(length, f.shortOut[endpoint]);
        f.shortOut[endpoint] = -1;
    }
    if (endpoint == vorn::kEndpointCommand) {
        if (accepted == vorn::kCommandSize)
            firmwareCommand(f, data);
    } else if (accepted == vorn::kPacketSize) {
        // A full loopback queue holds the sender back as a busy bus would, up to its time-out.
        const auto until = Clock::now() + std::chrono::milliseconds(timeout ? timeout : 60000);
        // The wait releases the lock, so a reader can take packets from the queue; feedOne
        // notifies when it does. A timeout of 0 is bounded at 60 seconds by the line above.
        while (!busAccepts(f, endpoint, data)) {
            if (f.changed.wait_until(lock, until) == std::cv_status::timeout) {
                // One last try, since room may have appeared just as the time ran out. After a
                // real time-out the packet is neither counted nor put in the out log.
                if (busAccepts(f, endpoint, data))
                    break;
                *transferred = 0;
                return LIBUSB_ERROR_TIMEOUT;
            }
        }
        ++f.counters.out_packets[endpoint - 1];
    }
    // The slot may hold an older record, so it is reset before it is filled. bytes keeps at most
    // the first 64 bytes, while length tells the full size asked for.
    fakeusb_out_record& r = f.outLog.push();
    r = fakeusb_out_record();
    r.endpoint = endpoint;
    r.length = length;
    r.accepted = accepted;
    r.timeout_ms = timeout;
    std::memcpy(r.bytes, data, size_t(std::min(length, 64)));
    *transferred = accepted;
    return 0;
}

} // namespace

// ---- libusb, as far as vandrell uses it ----

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context** ctx)
{
    Fake& f = fake();
    static std::once_flag environment;
    std::lock_guard<std::mutex> lock(f.mutex);
    // The environment is read at the first libusb_init of the process only, and under the lock, as
    // it writes the shared state.
    std::call_once(environment, [&] { readEnvironment(f); });
    if (const int error = injected(f, FAKEUSB_INIT, -1))
        return record(f, FAKEUSB_INIT, -1, error);
    auto* context = new libusb_context;
    ++f.counters.contexts_alive;
    if (ctx)
        *ctx = context;
    else if (!f.defaultContext)
        f.defaultContext = context;
    return record(f, FAKEUSB_INIT, -1, 0);
}

void LIBUSB_CALL libusb_exit(libusb_context* ctx)
{
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    if (!ctx) {
        ctx = f.defaultContext;
        f.defaultContext = nullptr;
    }
    record(f, FAKEUSB_EXIT, -1, 0);
    if (!ctx)
        return;
    // A context with open handles, or one whose events are being handled right now, is kept alive
    // and counted as misuse. This includes a call to libusb_exit from inside a callback.
    if (ctx->handles > 0 || (f.handlerActive && f.handlerContext == ctx)) {
        countMisuse(f);
        return; // leaving it is safer than freeing it under a user
    }
    --f.counters.contexts_alive;
    delete ctx;
}

libusb_device_handle* LIBUSB_CALL libusb_open_device_with_vid_pid(libusb_context* ctx, uint16_t vid,
                                                                  uint16_t pid)
{
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    if (!ctx)
        ctx = f.defaultContext;
    // injected stands first, so an armed error is used up even when the device is absent. The
    // function can only return null, so the log shows NOT_FOUND whatever error was injected.
    if (injected(f, FAKEUSB_OPEN, -1) || !ctx || !f.present || vid != VORN_VID || pid != VORN_PID) {
        record(f, FAKEUSB_OPEN, -1, LIBUSB_ERROR_NOT_FOUND);
        return nullptr;
    }
    auto slot = std::find(std::begin(f.handles), std::end(f.handles), nullptr);
    if (slot == std::end(f.handles)) {
        record(f, FAKEUSB_OPEN, -1, LIBUSB_ERROR_NO_MEM);
        return nullptr;
    }
    auto* h = new libusb_device_handle;
    h->context = ctx;
    ++ctx->handles;
    ++f.counters.handles_alive;
    *slot = h;
    record(f, FAKEUSB_OPEN, -1, 0);
    return h;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* h)
{
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    record(f, FAKEUSB_CLOSE, -1, 0);
    // Closing null is logged but is not misuse; closing a handle twice is.
    if (!liveHandle(f, h)) {
        if (h)
            countMisuse(f);
        return;
    }
    h->claimed = false;
    if (h->transfers > 0) {
        // As libusb does, its transfers leave the in-flight list and never call back.
        countMisuse(f);
        dropTransfersOf(f, h);
        f.changed.notify_all();
    }
    releaseHandleMemory(f, h);
}

int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle* h, int interface_number)
{
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    if (const int error = handleCheck(f, h, FAKEUSB_KERNEL_DRIVER_ACTIVE, interface_number))
        return record(f, FAKEUSB_KERNEL_DRIVER_ACTIVE, interface_number, error);
    return record(f, FAKEUSB_KERNEL_DRIVER_ACTIVE, interface_number, f.kernelDriver ? 1 : 0);
}

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle* h, int interface_number)
{
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    if (const int error = handleCheck(f, h, FAKEUSB_DETACH_KERNEL_DRIVER, interface_number))
        return record(f, FAKEUSB_DETACH_KERNEL_DRIVER, interface_number, error);
    if (!f.kernelDriver)
        return record(f, FAKEUSB_DETACH_KERNEL_DRIVER, interface_number, LIBUSB_ERROR_NOT_FOUND);
    f.kernelDriver = false;
    return record(f, FAKEUSB_DETACH_KERNEL_DRIVER, interface_number, 0);
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* h, int interface_number)
{
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    int result = handleCheck(f, h, FAKEUSB_CLAIM, interface_number);
    if (result == 0 && interface_number != 0)
        result = LIBUSB_ERROR_NOT_FOUND;
    // While a kernel driver is attached the claim fails with BUSY, so the library has to detach it
    // first; the detach above clears kernelDriver.
    if (result == 0 && (f.claimFails || f.kernelDriver))
        result = LIBUSB_ERROR_BUSY;
    if (result == 0)
        h->claimed = true;
    return record(f, FAKEUSB_CLAIM, interface_number, result);
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* h, int interface_number)
{
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    int result = handleCheck(f, h, FAKEUSB_RELEASE, interface_number);
    if (result == 0 && (!h->claimed || interface_number != 0))
        result = LIBUSB_ERROR_NOT_FOUND;
    if (result == 0)
        h->claimed = false;
    return record(f, FAKEUSB_RELEASE, interface_number, result);
}

int LIBUSB_CALL libusb_clear_halt(libusb_device_handle* h, unsigned char endpoint)
{
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    return record(f, FAKEUSB_CLEAR_HALT, endpoint, handleCheck(f, h, FAKEUSB_CLEAR_HALT, endpoint));
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* h, uint8_t request_type, uint8_t request,
                                        uint16_t value, uint16_t index, unsigned char* data,
                                        uint16_t length, unsigned int timeout)
{
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    int result = handleCheck(f, h, FAKEUSB_CONTROL, request);
    const bool isIdent = request_type == vorn::kIdentRequestType && request == vorn::kIdentRequest
                         && value == vorn::kIdentValue && index == vorn::kIdentIndex;
    if (result == 0 && !isIdent)
        result = LIBUSB_ERROR_PIPE; // the firmware stalls requests it does not know
    if (result == 0 && f.ident == FAKEUSB_IDENT_ERROR)
        result = LIBUSB_ERROR_PIPE;
    if (result == 0) {
        uint8_t answer[vorn::kIdentLength];
        std::memcpy(answer, vorn::kIdentAnswer, sizeof answer);
        // Flipping all bits of the last byte always gives a different value, so the answer has the
        // right length but fails a comparison of its contents.
        if (f.ident == FAKEUSB_IDENT_LAST_BYTE_WRONG)
            answer[vorn::kIdentLength - 1] ^= 0xFF;
        const int offered = f.ident == FAKEUSB_IDENT_SHORT ? vorn::kIdentLength - 1 : vorn::kIdentLength;
        // As with libusb, a successful control transfer returns the number of bytes copied, here
        // never more than the caller's length.
        result = std::min<int>(offered, length);
        std::memcpy(data, answer, size_t(result));
    }
    record(f, FAKEUSB_CONTROL, request, result, length, timeout);
    // The entry just pushed by record is the newest one, at offset count - 1 from first. record
    // has no parameters for these three fields, so they are added here under the same lock.
    fakeusb_log_entry& e = f.log.items[(f.log.first + f.log.count - 1) % 4096];
    e.request_type = request_type;
    e.value = value;
    e.index = index;
    return result;
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* h, unsigned char endpoint, unsigned char* data,
                                     int length, int* transferred, unsigned int timeout)
{
    Fake& f = fake();
    std::unique_lock<std::mutex> lock(f.mutex);
    int sent = 0;
    int result = handleCheck(f, h, FAKEUSB_BULK, endpoint);
    if (result == 0 && (endpoint < 1 || endpoint > 3))
        result = LIBUSB_ERROR_NOT_SUPPORTED; // vandrell reads only asynchronously
    if (result == 0 && (!data || length < 0))
        result = LIBUSB_ERROR_INVALID_PARAM;
    if (result == 0)
        result = bulkOut(f, lock, endpoint, data, length, &sent, timeout);
    // Written on failure as well, where it is 0, so the caller never reads an old value.
    if (transferred)
        *transferred = sent;
    record(f, FAKEUSB_BULK, endpoint, result, length, timeout);
    // The context is fetched while the lock is held. It must be released before handleEvents,
    // which takes the same mutex.
    libusb_context* ctx = (result == 0 && f.syncHandlesEvents) ? h->context : nullptr;
    lock.unlock();
    // Real libusb handles events while a synchronous transfer waits, so callbacks
    // may run on the caller's thread.
    if (ctx)
        handleEvents(ctx, Clock::now());
    return result;
}

libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int iso_packets)
{
    Fake& f = fake();
    {
        std::lock_guard<std::mutex> lock(f.mutex);
        if (injected(f, FAKEUSB_ALLOC, -1) || iso_packets < 0) {
            record(f, FAKEUSB_ALLOC, -1, LIBUSB_ERROR_NO_MEM);
            return nullptr;
        }
        record(f, FAKEUSB_ALLOC, -1, 0);
        ++f.counters.transfers_alive;
    }
    const size_t size = kHeaderSize + sizeof(libusb_transfer)
                        + size_t(iso_packets) * sizeof(libusb_iso_packet_descriptor);
    // Zeroed memory gives the transfer null pointers and a zero length until the user fills it.
    // The single block holds header, transfer and iso descriptors in that order.
    char* block = static_cast<char*>(std::calloc(1, size));
    if (!block) {
        std::lock_guard<std::mutex> lock(f.mutex);
        --f.counters.transfers_alive;
        return nullptr;
    }
    // Constructs the header in place, because its atomic and its default values need a
    // constructor. libusb_free_transfer destroys it by hand before releasing the block.
    new (block) Header();
    libusb_transfer* t = transferOf(reinterpret_cast<Header*>(block));
    t->num_iso_packets = iso_packets;
    return t;
}

void LIBUSB_CALL libusb_free_transfer(libusb_transfer* t)
{
    if (!t)
        return;
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    Header* h = headerOf(t);
    // A callback may free its own transfer; anyone else must wait until it has returned.
    const bool isOwnCallback = h == runningCallback;
    // A submitted or completed transfer is still on a list, and one in a callback batch is still
    // in use by runCallbacks. Both are left allocated and counted as misuse.
    if (h->state != Idle || (h->inCallback && !isOwnCallback)) {
        countMisuse(f);
        record(f, FAKEUSB_FREE, -1, LIBUSB_ERROR_BUSY);
        return; // freeing it would pull it out from under the fake
    }
    record(f, FAKEUSB_FREE, -1, 0);
    if (isOwnCallback)
        freedByCallback = true;
    --f.counters.transfers_alive;
    h->~Header();
    std::free(h);
}

int LIBUSB_CALL libusb_submit_transfer(libusb_transfer* t)
{
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    Header* h = headerOf(t);
    int result = handleCheck(f, t->dev_handle, FAKEUSB_SUBMIT, t->endpoint);
    const int e = inIndex(t->endpoint);
    // Idle is required, as a transfer has only one pair of links and can be on one list at a time.
    // Inside its own callback a transfer is already Idle and may be submitted again.
    if (result == 0 && h->state != Idle)
        result = LIBUSB_ERROR_BUSY;
    if (result == 0 && (e < 0 || t->type != LIBUSB_TRANSFER_TYPE_BULK))
        result = LIBUSB_ERROR_NOT_SUPPORTED;
    if (result == 0 && (!t->buffer || t->length < 0))
        result = LIBUSB_ERROR_INVALID_PARAM;
    if (result == 0) {
        h->state = Pending;
        h->cancelRequested = false;
        h->endpointIndex = e;
        h->handle = t->dev_handle;
        ++t->dev_handle->transfers;
        f.pending[e].append(h);
        int& inFlight = f.counters.in_flight[e];
        f.counters.max_in_flight[e] = std::max(f.counters.max_in_flight[e], ++inFlight);
        // Data waiting on the adapter lands in the buffer at once, on the submitting
        // thread, as the kernel fills a submitted transfer; only its callback waits
        // for event handling.
        feedWaiting(f, e);
        f.changed.notify_all();
    }
    return record(f, FAKEUSB_SUBMIT, t->endpoint, result);
}

int LIBUSB_CALL libusb_cancel_transfer(libusb_transfer* t)
{
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    Header* h = headerOf(t);
    // There is no handle check here, so a transfer can be cancelled after an unplug. A completed
    // transfer, or one cancelled before, gives NOT_FOUND.
    int result = injected(f, FAKEUSB_CANCEL, t->endpoint);
    if (result == 0 && (h->state != Pending || h->cancelRequested))
        result = LIBUSB_ERROR_NOT_FOUND;
    if (result == 0) {
        // Only a request: the transfer stays pending until pump sees the flag, and its callback
        // comes from event handling. Data that arrives in between can still complete it normally.
        h->cancelRequested = true;
        f.changed.notify_all();
    }
    return record(f, FAKEUSB_CANCEL, t->endpoint, result);
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval* tv,
                                                       int* /*completed*/)
{
    // A null tv means no waiting at all: the call pumps once and runs what is due.
    const auto wait = tv ? std::chrono::seconds(tv->tv_sec) + std::chrono::microseconds(tv->tv_usec)
                         : std::chrono::microseconds(0);
    return handleEvents(ctx, Clock::now() + wait);
}

void LIBUSB_CALL libusb_interrupt_event_handler(libusb_context* ctx)
{
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    if (!ctx)
        ctx = f.defaultContext;
    record(f, FAKEUSB_INTERRUPT, -1, 0);
    if (!ctx)
        return;
    // The flag is kept, so an interrupt sent while nobody handles events ends the next call
    // instead of being lost.
    ctx->interruptPending = true;
    f.changed.notify_all();
}

#ifdef FAKEUSB_FROM_ENVIRONMENT
// Other users of libusb in the program (OpenCV's camera back-ends through
// libdc1394) look for devices; as libusb-1.0.so.0 the fake lists none to them.
ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context* /*ctx*/, libusb_device*** list)
{
    if (!list)
        return LIBUSB_ERROR_INVALID_PARAM;
    *list = static_cast<libusb_device**>(std::calloc(1, sizeof(libusb_device*)));
    // The single zeroed entry is the terminator of an empty list, and 0 is the number of devices.
    return *list ? 0 : LIBUSB_ERROR_NO_MEM;
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int /*unref_devices*/)
{
    std::free(list);
}
#endif

// ---- control side ----

void fakeusb_reset(void)
{
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.present = true;
    f.kernelDriver = false;
    f.claimFails = false;
    f.ident = FAKEUSB_IDENT_RIGHT;
    f.loopback = false;
    f.syncHandlesEvents = true;
    for (Injection& in : f.injections)
        in = Injection();
    std::fill(std::begin(f.shortOut), std::end(f.shortOut), -1);
    for (int e = 0; e < 2; ++e) {
        f.scripted[e].clear();
        f.looped[e].clear();
        f.generators[e] = Generator();
        f.started[e] = false;
        std::memset(f.config[e], 0, 4);
    }
    f.upgrades = 0;
    f.log.clear();
    f.outLog.clear();
    // Objects that are still alive keep their counts: zeroing them would drive a count below zero
    // when the object is freed later. Misuse, calls, callbacks and the peak of in-flight transfers
    // start again from 0.
    fakeusb_counters kept = {};
    kept.contexts_alive = f.counters.contexts_alive;
    kept.handles_alive = f.counters.handles_alive;
    kept.transfers_alive = f.counters.transfers_alive;
    kept.in_flight[0] = f.counters.in_flight[0];
    kept.in_flight[1] = f.counters.in_flight[1];
    f.counters = kept;
    std::fill(std::begin(f.callbackThreads), std::end(f.callbackThreads), std::thread::id());
}

void fakeusb_plug(void)
{
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    // Only new opens succeed from here on; handles marked gone by an unplug stay unusable.
    f.present = true;
}

void fakeusb_unplug(void)
{
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.present = false;
    // Both channels lose their started state with the power, so after a new plug the library has
    // to send the start command again.
    f.started[0] = f.started[1] = false;
    for (libusb_device_handle* h : f.handles) {
        if (h)
            h->gone = true;
    }
    f.changed.notify_all();
}

void fakeusb_set_kernel_driver(int active)
{
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.kernelDriver = active != 0;
}

void fakeusb_set_claim_fails(int fails)
{
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.claimFails = fails != 0;
}

void fakeusb_set_ident(fakeusb_ident ident)
{
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.ident = ident;
}

void fakeusb_fail_next(fakeusb_call call, int endpoint, int error)
{
    if (call < 0 || call >= FAKEUSB_CALL_KINDS)
        return;
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    // Replaces an error still waiting for the same kind of call. An error of 0 disarms it.
    f.injections[call].error = error;
    f.injections[call].endpoint = endpoint;
}

void fakeusb_short_next_out(int endpoint, int bytes)
{
    if (endpoint < 1 || endpoint > 3)
        return;
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    // Negative values become 0, because -1 in this table means that nothing is armed.
    f.shortOut[endpoint] = std::max(bytes, 0);
}

void fakeusb_set_loopback(int on)
{
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.loopback = on != 0;
}

void fakeusb_set_generator(int channel, uint32_t frames_per_second, uint64_t total_frames,
                           int packets_per_transfer)
{
    if (channel < 1 || channel > 2)
        return;
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    Generator& g = f.generators[channel - 1];
    // Identifier settings are left as they are, so fakeusb_set_generator_ids can be called before
    // or after this. Frames flow only once the channel is started as well.
    g.isOn = true;
    g.rate = frames_per_second;
    g.total = total_frames;
    g.packetsPerTransfer = std::clamp(packets_per_transfer, 1, 16);
    g.produced = 0;
    g.start = Clock::now();
    f.changed.notify_all();
}

void fakeusb_set_generator_ids(int channel, uint32_t id_count, uint32_t first_id)
{
    if (channel < 1 || channel > 2)
        return;
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.generators[channel - 1].idCount = id_count;
    f.generators[channel - 1].firstId = first_id;
}

void fakeusb_stop_generator(int channel)
{
    if (channel < 1 || channel > 2)
        return;
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.generators[channel - 1].isOn = false;
}

int fakeusb_queue_in(int endpoint, const uint8_t* data, int length, int status)
{
    const int e = inIndex(endpoint);
    // The bound is the size of Scripted::data. Length 0 with null data is allowed, for an answer
    // that carries only a status.
    if (e < 0 || length < 0 || length > 2048 || (length > 0 && !data))
        return -1;
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    // Refused instead of pushed, because a push onto a full ring would silently discard the oldest
    // answer.
    if (f.scripted[e].isFull())
        return -1;
    Scripted& s = f.scripted[e].push();
    if (length > 0)
        std::memcpy(s.data, data, size_t(length));
    s.length = length;
    s.status = status;
    // A transfer already pending takes the data at once on this thread; its callback still waits
    // for event handling.
    feedWaiting(f, e);
    f.changed.notify_all();
    return 0;
}

int fakeusb_log(fakeusb_log_entry* out, int max)
{
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    // Copies from the oldest entry on and leaves the log unchanged. If max is smaller than the
    // log, the newest entries are the ones left out.
    const int n = std::min(max, f.log.count);
    for (int i = 0; i < n; ++i)
        out[i] = f.log.at(i);
    return n;
}

int fakeusb_out_log(fakeusb_out_record* out, int max)
{
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    const int n = std::min(max, f.outLog.count);
    for (int i = 0; i < n; ++i)
        out[i] = f.outLog.at(i);
    return n;
}

void fakeusb_clear_logs(void)
{
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.log.clear();
    f.outLog.clear();
}

int fakeusb_channel_started(int channel)
{
    if (channel < 1 || channel > 2)
        return 0;
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    return f.started[channel - 1] ? 1 : 0;
}

int fakeusb_channel_config(int channel, uint8_t config[4])
{
    if (channel < 1 || channel > 2 || !config)
        return -1;
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    // Holds the four bytes of the last start command. They survive a stop and are zero after a
    // reset.
    std::memcpy(config, f.config[channel - 1], 4);
    return 0;
}

int fakeusb_upgrade_requests(void)
{
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    return f.upgrades;
}

void fakeusb_get_counters(fakeusb_counters* out)
{
    if (!out)
        return;
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    *out = f.counters;
}

int fakeusb_wait_in_flight(int endpoint, int count, unsigned timeout_ms)
{
    const int e = inIndex(endpoint);
    if (e < 0)
        return 0;
    Fake& f = fake();
    std::unique_lock<std::mutex> lock(f.mutex);
    // The count falls when a transfer is taken for its callback, so reaching it does not mean that
    // the callback has returned. The result is 0 after a time-out, as for an unknown endpoint.
    return f.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [&] { return f.counters.in_flight[e] == count; }) ? 1 : 0;
}

void fakeusb_set_sync_handles_events(int on)
{
    Fake& f = fake();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.syncHandlesEvents = on != 0;
}

} // extern "C"
