// The fake adapter's own behaviour, so a failing vandrell test points at vandrell.

#include <libusb-1.0/libusb.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "check.h"
#include "fakeusb.h"
#include "vandrell.h"
#include "vornprotocol.h"

namespace {

// Tests a fake libusb through the ordinary libusb calls, with fakeusb_* functions to inject
// faults, queue input and read counters. Session resets the fake and holds a context and a handle;
// Receiver holds one transfer, whose completion onDone copies into a Seen. Submitting or
// cancelling a transfer does not run its callback: that happens while some thread handles events,
// so a test typically submits, queues data or cancels, calls events() and then checks Seen. The
// fake is shared by the whole process, so the tests run one after another and leave no context or
// handle open.
struct Seen
{
    int calls = 0;
    // The initial value equals a successful completion, so a check of status proves something only
    // together with calls.
    libusb_transfer_status status = LIBUSB_TRANSFER_COMPLETED;
    // No transfer reports a negative length, so -1 keeps "not called yet" apart from a completion
    // with 0 bytes.
    int length = -1;
    std::thread::id thread;
};

// Runs on whichever thread is handling events. It copies the results out of the transfer because
// the test may submit the same one again. calls adds up over resubmissions, so a loop that waits
// for the next callback has to zero it first.
void LIBUSB_CALL onDone(libusb_transfer* t)
{
    Seen* seen = static_cast<Seen*>(t->user_data);
    ++seen->calls;
    seen->status = t->status;
    seen->length = t->actual_length;
    seen->thread = std::this_thread::get_id();
}

fakeusb_counters counters()
{
    fakeusb_counters c;
    fakeusb_get_counters(&c);
    return c;
}

// A context and an open handle on a fresh fake, closed again on scope exit.
struct Session
{
    // Both pointers start as null, so a failed init or open leaves a null handle that a test can
    // detect.
    libusb_context* ctx = nullptr;
    libusb_device_handle* handle = nullptr;
    Session()
    {
        // The reset comes before libusb_init so that settings from an earlier test cannot affect
        // this session's own calls.
        fakeusb_reset();
        libusb_init(&ctx);
        // The constructor cannot report a failure, which is why tests begin with
        // REQUIRE(s.handle).
        handle = libusb_open_device_with_vid_pid(ctx, 0x0483, 0x5678);
    }
    ~Session()
    {
        // A test may close the handle itself and set it to null; the guard then prevents a second
        // close. The handle has to go before the context it belongs to.
        if (handle)
            libusb_close(handle);
        libusb_exit(ctx);
    }
    // Handles events once, waiting at most ms; with 0 it only polls. The whole wait goes into the
    // microseconds field, so ms has to stay below 1000: 100 gives 100000 microseconds.
    void events(int ms = 0)
    {
        timeval tv{0, ms * 1000};
        libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
    }
    // Returns the bytes that went out, or the negative libusb code, in which case the count is
    // dropped. A short transfer therefore shows as a smaller positive number, not as an error.
    // Endpoints 1 and 2 carry the channels' packets, endpoint 3 the commands.
    int send(int endpoint, const uint8_t* bytes, int length)
    {
        int sent = 0;
        const int r = libusb_bulk_transfer(handle, uint8_t(endpoint), const_cast<uint8_t*>(bytes), length, &sent, 100);
        return r < 0 ? r : sent;
    }
};

// The submitted transfer points into this object's buffer and seen, so a Receiver must stay where
// it is while in flight. It must also be idle when destroyed, because the fake refuses to free a
// submitted transfer and counts misuse.
struct Receiver
{
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    uint8_t buffer[1024] = {};
    Seen seen;
    // Fills in every field again on each call, so the same transfer can move to another endpoint
    // or handle. Timeout 0 means no limit: it stays in flight until data, a cancel or an unplug
    // ends it. Seen is not reset.
    int submit(libusb_device_handle* h, int endpoint)
    {
        libusb_fill_bulk_transfer(transfer, h, uint8_t(endpoint), buffer, sizeof buffer, onDone, &seen, 0);
        return libusb_submit_transfer(transfer);
    }
    ~Receiver() { libusb_free_transfer(transfer); }
};

// Works without Session because libusb_init and libusb_exit are themselves under test here.
void openFindsOnlyThePresentAdapter()
{
    fakeusb_reset();
    libusb_context* ctx = nullptr;
    REQUIRE(CHECK_EQ(libusb_init(&ctx), 0));
    CHECK(libusb_open_device_with_vid_pid(ctx, 0x0483, 0x5679) == nullptr);
    fakeusb_unplug();
    CHECK(libusb_open_device_with_vid_pid(ctx, 0x0483, 0x5678) == nullptr);
    fakeusb_plug();
    libusb_device_handle* h = libusb_open_device_with_vid_pid(ctx, 0x0483, 0x5678);
    CHECK(h != nullptr);
    CHECK_EQ(counters().handles_alive, 1);
    libusb_close(h);
    CHECK_EQ(counters().handles_alive, 0);
    // The endpoint argument -1 is used for calls that have no endpoint to match.
    fakeusb_fail_next(FAKEUSB_INIT, -1, LIBUSB_ERROR_NO_MEM);
    libusb_context* other = nullptr;
    CHECK_EQ(libusb_init(&other), LIBUSB_ERROR_NO_MEM);
    libusb_exit(ctx);
    // Only ctx was exited, so 0 also shows that the failed init did not count as a living context.
    CHECK_EQ(counters().contexts_alive, 0);
}

void callbacksOnlyInsideEventHandling()
{
    Session s;
    REQUIRE(s.handle);
    Receiver r;
    REQUIRE(CHECK_EQ(r.submit(s.handle, 0x81), 0));
    const uint8_t bytes[100] = {3, 1, 2, 3};
    CHECK_EQ(fakeusb_queue_in(0x81, bytes, 100, LIBUSB_TRANSFER_COMPLETED), 0);
    // Matching data is already queued, yet nothing may be reported before events() runs.
    CHECK_EQ(r.seen.calls, 0);
    // Index 0 stands for endpoint 0x81 and index 1 for 0x82.
    CHECK_EQ(counters().in_flight[0], 1);
    s.events();
    CHECK_EQ(r.seen.calls, 1);
    CHECK_EQ(r.seen.length, 100);
    CHECK(r.seen.thread == std::this_thread::get_id());
    CHECK(std::memcmp(r.buffer, bytes, 100) == 0);
    CHECK_EQ(counters().in_flight[0], 0);
    CHECK_EQ(libusb_submit_transfer(r.transfer), 0);
    // The refused submit must not disturb the first one, which can still be cancelled on the next
    // line.
    CHECK_EQ(libusb_submit_transfer(r.transfer), LIBUSB_ERROR_BUSY);
    CHECK_EQ(libusb_cancel_transfer(r.transfer), 0);
    // A cancel is only a request, so the transfer has not called back yet; even so, a second
    // cancel finds nothing left to cancel.
    CHECK_EQ(libusb_cancel_transfer(r.transfer), LIBUSB_ERROR_NOT_FOUND);
    s.events();
    // One callback for the data and one for the cancel; the refused submit and the repeated cancel
    // add none.
    CHECK_EQ(r.seen.calls, 2);
    CHECK_EQ(r.seen.status, LIBUSB_TRANSFER_CANCELLED);
    CHECK_EQ(libusb_cancel_transfer(r.transfer), LIBUSB_ERROR_NOT_FOUND);
}

void unplugFailsEverything()
{
    Session s;
    REQUIRE(s.handle);
    Receiver r;
    REQUIRE(CHECK_EQ(r.submit(s.handle, 0x82), 0));
    fakeusb_unplug();
    s.events();
    CHECK_EQ(r.seen.calls, 1);
    CHECK_EQ(r.seen.status, LIBUSB_TRANSFER_NO_DEVICE);
    // The callback has run and the transfer is idle, so the refusal is about the device and not
    // LIBUSB_ERROR_BUSY.
    CHECK_EQ(libusb_submit_transfer(r.transfer), LIBUSB_ERROR_NO_DEVICE);
    const uint8_t packet[64] = {};
    CHECK_EQ(s.send(1, packet, 64), LIBUSB_ERROR_NO_DEVICE);
    CHECK_EQ(libusb_claim_interface(s.handle, 0), LIBUSB_ERROR_NO_DEVICE);
    CHECK_EQ(libusb_release_interface(s.handle, 0), LIBUSB_ERROR_NO_DEVICE);
    CHECK_EQ(libusb_clear_halt(s.handle, 0x81), LIBUSB_ERROR_NO_DEVICE);
    uint8_t answer[8];
    CHECK_EQ(libusb_control_transfer(s.handle, 0xC0, 2, 1, 1, answer, 8, 10), LIBUSB_ERROR_NO_DEVICE);
    CHECK(libusb_open_device_with_vid_pid(s.ctx, 0x0483, 0x5678) == nullptr);
    fakeusb_plug();
    // This handle exists beside s.handle, which ~Session still closes, so it needs its own close
    // below.
    libusb_device_handle* again = libusb_open_device_with_vid_pid(s.ctx, 0x0483, 0x5678);
    CHECK(again != nullptr);
    CHECK_EQ(libusb_claim_interface(again, 0), 0);
    libusb_close(again);
}

void identificationAnswers()
{
    struct Row {
        const char* name;
        fakeusb_ident ident;
        int result;
        // Says whether the bytes that arrived match, whatever their number. The short answer
        // matches in all its 7 bytes, so only the length gives it away.
        bool isRight;
    };
    const Row rows[] = {
        {"right", FAKEUSB_IDENT_RIGHT, 8, true},
        {"last byte wrong", FAKEUSB_IDENT_LAST_BYTE_WRONG, 8, false},
        {"short", FAKEUSB_IDENT_SHORT, 7, true},
        {"error", FAKEUSB_IDENT_ERROR, LIBUSB_ERROR_PIPE, false},
    };
    for (const Row& row : rows) {
        check::caseName() = row.name;
        Session s;
        REQUIRE(s.handle);
        fakeusb_set_ident(row.ident);
        uint8_t answer[8] = {};
        CHECK_EQ(libusb_control_transfer(s.handle, 0xC0, 2, 1, 1, answer, 8, 10), row.result);
        // A negative result turned into size_t would make memcmp read far past the answer.
        if (row.result > 0) {
            CHECK_EQ(std::memcmp(answer, vorn::kIdentAnswer, size_t(row.result)) == 0, row.isRight);
        }
        // Requests the firmware does not know are stalled.
        CHECK_EQ(libusb_control_transfer(s.handle, 0xC0, 3, 1, 1, answer, 8, 10), LIBUSB_ERROR_PIPE);
    }
}

// Follows the order a caller needs: with a kernel driver attached the claim is refused, and only
// after the detach does it succeed. A second release finds no claim to give back.
void kernelDriverAndClaim()
{
    Session s;
    REQUIRE(s.handle);
    fakeusb_set_kernel_driver(1);
    CHECK_EQ(libusb_kernel_driver_active(s.handle, 0), 1);
    CHECK_EQ(libusb_claim_interface(s.handle, 0), LIBUSB_ERROR_BUSY);
    CHECK_EQ(libusb_detach_kernel_driver(s.handle, 0), 0);
    CHECK_EQ(libusb_kernel_driver_active(s.handle, 0), 0);
    CHECK_EQ(libusb_claim_interface(s.handle, 0), 0);
    CHECK_EQ(libusb_release_interface(s.handle, 0), 0);
    CHECK_EQ(libusb_release_interface(s.handle, 0), LIBUSB_ERROR_NOT_FOUND);
    fakeusb_set_claim_fails(1);
    // No kernel driver is attached any more, so this LIBUSB_ERROR_BUSY comes from the claim
    // setting alone.
    CHECK_EQ(libusb_claim_interface(s.handle, 0), LIBUSB_ERROR_BUSY);
}

void injectedErrorsAreOneShot()
{
    Session s;
    REQUIRE(s.handle);
    Receiver a, b;
    // The fault waits for a submit on 0x82: the one on 0x81 passes without using it up, the first
    // on 0x82 takes it, and the second succeeds.
    fakeusb_fail_next(FAKEUSB_SUBMIT, 0x82, LIBUSB_ERROR_IO);
    CHECK_EQ(a.submit(s.handle, 0x81), 0); // another endpoint: not hit
    CHECK_EQ(b.submit(s.handle, 0x82), LIBUSB_ERROR_IO);
    CHECK_EQ(b.submit(s.handle, 0x82), 0);
    const uint8_t command[6] = {1, 1, 2, 3, 4, 5};
    fakeusb_fail_next(FAKEUSB_BULK, -1, LIBUSB_ERROR_TIMEOUT);
    CHECK_EQ(s.send(3, command, 6), LIBUSB_ERROR_TIMEOUT);
    CHECK_EQ(fakeusb_channel_started(1), 0);
    // Lets 2 of the 6 command bytes through. That is a successful call with a short count, unlike
    // the injected timeout above.
    fakeusb_short_next_out(3, 2);
    CHECK_EQ(s.send(3, command, 6), 2);
    CHECK_EQ(fakeusb_channel_started(1), 0); // a partial command does nothing
    CHECK_EQ(s.send(3, command, 6), 6);
    CHECK_EQ(fakeusb_channel_started(1), 1);
    fakeusb_fail_next(FAKEUSB_ALLOC, -1, LIBUSB_ERROR_NO_MEM);
    CHECK(libusb_alloc_transfer(0) == nullptr);
    // Both transfers are in flight. They must be cancelled and have called back before the
    // Receivers free them.
    libusb_cancel_transfer(a.transfer);
    libusb_cancel_transfer(b.transfer);
    s.events();
}

void firmwareDecodesCommands()
{
    Session s;
    REQUIRE(s.handle);
    // Byte 0 is the command, 1 for start and 2 for stop; byte 1 is the channel. The last four
    // bytes of a start are the configuration, hence start2 + 2 in the comparison below.
    const uint8_t start2[6] = {0x01, 0x02, 0x0E, 0x04, 0x01, 0x01};
    const uint8_t stop2[6] = {0x02, 0x02, 0, 0, 0, 0};
    const uint8_t upgrade[6] = {0x66, 0, 0, 0, 0, 0};
    CHECK_EQ(s.send(3, start2, 6), 6);
    CHECK_EQ(fakeusb_channel_started(2), 1);
    CHECK_EQ(fakeusb_channel_started(1), 0);
    uint8_t config[4] = {};
    CHECK_EQ(fakeusb_channel_config(2, config), 0);
    CHECK(std::memcmp(config, start2 + 2, 4) == 0);
    CHECK_EQ(s.send(3, stop2, 6), 6);
    CHECK_EQ(fakeusb_channel_started(2), 0);
    CHECK_EQ(s.send(3, upgrade, 6), 6);
    CHECK_EQ(fakeusb_upgrade_requests(), 1);
    std::vector<fakeusb_out_record> log(8);
    // There is room for 8 records but only three transfers went out, in the order start, stop,
    // upgrade, so log[1] is the stop.
    REQUIRE(CHECK_EQ(fakeusb_out_log(log.data(), 8), 3));
    CHECK(std::memcmp(log[1].bytes, stop2, 6) == 0);
    CHECK_EQ(log[2].timeout_ms, 100);
}

void loopbackCrossesChannels()
{
    Session s;
    REQUIRE(s.handle);
    fakeusb_set_loopback(1);
    const uint8_t start1[6] = {1, 1, 2, 15, 5, 3};
    const uint8_t start2[6] = {1, 2, 2, 15, 5, 3};
    uint8_t packet[64] = {};
    // Byte 0 is the number of frames. Two frames of 21 bytes fill bytes 1 to 42, which is where
    // the loop below ends.
    packet[0] = 2;
    for (int i = 1; i < 43; ++i)
        packet[i] = uint8_t(i);
    // Nobody listens on channel 2 yet: the frames are lost on the bus, and counted.
    CHECK_EQ(s.send(3, start1, 6), 6);
    CHECK_EQ(s.send(1, packet, 64), 64);
    // Losses are counted in frames, so one packet with two frames adds 2.
    CHECK_EQ(counters().loopback_dropped, 2);
    CHECK_EQ(s.send(3, start2, 6), 6);
    Receiver on1, on2;
    CHECK_EQ(on2.submit(s.handle, 0x82), 0);
    // Channel 1 listens too, so that the later check can show that a sender does not receive its
    // own frames.
    CHECK_EQ(on1.submit(s.handle, 0x81), 0);
    CHECK_EQ(s.send(1, packet, 64), 64);
    s.events();
    CHECK_EQ(on2.seen.calls, 1);
    CHECK_EQ(on2.seen.length, 64);
    CHECK(std::memcmp(on2.buffer, packet, 64) == 0);
    CHECK_EQ(on1.seen.calls, 0);
    packet[0] = 1;
    CHECK_EQ(s.send(2, packet, 64), 64);
    s.events();
    CHECK_EQ(on1.seen.calls, 1);
    CHECK_EQ(on1.buffer[0], 1);
    // The index is the receiving channel: one frame reached channel 1 and two reached channel 2.
    // The two dropped earlier are not included.
    CHECK_EQ(counters().loopback_frames[0], 1);
    CHECK_EQ(counters().loopback_frames[1], 2);
}

void generatorFillsTransfers()
{
    Session s;
    REQUIRE(s.handle);
    const uint8_t start1[6] = {1, 1, 2, 15, 5, 3};
    fakeusb_set_generator(1, 0, 14, 4); // 4 packets per transfer, 14 frames in all
    Receiver r;
    CHECK_EQ(r.submit(s.handle, 0x81), 0);
    s.events();
    CHECK_EQ(r.seen.calls, 0); // the channel is not started
    CHECK_EQ(s.send(3, start1, 6), 6);
    s.events();
    REQUIRE(CHECK_EQ(r.seen.calls, 1));
    // Four packets of 64 bytes, holding 12 of the 14 frames.
    CHECK_EQ(r.seen.length, 256);
    for (int p = 0; p < 4; ++p) {
        CHECK_EQ(r.buffer[p * 64], 3);
        for (int slot = 0; slot < 3; ++slot) {
            vorn_frame f;
            // Frames lie 21 bytes apart behind the count byte, so slot 1 starts at offset 22.
            // Copying avoids reading fields at unaligned addresses.
            std::memcpy(&f, r.buffer + p * 64 + 1 + slot * 21, sizeof f);
            uint64_t n = 0;
            std::memcpy(&n, f.data, 8);
            // Numbering runs on across packets: packet 2, slot 1 holds frame 2 * 3 + 1 = 7.
            CHECK_EQ(n, uint64_t(p * 3 + slot));
            CHECK_EQ(f.id, n);
            CHECK_EQ(f.data_len, 8);
        }
    }
    CHECK_EQ(libusb_submit_transfer(r.transfer), 0);
    s.events();
    CHECK_EQ(r.seen.length, 64); // the last two frames
    CHECK_EQ(r.buffer[0], 2);
    CHECK_EQ(counters().generated_frames[0], 14);
    // All 14 frames are out, so this transfer gets no data and stays in flight until it is
    // cancelled.
    CHECK_EQ(libusb_submit_transfer(r.transfer), 0);
    libusb_cancel_transfer(r.transfer);
    s.events();
    CHECK_EQ(r.seen.status, LIBUSB_TRANSFER_CANCELLED);
}

void generatorRepeatsIdentifiers()
{
    Session s;
    REQUIRE(s.handle);
    const uint8_t start1[6] = {1, 1, 2, 15, 5, 3};
    CHECK_EQ(s.send(3, start1, 6), 6);
    fakeusb_set_generator(1, 0, 12, 4);
    // Identifiers cycle through five values from 0x700 while the number in the data keeps
    // counting: frame 7 has identifier 0x702.
    fakeusb_set_generator_ids(1, 5, 0x700);
    Receiver r;
    CHECK_EQ(r.submit(s.handle, 0x81), 0);
    s.events();
    REQUIRE(CHECK_EQ(r.seen.calls, 1));
    for (int p = 0; p < 4; ++p) {
        for (int slot = 0; slot < 3; ++slot) {
            vorn_frame f;
            std::memcpy(&f, r.buffer + p * 64 + 1 + slot * 21, sizeof f);
            uint64_t n = 0;
            std::memcpy(&n, f.data, 8);
            CHECK_EQ(n, uint64_t(p * 3 + slot));
            CHECK_EQ(f.id, 0x700 + n % 5);
        }
    }
}

void paceOfGenerator()
{
    Session s;
    REQUIRE(s.handle);
    const uint8_t start1[6] = {1, 1, 2, 15, 5, 3};
    CHECK_EQ(s.send(3, start1, 6), 6);
    // A total of 0 sets no limit. With one packet per transfer, each of the 20 rounds brings three
    // frames.
    fakeusb_set_generator(1, 3000, 0, 1);
    const auto begin = std::chrono::steady_clock::now();
    Receiver r;
    int frames = 0;
    for (int i = 0; i < 20; ++i) {
        // Without this the wait below would end at once on the previous round's callback.
        r.seen.calls = 0;
        CHECK_EQ(r.submit(s.handle, 0x81), 0);
        while (r.seen.calls == 0)
            s.events(100);
        frames += r.buffer[0];
    }
    // 60 frames at 3000 frames/s cannot come sooner than 20 ms after the start.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    CHECK_EQ(frames, 60);
    // The limit is 1 ms under the calculated 20 ms, because the clock is read shortly after the
    // generator was set.
    CHECK(seconds >= 0.019);
}

void countersAndMisuse()
{
    Session s;
    REQUIRE(s.handle);
    Receiver r;
    CHECK_EQ(counters().transfers_alive, 1);
    CHECK_EQ(r.submit(s.handle, 0x81), 0);
    CHECK_EQ(counters().in_flight[0], 1);
    libusb_free_transfer(r.transfer); // still submitted: refused and counted
    CHECK_EQ(counters().misuse, 1);
    // A refused free leaves the transfer valid, so it can still be cancelled here and freed by
    // ~Receiver.
    CHECK_EQ(counters().transfers_alive, 1);
    libusb_cancel_transfer(r.transfer);
    s.events();
    CHECK_EQ(counters().in_flight[0], 0);
    // The maximum stays at 1 after the current count has gone back to 0.
    CHECK_EQ(counters().max_in_flight[0], 1);
}

// Closing a handle under its transfers: counted, and the transfers never call back,
// not even from another session's event handling.
void closeWithTransfersInFlight()
{
    // Declared outside the inner block so that the transfer outlives the session it was submitted
    // on.
    Receiver r;
    {
        Session old;
        REQUIRE(old.handle);
        REQUIRE(CHECK_EQ(r.submit(old.handle, 0x81), 0));
        libusb_close(old.handle);
        // Keeps ~Session from closing the handle a second time.
        old.handle = nullptr;
        CHECK_EQ(counters().misuse, 1);
        CHECK_EQ(counters().handles_alive, 0);
        CHECK_EQ(counters().in_flight[0], 0);
    }
    Session next;
    REQUIRE(next.handle);
    const uint8_t bytes[64] = {1};
    // With no transfer in flight the data stays queued, and the submit further down receives it.
    CHECK_EQ(fakeusb_queue_in(0x81, bytes, 64, LIBUSB_TRANSFER_COMPLETED), 0);
    next.events(20);
    CHECK_EQ(r.seen.calls, 0);
    // Idle again, so it may be freed and used anew.
    CHECK_EQ(r.submit(next.handle, 0x81), 0);
    while (r.seen.calls == 0)
        next.events(100);
    CHECK_EQ(r.seen.status, LIBUSB_TRANSFER_COMPLETED);
    CHECK_EQ(r.seen.length, 64);
}

// A handshake between two threads: the callback sets entered once it is running, then waits for
// the test to set release. The flags are atomic because each is written by one thread and read by
// the other.
struct FreeFromElsewhere
{
    std::atomic<int> entered{0};
    std::atomic<int> release{0};
};

// Holds the event-handling thread inside the callback, so that the test can act during that time.
void LIBUSB_CALL slowCallback(libusb_transfer* t)
{
    auto* state = static_cast<FreeFromElsewhere*>(t->user_data);
    state->entered = 1;
    while (!state->release.load())
        std::this_thread::yield();
}

// The transfer is gone after the free, so nothing may touch it afterwards.
void LIBUSB_CALL selfFreeingCallback(libusb_transfer* t) { libusb_free_transfer(t); }

void freeingDuringCallback()
{
    Session s;
    REQUIRE(s.handle);
    // Freed by another thread while its callback still runs: refused and counted.
    FreeFromElsewhere state;
    libusb_transfer* t = libusb_alloc_transfer(0);
    uint8_t buffer[64];
    libusb_fill_bulk_transfer(t, s.handle, 0x81, buffer, 64, slowCallback, &state, 0);
    CHECK_EQ(libusb_submit_transfer(t), 0);
    // The cancel makes the callback due without any data having to be queued.
    CHECK_EQ(libusb_cancel_transfer(t), 0);
    std::thread handler([&] { s.events(); });
    // Only once the callback has been entered does the free below fall within it.
    while (!state.entered.load())
        std::this_thread::yield();
    libusb_free_transfer(t);
    CHECK_EQ(counters().misuse, 1);
    state.release = 1;
    handler.join();
    // After the join the callback has returned, so the same call now succeeds and misuse stays at
    // 1.
    libusb_free_transfer(t);
    CHECK_EQ(counters().misuse, 1);
    // Freeing from its own callback is what libusb allows.
    libusb_transfer* own = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(own, s.handle, 0x82, buffer, 64, selfFreeingCallback, nullptr, 0);
    CHECK_EQ(libusb_submit_transfer(own), 0);
    CHECK_EQ(libusb_cancel_transfer(own), 0);
    s.events();
    CHECK_EQ(counters().misuse, 1);
    CHECK_EQ(counters().transfers_alive, 0);
}

void interruptEndsTheWait()
{
    Session s;
    REQUIRE(s.handle);
    std::thread waker([&] {
        // Gives the main thread time to enter its wait. Either order works, since an early
        // interrupt is kept.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        libusb_interrupt_event_handler(s.ctx);
    });
    // The limit is far above the 20 ms needed, yet a lost interrupt would delay the test and not
    // hang it.
    timeval minute{60, 0};
    CHECK_EQ(libusb_handle_events_timeout_completed(s.ctx, &minute, nullptr), 0);
    waker.join();
    // An interrupt that comes first is kept for the next wait.
    libusb_interrupt_event_handler(s.ctx);
    CHECK_EQ(libusb_handle_events_timeout_completed(s.ctx, &minute, nullptr), 0);
}

// No events() call is made here: the sender's blocking bulk transfer handles events while it
// waits, and so runs the callback of an unrelated transfer on the sender's thread.
void synchronousTransfersHandleEvents()
{
    Session s;
    REQUIRE(s.handle);
    Receiver r;
    CHECK_EQ(r.submit(s.handle, 0x81), 0);
    const uint8_t bytes[64] = {1};
    CHECK_EQ(fakeusb_queue_in(0x81, bytes, 64, LIBUSB_TRANSFER_COMPLETED), 0);
    std::thread sender([&] {
        const uint8_t stop[6] = {2, 1, 0, 0, 0, 0};
        s.send(3, stop, 6);
    });
    // Joining first makes it safe to read seen, whose fields are plain variables written by the
    // other thread.
    sender.join();
    CHECK_EQ(r.seen.calls, 1);
    CHECK(r.seen.thread != std::this_thread::get_id());
    CHECK_EQ(counters().callback_threads, 1);
}

} // namespace

