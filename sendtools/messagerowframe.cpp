/*
 * Builds the frame from zeroed memory, so data bytes the text does not supply stay 0.
 */
#include "messagerowframe.h"

#include "hextext.h"

#include <algorithm>
#include <cstring>

VCI_CAN_OBJ buildMessageFrame(quint32 id, bool isExtended, const QString& dataText)
{
    VCI_CAN_OBJ frame{};
    frame.id = id;
    // 0x7FF is the largest 11-bit identifier, so 0x800 is sent extended even when isExtended is
    // false.
    frame.extendedFlag = isExtended || id > 0x7FFu ? 1 : 0;
    const QByteArray bytes = hexTextToBytes(dataText);
    const int length = std::min<int>(int(bytes.size()), int(sizeof frame.data));
    frame.dataLength = static_cast<uint8_t>(length);
    std::memcpy(frame.data, bytes.constData(), static_cast<std::size_t>(length));
    return frame;
}
