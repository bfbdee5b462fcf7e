#ifndef VORNPROTOCOL_H
#define VORNPROTOCOL_H

// What the library and the adapter's firmware agree on; the fake adapter in
// tests/ plays the firmware side from the same values.

#include <cstdint>

namespace vorn {

constexpr uint8_t kInterface = 0;

constexpr uint8_t kEndpointInCh1 = 0x81;
constexpr uint8_t kEndpointInCh2 = 0x82;
constexpr uint8_t kEndpointOutCh1 = 0x01;
constexpr uint8_t kEndpointOutCh2 = 0x02;
constexpr uint8_t kEndpointCommand = 0x03;

// Halts are cleared in this order before the identification request.
constexpr uint8_t kClearHaltOrder[] = {kEndpointInCh1, kEndpointInCh2, kEndpointOutCh1,
                                       kEndpointOutCh2, kEndpointCommand};

constexpr uint8_t kIdentRequestType = 0xC0; // device to host, vendor, device
constexpr uint8_t kIdentRequest = 0x02;
constexpr uint16_t kIdentValue = 1;
constexpr uint16_t kIdentIndex = 1;
constexpr uint16_t kIdentLength = 8;
constexpr unsigned kIdentTimeoutMs = 10;

// Marks a device as a VORN-1; the firmware answers the identification request with it.
constexpr uint8_t kIdentAnswer[kIdentLength] = {0x56, 0x4F, 0x52, 0x4E, 0x2D, 0x31, 0xA5, 0x3C};

constexpr uint8_t kOpcodeStart = 0x01;
constexpr uint8_t kOpcodeStop = 0x02;
constexpr uint8_t kOpcodeUpgrade = 0x66;

constexpr unsigned kStartTimeoutMs = 100;
constexpr unsigned kStopTimeoutMs = 100;
constexpr unsigned kUpgradeTimeoutMs = 1000;

constexpr int kCommandSize = 6;
constexpr int kPacketSize = 64;
constexpr int kFrameSize = 21;
constexpr int kFramesPerPacket = 3;
constexpr int kRxBufferSize = 1024; // 16 packets per receive transfer

inline int frameOffset(int slot) { return 1 + kFrameSize * slot; }

} // namespace vorn

#endif // VORNPROTOCOL_H
