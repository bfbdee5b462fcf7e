#include "multisendframe.h"

CanSendBuilder::Error MultiSendFrame::build(const QString& idText, const QString& dataText,
                                            VCI_CAN_OBJ* frame)
{
    CanSendBuilder::Input input;
    input.deviceType = UsbCan2Device;
    input.idText = idText;
    input.dataText = dataText;
    CanSendBuilder::Output output;
    CanSendBuilder::Error error = CanSendBuilder::build(input, &output);
    if (error == CanSendBuilder::StandardIdRange) {
        // The row has no format of its own: what a standard frame cannot carry goes extended.
        input.extended = true;
        error = CanSendBuilder::build(input, &output);
    }
    if (error == CanSendBuilder::NoError)
        *frame = output.frame;
    return error;
}
