#ifndef RXRING_H
#define RXRING_H

#include <cstdint>
#include <mutex>

#include "vandrell.h"

// Received frame records of one channel. Allocated once for the library's life;
// the completion callback pushes and the caller pops, one record per lock so
// neither side holds the other up for a whole transfer.
class RxRing
{
public:
    static constexpr uint32_t kRecords = 1u << 20;
    static constexpr uint32_t kMask = kRecords - 1;

    void clear();
    // Stores one 21-byte record; a full ring drops it and counts the drop.
    bool push(const uint8_t* record);
    // Copies up to max records in arrival order; returns how many.
    uint32_t pop(vorn_frame* out, uint32_t max);

    uint32_t size() const;
    uint64_t dropped() const;

private:
    mutable std::mutex m_mutex;
    uint32_t m_write = 0;
    uint32_t m_read = 0;
    uint64_t m_dropped = 0;
    vorn_frame m_records[kRecords];
};

#endif // RXRING_H
