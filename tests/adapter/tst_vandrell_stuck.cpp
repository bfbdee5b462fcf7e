// A receive transfer that will not cancel: close cannot wait for it for ever. It
// gives up on it, says so, and the next session starts clean. The transfer and
// its context are left to libusb on purpose, so this runs in a program of its own.

#include <cstring>

#include "adaptertestkit.h"
#include "check.h"
#include "vandrelldiag.h"

namespace {

void closeWhenACancelFails()
{
    REQUIRE(kit::openFresh());
    REQUIRE(CHECK_EQ(vorn_start_channel(1, &kit::kConfig1M), 1));
    REQUIRE(fakeusb_wait_in_flight(0x81, 10, kit::kPatienceMs));
    fakeusb_fail_next(FAKEUSB_CANCEL, 0x81, LIBUSB_ERROR_IO);
    CHECK_EQ(vorn_close(), -1);
    CHECK_EQ(vorn_close(), -3);

    fakeusb_reset();
    REQUIRE(CHECK_EQ(vorn_open(), 0));
    fakeusb_set_generator(1, 0, 96, 16);
    CHECK_EQ(vorn_start_channel(1, &kit::kConfig1M), 1);
    const auto got = kit::receiveAtLeast(1, 96);
    CHECK_EQ(got.size(), 96);
    for (size_t i = 0; i < got.size(); ++i) {
        uint64_t n;
        std::memcpy(&n, got[i].data, sizeof n);
        if (!CHECK_EQ(n, i))
            break;
    }
    // Nothing of the old session reaches this one.
    CHECK(!vornIsDeviceGone());
    vorn_frame none[4];
    CHECK_EQ(vorn_receive_frame_ch1(none, 4), 0);
    CHECK(fakeusb_wait_in_flight(0x81, 10, kit::kPatienceMs));
    CHECK_EQ(vornChannelDiag(1).inFlight, 10);
    CHECK_EQ(vorn_close(), 0);
    const fakeusb_counters c = kit::counters();
    CHECK_EQ(c.handles_alive, 0);
    CHECK_EQ(c.in_flight[0] + c.in_flight[1], 0);
}

} // namespace

int main()
{
    check::run("close when a cancel fails", closeWhenACancelFails);
    return check::finish();
}
