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

#include <unistd.h>

Q_DECLARE_METATYPE(QList<SerialPortChange>)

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
// thread, and nothing is read again while the folder stays as it is.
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
    filter->setPortLister(
        [path, guiThread, &wasReadOnGuiThread] {
            if (QThread::currentThread() == guiThread)
                wasReadOnGuiThread = true;
            return QDir(path).entryList({"tty*"}, QDir::Files, QDir::Name);
        },
        {path});
    wasReadOnGuiThread = false;
    QSignalSpy spy(filter, &SerialPortNativeEventFilter::sigSerialChanged);

    QFile port(path + "/ttyUSB7");
    QVERIFY(port.open(QIODevice::WriteOnly));
    port.close();
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    QCOMPARE(spy.at(0).at(0).toInt(), 1);
    QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("ttyUSB7"));

    QVERIFY(port.remove());
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 10000);
    QCOMPARE(spy.at(1).at(0).toInt(), 0);
    QCOMPARE(spy.at(1).at(1).toString(), QStringLiteral("ttyUSB7"));

    // One more read follows each change a look later; then the folder rests.
    const int readsAfterRemoval = filter->backgroundReads();
    QTRY_COMPARE_WITH_TIMEOUT(filter->backgroundReads(), readsAfterRemoval + 1, 10000);
    QTest::qWait(3500);
    QCOMPARE(filter->backgroundReads(), readsAfterRemoval + 1);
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
