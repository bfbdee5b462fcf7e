#ifndef VORNBITRATES_H
#define VORNBITRATES_H

// Bit-timing rows for the monitor's rate list ("125Kbps" .. "1Mbps", by index).
// The adapter's CAN clock is 42 MHz: rate = 42 MHz / prescaler / (1 + seg1 + seg2).

#include "vandrell.h"

struct VornBitRate
{
    const char* text;
    int kbitPerSecond;
    bool isExact; // false: no row gives this rate at 42 MHz, so it must be refused
    vorn_channel_config config;
};

inline constexpr unsigned vornClockHz = 42000000;

inline constexpr VornBitRate vornBitRates[] = {
    {"125Kbps", 125, true, {0x2A, 0x06, 0x01, 0x01}},
    {"250Kbps", 250, true, {0x15, 0x06, 0x01, 0x01}},
    {"400Kbps", 400, true, {0x05, 0x0F, 0x05, 0x03}}, // the 1 Mbit/s segments, divider 5
    {"500Kbps", 500, true, {0x0E, 0x04, 0x01, 0x01}},
    {"800Kbps", 800, false, {0, 0, 0, 0}},            // 42 MHz / 800 kHz = 52.5 quanta
    {"1Mbps", 1000, true, {0x02, 0x0F, 0x05, 0x03}},
};

// The row for an index of the rate list; false for an index out of range or a
// rate the adapter cannot run exactly (never another rate in its place).
inline bool vornConfigForRateIndex(int index, vorn_channel_config* config)
{
    constexpr int rows = static_cast<int>(sizeof(vornBitRates) / sizeof(vornBitRates[0]));
    if (index < 0 || index >= rows || !vornBitRates[index].isExact || !config)
        return false;
    *config = vornBitRates[index].config;
    return true;
}

#endif // VORNBITRATES_H
