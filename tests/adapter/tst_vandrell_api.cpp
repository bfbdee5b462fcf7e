// Result codes of the nine exports, their precedence, and the open sequence.

#include <cstring>
#include <functional>

#include "adaptertestkit.h"
#include "check.h"

namespace {

using kit::kConfig1M;

// Checks what the library's calls return, mostly from a table: each Row names a starting state, a
// fault, one call and the expected code. prepare() builds the state, resultTable() injects the
// fault, makes the call, closes and looks for leftovers on the fake. The remaining tests follow
// state across several calls: commands that fail, the USB calls made by an open, retries after a
// failed open, and a close with running channels. The library has one state for the whole process,
// so what a case leaves open would reach the next.
const vorn_frame kThree[3] = {kit::frame(0x100, 8, 0x10), kit::frame(0x101, 8, 0x20), kit::frame(0x102, 8, 0x30)};

// Each state after Closed includes the one before it: a channel can only be started on an open
// library.
enum Setup { Closed, Open, Ch1Started, BothStarted };

// Returns false if a setup call itself fails. The library may then be half set up, so the caller
// has to close it before going on.
bool prepare(Setup setup)
{
    // A failed open keeps its libusb context for the next attempt; an open and
    // close start each case with none.
    fakeusb_reset();
    if (vorn_open() == 0)
        vorn_close();
    // Resets again because the open and close above were made on the fake as well, and the case
    // should begin on a fresh one.
    fakeusb_reset();
    switch (setup) {
    case Closed:
        return true;
    case Open:
        return vorn_open() == 0;
    case Ch1Started:
        // The success values differ: vorn_open returns 0, vorn_start_channel returns 1.
        return vorn_open() == 0 && vorn_start_channel(1, &kConfig1M) == 1;
    case BothStarted:
        return kit::openAndStartBoth();
    }
    // Reached only with a value outside the enumeration.
    return false;
}

struct Row
{
    const char* name;
    Setup setup;
    std::function<void()> arrange; // faults to inject after the setup
    // std::function lets a row hold an exported function directly or a lambda that supplies the
    // arguments.
    std::function<int()> call;
    int expected;
};

// Stands in for "no fault". resultTable calls arrange without testing it, and an empty
// std::function would throw.
void none() {}
// Hits only the next bulk transfer on that endpoint: 3 for commands, 1 and 2 for the channels'
// frames.
void failBulk(int endpoint, int error) { fakeusb_fail_next(FAKEUSB_BULK, endpoint, error); }

// Rows with two errors at once fix which is reported. Starting channel 3 while closed gives -1,
// not -3, so closed comes before the channel number; starting twice without a configuration gives
// -2, so started comes before the missing configuration. For transmit the count comes first: 5
// frames while closed give -1, not -2, and 0 frames give 0 even then. One number differs in
// meaning between calls: closed is -3 for close, -1 for start and -2 for transmit.
const Row kRows[] = {
    {"open", Closed, none, vorn_open, 0},
    {"open twice", Open, none, vorn_open, -3},
    {"open, no adapter", Closed, fakeusb_unplug, vorn_open, -1},
    {"open, libusb fails", Closed, [] { fakeusb_fail_next(FAKEUSB_INIT, -1, LIBUSB_ERROR_OTHER); }, vorn_open, -1},
    {"open, claim fails", Closed, [] { fakeusb_set_claim_fails(1); }, vorn_open, -2},
    {"open, ident last byte wrong", Closed, [] { fakeusb_set_ident(FAKEUSB_IDENT_LAST_BYTE_WRONG); }, vorn_open, -7},
    {"open, ident 7 bytes", Closed, [] { fakeusb_set_ident(FAKEUSB_IDENT_SHORT); }, vorn_open, -7},
    {"open, ident fails", Closed, [] { fakeusb_set_ident(FAKEUSB_IDENT_ERROR); }, vorn_open, -7},
    {"open, no transfer memory", Closed, [] { fakeusb_fail_next(FAKEUSB_ALLOC, -1, LIBUSB_ERROR_NO_MEM); },
     vorn_open, VORN_ERROR_NO_MEMORY},

    {"close", Open, none, vorn_close, 0},
    {"close, closed", Closed, none, vorn_close, -3},
    {"close, release fails", BothStarted, [] { fakeusb_fail_next(FAKEUSB_RELEASE, -1, LIBUSB_ERROR_IO); },
     vorn_close, -1},

    {"start", Open, none, [] { return vorn_start_channel(1, &kConfig1M); }, 1},
    {"start, closed", Closed, none, [] { return vorn_start_channel(1, &kConfig1M); }, -1},
    {"start 3, closed", Closed, none, [] { return vorn_start_channel(3, &kConfig1M); }, -1},
    {"start 0", Open, none, [] { return vorn_start_channel(0, &kConfig1M); }, -3},
    {"start 3", Open, none, [] { return vorn_start_channel(3, &kConfig1M); }, -3},
    {"start twice", Ch1Started, none, [] { return vorn_start_channel(1, &kConfig1M); }, -2},
    {"start twice, no config", Ch1Started, none, [] { return vorn_start_channel(1, nullptr); }, -2},
    {"start, no config", Open, none, [] { return vorn_start_channel(2, nullptr); }, VORN_ERROR_ARGUMENT},
    {"start, command fails", Open, [] { failBulk(3, LIBUSB_ERROR_TIMEOUT); },
     [] { return vorn_start_channel(2, &kConfig1M); }, LIBUSB_ERROR_TIMEOUT},
    {"start, command short", Open, [] { fakeusb_short_next_out(3, 4); },
     [] { return vorn_start_channel(2, &kConfig1M); }, VORN_ERROR_INCOMPLETE},

    {"stop", Ch1Started, none, [] { return vorn_stop_channel(1); }, 1},
    {"stop, closed", Closed, none, [] { return vorn_stop_channel(1); }, -1},
    {"stop 0, closed", Closed, none, [] { return vorn_stop_channel(0); }, -1},
    {"stop 3", Ch1Started, none, [] { return vorn_stop_channel(3); }, -3},
    {"stop, not started", Ch1Started, none, [] { return vorn_stop_channel(2); }, -2},
    {"stop, command fails", Ch1Started, [] { failBulk(3, LIBUSB_ERROR_PIPE); },
     [] { return vorn_stop_channel(1); }, LIBUSB_ERROR_PIPE},
    {"stop, command short", Ch1Started, [] { fakeusb_short_next_out(3, 0); },
     [] { return vorn_stop_channel(1); }, VORN_ERROR_INCOMPLETE},

    {"transmit 3", Ch1Started, none, [] { return vorn_transmit_frame_ch1(kThree, 3, 100); }, 3},
    {"transmit 1 on 2", BothStarted, none, [] { return vorn_transmit_frame_ch2(kThree, 1, 10); }, 1},
    {"transmit 4", Ch1Started, none, [] { return vorn_transmit_frame_ch1(kThree, 4, 100); }, -1},
    {"transmit 5, closed", Closed, none, [] { return vorn_transmit_frame_ch1(kThree, 5, 100); }, -1},
    {"transmit 0, closed", Closed, none, [] { return vorn_transmit_frame_ch2(kThree, 0, 100); }, 0},
    {"transmit 0, no frames", Closed, none, [] { return vorn_transmit_frame_ch1(nullptr, 0, 100); }, 0},
    {"transmit, no frames", Ch1Started, none, [] { return vorn_transmit_frame_ch1(nullptr, 1, 100); }, -1},
    {"transmit, closed", Closed, none, [] { return vorn_transmit_frame_ch1(kThree, 1, 100); }, -2},
    {"transmit, not started", Open, none, [] { return vorn_transmit_frame_ch1(kThree, 1, 100); }, -2},
    {"transmit on 2, only 1 started", Ch1Started, none, [] { return vorn_transmit_frame_ch2(kThree, 1, 100); }, -2},
    {"transmit, transfer fails", Ch1Started, [] { failBulk(1, LIBUSB_ERROR_TIMEOUT); },
     [] { return vorn_transmit_frame_ch1(kThree, 2, 100); }, LIBUSB_ERROR_TIMEOUT},
    {"transmit, 63 bytes went out", Ch1Started, [] { fakeusb_short_next_out(1, 63); },
     [] { return vorn_transmit_frame_ch1(kThree, 2, 100); }, VORN_ERROR_INCOMPLETE},
    {"transmit, unplugged", BothStarted, fakeusb_unplug,
     [] { return vorn_transmit_frame_ch2(kThree, 1, 100); }, LIBUSB_ERROR_NO_DEVICE},

    {"receive, no buffer", Open, none, [] { return vorn_receive_frame_ch1(nullptr, 10); }, -1},
    {"receive, no buffer, closed", Closed, none, [] { return vorn_receive_frame_ch2(nullptr, 10); }, -1},
    {"receive, closed", Closed, none, [] { vorn_frame f[4]; return vorn_receive_frame_ch1(f, 4); }, 0},
    {"receive, empty", BothStarted, none, [] { vorn_frame f[4]; return vorn_receive_frame_ch2(f, 4); }, 0},

    {"upgrade", Open, none, vorn_firmware_upgrade, 1},
    {"upgrade, closed", Closed, none, vorn_firmware_upgrade, -1},
    {"upgrade, transfer fails", Open, [] { failBulk(3, LIBUSB_ERROR_PIPE); }, vorn_firmware_upgrade,
     LIBUSB_ERROR_PIPE},
};

void resultTable()
{
    for (const Row& row : kRows) {
        check::caseName() = row.name;
        // A failed setup skips the call, whose result would mean nothing, but still closes so that
        // the next row is not affected.
        if (!CHECK(prepare(row.setup))) {
            vorn_close();
            continue;
        }
        // Comes after prepare, or the one-shot fault would be used up by the setup's own calls.
        row.arrange();
        CHECK_EQ(row.call(), row.expected);
        // The result is ignored, since for many rows the library is already closed here and
        // reports -3.
        vorn_close();
        const fakeusb_counters c = kit::counters();
        // Adding up the counts gives one check for leaked handles, leaked transfers, transfers in
        // flight and misuse.
        CHECK_EQ(c.handles_alive + c.transfers_alive + c.in_flight[0] + c.in_flight[1] + c.misuse, 0);
        // One context may remain, because a failed open keeps it for the next attempt.
        CHECK(c.contexts_alive <= 1);
    }
}

// A command that did not go out whole leaves the channel as it was.
void channelStateFollowsCommands()
{
    REQUIRE(kit::openFresh());
    failBulk(3, LIBUSB_ERROR_TIMEOUT);
    CHECK_EQ(vorn_start_channel(1, &kConfig1M), LIBUSB_ERROR_TIMEOUT);
    CHECK_EQ(fakeusb_channel_started(1), 0);
    CHECK_EQ(vorn_transmit_frame_ch1(kThree, 1, 100), -2);
    // Five of the six command bytes go out, so the start is incomplete although the transfer
    // reported no error.
    fakeusb_short_next_out(3, 5);
    CHECK_EQ(vorn_start_channel(1, &kConfig1M), VORN_ERROR_INCOMPLETE);
    // Returns 1 and not -2, which shows that neither failed attempt marked the channel as started.
    CHECK_EQ(vorn_start_channel(1, &kConfig1M), 1);
    CHECK_EQ(fakeusb_channel_started(1), 1);
    failBulk(3, LIBUSB_ERROR_PIPE);
    CHECK_EQ(vorn_stop_channel(1), LIBUSB_ERROR_PIPE);
    // Still running on the adapter, so still started here and still sending.
    CHECK_EQ(fakeusb_channel_started(1), 1);
    CHECK_EQ(vorn_transmit_frame_ch1(kThree, 1, 100), 1);
    // The failed stop can be repeated. Had it cleared the started state, this would return -2.
    CHECK_EQ(vorn_stop_channel(1), 1);
    CHECK_EQ(fakeusb_channel_started(1), 0);
    CHECK_EQ(vorn_close(), 0);
}

// Compares the fake's call log with the expected start of an open, once without and once with a
// kernel driver, where the detach must come between the query and the claim.
void openSequence()
{
    struct Step {
        fakeusb_call call;
        // Holds whatever number the call is about: the interface for a claim, the endpoint for a
        // clear halt, the request for a control transfer, or -1 for none.
        int endpoint;
    };
    for (const bool driver : {false, true}) {
        check::caseName() = driver ? "open sequence, kernel driver active" : "open sequence";
        fakeusb_reset();
        fakeusb_set_kernel_driver(driver ? 1 : 0);
        REQUIRE(CHECK_EQ(vorn_open(), 0));
        std::vector<Step> want = {{FAKEUSB_INIT, -1}, {FAKEUSB_OPEN, -1}, {FAKEUSB_KERNEL_DRIVER_ACTIVE, 0}};
        if (driver)
            want.push_back({FAKEUSB_DETACH_KERNEL_DRIVER, 0});
        const std::vector<Step> rest = {{FAKEUSB_CLAIM, 0},         {FAKEUSB_CLEAR_HALT, 0x81},
                                        {FAKEUSB_CLEAR_HALT, 0x82}, {FAKEUSB_CLEAR_HALT, 0x01},
                                        {FAKEUSB_CLEAR_HALT, 0x02}, {FAKEUSB_CLEAR_HALT, 0x03},
                                        {FAKEUSB_CONTROL, 0x02}};
        want.insert(want.end(), rest.begin(), rest.end());
        const auto log = kit::calls();
        // The log may go on after the identification, so only its beginning is compared. The size
        // check keeps the indexing below within the log.
        REQUIRE(CHECK(log.size() >= want.size()));
        for (size_t i = 0; i < want.size(); ++i) {
            CHECK_EQ(log[i].call, want[i].call);
            CHECK_EQ(log[i].endpoint, want[i].endpoint);
        }
        // The last expected step is the control transfer: index 9 without a kernel driver, 10 with
        // one.
        const fakeusb_log_entry& ident = log[want.size() - 1];
        CHECK_EQ(ident.request_type, 0xC0);
        CHECK_EQ(ident.value, 1);
        CHECK_EQ(ident.index, 1);
        CHECK_EQ(ident.length, 8);
        CHECK_EQ(ident.timeout_ms, 10);
        // Ten transfers for each of the two channels, allocated during the open and before any
        // channel is started.
        CHECK_EQ(kit::countCalls(FAKEUSB_ALLOC, -1), 20);
        CHECK_EQ(vorn_close(), 0);
    }
}

// Failed opens keep what the next attempt needs and nothing else.
void retriesAfterFailedOpen()
{
    fakeusb_reset();
    fakeusb_unplug();
    CHECK_EQ(vorn_open(), -1);
    fakeusb_plug();
    CHECK_EQ(vorn_open(), 0);
    CHECK_EQ(vorn_close(), 0);

    // No reset between the attempts: only the setting that caused the failure changes, so the
    // retry works with what the library itself kept.
    fakeusb_set_claim_fails(1);
    CHECK_EQ(vorn_open(), -2);
    // The adapter had been opened before the claim failed, so the failed open has to close that
    // handle itself.
    CHECK_EQ(kit::counters().handles_alive, 0);
    fakeusb_set_claim_fails(0);
    CHECK_EQ(vorn_open(), 0);
    CHECK_EQ(vorn_close(), 0);

    fakeusb_set_ident(FAKEUSB_IDENT_LAST_BYTE_WRONG);
    CHECK_EQ(vorn_open(), -7);
    CHECK_EQ(kit::counters().handles_alive, 0);
    fakeusb_set_ident(FAKEUSB_IDENT_RIGHT);
    CHECK_EQ(vorn_open(), 0);
    CHECK_EQ(vorn_close(), 0);
    CHECK(kit::isAllReleased());
}

void closeStopsStartedChannels()
{
    REQUIRE(kit::openAndStartBoth());
    // Transfers are not necessarily in flight when the start returns, so wait until both channels
    // have their ten. The close then has the full number to take back.
    CHECK(fakeusb_wait_in_flight(0x81, 10, kit::kPatienceMs));
    CHECK(fakeusb_wait_in_flight(0x82, 10, kit::kPatienceMs));
    CHECK_EQ(vorn_close(), 0);
    // The test sent no stop, so the close itself must have stopped both channels.
    CHECK_EQ(fakeusb_channel_started(1), 0);
    CHECK_EQ(fakeusb_channel_started(2), 0);
    CHECK(kit::isAllReleased());
    // After a close the library opens and starts as new.
    CHECK(kit::openAndStartBoth());
    CHECK_EQ(vorn_close(), 0);
}

} // namespace

int main()
{
    check::run("result codes", resultTable);
    check::run("channel state follows commands", channelStateFollowsCommands);
    check::run("open sequence", openSequence);
    check::run("retries after failed open", retriesAfterFailedOpen);
    check::run("close stops started channels", closeStopsStartedChannels);
    // Checked once more outside the tests, so that a context kept after a failed open would show
    // at the end.
    CHECK(kit::isAllReleased());
    return check::finish();
}
