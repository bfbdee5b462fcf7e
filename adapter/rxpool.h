#ifndef RXPOOL_H
#define RXPOOL_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "vornprotocol.h"

struct libusb_transfer;

// The receive transfers of one channel with their buffers and in-flight marks.
// No libusb call is made while the mutex is held.
class RxPool
{
public:
    static constexpr int kTransfers = 10;

    // Allocates the transfers; false when one could not be had (none are kept then).
    bool allocate();
    // Frees the transfers that are not in flight; returns how many were still in flight.
    int release();
    bool isAllocated() const { return m_transfers[0] != nullptr; }

    libusb_transfer* transfer(int index) const { return m_transfers[index]; }
    uint8_t* buffer(int index) { return m_buffers[index]; }
    int indexOf(const libusb_transfer* transfer) const;

    // Marks every idle transfer in flight and lists them, without waiting for the
    // mutex; -1 when it is busy.
    int tryTakeIdle(int* indices);
    // Lists the transfers currently in flight.
    int inFlightIndices(int* indices) const;
    // Unmarks a transfer whose callback has run or whose submission failed.
    void giveBack(int index);

    int inFlight() const;
    // Waits until nothing is in flight; false when that did not happen in time.
    bool waitDrained(unsigned timeoutMs);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_drained;
    libusb_transfer* m_transfers[kTransfers] = {};
    bool m_marked[kTransfers] = {};
    int m_inFlight = 0;
    alignas(64) uint8_t m_buffers[kTransfers][vorn::kRxBufferSize] = {};
};

#endif // RXPOOL_H
