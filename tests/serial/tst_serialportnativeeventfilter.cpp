#include "netnamespace.h"
#include "serialportlist.h"
#include "serialportnativeeventfilter.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

#include <libudev.h>
#include <unistd.h>

Q_DECLARE_METATYPE(QList<SerialPortChange>)

namespace {

// Counts the tty events of the system from the source the filter hears
// ("udev" or "kernel"; "poll" hears none), from construction on.
class TtyEvents
{
public:
    explicit TtyEvents(const QString& source)
    {
        if (source == QLatin1String("poll"))
            return;
        context = udev_new();
        monitor = context ? udev_monitor_new_from_netlink(context, qPrintable(source)) : nullptr;
        if (monitor)
            isListening = udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) >= 0
                          && udev_monitor_enable_receiving(monitor) >= 0;
    }
    ~TtyEvents()
    {
        if (monitor)
            udev_monitor_unref(monitor);
        if (context)
            udev_unref(context);
    }
    TtyEvents(const TtyEvents&) = delete;
    TtyEvents& operator=(const TtyEvents&) = delete;

    // Every event so far: the filter's own monitor got each at the same time.
    int count()
    {
        // The monitor's socket does not block: nothing left ends the loop.
        while (isListening) {
            udev_device* device = udev_monitor_receive_device(monitor);
            if (!device)
                break;
            udev_device_unref(device);
            ++received;
        }
        return received;
    }

private:
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    bool isListening = false;
    int received = 0;
};

} // namespace

class TestSerialPortNativeEventFilter : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { SerialPortNativeEventFilter::getInstance()->setPortLister({}); }
    void diff_data();
    void diff();
    void oneInstanceThatConsumesNothing();
    void swappedListerReports_data();
    void swappedListerReports();
    void portsInWatchedFolderFollow_data();
    void portsInWatchedFolderFollow();
    void kernelTtyEventReportsPort();
};

void TestSerialPortNativeEventFilter::diff_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QList<SerialPortChange>>("changes");
    using C = QList<SerialPortChange>;
    QTest::newRow("same") << QStringList{"ttyS0", "ttyUSB0"} << QStringList{"ttyUSB0", "ttyS0"} << C{};
    QTest::newRow("arrival") << QStringList{"ttyS0"} << QStringList{"ttyS0", "ttyUSB0"}
                             << C{{1, "ttyUSB0"}};
    QTest::newRow("removal") << QStringList{"ttyS0", "ttyACM0"} << QStringList{"ttyS0"}
                             << C{{0, "ttyACM0"}};
    QTest::newRow("swap in one look") << QStringList{"ttyUSB0", "ttyUSB1"}
                                      << QStringList{"ttyUSB1", "ttyACM0", "ttyACM1"}
                                      << C{{0, "ttyUSB0"}, {1, "ttyACM0"}, {1, "ttyACM1"}};
    QTest::newRow("case counts") << QStringList{"ttyusb0"} << QStringList{"ttyUSB0"}
                                 << C{{0, "ttyusb0"}, {1, "ttyUSB0"}};
    QTest::newRow("from nothing") << QStringList{} << QStringList{"ttyS0"} << C{{1, "ttyS0"}};
}

void TestSerialPortNativeEventFilter::diff()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QList<SerialPortChange>, changes);
    QCOMPARE(diffPortLists(before, after), changes);
}

void TestSerialPortNativeEventFilter::oneInstanceThatConsumesNothing()
{
    SerialPortNativeEventFilter* filter = SerialPortNativeEventFilter::getInstance();
    QCOMPARE(SerialPortNativeEventFilter::getInstance(), filter);
    QVERIFY(!filter->isVisible());
    QVERIFY(QStringList({"udev", "kernel", "poll"}).contains(filter->source()));
    QByteArray message(64, '\0');
    qintptr result = 7;
    QVERIFY(!filter->nativeEventFilter("xcb_generic_event_t", message.data(), &result));
    QCOMPARE(result, qintptr(7));
    QCOMPARE(filter->portNames(), systemSerialPortNames());
}

void TestSerialPortNativeEventFilter::swappedListerReports_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("reports");
    QTest::newRow("plugged") << QStringList{"ttyS0"} << QStringList{"ttyS0", "ttyUSB0"}
                             << QStringList{"1 ttyUSB0"};
    QTest::newRow("pulled") << QStringList{"ttyUSB0", "ttyACM0"} << QStringList{"ttyACM0"}
                            << QStringList{"0 ttyUSB0"};
    QTest::newRow("nothing") << QStringList{"ttyUSB0"} << QStringList{"ttyUSB0"} << QStringList{};
}

