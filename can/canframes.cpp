/*
 * Translates classic CAN frames between the libraries' records. Fields are copied one by one, as
 * the records differ in size and alignment and one of them packs its flags into the identifier
 * word.
 */
#include "canframes.h"

#include "kivcanfd.h"

#include <cstring>

// 0x80000123 gives identifier 0x123, extended and not remote.
ReceivedCanId decodeCanId(uint32_t canId)
{
    return {canId & canIdMask, (canId & canIdExtendedBit) != 0, (canId & canIdRemoteBit) != 0};
}

void vornFrameToCanObj(const vorn_frame& source, VCI_CAN_OBJ& destination)
{
    destination.id = source.id;
    destination.timeStamp = source.timestamp;
    destination.timeFlag = 0;
    destination.sendType = 0;
    destination.remoteFlag = source.remote_flag;
    destination.extendedFlag = source.extern_flag;
    destination.dataLength = source.data_len;
    // All 8 data bytes are copied whatever the length says, so bytes past dataLength carry over as
    // they were.
    std::memcpy(destination.data, source.data, sizeof destination.data);
    std::memset(destination.reserved, 0, sizeof destination.reserved);
}

vorn_frame canObjToVornFrame(const VCI_CAN_OBJ& source)
{
    vorn_frame frame;
    frame.id = source.id;
    frame.timestamp = source.timeStamp;
    frame.time_flag = 0;
    frame.send_type = 0;
    frame.remote_flag = source.remoteFlag;
    frame.extern_flag = source.extendedFlag;
    frame.data_len = source.dataLength;
    std::memcpy(frame.data, source.data, sizeof frame.data);
    return frame;
}

VORN_Send_Data canObjToSendData(const VCI_CAN_OBJ& source)
{
    // Zeroed first, so fields not set below don't reach the library with chance contents.
    VORN_Send_Data record{};
    record.can_id =
        KivCanFD::makeCanId(source.id, source.extendedFlag != 0, source.remoteFlag != 0, false);
    record.can_dlc = source.dataLength;
    std::memcpy(record.data, source.data, sizeof record.data);
    record.transmitKind = 0;
    return record;
}
