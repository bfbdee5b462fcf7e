// Receive-path throughput of vandrell (callback -> ring -> vorn_receive_frame_ch1/2)
// with both channels fed by the fake adapter as fast as it can, heap allocations
// while that runs, and vorn_close latency with 20 receive transfers in flight.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "fakeusb.h"
#include "vandrell.h"
#include "vandrelldiag.h"

#ifdef BENCH_COUNT_ALLOCATIONS
#include <cstdlib>
extern "C" {
// glibc's own entry points. The replacements below forward to these, because calling the standard
// names from inside them would recurse without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}
// Constant-initialised, so it already works for allocations made before other static objects are
// constructed.
static std::atomic<uint64_t> allocations{0};
extern "C" {
void* malloc(size_t n)
{
    // Relaxed order is enough: the count orders no other data, and only its total is read.
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
void* memalign(size_t a, size_t n)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(a, n);
}
// Goes through memalign above, so the request is counted there, once.
void* aligned_alloc(size_t a, size_t n) { return memalign(a, n); }
int posix_memalign(void** p, size_t a, size_t n)
{
    *p = memalign(a, n);
    // The error comes back as the return value, not through errno; 12 is ENOMEM on Linux.
    return *p ? 0 : 12;
}
void free(void* p) { __libc_free(p); }
}
static uint64_t allocationCount() { return allocations.load(); }
#else
// A constant, so every difference taken from it is 0; throughput marks that figure as not counted.
static uint64_t allocationCount() { return 0; }
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kFullSpeedPerChannel = 57000.0; // 19 packets x 3 frames per ms
constexpr double kGoalPerChannel = 1000000.0;

// Result of one measured span, warm-up excluded. Index 0 holds channel 1 and index 1 channel 2.
struct Run
{
    uint64_t frames[2] = {};
    uint64_t gaps[2] = {}; // sequence breaks: lost or reordered frames
    double seconds = 0;
    uint64_t allocations = 0;
};

// Polls both channels in turn without sleeping, so the reader is as fast as the receive calls
// allow. The same loop serves the warm-up, in which frames are read and sequence numbers followed
// but nothing is counted. With 0.5 and 3.0, counting starts on the first pass at or after 0.5 s
// and ends on the first at or after 3.5 s.
void readFor(double warmup, double measure, Run& run)
{
    // Allocated before the count is first sampled, so it does not show among the measured
    // allocations.
    std::vector<vorn_frame> buffer(2500); // what the monitor reads per poll
    uint64_t next[2] = {};
    bool counting = false;
    uint64_t allocationsAtStart = 0;
    const Clock::time_point begin = Clock::now();
    Clock::time_point start = begin;
    for (;;) {
        const Clock::time_point now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - begin).count();
        if (!counting && elapsed >= warmup) {
            counting = true;
            // The span runs from this pass, not from the nominal end of the warm-up, so a late
            // pass does not distort the rate.
            start = now;
            allocationsAtStart = allocationCount();
        }
        if (elapsed >= warmup + measure) {
            run.seconds = std::chrono::duration<double>(now - start).count();
            run.allocations = allocationCount() - allocationsAtStart;
            return;
        }
        for (int ch = 0; ch < 2; ++ch) {
            const int n = ch == 0 ? vorn_receive_frame_ch1(buffer.data(), uint32_t(buffer.size()))
                                  : vorn_receive_frame_ch2(buffer.data(), uint32_t(buffer.size()));
            // A zero or negative result skips this loop, and the n > 0 test below keeps a negative
            // one from becoming a huge unsigned count.
            for (int i = 0; i < n; ++i) {
                uint64_t seq;
                // The generator's sequence number is taken from the first eight data bytes; memcpy
                // avoids any demand on their alignment.
                std::memcpy(&seq, buffer[size_t(i)].data, sizeof seq);
                if (seq != next[ch] && counting)
                    ++run.gaps[ch];
                // Resynchronises on the frame just seen, so a break counts once however many
                // frames it spans: 5, 9, 10 gives one break, at 9. It also runs during warm-up, so
                // the first counted frame is compared with its true predecessor.
                next[ch] = seq + 1;
            }
            if (counting && n > 0)
                run.frames[ch] += uint64_t(n);
        }
    }
}

