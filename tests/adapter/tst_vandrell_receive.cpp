// The receive path: transfers to packets to records in the rings, and the
// lifecycle of the transfers around stop, close, reopen and unplug.

#include <cstring>
#include <vector>

#include "adaptertestkit.h"
#include "check.h"
#include "vandrelldiag.h"

namespace {

// Generated frames carry their sequence number in their data bytes.
uint64_t sequenceOf(const vorn_frame& f)
{
    uint64_t n;
    // data is a byte array with no alignment for a 64-bit read, so the number is copied out.
    std::memcpy(&n, f.data, sizeof n);
    return n;
}

// Checks the data and the identifier, which is the low 29 bits of the sequence number. An empty
// vector passes, so callers check the number of frames separately.
bool isSequence(const std::vector<vorn_frame>& frames, uint64_t first)
{
    for (size_t i = 0; i < frames.size(); ++i) {
        if (sequenceOf(frames[i]) != first + i || frames[i].id != ((first + i) & 0x1FFFFFFF))
            return false;
    }
    return true;
}

// count packets of three frames numbered from first, padded to length bytes.
std::vector<uint8_t> packets(int count, int length, uint64_t first = 0)
{
    // Whole packets are written first and cut to length at the end, so the buffer needs the larger
    // size. packets(16, 100) fills 1024 bytes and returns 100: one full packet and 36 bytes of the
    // second.
    std::vector<uint8_t> bytes(size_t(std::max(length, count * 64)), 0);
    for (int p = 0; p < count; ++p) {
        bytes[size_t(p) * 64] = 3;
        for (int slot = 0; slot < 3; ++slot) {
            vorn_frame f = kit::frame(uint32_t(first & 0x1FFFFFFF), 8, 0);
            std::memcpy(f.data, &first, 8);
            ++first;
            // Skips the packet's count byte, then 21 bytes per frame: packet 1, slot 2 starts at
            // 64 + 1 + 42 = 107.
            std::memcpy(&bytes[size_t(p) * 64 + 1 + 21 * size_t(slot)], &f, 21);
        }
    }
    bytes.resize(size_t(length));
    return bytes;
}

void fullTransfersInOrder()
{
    REQUIRE(kit::openFresh());
    // 16 packets of three frames make 48 per transfer, so this takes 25 full transfers. The
    // channel has ten, so they must be submitted again, and in an order that keeps the sequence.
    fakeusb_set_generator(1, 0, 48 * 25, 16);
    REQUIRE(CHECK_EQ(vorn_start_channel(1, &kit::kConfig1M), 1));
    const auto got = kit::receiveAtLeast(1, 48 * 25);
    CHECK_EQ(got.size(), 48 * 25);
    CHECK(isSequence(got, 0));
    CHECK_EQ(vornChannelDiag(1).partialPackets, 0);
    CHECK_EQ(vorn_close(), 0);
}

void shortTransfers()
{
    // Each whole 64-byte packet gives three frames, and a remainder counts as one partial packet
    // whose frames are dropped. 1000 bytes are 15 packets and 40 bytes over: 45 frames and 1
    // partial.
    struct Row {
        const char* name;
        int length;
        int frames;
        int partial;
    };
    const Row rows[] = {
        {"0 bytes", 0, 0, 0},     {"one packet", 64, 3, 0},      {"512 bytes", 512, 24, 0},
        {"100 bytes", 100, 3, 1}, {"63 bytes", 63, 0, 1},        {"1000 bytes", 1000, 45, 1},
        {"1024 bytes", 1024, 48, 0},
    };
    for (const Row& row : rows) {
        check::caseName() = row.name;
        // Opening anew for each row starts the partial count at 0, so rows do not add up.
        REQUIRE(kit::openFresh());
        REQUIRE(CHECK_EQ(vorn_start_channel(2, &kit::kConfig1M), 1));
        REQUIRE(fakeusb_wait_in_flight(0x82, 10, kit::kPatienceMs));
        const auto bytes = packets(16, row.length);
        CHECK_EQ(fakeusb_queue_in(0x82, bytes.data(), row.length, LIBUSB_TRANSFER_COMPLETED), 0);
        // The transfer is used and handed back for resubmission.
        CHECK(kit::waitUntil([] { return kit::counters().callbacks >= 1; }));
        // Has to follow the wait for a callback: ten were in flight before the data was queued
        // too, so on its own this could pass too early.
        CHECK(fakeusb_wait_in_flight(0x82, 10, kit::kPatienceMs));
        std::vector<vorn_frame> got(64);
        const int n = vorn_receive_frame_ch2(got.data(), 64);
        CHECK_EQ(n, row.frames);
        // A negative error code must not be turned into a huge size.
        got.resize(size_t(std::max(n, 0)));
        CHECK(isSequence(got, 0));
        CHECK_EQ(vornChannelDiag(2).partialPackets, row.partial);
        CHECK_EQ(vorn_close(), 0);
    }
}

void failedTransfers()
{
    struct Row {
        const char* name;
        libusb_transfer_status status;
        // Only a missing device ends the use of a transfer; after the other statuses it is
        // submitted again.
        bool isGone;
    };
    const Row rows[] = {
        {"error", LIBUSB_TRANSFER_ERROR, false},         {"timed out", LIBUSB_TRANSFER_TIMED_OUT, false},
        {"cancelled", LIBUSB_TRANSFER_CANCELLED, false}, {"stall", LIBUSB_TRANSFER_STALL, false},
        {"overflow", LIBUSB_TRANSFER_OVERFLOW, false},   {"no device", LIBUSB_TRANSFER_NO_DEVICE, true},
    };
    for (const Row& row : rows) {
        check::caseName() = row.name;
        REQUIRE(kit::openFresh());
        REQUIRE(CHECK_EQ(vorn_start_channel(1, &kit::kConfig1M), 1));
        REQUIRE(fakeusb_wait_in_flight(0x81, 10, kit::kPatienceMs));
        // The failed transfer carries 48 well-formed frames, so reading 0 below shows that data is
        // discarded when the status is not a completion.
        const auto bytes = packets(16, 1024);
        CHECK_EQ(fakeusb_queue_in(0x81, bytes.data(), 1024, row.status), 0);
        CHECK(kit::waitUntil([] { return kit::counters().callbacks >= 1; }));
        vorn_frame got[64];
        if (row.isGone) {
            // Gone: the reader is told, and the transfer is not submitted again.
            CHECK(kit::waitUntil([] { return vornIsDeviceGone(); }));
            CHECK_EQ(vorn_receive_frame_ch1(got, 64), VORN_ERROR_NO_DEVICE);
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // some twenty submit passes
            // Ten less the one that failed; the other nine are still waiting.
            CHECK_EQ(kit::counters().in_flight[0], 9);
        } else {
            CHECK(fakeusb_wait_in_flight(0x81, 10, kit::kPatienceMs));
            CHECK_EQ(vorn_receive_frame_ch1(got, 64), 0);
        }
        vorn_close();
        CHECK(kit::isAllReleased());
    }
}

void fullRingCountsDrops()
{
    // 1048575 records, one less than 2 to the power of 20.
    constexpr uint64_t capacity = (1u << 20) - 1;
    REQUIRE(kit::openFresh());
    fakeusb_set_generator(1, 0, capacity + 7, 16);
    REQUIRE(CHECK_EQ(vorn_start_channel(1, &kit::kConfig1M), 1));
    // Every generated frame ends up either stored or dropped, so the sum tells when all have been
    // handled. The long limit allows for over a million frames.
    REQUIRE(kit::waitUntil([] {
        const VornChannelDiag d = vornChannelDiag(1);
        return d.waitingRecords + d.droppedRecords >= capacity + 7;
    }, 120000));
    CHECK_EQ(vornChannelDiag(1).waitingRecords, capacity);
    CHECK_EQ(vornChannelDiag(1).droppedRecords, 7);
    std::vector<vorn_frame> got(capacity + 1);
    // Taking the oldest record frees exactly one place.
    CHECK_EQ(vorn_receive_frame_ch1(got.data(), 1), 1);
    CHECK_EQ(sequenceOf(got[0]), 0);
    // With one place free the next record is stored again.
    const auto marker = packets(1, 64, 5000000);
    CHECK_EQ(fakeusb_queue_in(0x81, marker.data(), 64, LIBUSB_TRANSFER_COMPLETED), 0);
    CHECK(kit::waitUntil([] { return vornChannelDiag(1).waitingRecords == capacity; }));
    // The 7 dropped earlier plus 2 from the marker packet.
    CHECK_EQ(vornChannelDiag(1).droppedRecords, 9); // two of the marker's three did not fit
    CHECK_EQ(vorn_receive_frame_ch1(got.data(), uint32_t(got.size())), capacity);
    got.resize(capacity);
    // Record 0 has been read, so index i now holds number i + 1. Numbers from capacity upwards
    // were dropped when the ring was full, and the marker's first frame follows directly.
    CHECK_EQ(sequenceOf(got[capacity - 2]), capacity - 1);
    CHECK_EQ(sequenceOf(got[capacity - 1]), 5000000);
    // Cuts off the marker, leaving an unbroken run from 1.
    got.resize(capacity - 1);
    CHECK(isSequence(got, 1));
    CHECK_EQ(vorn_close(), 0);
}

void stopKeepsTransfersInFlight()
{
    REQUIRE(kit::openFresh());
    REQUIRE(CHECK_EQ(vorn_start_channel(1, &kit::kConfig1M), 1));
    REQUIRE(fakeusb_wait_in_flight(0x81, 10, kit::kPatienceMs));
    CHECK_EQ(vorn_stop_channel(1), 1);
    // Taken after the stop, so any later submit would raise the count.
    const uint64_t submitted = kit::counters().calls[FAKEUSB_SUBMIT];
    for (int i = 0; i < 10; ++i) {
        // One packet for each of the ten transfers in flight, with numbers continuing from one to
        // the next: 0 to 29 in all.
        const auto bytes = packets(1, 64, uint64_t(i) * 3);
        CHECK_EQ(fakeusb_queue_in(0x81, bytes.data(), 64, LIBUSB_TRANSFER_COMPLETED), 0);
    }
    // Frames of the transfers in flight still arrive; none is submitted again.
    CHECK(fakeusb_wait_in_flight(0x81, 0, kit::kPatienceMs));
    const auto got = kit::receiveAtLeast(1, 30);
    CHECK_EQ(got.size(), 30);
    CHECK(isSequence(got, 0));
    CHECK_EQ(kit::counters().calls[FAKEUSB_SUBMIT], submitted);
    CHECK_EQ(kit::counters().in_flight[0], 0);
    CHECK_EQ(vorn_close(), 0);
}

void closeWithTwentyInFlight()
{
    REQUIRE(kit::openAndStartBoth());
    REQUIRE(fakeusb_wait_in_flight(0x81, 10, kit::kPatienceMs));
    REQUIRE(fakeusb_wait_in_flight(0x82, 10, kit::kPatienceMs));
    // The difference taken below counts only the callbacks that run during the close.
    const uint64_t before = kit::counters().callbacks;
    CHECK_EQ(vorn_close(), 0);
    const fakeusb_counters c = kit::counters();
    // Each cancelled transfer must have called back before vorn_close returns, because only then
    // may it be freed.
    CHECK_EQ(c.callbacks - before, 20);
    CHECK_EQ(kit::countCalls(FAKEUSB_CANCEL, -1), 20);
    CHECK(kit::isAllReleased());
}

void reopenStartsEmpty()
{
    REQUIRE(kit::openFresh());
    fakeusb_set_generator(1, 0, 30, 16);
    fakeusb_set_generator(2, 0, 30, 1);
    REQUIRE(CHECK_EQ(vorn_start_channel(1, &kit::kConfig1M), 1));
    REQUIRE(CHECK_EQ(vorn_start_channel(2, &kit::kConfig1M), 1));
    // Both rings must hold unread records at the close, or the empty reads after reopening would
    // prove nothing.
    CHECK(kit::waitUntil([] {
        return vornChannelDiag(1).waitingRecords == 30 && vornChannelDiag(2).waitingRecords == 30;
    }));
    CHECK_EQ(vorn_close(), 0);
    CHECK_EQ(vorn_open(), 0);
    vorn_frame got[8];
    CHECK_EQ(vorn_receive_frame_ch1(got, 8), 0);
    CHECK_EQ(vorn_receive_frame_ch2(got, 8), 0);
    CHECK_EQ(vorn_close(), 0);
}

void unplugMidStream()
{
    REQUIRE(kit::openFresh());
    fakeusb_set_generator(1, 0, 0, 16);
    fakeusb_set_generator(2, 0, 0, 4);
    REQUIRE(CHECK_EQ(vorn_start_channel(1, &kit::kConfig1M), 1));
    REQUIRE(CHECK_EQ(vorn_start_channel(2, &kit::kConfig1M), 1));
    auto got1 = kit::receiveAtLeast(1, 10000);
    auto got2 = kit::receiveAtLeast(2, 10000);
    fakeusb_unplug();
    // What arrived before the unplug is handed out in order, then the reader hears of it.
    std::vector<vorn_frame> chunk(4096);
    // Appends to what was read before the unplug, so the sequence can be checked from 0 across it.
    // A result of 0 keeps polling; only a negative one ends the loop.
    for (auto* got : {&got1, &got2}) {
        const int channel = got == &got1 ? 1 : 2;
        int r = 0;
        CHECK(kit::waitUntil([&] {
            r = kit::receive(channel, chunk.data(), uint32_t(chunk.size()));
            if (r > 0)
                got->insert(got->end(), chunk.begin(), chunk.begin() + r);
            return r < 0;
        }));
        CHECK_EQ(r, VORN_ERROR_NO_DEVICE);
        CHECK(isSequence(*got, 0));
    }
    // The unplug completes the transfers in flight, and none may be put back.
    CHECK(fakeusb_wait_in_flight(0x81, 0, kit::kPatienceMs));
    CHECK(fakeusb_wait_in_flight(0x82, 0, kit::kPatienceMs));
    // A pass that took a transfer before the unplug was seen may still try it once
    // (up to 10 per channel); retrying every pass would be hundreds in this time.
    const uint64_t submitted = kit::counters().calls[FAKEUSB_SUBMIT];
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // some thirty submit passes
    CHECK(kit::counters().calls[FAKEUSB_SUBMIT] - submitted <= 20);
    CHECK_EQ(kit::counters().in_flight[0] + kit::counters().in_flight[1], 0);
    // Close tears everything down and says something went wrong.
    CHECK_EQ(vorn_close(), -1);
    CHECK(kit::isAllReleased());
    // Once closed, a read returns 0 again and no longer reports the missing device.
    CHECK_EQ(vorn_receive_frame_ch1(chunk.data(), 8), 0);
    fakeusb_plug();
    CHECK_EQ(vorn_open(), 0);
    CHECK_EQ(vorn_receive_frame_ch1(chunk.data(), 8), 0);
    // 96 frames fill two transfers, enough to show that the reopened library receives again, with
    // numbering from 0.
    fakeusb_set_generator(1, 0, 96, 16);
    CHECK_EQ(vorn_start_channel(1, &kit::kConfig1M), 1);
    const auto again = kit::receiveAtLeast(1, 96);
    CHECK_EQ(again.size(), 96);
    CHECK(isSequence(again, 0));
    CHECK_EQ(vorn_close(), 0);
}

} // namespace

int main()
{
    check::run("full transfers in order", fullTransfersInOrder);
    check::run("short transfers", shortTransfers);
    check::run("failed transfers", failedTransfers);
    check::run("full ring counts drops", fullRingCountsDrops);
    check::run("stop keeps transfers in flight", stopKeepsTransfersInFlight);
    check::run("close with twenty in flight", closeWithTwentyInFlight);
    check::run("reopen starts empty", reopenStartsEmpty);
    check::run("unplug mid-stream", unplugMidStream);
    // Several tests close after an unplug or a failed transfer, so this confirms at the end that
    // nothing stayed allocated.
    CHECK(kit::isAllReleased());
    return check::finish();
}
