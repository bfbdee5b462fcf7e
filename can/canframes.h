/*
 * Pins the memory layout of the records exchanged with three libraries and declares the
 * conversions between them. The assertions stop the build when a header or a packing setting
 * changes a size or an offset, before wrong bytes could reach a device. The device type and the
 * identifier bits used by the sending and receiving code are here as well.
 */
#ifndef CANFRAMES_H
#define CANFRAMES_H

#include <QMetaType>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "controlcan.h"
#include "controlcanfd.h"
#include "vandrell.h"

// These are the calling formats of outside libraries: sizes and offsets are fixed.
static_assert(sizeof(VCI_CAN_OBJ) == 24 && alignof(VCI_CAN_OBJ) == 4);
static_assert(offsetof(VCI_CAN_OBJ, timeStamp) == 4 && offsetof(VCI_CAN_OBJ, timeFlag) == 8);
static_assert(offsetof(VCI_CAN_OBJ, sendType) == 9 && offsetof(VCI_CAN_OBJ, remoteFlag) == 10);
static_assert(offsetof(VCI_CAN_OBJ, extendedFlag) == 11 && offsetof(VCI_CAN_OBJ, dataLength) == 12);
static_assert(offsetof(VCI_CAN_OBJ, data) == 13 && offsetof(VCI_CAN_OBJ, reserved) == 21);
// Permits copying these records as raw bytes, for instance with memcpy.
static_assert(std::is_trivially_copyable_v<VCI_CAN_OBJ>);

// 13 bytes of header and 8 of data with no padding. The fields lie at the same offsets as in
// VCI_CAN_OBJ, but that record has 3 reserved bytes more, so arrays of the two have different
// strides.
static_assert(sizeof(vorn_frame) == 21 && alignof(vorn_frame) == 1);
static_assert(offsetof(vorn_frame, timestamp) == offsetof(VCI_CAN_OBJ, timeStamp));
static_assert(offsetof(vorn_frame, time_flag) == offsetof(VCI_CAN_OBJ, timeFlag));
static_assert(offsetof(vorn_frame, send_type) == offsetof(VCI_CAN_OBJ, sendType));
static_assert(offsetof(vorn_frame, remote_flag) == offsetof(VCI_CAN_OBJ, remoteFlag));
static_assert(offsetof(vorn_frame, extern_flag) == offsetof(VCI_CAN_OBJ, extendedFlag));
static_assert(offsetof(vorn_frame, data_len) == offsetof(VCI_CAN_OBJ, dataLength));
static_assert(offsetof(vorn_frame, data) == offsetof(VCI_CAN_OBJ, data));
// One leading byte leaves 63, which is exactly three frames of 21 bytes.
static_assert(sizeof(vorn_packet) == 64 && offsetof(vorn_packet, frames) == 1);
static_assert(sizeof(vorn_command) == 6 && sizeof(vorn_channel_config) == 4);

static_assert(sizeof(VORN_Receive_Data) == 24 && alignof(VORN_Receive_Data) == 8);
static_assert(offsetof(VORN_Receive_Data, can_dlc) == 4 && offsetof(VORN_Receive_Data, data) == 8);
static_assert(offsetof(VORN_Receive_Data, timestamp) == 16);
// The 64 data bytes run from 8 to 71, so the timestamp follows at 72 and ends the record at 80.
static_assert(sizeof(VORN_ReceiveFD_Data) == 80 && alignof(VORN_ReceiveFD_Data) == 8);
static_assert(offsetof(VORN_ReceiveFD_Data, len) == 4 && offsetof(VORN_ReceiveFD_Data, flags) == 5);
static_assert(offsetof(VORN_ReceiveFD_Data, data) == 8);
static_assert(offsetof(VORN_ReceiveFD_Data, timestamp) == 72);
// Unlike the received records these carry no timestamp: 8 bytes of data end at 16 and transmitKind
// takes the last 4.
static_assert(sizeof(VORN_Send_Data) == 20 && offsetof(VORN_Send_Data, data) == 8);
static_assert(offsetof(VORN_Send_Data, transmitKind) == 16);
static_assert(sizeof(VORN_SendFD_Data) == 76 && offsetof(VORN_SendFD_Data, data) == 8);
static_assert(offsetof(VORN_SendFD_Data, flags) == 5);
static_assert(offsetof(VORN_SendFD_Data, transmitKind) == 72);
static_assert(sizeof(VORN_Channel_Setup) == 32 && offsetof(VORN_Channel_Setup, mode) == 25);

static_assert(sizeof(VCI_CHANNEL_SETUP) == 16 && offsetof(VCI_CHANNEL_SETUP, filterMode) == 12);
static_assert(offsetof(VCI_CHANNEL_SETUP, timing0) == 13);
static_assert(offsetof(VCI_CHANNEL_SETUP, timing1) == 14 &&
              offsetof(VCI_CHANNEL_SETUP, mode) == 15);

// Lets the record be stored in a QVariant.
Q_DECLARE_METATYPE(VCI_CAN_OBJ)

// The back-end of the open device; held as an int by the monitor and both senders.
enum CanDeviceType : int
{
    // The values are written out because the type is passed around as a plain int; renumbering
    // would change what such an int selects.
    CanFdDevice = 0,   // "CAN FD", vendor device type 41
    UsbCan2Device = 1, // "USB-CAN2", vendor device type 4
    Vorn1Device = 2,   // "VORN-1", the adapter library
};

// Bits of the CAN FD library's identifier word.
constexpr uint32_t canIdExtendedBit = 0x80000000u;
constexpr uint32_t canIdRemoteBit = 0x40000000u;
constexpr uint32_t canIdErrorBit = 0x20000000u;
// The low 29 bits, the full range of an extended identifier. Together with the three flags above
// it covers the whole 32-bit word without overlap.
constexpr uint32_t canIdMask = 0x1FFFFFFFu;

// The identifier word taken apart: `id` holds no flag bits.
struct ReceivedCanId
{
    uint32_t id;
    bool extended;
    bool remote;
};

// Identifier, extended and remote of a received can_id; the error bit is ignored.
ReceivedCanId decodeCanId(uint32_t canId);

// Writes every field of the destination, so it need not be initialised. Time flag and send type
// are set to 0 in both directions and don't survive a round trip.
void vornFrameToCanObj(const vorn_frame& source, VCI_CAN_OBJ& destination);
vorn_frame canObjToVornFrame(const VCI_CAN_OBJ& source);
VORN_Send_Data canObjToSendData(const VCI_CAN_OBJ& source);

#endif // CANFRAMES_H
