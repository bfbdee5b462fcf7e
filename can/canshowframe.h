#ifndef CANSHOWFRAME_H
#define CANSHOWFRAME_H

#include <cstdint>

#include "canframes.h"

// The monitor's display record: what every receive path and both sent-frame
// paths hand to the display routine. Bytes past `length` are always zero.
struct CanShowFrame
{
    uint32_t id = 0;       // 11 or 29 bits, no flag bits
    uint8_t remote = 0;    // 1 remote frame
    uint8_t extended = 0;  // 1 extended identifier
    uint8_t channel = 0;   // 0 first channel, 1 second
    uint8_t length = 0;    // valid data bytes, at most 64
    uint8_t kind = 0;      // 0 CAN, 1 CAN FD, 2 CAN FD with bit-rate switch
    uint8_t sent = 0;      // 1 sent by the program
    uint8_t data[64] = {};
};

enum CanShowKind : uint8_t { ClassicKind = 0, FdKind = 1, FdSwitchKind = 2 };

// Builders. Each clamps the length to the capacity of its source, so a device
// that reports a length byte of 12 for a classic frame shows 8 bytes.
CanShowFrame showFrameFromCanObj(const VCI_CAN_OBJ& frame, int channel, bool sent);
CanShowFrame showFrameFromReceive(const VORN_Receive_Data& frame, int channel);
CanShowFrame showFrameFromReceiveFd(const VORN_ReceiveFD_Data& frame, int channel);
CanShowFrame showFrameFromSend(const VORN_Send_Data& frame, int channel);
CanShowFrame showFrameFromSendFd(const VORN_SendFD_Data& frame, int channel);

// The classic record offered to outside listeners for a received classic frame.
VCI_CAN_OBJ canObjFromShowFrame(const CanShowFrame& frame);

#endif // CANSHOWFRAME_H
