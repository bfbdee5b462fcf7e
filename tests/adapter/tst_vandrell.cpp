// First end-to-end run of the library against the fake adapter.
#include <cstring>
#include <thread>

#include "check.h"
#include "fakeusb.h"
#include "vandrell.h"

// Opens the library on the fake adapter, sends three frames on channel 1, expects them back
// unchanged on channel 2 through the loopback, and checks that closing releases everything.
int main()
{
    check::run("open, start, loop back, receive, close", [] {
        fakeusb_reset();
        fakeusb_set_loopback(1);
        REQUIRE(CHECK_EQ(vorn_open(), 0));
        const vorn_channel_config cfg = {0x02, 0x0F, 0x05, 0x03};
        CHECK_EQ(vorn_start_channel(1, &cfg), 1);
        CHECK_EQ(vorn_start_channel(2, &cfg), 1);
        vorn_frame frames[3] = {};
        for (int i = 0; i < 3; ++i) {
            frames[i].id = 0x100 + i;
            frames[i].data_len = 8;
            frames[i].data[0] = uint8_t(i);
        }
        CHECK_EQ(vorn_transmit_frame_ch1(frames, 3, 100), 3);
        vorn_frame got[8];
        int n = 0;
        // Frames arrive on their own time and perhaps in parts, so each read appends at got + n,
        // and an empty or failed one waits 1 ms.
        for (int tries = 0; tries < 2000 && n < 3; ++tries) {
            const int r = vorn_receive_frame_ch2(got + n, 8 - n);
            if (r > 0)
                n += r;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        CHECK_EQ(n, 3);
        // Zero-initialised frames make the bytes not set above comparable too.
        CHECK(std::memcmp(got, frames, sizeof frames) == 0);
        CHECK_EQ(vorn_close(), 0);
        fakeusb_counters c;
        fakeusb_get_counters(&c);
        CHECK_EQ(c.handles_alive, 0);
        CHECK_EQ(c.transfers_alive, 0);
        CHECK_EQ(c.contexts_alive, 0);
        CHECK_EQ(c.misuse, 0);
    });
    return check::finish();
}