int main()
{
    check::run("open finds only the present adapter", openFindsOnlyThePresentAdapter);
    check::run("callbacks only inside event handling", callbacksOnlyInsideEventHandling);
    check::run("unplug fails everything", unplugFailsEverything);
    check::run("identification answers", identificationAnswers);
    check::run("kernel driver and claim", kernelDriverAndClaim);
    check::run("injected errors are one-shot", injectedErrorsAreOneShot);
    check::run("firmware decodes commands", firmwareDecodesCommands);
    check::run("loopback crosses channels", loopbackCrossesChannels);
    check::run("generator fills transfers", generatorFillsTransfers);
    check::run("generator repeats identifiers", generatorRepeatsIdentifiers);
    check::run("pace of the generator", paceOfGenerator);
    check::run("counters and misuse", countersAndMisuse);
    check::run("close with transfers in flight", closeWithTransfersInFlight);
    check::run("freeing during a callback", freeingDuringCallback);
    check::run("interrupt ends the wait", interruptEndsTheWait);
    check::run("synchronous transfers handle events", synchronousTransfersHandleEvents);
    // Read after every test has ended, so a handle or context left open by one of them shows up
    // here.
    fakeusb_counters c = counters();
    CHECK_EQ(c.handles_alive + c.contexts_alive, 0);
    return check::finish();
}