void throughput(const char* name, int packetsPerTransfer)
{
    fakeusb_reset();
    fakeusb_set_generator(1, 0, 0, packetsPerTransfer);
    fakeusb_set_generator(2, 0, 0, packetsPerTransfer);
    const vorn_channel_config rate = {0x02, 0x0F, 0x05, 0x03};
    // vorn_open reports success with 0, vorn_start_channel with 1. The first failure skips the
    // remaining calls.
    if (vorn_open() != 0 || vorn_start_channel(1, &rate) != 1 || vorn_start_channel(2, &rate) != 1) {
        std::printf("%s: the adapter did not open\n", name);
        vorn_close();
        return;
    }
    Run run;
    readFor(0.5, 3.0, run);
    // Both snapshots are taken before vorn_close, while the channels are still open.
    const VornChannelDiag d1 = vornChannelDiag(1);
    const VornChannelDiag d2 = vornChannelDiag(2);
    vorn_close();
    std::printf("%s (%d bytes per transfer), %.1f s measured:\n", name, packetsPerTransfer * 64, run.seconds);
    for (int ch = 0; ch < 2; ++ch) {
        // For example, 3,000,000 frames in 3.0 s are 1,000,000 frames/s, printed as 17.5 times
        // full speed and as meeting the goal.
        const double rateFs = double(run.frames[ch]) / run.seconds;
        std::printf("  channel %d: %12.0f frames/s  = %6.1f x 57,000 (USB full speed)  goal 1,000,000: %s"
                    "  sequence breaks %llu\n",
                    ch + 1, rateFs, rateFs / kFullSpeedPerChannel, rateFs >= kGoalPerChannel ? "met" : "NOT met",
                    static_cast<unsigned long long>(run.gaps[ch]));
    }
    std::printf("  ring drops %llu / %llu, heap allocations while measuring: %llu%s\n",
                static_cast<unsigned long long>(d1.droppedRecords),
                static_cast<unsigned long long>(d2.droppedRecords),
                static_cast<unsigned long long>(run.allocations),
#ifdef BENCH_COUNT_ALLOCATIONS
                ""
#else
                " (not counted in sanitizer builds)"
#endif
    );
}

// Times vorn_close alone, 30 times over, each time on a freshly reset adapter with both channels
// started. A round that cannot reach the full load ends the test without figures, as a shorter
// close would flatter the result.
void closeLatency()
{
    const vorn_channel_config rate = {0x02, 0x0F, 0x05, 0x03};
    std::vector<double> ms;
    for (int i = 0; i < 30; ++i) {
        fakeusb_reset();
        // Ten transfers on each of 0x81 and 0x82 make up the 20; each wait gives up after 5000 ms.
        if (vorn_open() != 0 || vorn_start_channel(1, &rate) != 1 || vorn_start_channel(2, &rate) != 1
            || !fakeusb_wait_in_flight(0x81, 10, 5000) || !fakeusb_wait_in_flight(0x82, 10, 5000)) {
            std::printf("close latency: could not get 20 transfers in flight\n");
            vorn_close();
            return;
        }
        const Clock::time_point t0 = Clock::now();
        const int r = vorn_close();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // A failing close is reported, but its time stays in the sample.
        if (r != 0)
            std::printf("close latency: vorn_close returned %d\n", r);
    }
    std::sort(ms.begin(), ms.end());
    // The list has 30 entries here, so the median is element 15, the upper of the two middle
    // values. The goal is judged by the slowest run, not by the median.
    std::printf("vorn_close with 20 transfers in flight, %zu runs: median %.2f ms, max %.2f ms (goal < 100 ms: %s)\n",
                ms.size(), ms[ms.size() / 2], ms.back(), ms.back() < 100.0 ? "met" : "NOT met");
}

} // namespace

int main()
{
#ifdef BENCH_COUNT_ALLOCATIONS
    // The counter must see allocations, or its zero below would mean nothing.
    const uint64_t before = allocationCount();
    // The vector object and its 16 ints are separate heap requests, so 2 is the expected count
    // unless the compiler elides one.
    delete new std::vector<int>(16);
    std::printf("allocation counter self-check: %llu allocations seen for one new vector\n",
                static_cast<unsigned long long>(allocationCount() - before));
#endif
    // 16 packets make 1024 bytes per transfer, the single packet below 64, so the second run has
    // far more callbacks for the same data.
    throughput("full transfers", 16);
    throughput("short transfers, one packet each", 1);
    closeLatency();
    return 0;
}
