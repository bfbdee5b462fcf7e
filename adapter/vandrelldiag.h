#ifndef VANDRELLDIAG_H
#define VANDRELLDIAG_H

// What the receive path counts, for tests and benchmarks that link the library's
// objects directly; the shared library does not export it.

#include <cstdint>

struct VornChannelDiag
{
    uint64_t droppedRecords = 0; // records a full ring turned away
    uint64_t partialPackets = 0; // trailing partial packets of short transfers
    uint32_t waitingRecords = 0; // records in the ring
    int inFlight = 0;            // receive transfers submitted and not yet back
};

VornChannelDiag vornChannelDiag(int channel);
bool vornIsDeviceGone();

#endif // VANDRELLDIAG_H
