#ifndef CANSENDBUILDER_H
#define CANSENDBUILDER_H

#include <QByteArray>
#include <QString>

#include "canframes.h"

// Turns the send panel's fields into the record the open device sends.
// Plain logic: the page reads its controls, this checks and builds.
class CanSendBuilder
{
public:
    enum Error {
        NoError,
        StandardIdRange, // above 0x7FF for a standard frame
        ExtendedIdRange, // above 0x1FFFFFFF for an extended frame
        BadIdText,       // not a hexadecimal number
        BadDataText,     // a piece that is not one or two hexadecimal digits
        FdRemote,        // CAN FD has no remote frames
    };

    struct Input
    {
        int deviceType = UsbCan2Device;
        QString idText;
        bool extended = false;
        bool remote = false;
        QString dataText;
        bool asFd = false;         // CAN FD device: protocol "CAN FD"
        bool bitRateSwitch = false; // CAN FD device
        int fdLength = 8;          // CAN FD device: the chosen length
    };

    struct Output
    {
        bool asFd = false;
        VCI_CAN_OBJ frame{};
        VORN_Send_Data canFrame{};
        VORN_SendFD_Data fdFrame{};
    };

    static Error build(const Input& input, Output* output);
    // Blank-separated hexadecimal bytes; false when any piece is not one or
    // two hexadecimal digits (hexTextToBytes would send other bytes then).
    static bool parseData(const QString& text, QByteArray* bytes);
    static QString errorText(Error error);
    // The count or period field: empty reads as 0; a number beyond what the
    // sender holds is clamped to its largest, never read as 0.
    static int countFromText(const QString& text);
};

#endif // CANSENDBUILDER_H
