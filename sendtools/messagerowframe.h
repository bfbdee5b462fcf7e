#ifndef MESSAGEROWFRAME_H
#define MESSAGEROWFRAME_H

#include <QString>

#include "canframes.h"

// The frame a DBC message row sends: its identifier, extended when the
// database says so or the identifier needs 29 bits, and up to 8 bytes of the
// row's hex data text (the text decides the length, not the message's size).
VCI_CAN_OBJ buildMessageFrame(quint32 id, bool isExtended, const QString& dataText);

#endif // MESSAGEROWFRAME_H
