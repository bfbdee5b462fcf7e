// Two transmitting threads and a 10 ms poller over the fake's loopback: every frame
// sent on one channel arrives on the other once, in order.

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "adaptertestkit.h"
#include "check.h"
#include "vandrelldiag.h"

namespace {

// Both sender threads and the poller stop on this same count, so a single lost frame keeps the
// poller running until its deadline.
constexpr uint32_t kFramesPerThread = 60000;
// Bit 28 lies above every sequence number below 60000 and inside the 29-bit mask, so OR-ing it in
// disturbs no sequence bits.
constexpr uint32_t kCh2Tag = 0x10000000; // keeps the two streams' identifiers apart

struct Sender
{
    int channel;
    uint32_t timeoutMs; // the periodic sender's and the queued sender's
    std::atomic<uint32_t> sent{0};
    std::atomic<uint32_t> retries{0};
    std::atomic<int> unexpected{0};
};

// Depends on nothing but its arguments, so the poller can rebuild the expected frame without
// sharing data with the sender. The full sequence number fills the first four data bytes, even
// when seq % 9 is below 4.
vorn_frame numbered(uint32_t seq, uint32_t tag)
{
    vorn_frame f = kit::frame((seq | tag) & 0x1FFFFFFF, uint8_t(seq % 9), 0);
    f.extern_flag = 1;
    std::memcpy(f.data, &seq, sizeof seq);
    return f;
}

// seq moves on only when the whole batch was accepted, so a time-out rebuilds and resends the same
// frames. Any other result, a short count included, ends the thread.
void transmitAll(Sender& s)
{
    const uint32_t tag = s.channel == 2 ? kCh2Tag : 0;
    uint32_t seq = 0;
    while (seq < kFramesPerThread) {
        // Batches alternate between one and two frames: seq 0 sends 1, seq 1 sends 2, seq 3 sends
        // 1. The minimum keeps the last batch from passing the total.
        const uint8_t count = uint8_t(std::min<uint32_t>(seq % 3 + 1, kFramesPerThread - seq));
        vorn_frame frames[3];
        for (uint8_t i = 0; i < count; ++i)
            frames[i] = numbered(seq + i, tag);
        const int r = s.channel == 1 ? vorn_transmit_frame_ch1(frames, count, s.timeoutMs)
                                     : vorn_transmit_frame_ch2(frames, count, s.timeoutMs);
        if (r == count) {
            seq += count;
        } else if (r == LIBUSB_ERROR_TIMEOUT) {
            s.retries.fetch_add(1); // the bus was busy: send the same frames again
        } else {
            s.unexpected.fetch_add(1);
            return;
        }
    }
    // Stored only after the last batch; a thread that gave up leaves it at 0.
    s.sent = seq;
}

struct Stream
{
    uint32_t tag;
    uint32_t next = 0;
    uint32_t outOfOrder = 0;
};

void take(Stream& stream, const vorn_frame* frames, int n)
{
    for (int i = 0; i < n; ++i) {
        const vorn_frame expected = numbered(stream.next, stream.tag);
        if (std::memcmp(&frames[i], &expected, sizeof expected) != 0)
            ++stream.outOfOrder;
        // Advances on a mismatch too, so next counts arrivals. After a lost frame, the ones behind
        // it count as out of order as well.
        ++stream.next;
    }
}

void twoSendersOnePoller()
{
    REQUIRE(kit::openFresh());
    fakeusb_set_loopback(1);
    REQUIRE(CHECK_EQ(vorn_start_channel(1, &kit::kConfig1M), 1));
    REQUIRE(CHECK_EQ(vorn_start_channel(2, &kit::kConfig1M), 1));
    Sender a{1, 100};
    Sender b{2, 10};
    // The threads hold references to a and b, and destroying a joinable std::thread ends the
    // program, so nothing before the joins may leave this function.
    std::thread ta(transmitAll, std::ref(a));
    std::thread tb(transmitAll, std::ref(b));

    Stream fromA{0}; // arrives on channel 2
    Stream fromB{kCh2Tag}; // arrives on channel 1
    std::vector<vorn_frame> buffer(2500);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(120000);
    while ((fromA.next < kFramesPerThread || fromB.next < kFramesPerThread)
           && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int n1 = vorn_receive_frame_ch1(buffer.data(), 2500);
        CHECK(n1 >= 0);
        // Both channels share the buffer, so each batch must be checked before the next receive
        // overwrites it.
        take(fromB, buffer.data(), n1);
        const int n2 = vorn_receive_frame_ch2(buffer.data(), 2500);
        CHECK(n2 >= 0);
        take(fromA, buffer.data(), n2);
    }
    ta.join();
    tb.join();
    CHECK_EQ(a.unexpected.load() + b.unexpected.load(), 0);
    CHECK_EQ(a.sent.load(), kFramesPerThread);
    CHECK_EQ(b.sent.load(), kFramesPerThread);
    CHECK_EQ(fromA.next, kFramesPerThread);
    CHECK_EQ(fromB.next, kFramesPerThread);
    CHECK_EQ(fromA.outOfOrder + fromB.outOfOrder, 0);
    // Nothing more than was sent, and nothing dropped on the way.
    vorn_frame extra[4];
    CHECK_EQ(vorn_receive_frame_ch1(extra, 4), 0);
    CHECK_EQ(vorn_receive_frame_ch2(extra, 4), 0);
    CHECK_EQ(vornChannelDiag(1).droppedRecords + vornChannelDiag(2).droppedRecords, 0);
    CHECK_EQ(vornChannelDiag(1).partialPackets + vornChannelDiag(2).partialPackets, 0);
    const fakeusb_counters c = kit::counters();
    CHECK_EQ(c.loopback_dropped, 0);
    CHECK_EQ(c.loopback_frames[0], kFramesPerThread);
    CHECK_EQ(c.loopback_frames[1], kFramesPerThread);
    std::printf("retried transmits: %u + %u, threads that ran callbacks: %d\n", a.retries.load(),
                b.retries.load(), c.callback_threads);
    CHECK_EQ(vorn_close(), 0);
    CHECK(kit::isAllReleased());
}

} // namespace

int main()
{
    check::run("two senders and a 10 ms poller", twoSendersOnePoller);
    return check::finish();
}
