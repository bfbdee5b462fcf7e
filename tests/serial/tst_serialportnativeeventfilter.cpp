#include "serialportlist.h"
#include "serialportnativeeventfilter.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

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
    void swappedListerIsPolled();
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

void TestSerialPortNativeEventFilter::swappedListerIsPolled()
{
    SerialPortNativeEventFilter* filter = SerialPortNativeEventFilter::getInstance();
    QStringList listed{"ttyS0"};
    filter->setPortLister([&listed] { return listed; });
    QSignalSpy spy(filter, &SerialPortNativeEventFilter::sigSerialChanged);
    listed << "ttyUSB3";
    // Once a second; the window is generous.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    QCOMPARE(spy.first().at(0).toInt(), 1);
    QCOMPARE(spy.first().at(1).toString(), QStringLiteral("ttyUSB3"));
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