void TestSerialPortNativeEventFilter::swappedListerReports()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QStringList, reports);
    SerialPortNativeEventFilter* filter = SerialPortNativeEventFilter::getInstance();
    QStringList listed = before;
    filter->setPortLister([&listed] { return listed; });
    QCOMPARE(filter->portNames(), before);

    QStringList seen;
    QMetaObject::Connection connection = connect(
        filter, &SerialPortNativeEventFilter::sigSerialChanged, this,
        [&seen](int stat, QString name) { seen << QString::number(stat) + " " + name; });
    filter->checkPorts();
    QCOMPARE(seen, QStringList());
    listed = after;
    filter->checkPorts();
    QCOMPARE(seen, reports);
    filter->checkPorts();
    QCOMPARE(seen, reports);
    disconnect(connection);
}

void TestSerialPortNativeEventFilter::portsInWatchedFolderFollow_data()
{
    QTest::addColumn<bool>("inOwnNamespace");
    QTest::newRow("here") << false;
    // A container's own network namespace: the kernel monitor opens but hears nothing.
    QTest::newRow("own network namespace") << true;
}

// Ports come and go as entries of a watched folder, as device nodes do in /dev:
// each shows within the once-a-second look, the list is read off the GUI
// thread, and nothing is read again while the folder stays as it is, but for
// the tty events the system has meanwhile: the filter hears those too, any
// process can cause one, and each rightly has the list read again.
void TestSerialPortNativeEventFilter::portsInWatchedFolderFollow()
{
    QFETCH(bool, inOwnNamespace);
    if (inOwnNamespace) {
        IN_TEST_NAMESPACE();
    }
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.path();
    std::atomic<bool> wasReadOnGuiThread{false};
    QThread* guiThread = QThread::currentThread();
    SerialPortNativeEventFilter* filter = SerialPortNativeEventFilter::getInstance();
    TtyEvents ttyEvents(filter->source());
    filter->setPortLister(
        [path, guiThread, &wasReadOnGuiThread] {
            if (QThread::currentThread() == guiThread)
                wasReadOnGuiThread = true;
            return QDir(path).entryList({"tty*"}, QDir::Files, QDir::Name);
        },
        {path});
    wasReadOnGuiThread = false;
    QSignalSpy spy(filter, &SerialPortNativeEventFilter::sigSerialChanged);
    // Reads done when each report came, the reporting one included.
    QList<int> readsAtReport;
    QObject receiver; // disconnects on every way out
    connect(filter, &SerialPortNativeEventFilter::sigSerialChanged, &receiver,
            [&readsAtReport, filter] { readsAtReport << filter->backgroundReads(); });

    QFile port(path + "/ttyUSB7");
    QVERIFY(port.open(QIODevice::WriteOnly));
    port.close();
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 30000);
    QCOMPARE(spy.at(0).at(0).toInt(), 1);
    QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("ttyUSB7"));
    // The look after a change reads once more. Removed before that read took
    // the list, the port would rightly cost one read more.
    QTRY_VERIFY_WITH_TIMEOUT(filter->backgroundReads() > readsAtReport.at(0), 30000);

    QVERIFY(port.remove());
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 30000);
    QCOMPARE(spy.at(1).at(0).toInt(), 0);
    QCOMPARE(spy.at(1).at(1).toString(), QStringLiteral("ttyUSB7"));

    // One more read follows the removal a look later; then the folder rests
    // for three looks, read again only for tty events.
    const int readsAtRemoval = readsAtReport.at(1);
    QTRY_VERIFY_WITH_TIMEOUT(filter->backgroundReads() > readsAtRemoval, 30000);
    QTest::qWait(3500);
    const int events = ttyEvents.count();
    QVERIFY2(filter->backgroundReads() <= readsAtRemoval + 1 + events,
             qPrintable(QString("%1 reads after the removal's, %2 tty events")
                            .arg(filter->backgroundReads() - readsAtRemoval).arg(events)));
    QCOMPARE(spy.count(), 2);
    QVERIFY(!wasReadOnGuiThread);
}

void TestSerialPortNativeEventFilter::kernelTtyEventReportsPort()
{
    SerialPortNativeEventFilter* filter = SerialPortNativeEventFilter::getInstance();
    if (filter->source() == QLatin1String("poll"))
        QSKIP("no udev or kernel event source here");
    QFile uevent("/sys/class/tty/ttyS0/uevent");
    if (geteuid() != 0 || !filter->portNames().contains("ttyS0") || !uevent.open(QIODevice::WriteOnly))
        QSKIP("needs root and a listed ttyS0 to make a real tty event");
    QSignalSpy spy(filter, &SerialPortNativeEventFilter::sigSerialChanged);
    QVERIFY(uevent.write("add\n") > 0);
    uevent.close();
    QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty(), 10000);
    QCOMPARE(spy.first().at(0).toInt(), 1);
    QCOMPARE(spy.first().at(1).toString(), QStringLiteral("ttyS0"));
}

QTEST_MAIN(TestSerialPortNativeEventFilter)
#include "tst_serialportnativeeventfilter.moc"
