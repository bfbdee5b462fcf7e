#ifndef CANBUS_H
#define CANBUS_H

// Enumerations shared by the DBC reader's descriptions; the values follow
// Qt SerialBus's QtCanBus so the reader could be exchanged for Qt's later.
namespace CanBus {

enum class DataFormat {
    SignedInteger,
    UnsignedInteger,
    Float,
    Double,
    AsciiString
};

enum class MultiplexState {
    None,
    MultiplexorSwitch,
    MultiplexedSignal,
    SwitchAndSignal
};

} // namespace CanBus

#endif // CANBUS_H
