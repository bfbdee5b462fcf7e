#ifndef CANSENTFRAME_H
#define CANSENTFRAME_H

#include <QMetaType>

#include "canframes.h"

// What the periodic sender actually put on the bus, carried by value with its
// report. Only the record of the device type (and, on CAN FD, of isFD) is set.
struct CanSentFrame
{
    int deviceType = UsbCan2Device;
    int channel = 0;
    bool isFD = false;          // CAN FD device: fdFrame (true) or canFrame (false)
    VCI_CAN_OBJ frame{};        // USB-CAN2 and VORN-1
    VORN_Send_Data canFrame{};  // CAN FD device, classic frame
    VORN_SendFD_Data fdFrame{}; // CAN FD device, CAN FD frame
};

Q_DECLARE_METATYPE(CanSentFrame)

#endif // CANSENTFRAME_H
