#ifndef SERIALPORTNATIVEEVENTFILTER_H
#define SERIALPORTNATIVEEVENTFILTER_H

#include <QAbstractNativeEventFilter>
#include <QWidget>

// Reports serial ports arriving and leaving. Placeholder until it is built:
// one process-wide instance that filters nothing.
class SerialPortNativeEventFilter : public QWidget, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    static SerialPortNativeEventFilter* getInstance();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    SerialPortNativeEventFilter();
};

#endif // SERIALPORTNATIVEEVENTFILTER_H
