#include "canshowframe.h"

#include <algorithm>
#include <cstring>

namespace {

void fill(CanShowFrame& show, const ReceivedCanId& id, const uint8_t* data, unsigned length,
          unsigned capacity)
{
    show.id = id.id;
    show.extended = id.extended ? 1 : 0;
    show.remote = id.remote ? 1 : 0;
    show.length = uint8_t(std::min(length, capacity));
    std::memcpy(show.data, data, show.length);
}

} // namespace

CanShowFrame showFrameFromCanObj(const VCI_CAN_OBJ& frame, int channel, bool sent)
{
    CanShowFrame show;
    fill(show, {frame.id, frame.extendedFlag != 0, frame.remoteFlag != 0}, frame.data,
         frame.dataLength, sizeof frame.data);
    show.channel = uint8_t(channel);
    show.kind = ClassicKind;
    show.sent = sent ? 1 : 0;
    return show;
}

CanShowFrame showFrameFromReceive(const VORN_Receive_Data& frame, int channel)
{
    CanShowFrame show;
    fill(show, decodeCanId(frame.can_id), frame.data, frame.can_dlc, sizeof frame.data);
    show.channel = uint8_t(channel);
    show.kind = ClassicKind;
    return show;
}

CanShowFrame showFrameFromReceiveFd(const VORN_ReceiveFD_Data& frame, int channel)
{
    CanShowFrame show;
    fill(show, decodeCanId(frame.can_id), frame.data, frame.len, sizeof frame.data);
    show.channel = uint8_t(channel);
    show.kind = frame.flags != 0 ? FdSwitchKind : FdKind;
    return show;
}

CanShowFrame showFrameFromSend(const VORN_Send_Data& frame, int channel)
{
    CanShowFrame show;
    fill(show, decodeCanId(frame.can_id), frame.data, frame.can_dlc, sizeof frame.data);
    show.channel = uint8_t(channel);
    show.kind = ClassicKind;
    show.sent = 1;
    return show;
}

CanShowFrame showFrameFromSendFd(const VORN_SendFD_Data& frame, int channel)
{
    CanShowFrame show;
    fill(show, decodeCanId(frame.can_id), frame.data, frame.len, sizeof frame.data);
    show.channel = uint8_t(channel);
    show.kind = frame.flags != 0 ? FdSwitchKind : FdKind;
    show.sent = 1;
    return show;
}

VCI_CAN_OBJ canObjFromShowFrame(const CanShowFrame& frame)
{
    VCI_CAN_OBJ obj{};
    obj.id = frame.id;
    obj.remoteFlag = frame.remote ? 1 : 0;
    obj.extendedFlag = frame.extended ? 1 : 0;
    obj.dataLength = std::min<uint8_t>(frame.length, 8);
    std::memcpy(obj.data, frame.data, sizeof obj.data);
    return obj;
}
