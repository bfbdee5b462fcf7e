#include "serialportnativeeventfilter.h"

#include "serialportlist.h"

#include <QSocketNotifier>
#include <QTimer>

#include <libudev.h>
#include <unistd.h>

namespace {

constexpr int pollIntervalMs = 1000;
SerialPortNativeEventFilter* instance = nullptr;

} // namespace

SerialPortNativeEventFilter* SerialPortNativeEventFilter::getInstance()
{
    if (!instance)
        instance = new SerialPortNativeEventFilter;
    return instance;
}

SerialPortNativeEventFilter::SerialPortNativeEventFilter() : QWidget(nullptr)
{
    knownPorts = portNames();
    pollTimer = new QTimer(this);
    connect(pollTimer, &QTimer::timeout, this, &SerialPortNativeEventFilter::checkPorts);
    if (!startMonitor())
        sourceName = QStringLiteral("poll");
    // Also behind a monitor: inside a container's own network namespace the
    // kernel's events never arrive although the monitor opens fine.
    pollTimer->start(pollIntervalMs);
}

bool SerialPortNativeEventFilter::startMonitor()
{
    udevContext = udev_new();
    if (!udevContext)
        return false;
    // Without a udev daemon its source stays silent, but the kernel's still speaks.
    const bool hasDaemon = access("/run/udev/control", F_OK) == 0;
    const char* name = hasDaemon ? "udev" : "kernel";
    monitor = udev_monitor_new_from_netlink(udevContext, name);
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0
        || udev_monitor_enable_receiving(monitor) < 0) {
        if (monitor)
            udev_monitor_unref(monitor);
        monitor = nullptr;
        udev_unref(udevContext);
        udevContext = nullptr;
        return false;
    }
    sourceName = QString::fromLatin1(name);
    notifier = new QSocketNotifier(udev_monitor_get_fd(monitor), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this,
            &SerialPortNativeEventFilter::onMonitorReadable);
    return true;
}

bool SerialPortNativeEventFilter::nativeEventFilter(const QByteArray&, void*, qintptr*)
{
    return false;
}

QStringList SerialPortNativeEventFilter::portNames() const
{
    return lister ? lister() : systemSerialPortNames();
}

void SerialPortNativeEventFilter::setPortLister(PortLister newLister)
{
    lister = std::move(newLister);
    knownPorts = portNames();
}

void SerialPortNativeEventFilter::checkPorts()
{
    const QStringList now = portNames();
    const QList<SerialPortChange> changes = diffPortLists(knownPorts, now);
    knownPorts = now;
    for (const SerialPortChange& change : changes)
        emit sigSerialChanged(change.stat, change.portName);
}

void SerialPortNativeEventFilter::onMonitorReadable()
{
    udev_device* device = udev_monitor_receive_device(monitor);
    if (!device)
        return;
    const QString action = QString::fromLatin1(udev_device_get_action(device));
    const QString name = QString::fromLocal8Bit(udev_device_get_sysname(device));
    udev_device_unref(device);

    const QStringList before = knownPorts;
    checkPorts();
    // A port announced again (a driver rebound, a replayed event) is still news
    // to a listener that missed it; receivers take repeats as harmless.
    if (action == QLatin1String("add") && before.contains(name) && knownPorts.contains(name))
        emit sigSerialChanged(1, name);
}
