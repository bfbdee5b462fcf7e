#ifndef ADAPTERTESTKIT_H
#define ADAPTERTESTKIT_H

// Helpers shared by vandrell's tests on the fake adapter.

#include <chrono>
#include <thread>
#include <vector>

#include <libusb-1.0/libusb.h>

#include "fakeusb.h"
#include "vandrell.h"

namespace kit {

// A generous deadline for things that must happen; never a speed requirement.
constexpr unsigned kPatienceMs = 20000;

inline fakeusb_counters counters()
{
    fakeusb_counters c;
    fakeusb_get_counters(&c);
    return c;
}

inline std::vector<fakeusb_log_entry> calls()
{
    std::vector<fakeusb_log_entry> entries(4096);
    entries.resize(size_t(fakeusb_log(entries.data(), int(entries.size()))));
    return entries;
}

inline std::vector<fakeusb_out_record> outRecords(int endpoint)
{
    std::vector<fakeusb_out_record> all(1024);
    all.resize(size_t(fakeusb_out_log(all.data(), int(all.size()))));
    std::vector<fakeusb_out_record> picked;
    for (const auto& r : all) {
        if (r.endpoint == endpoint)
            picked.push_back(r);
    }
    return picked;
}

inline int countCalls(fakeusb_call call, int endpoint)
{
    int n = 0;
    for (const auto& e : calls()) {
        if (e.call == call && (endpoint < 0 || e.endpoint == endpoint))
            ++n;
    }
    return n;
}

template <typename Pred>
bool waitUntil(Pred pred, unsigned timeoutMs = kPatienceMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline int receive(int channel, vorn_frame* out, uint32_t max)
{
    return channel == 1 ? vorn_receive_frame_ch1(out, max) : vorn_receive_frame_ch2(out, max);
}

// Reads until want records arrived (or the patience ran out); returns what came.
inline std::vector<vorn_frame> receiveAtLeast(int channel, size_t want)
{
    std::vector<vorn_frame> got;
    std::vector<vorn_frame> chunk(4096);
    waitUntil([&] {
        const int n = receive(channel, chunk.data(), uint32_t(chunk.size()));
        if (n > 0)
            got.insert(got.end(), chunk.begin(), chunk.begin() + n);
        return got.size() >= want;
    });
    return got;
}

inline vorn_frame frame(uint32_t id, uint8_t len, uint8_t firstByte)
{
    vorn_frame f = {};
    f.id = id;
    f.data_len = len;
    for (int i = 0; i < 8; ++i)
        f.data[i] = uint8_t(firstByte + i);
    return f;
}

constexpr vorn_channel_config kConfig1M = {0x02, 0x0F, 0x05, 0x03};

// Fresh fake, library opened; false when it would not open.
inline bool openFresh()
{
    fakeusb_reset();
    return vorn_open() == 0;
}

inline bool openAndStartBoth()
{
    return openFresh() && vorn_start_channel(1, &kConfig1M) == 1 && vorn_start_channel(2, &kConfig1M) == 1;
}

// What every case must leave behind: the library closed and nothing of libusb alive.
inline bool isAllReleased()
{
    const fakeusb_counters c = counters();
    return c.handles_alive == 0 && c.transfers_alive == 0 && c.contexts_alive == 0 && c.misuse == 0
           && c.in_flight[0] == 0 && c.in_flight[1] == 0;
}

} // namespace kit

#endif // ADAPTERTESTKIT_H
