#ifndef MULTISENDFRAME_H
#define MULTISENDFRAME_H

#include <QString>

#include "canframes.h"
#include "cansendbuilder.h"

// A multi-send row's identifier and data texts, checked with the send panel's
// rules and made into the classic frame the row sends.
class MultiSendFrame
{
public:
    // An identifier above 0x7FF makes an extended frame; one that is not
    // hexadecimal or is above 0x1FFFFFFF, and data that is not blank-separated
    // hexadecimal bytes, are refused (the frame is left as it was). More than
    // 8 data bytes are cut to 8.
    static CanSendBuilder::Error build(const QString& idText, const QString& dataText,
                                       VCI_CAN_OBJ* frame);
};

#endif // MULTISENDFRAME_H
