/*
 * Turns hints that the serial ports may have changed into arrival and removal signals. A udev
 * event or a changed folder listing only asks for a read of the port list; the worker thread does
 * that read and queues the result back to this object's thread. There it is compared with the last
 * known list, which then becomes the new known list. Requests made during a read merge into one
 * further read, and a result begun before the lister was swapped is dropped.
 */
#include "serialportnativeeventfilter.h"

#include "serialportlist.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>

#include <libudev.h>
#include <unistd.h>

#include <utility>

namespace {

constexpr int lookIntervalMs = 1000;
SerialPortNativeEventFilter* instance = nullptr;

} // namespace

// A read still running when the application goes must not outlive it.
void SerialPortNativeEventFilter::waitForReads()
{
    if (instance)
        instance->pool->waitForDone();
}

SerialPortNativeEventFilter* SerialPortNativeEventFilter::getInstance()
{
    if (!instance)
        instance = new SerialPortNativeEventFilter;
    return instance;
}

SerialPortNativeEventFilter::SerialPortNativeEventFilter() : QWidget(nullptr)
{
    folders = systemDeviceFolders();
    // Folders are looked at before the ports are read, so a port arriving in between still differs
    // at the next look.
    folderNames = folderEntryNames(folders);
    knownPorts = portNames();
    pool = new QThreadPool(this);
    pool->setMaxThreadCount(1);
    qAddPostRoutine(waitForReads);
    if (!startMonitor())
        sourceName = QStringLiteral("poll");
    // Also behind a monitor: inside a container's own network namespace the
    // kernel's events never arrive although the monitor opens fine.
    lookTimer = new QTimer(this);
    connect(lookTimer, &QTimer::timeout, this, &SerialPortNativeEventFilter::lookAtFolders);
    lookTimer->start(lookIntervalMs);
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
    // A null devtype matches every tty device. A failure here releases both handles and leaves
    // them null, and the folder looks carry on alone.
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

void SerialPortNativeEventFilter::setPortLister(PortLister newLister, QStringList watchedFolders)
{
    lister = std::move(newLister);
    folders = watchedFolders.isEmpty() ? systemDeviceFolders() : std::move(watchedFolders);
    folderNames = folderEntryNames(folders);
    ++generation;
    reannounced.clear();
    isReadNextLook = false;
    knownPorts = portNames();
}

void SerialPortNativeEventFilter::checkPorts()
{
    applyPorts(portNames());
}

void SerialPortNativeEventFilter::checkPortsInBackground()
{
    // Three calls during one read set the same flag and cost one more read, not three.
    if (isReading) {
        isReadAgain = true;
        return;
    }
    isReading = true;
    const quint64 forGeneration = generation;
    // The worker gets its own copy, since setPortLister may replace the member while the read
    // runs.
    const PortLister read = lister ? lister : PortLister(systemSerialPortNames);
    pool->start([this, read, forGeneration] {
        const QStringList now = read();
        ++readCount;
        QMetaObject::invokeMethod(
            this, [this, forGeneration, now] { onBackgroundRead(forGeneration, now); },
            Qt::QueuedConnection);
    });
}

void SerialPortNativeEventFilter::onBackgroundRead(quint64 forGeneration, const QStringList& now)
{
    isReading = false;
    // A read begun at generation 3 and finished at 4 reports nothing, but still ends the running
    // read so the next can start.
    if (forGeneration == generation)
        applyPorts(now);
    if (isReadAgain) {
        isReadAgain = false;
        checkPortsInBackground();
    }
}

void SerialPortNativeEventFilter::applyPorts(const QStringList& now)
{
    const QStringList before = knownPorts;
    const QList<SerialPortChange> changes = diffPortLists(knownPorts, now);
    // Stored before the signals go out, so a receiver that asks for knownPortNames gets the new
    // list.
    knownPorts = now;
    for (const SerialPortChange& change : changes)
        emit sigSerialChanged(change.stat, change.portName);
    // A port announced again (a driver rebound, a replayed event) is still news
    // to a listener that missed it; receivers take repeats as harmless.
    for (const QString& name : std::exchange(reannounced, {})) {
        // A name missing from the old list was already reported by the comparison above; one
        // missing from the new list is forgotten and counts as an arrival when a later read finds
        // it.
        if (before.contains(name) && now.contains(name))
            emit sigSerialChanged(1, name);
    }
}

void SerialPortNativeEventFilter::lookAtFolders()
{
    QStringList now = folderEntryNames(folders);
    const bool hasChanged = now != folderNames;
    // A change at look 1 reads at looks 1 and 2; look 3, with nothing new, stops here.
    if (!hasChanged && !isReadNextLook)
        return;
    folderNames = std::move(now);
    // Once more a look later: a port's entries can appear before the port
    // itself is ready to be listed.
    isReadNextLook = hasChanged;
    checkPortsInBackground();
}

void SerialPortNativeEventFilter::onMonitorReadable()
{
    udev_device* device = udev_monitor_receive_device(monitor);
    if (!device)
        return;
    // The texts belong to the device, so they are copied before it is released.
    const QString action = QString::fromLatin1(udev_device_get_action(device));
    const QString name = QString::fromLocal8Bit(udev_device_get_sysname(device));
    udev_device_unref(device);

    if (action == QLatin1String("add") && !reannounced.contains(name))
        reannounced << name;
    // Other actions, such as a removal, need no note: the read itself shows what left.
    checkPortsInBackground();
}
