/*
 * Converts the device records into the one display record and turns that back into a classic
 * record. The public builders differ in how they read the identifier, length and kind, then share
 * one helper that clamps and copies.
 */
#include "canshowframe.h"

#include <algorithm>
#include <cstring>

namespace {

// The length is clamped before it is narrowed to a byte. The record starts zeroed and just
// show.length bytes are copied, which keeps the rest zero.
CanShowFrame build(const ReceivedCanId& id, const uint8_t* data, unsigned length,
                   unsigned capacity, int channel, CanShowKind kind, bool sent)
{
    CanShowFrame show;
    show.id = id.id;
    show.extended = id.extended ? 1 : 0;
    show.remote = id.remote ? 1 : 0;
    show.length = uint8_t(std::min(length, capacity));
    std::memcpy(show.data, data, show.length);
    show.channel = uint8_t(channel);
    show.kind = kind;
    show.sent = sent ? 1 : 0;
    return show;
}

CanShowKind fdKind(uint8_t flags)
{
    // Any nonzero flags byte counts as a bit-rate switch.
    return flags != 0 ? FdSwitchKind : FdKind;
}

} // namespace

CanShowFrame showFrameFromCanObj(const VCI_CAN_OBJ& frame, int channel, bool sent)
{
    return build({frame.id, frame.extendedFlag != 0, frame.remoteFlag != 0}, frame.data,
                 frame.dataLength, sizeof frame.data, channel, ClassicKind, sent);
}

CanShowFrame showFrameFromReceive(const VORN_Receive_Data& frame, int channel)
{
    return build(decodeCanId(frame.can_id), frame.data, frame.can_dlc, sizeof frame.data, channel,
                 ClassicKind, false);
}

CanShowFrame showFrameFromReceiveFd(const VORN_ReceiveFD_Data& frame, int channel)
{
    return build(decodeCanId(frame.can_id), frame.data, frame.len, sizeof frame.data, channel,
                 fdKind(frame.flags), false);
}

CanShowFrame showFrameFromSend(const VORN_Send_Data& frame, int channel)
{
    return build(decodeCanId(frame.can_id), frame.data, frame.can_dlc, sizeof frame.data, channel,
                 ClassicKind, true);
}

CanShowFrame showFrameFromSendFd(const VORN_SendFD_Data& frame, int channel)
{
    return build(decodeCanId(frame.can_id), frame.data, frame.len, sizeof frame.data, channel,
                 fdKind(frame.flags), true);
}

VCI_CAN_OBJ canObjFromShowFrame(const CanShowFrame& frame)
{
    VCI_CAN_OBJ obj{};
    obj.id = frame.id;
    obj.remoteFlag = frame.remote ? 1 : 0;
    obj.extendedFlag = frame.extended ? 1 : 0;
    // The record can hold 64 bytes but the classic one 8, so a length of 12 becomes 8.
    obj.dataLength = std::min<uint8_t>(frame.length, 8);
    // Copies the whole field whatever the length; bytes past it are zero in the source.
    std::memcpy(obj.data, frame.data, sizeof obj.data);
    return obj;
}
