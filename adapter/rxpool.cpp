/*
 * Lends out a fixed set of libusb transfers and tracks them with one mark per slot and a count,
 * both guarded by the same mutex. tryTakeIdle sends slots out, giveBack returns them, and the
 * return that brings the count to zero wakes waitDrained. The transfer pointers are written
 * outside the mutex, so allocate and release must run while no other thread is taking or looking
 * up transfers.
 */
#include "rxpool.h"

#include <chrono>

#include <libusb-1.0/libusb.h>

bool RxPool::allocate()
{
    for (int i = 0; i < kTransfers; ++i) {
        m_transfers[i] = libusb_alloc_transfer(0);
        if (!m_transfers[i]) {
            // Slots after the failed one are still null, so release frees just those already
            // allocated.
            release();
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (bool& marked : m_marked)
        marked = false;
    m_inFlight = 0;
    return true;
}

int RxPool::release()
{
    int stuck = 0;
    for (int i = 0; i < kTransfers; ++i) {
        bool marked;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            marked = m_marked[i];
        }
        // A transfer still in flight belongs to libusb; freeing it would be a use after free.
        if (marked)
            ++stuck;
        else if (m_transfers[i])
            libusb_free_transfer(m_transfers[i]);
        // A stuck slot is forgotten as well, so the returned count is the only trace of it.
        m_transfers[i] = nullptr;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (bool& marked : m_marked)
        marked = false;
    m_inFlight = 0;
    return stuck;
}

int RxPool::indexOf(const libusb_transfer* transfer) const
{
    for (int i = 0; i < kTransfers; ++i) {
        if (m_transfers[i] == transfer)
            return i;
    }
    return -1;
}

int RxPool::tryTakeIdle(int* indices)
{
    std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return -1;
    int taken = 0;
    for (int i = 0; i < kTransfers; ++i) {
        if (!m_marked[i] && m_transfers[i]) {
            m_marked[i] = true;
            ++m_inFlight;
            indices[taken++] = i;
        }
    }
    return taken;
}

int RxPool::inFlightIndices(int* indices) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (int i = 0; i < kTransfers; ++i) {
        if (m_marked[i])
            indices[n++] = i;
    }
    return n;
}

void RxPool::giveBack(int index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A repeated return of the same slot ends here, so the count drops once per take.
    if (!m_marked[index])
        return;
    m_marked[index] = false;
    if (m_inFlight > 0)
        --m_inFlight;
    if (m_inFlight == 0)
        m_drained.notify_all();
}

int RxPool::inFlight() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inFlight;
}

bool RxPool::waitDrained(unsigned timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_drained.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_inFlight == 0; });
}
