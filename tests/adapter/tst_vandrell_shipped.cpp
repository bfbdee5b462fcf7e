// The shipped libvandrell.so, linked against libusb as it ships, run on the fake's
// libusb-1.0.so.0 through LD_LIBRARY_PATH, as the program runs without hardware.
// The test sets FAKEUSB_GENERATOR_FPS and leaves loopback at its default (on).

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "check.h"
#include "vandrell.h"

namespace {

void runsOnTheFake()
{
    REQUIRE(CHECK(dlsym(RTLD_DEFAULT, "fakeusb_reset") != nullptr));
    REQUIRE(CHECK_EQ(vorn_open(), 0));
    const vorn_channel_config rate500 = {0x0E, 0x04, 0x01, 0x01};
    CHECK_EQ(vorn_start_channel(1, &rate500), 1);
    CHECK_EQ(vorn_start_channel(2, &rate500), 1);
    vorn_frame sent[3] = {};
    for (int i = 0; i < 3; ++i) {
        sent[i].id = 0x1ABCDEF0 + uint32_t(i);
        sent[i].extern_flag = 1;
        sent[i].data_len = 8;
        std::memset(sent[i].data, 0xA0 + i, 8);
    }
    CHECK_EQ(vorn_transmit_frame_ch1(sent, 3, 100), 3);

    // Channel 2 hears the generator and, in between, the three frames sent on channel 1.
    int looped = 0;
    int generated = 0;
    std::vector<vorn_frame> got(2500);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((looped < 3 || generated < 100) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int n = vorn_receive_frame_ch2(got.data(), 2500);
        CHECK(n >= 0);
        for (int i = 0; i < n; ++i) {
            if (got[size_t(i)].id >= 0x1ABCDEF0) {
                CHECK(std::memcmp(&got[size_t(i)], &sent[looped % 3], sizeof(vorn_frame)) == 0);
                ++looped;
            } else {
                ++generated;
            }
        }
    }
    CHECK_EQ(looped, 3);
    CHECK(generated >= 100);
    CHECK_EQ(vorn_close(), 0);
    CHECK_EQ(vorn_open(), 0);
    CHECK_EQ(vorn_close(), 0);
}

} // namespace

int main()
{
    check::run("shipped library on the fake libusb", runsOnTheFake);
    return check::finish();
}
