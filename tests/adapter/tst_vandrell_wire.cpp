// The adapter's wire format, checked against bytes typed from the protocol tables.

#include <cstring>
#include <string>
#include <vector>

#include "adaptertestkit.h"
#include "check.h"
#include "vornbitrates.h"

namespace {

// Drops the spaces, then reads two digits per byte: "02 0F" gives 2 and 15. An odd last digit is
// ignored, and empty text gives an empty vector, which bitRateRows uses to mark a refused rate.
std::vector<uint8_t> hex(const char* text)
{
    std::vector<uint8_t> bytes;
    std::string digits;
    for (const char* p = text; *p; ++p) {
        if (*p != ' ')
            digits += *p;
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Compares the data bytes past the frame's length as well, so those must match the expected zeros.
bool sameFrame(const vorn_frame& a, const vorn_frame& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Three frames as the adapter carries them, 21 bytes each.
const char* const kFrameA = "01 01 00 00 10 00 00 00 01 00 00 00 08 01 02 03 04 05 06 07 08";
// Both leading words are little-endian: 0F DE BC 1A is 0x1ABCDE0F and 20 00 00 00 is 0x20. Four
// flag bytes follow, then the length, 03, and always eight data bytes.
const char* const kFrameB = "0F DE BC 1A 20 00 00 00 01 00 00 01 03 C0 C1 C2 00 00 00 00 00";
const char* const kFrameC = "FF 07 00 00 30 00 00 00 01 00 01 00 00 00 00 00 00 00 00 00 00";
const vorn_frame kA = {0x101, 0x10, 1, 0, 0, 0, 8, {1, 2, 3, 4, 5, 6, 7, 8}};
const vorn_frame kB = {0x1ABCDE0F, 0x20, 1, 0, 0, 1, 3, {0xC0, 0xC1, 0xC2, 0, 0, 0, 0, 0}};
const vorn_frame kC = {0x7FF, 0x30, 1, 0, 1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// One count byte and three 21-byte frames fill the 64 bytes exactly; fewer frames are padded with
// zeros. The count is given apart from the frames, so a row can fill slots that the count does not
// cover.
std::vector<uint8_t> packet(const char* countByte, std::initializer_list<const char*> frames)
{
    std::vector<uint8_t> p = hex(countByte);
    for (const char* f : frames) {
        const auto bytes = hex(f);
        p.insert(p.end(), bytes.begin(), bytes.end());
    }
    p.resize(64, 0);
    return p;
}

// A start command is 01, the channel and the four configuration bytes in order; a stop is 02, the
// channel and zeros. Channel 2 is stopped by hand, so close must add a stop for channel 1 only,
// and a second stop for channel 2 would show up as a sixth record.
void commandBytes()
{
    struct Row {
        const char* name;
        const char* bytes;
        unsigned timeout;
    };
    // Start channel 1 at "1Mbps", start channel 2 at "125Kbps", stop channel 2,
    // then close stops channel 1, then the firmware-upgrade request.
    const Row expected[] = {
        {"start 1 at 1Mbps", "01 01 02 0F 05 03", 100},
        {"start 2 at 125Kbps", "01 02 2A 06 01 01", 100},
        {"stop 2", "02 02 00 00 00 00", 100},
        {"upgrade", "66 00 00 00 00 00", 1000},
        {"stop 1 by close", "02 01 00 00 00 00", 100},
    };
    REQUIRE(kit::openFresh());
    const vorn_channel_config rate125 = {0x2A, 0x06, 0x01, 0x01};
    CHECK_EQ(vorn_start_channel(1, &kit::kConfig1M), 1);
    CHECK_EQ(vorn_start_channel(2, &rate125), 1);
    CHECK_EQ(vorn_stop_channel(2), 1);
    CHECK_EQ(vorn_firmware_upgrade(), 1);
    CHECK_EQ(vorn_close(), 0);
    const auto sent = kit::outRecords(3);
    // The loop below indexes expected by the number of records sent, so the sizes have to agree
    // first.
    REQUIRE(CHECK_EQ(sent.size(), sizeof expected / sizeof expected[0]));
    for (size_t i = 0; i < sent.size(); ++i) {
        check::caseName() = expected[i].name;
        const auto want = hex(expected[i].bytes);
        CHECK_EQ(sent[i].length, 6);
        CHECK(std::memcmp(sent[i].bytes, want.data(), 6) == 0);
        CHECK_EQ(sent[i].timeout_ms, expected[i].timeout);
    }
    CHECK_EQ(fakeusb_upgrade_requests(), 1);
}

// Two frames take 1 + 2 * 21 = 43 bytes, yet the packet still goes out at its full 64, with the
// unused third slot zeroed.
void twoFramePacket()
{
    REQUIRE(kit::openFresh());
    REQUIRE(CHECK_EQ(vorn_start_channel(1, &kit::kConfig1M), 1));
    const vorn_frame frames[2] = {
        {0x12345678, 0x0A0B0C0D, 0, 0, 0, 1, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
        {0x7FF, 1, 0, 0, 1, 0, 2, {0xAA, 0xBB, 0, 0, 0, 0, 0, 0}},
    };
    CHECK_EQ(vorn_transmit_frame_ch1(frames, 2, 100), 2);
    const auto want = hex("02"
                          "78 56 34 12 0D 0C 0B 0A 00 00 00 01 08 11 22 33 44 55 66 77 88"
                          "FF 07 00 00 01 00 00 00 00 00 01 00 02 AA BB 00 00 00 00 00 00"
                          "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    CHECK_EQ(want.size(), 64);
    const auto sent = kit::outRecords(1);
    REQUIRE(CHECK_EQ(sent.size(), 1));
    CHECK_EQ(sent[0].length, 64);
    CHECK_EQ(sent[0].timeout_ms, 100);
    CHECK(std::memcmp(sent[0].bytes, want.data(), 64) == 0);
    CHECK_EQ(vorn_close(), 0);
}

// Each row joins its packets into one transfer and expects the frames out in packet order, then
// slot order. Every row opens a fresh session, so no frames carry over from the row before.
void receivedPackets()
{
    struct Row {
        const char* name;
        std::vector<std::vector<uint8_t>> packets;
        std::vector<vorn_frame> frames;
    };
    const Row rows[] = {
        {"count 0 carries nothing", {packet("00", {kFrameA, kFrameB, kFrameC})}, {}},
        {"count 1", {packet("01", {kFrameB, kFrameA})}, {kB}},
        {"count 3 in slot order", {packet("03", {kFrameA, kFrameB, kFrameC})}, {kA, kB, kC}},
        {"count 7 reads as 3", {packet("07", {kFrameC, kFrameB, kFrameA})}, {kC, kB, kA}},
        {"packets in order",
         {packet("02", {kFrameA, kFrameB}), packet("00", {kFrameC}), packet("01", {kFrameC})},
         {kA, kB, kC}},
    };
    for (const Row& row : rows) {
        check::caseName() = row.name;
        REQUIRE(kit::openFresh());
        REQUIRE(CHECK_EQ(vorn_start_channel(2, &kit::kConfig1M), 1));
        std::vector<uint8_t> transfer;
        for (const auto& p : row.packets)
            transfer.insert(transfer.end(), p.begin(), p.end());
        // 1024 bytes hold 16 packets. The zeros after the row's own packets read as packets with
        // count 0 and must add no frames.
        transfer.resize(1024, 0);
        CHECK_EQ(fakeusb_queue_in(0x82, transfer.data(), 1024, LIBUSB_TRANSFER_COMPLETED), 0);
        // The transfer is back in the pool once its callback ran: all ten in flight again.
        CHECK(kit::waitUntil([] { return kit::counters().callbacks >= 1; }));
        // This has to follow the callback wait: the transfers are also in flight before the queued
        // bytes are delivered, so on its own it could pass too early.
        CHECK(fakeusb_wait_in_flight(0x82, 10, kit::kPatienceMs));
        vorn_frame got[16];
        const int n = vorn_receive_frame_ch2(got, 16);
        if (CHECK_EQ(n, row.frames.size())) {
            for (int i = 0; i < n; ++i)
                CHECK(sameFrame(got[i], row.frames[size_t(i)]));
        }
        // Channel 1 was not started here, and nothing that came in on endpoint 0x82 may turn up on
        // it.
        CHECK_EQ(vorn_receive_frame_ch1(got, 16), 0);
        CHECK_EQ(vorn_close(), 0);
    }
}

// rate = 42 MHz / prescaler / (1 + seg1 + seg2)
long rateOf(const vorn_channel_config& c)
{
    // For the 1Mbps row, 42000000 / 2 / (1 + 15 + 5) = 1000000. Each division truncates, which is
    // why bitRateRows checks the remainder separately.
    return long(vornClockHz) / c.prescaler / (1 + c.time_seg1 + c.time_seg2);
}

// The rows are in the order of vornBitRates, because the loop index serves as the rate index in
// both.
void bitRateRows()
{
    struct Row {
        const char* text;
        const char* bytes; // typed from the rate table; empty: must be refused
        long rate;
    };
    const Row rows[] = {
        {"125Kbps", "2A 06 01 01", 125000}, {"250Kbps", "15 06 01 01", 250000},
        {"400Kbps", "05 0F 05 03", 400000}, {"500Kbps", "0E 04 01 01", 500000},
        {"800Kbps", "", 800000},            {"1Mbps", "02 0F 05 03", 1000000},
    };
    for (int i = 0; i < 6; ++i) {
        check::caseName() = rows[i].text;
        CHECK(std::strcmp(vornBitRates[i].text, rows[i].text) == 0);
        vorn_channel_config c = {};
        const auto want = hex(rows[i].bytes);
        if (want.empty()) {
            // For 800Kbps, 42000000 % 800000 leaves 400000, so no prescaler and segment sum can
            // reach it exactly.
            CHECK(!vornConfigForRateIndex(i, &c));
            // Refused for a reason: no whole number of quanta gives it at 42 MHz.
            CHECK(vornClockHz % rows[i].rate != 0);
            continue;
        }
        REQUIRE(vornConfigForRateIndex(i, &c));
        CHECK(std::memcmp(&c, want.data(), 4) == 0);
        CHECK_EQ(rateOf(c), rows[i].rate);
        // Guards against a rate that only looks right after truncation: the 400Kbps row divides by
        // 5 * 21 = 105, and 42000000 / 105 is exactly 400000.
        CHECK_EQ(long(vornClockHz) % (long(c.prescaler) * (1 + c.time_seg1 + c.time_seg2)), 0);
        // Within what a 42 MHz CAN controller takes.
        CHECK(c.time_seg1 >= 1 && c.time_seg1 <= 16 && c.time_seg2 >= 1 && c.time_seg2 <= 8);
        CHECK(c.sjw >= 1 && c.sjw <= 4 && c.sjw <= c.time_seg2);
    }
    // Valid indices run from 0 to 5, so these try one step outside each end, then a valid index
    // with no place to write the result.
    vorn_channel_config c = {};
    CHECK(!vornConfigForRateIndex(-1, &c));
    CHECK(!vornConfigForRateIndex(6, &c));
    CHECK(!vornConfigForRateIndex(0, nullptr));
}

// Follows one row from the rate table through the start command to what the fake firmware stored,
// then recomputes the rate from those four bytes. Index 2 is the 400Kbps row.
void rateRowReachesFirmware()
{
    vorn_channel_config c = {};
    REQUIRE(vornConfigForRateIndex(2, &c));
    REQUIRE(kit::openFresh());
    CHECK_EQ(vorn_start_channel(1, &c), 1);
    uint8_t firmware[4] = {};
    CHECK_EQ(fakeusb_channel_config(1, firmware), 0);
    const vorn_channel_config seen = {firmware[0], firmware[1], firmware[2], firmware[3]};
    CHECK_EQ(rateOf(seen), 400000);
    CHECK_EQ(vorn_close(), 0);
}

} // namespace

int main()
{
    check::run("command bytes and time-outs", commandBytes);
    check::run("two-frame packet", twoFramePacket);
    check::run("received packets", receivedPackets);
    check::run("bit-rate rows", bitRateRows);
    check::run("400 kbit/s row reaches the firmware", rateRowReachesFirmware);
    CHECK(kit::isAllReleased());
    return check::finish();
}
