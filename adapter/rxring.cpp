/*
 * Keeps records in a circular array where m_write is the next free slot and m_read the oldest
 * record; equal indices mean empty, so one slot stays unused and at most kRecords - 1 records
 * wait.
 */
#include "rxring.h"

#include <cstring>

void RxRing::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_write = 0;
    m_read = 0;
    m_dropped = 0;
}

bool RxRing::push(const uint8_t* record)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint32_t next = (m_write + 1) & kMask;
    if (next == m_read) {
        ++m_dropped;
        return false;
    }
    std::memcpy(&m_records[m_write], record, sizeof(vorn_frame));
    m_write = next;
    return true;
}

uint32_t RxRing::pop(vorn_frame* out, uint32_t max)
{
    uint32_t copied = 0;
    while (copied < max) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_read == m_write)
            break;
        out[copied++] = m_records[m_read];
        m_read = (m_read + 1) & kMask;
    }
    return copied;
}

uint32_t RxRing::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Masking the unsigned difference also works after a wrap: write 2 and read kMask give 3.
    return (m_write - m_read) & kMask;
}

uint64_t RxRing::dropped() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}
