#ifndef SERIALPORTNATIVEEVENTFILTER_H
#define SERIALPORTNATIVEEVENTFILTER_H

#include <QAbstractNativeEventFilter>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <functional>

class QSocketNotifier;
class QThreadPool;
class QTimer;
struct udev;
struct udev_monitor;

// Reports serial ports arriving and leaving, with the names QSerialPortInfo
// uses. One instance per process, never shown, never destroyed. On Linux a
// udev monitor on the tty subsystem (the udev daemon's source where one runs,
// else the kernel's) says at once that something changed; a look at the names
// in /dev and /sys/class/tty once a second says it where no event arrives.
// Either way the port list itself is read on a worker thread, since reading it
// takes tens of milliseconds, and only the difference comes back.
class SerialPortNativeEventFilter : public QWidget, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    using PortLister = std::function<QStringList()>;

    static SerialPortNativeEventFilter* getInstance();

    // No device-change messages reach a Linux application: never consumes one.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // The ports the lister sees now, read on the calling thread.
    QStringList portNames() const;
    // The ports as last reported: what a new page lists without reading again.
    QStringList knownPortNames() const { return knownPorts; }
    // Swaps the list behind the reports (empty: the system's) and the folders
    // looked at once a second (empty: the system's). The current list becomes
    // the known one without reports.
    void setPortLister(PortLister lister, QStringList watchedFolders = {});
    // How often the lister ran on the worker thread, for tests and benchmarks.
    int backgroundReads() const { return readCount; }
    // "udev", "kernel" or "poll".
    QString source() const { return sourceName; }

public slots:
    // Reports every difference between the lister's list, read here and now,
    // and the last one seen.
    void checkPorts();
    // Has the list read on the worker thread; its differences follow as reports.
    void checkPortsInBackground();

signals:
    void sigSerialChanged(int stat, QString portName);

private:
    SerialPortNativeEventFilter();
    static void waitForReads();
    bool startMonitor();
    void onMonitorReadable();
    void lookAtFolders();
    void applyPorts(const QStringList& now);
    void onBackgroundRead(quint64 forGeneration, const QStringList& now);

    PortLister lister;
    QStringList folders;
    QStringList folderNames;
    QStringList knownPorts;
    // Names announced again by the monitor, reported once the next read agrees.
    QStringList reannounced;
    QThreadPool* pool = nullptr;
    // A swap of the lister makes reads begun before it stale.
    quint64 generation = 0;
    bool isReading = false;
    bool isReadAgain = false;
    bool isReadNextLook = false;
    std::atomic<int> readCount{0};
    QString sourceName;
    udev* udevContext = nullptr;
    udev_monitor* monitor = nullptr;
    QSocketNotifier* notifier = nullptr;
    QTimer* lookTimer = nullptr;
};

#endif // SERIALPORTNATIVEEVENTFILTER_H
