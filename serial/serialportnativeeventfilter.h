#ifndef SERIALPORTNATIVEEVENTFILTER_H
#define SERIALPORTNATIVEEVENTFILTER_H

#include <QAbstractNativeEventFilter>
#include <QStringList>
#include <QWidget>

#include <functional>

class QSocketNotifier;
class QTimer;
struct udev;
struct udev_monitor;

// Reports serial ports arriving and leaving, with the names QSerialPortInfo
// uses. One instance per process, never shown, never destroyed. On Linux the
// reports come at once from a udev monitor on the tty subsystem (the udev
// daemon's source where one runs, else the kernel's), and from comparing the
// port list once a second, which alone serves where no monitor can be had.
class SerialPortNativeEventFilter : public QWidget, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    using PortLister = std::function<QStringList()>;

    static SerialPortNativeEventFilter* getInstance();

    // No device-change messages reach a Linux application: never consumes one.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // The ports the lister sees now.
    QStringList portNames() const;
    // Swaps the list behind the reports (empty: the system's). The current list
    // becomes the known one without reports.
    void setPortLister(PortLister lister);
    // "udev", "kernel" or "poll".
    QString source() const { return sourceName; }

public slots:
    // Reports every difference between the lister's list and the last one seen.
    void checkPorts();

signals:
    void sigSerialChanged(int stat, QString portName);

private:
    SerialPortNativeEventFilter();
    bool startMonitor();
    void onMonitorReadable();

    PortLister lister;
    QStringList knownPorts;
    QString sourceName;
    udev* udevContext = nullptr;
    udev_monitor* monitor = nullptr;
    QSocketNotifier* notifier = nullptr;
    QTimer* pollTimer = nullptr;
};

#endif // SERIALPORTNATIVEEVENTFILTER_H
