#include "serialportnativeeventfilter.h"

SerialPortNativeEventFilter* SerialPortNativeEventFilter::getInstance()
{
    // Lives for the whole process; never destroyed.
    static SerialPortNativeEventFilter* instance = new SerialPortNativeEventFilter;
    return instance;
}

SerialPortNativeEventFilter::SerialPortNativeEventFilter() : QWidget(nullptr) {}

bool SerialPortNativeEventFilter::nativeEventFilter(const QByteArray&, void*, qintptr*)
{
    return false;
}
