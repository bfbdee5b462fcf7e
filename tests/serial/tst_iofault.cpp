/*
 * Tests the read and write shim on non-blocking pipes, without a serial port. The tests put bytes
 * into a pipe, arm a fault on one end, and compare results, errno and the failure count. They then
 * check that calls pass again and that failed reads took nothing out of the pipe.
 */
#include "iofault.h"

#include <QFile>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// The shim the serial tests fail a port's reads and writes with.
class TestIoFault : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this after each test function and data row, failed ones included. The faults are
    // global and descriptor numbers get reused, so one left armed could hit the next pipe.
    void cleanup() { iofault_disarm(); }
    void armedCallsFailThenPass_data();
    void armedCallsFailThenPass();
    void otherDescriptorsPass();
    void qtsOwnCallsFailToo();
};

namespace {

// A non-blocking pipe with `waiting` bytes in it.
struct Pipe
{
    Pipe()
    {
        // After a failure both ends are -1, which the tests catch by checking ends[0].
        if (pipe2(ends, O_NONBLOCK) != 0)
            ends[0] = ends[1] = -1;
    }
    ~Pipe()
    {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    int ends[2];
};

} // namespace

void TestIoFault::armedCallsFailThenPass_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("times");
    QTest::addColumn<bool>("returnsNothing");
    QTest::newRow("read EAGAIN once") << int(IoFaultRead) << EAGAIN << 1 << false;
    QTest::newRow("read EIO three times") << int(IoFaultRead) << EIO << 3 << false;
    QTest::newRow("read of nothing, EAGAIN left") << int(IoFaultRead) << EAGAIN << 2 << true;
    QTest::newRow("write EIO once") << int(IoFaultWrite) << EIO << 1 << false;
    QTest::newRow("write EAGAIN twice") << int(IoFaultWrite) << EAGAIN << 2 << false;
}

void TestIoFault::armedCallsFailThenPass()
{
    QFETCH(int, direction);
    QFETCH(int, error);
    QFETCH(int, times);
    QFETCH(bool, returnsNothing);
    Pipe pipe;
    QVERIFY(pipe.ends[0] >= 0);
    // Gives the read rows a byte to find once the faults are used up; the write rows only need
    // room in the pipe.
    QCOMPARE(::write(pipe.ends[1], "x", 1), ssize_t(1));
    const bool isRead = direction == IoFaultRead;
    const int fd = pipe.ends[isRead ? 0 : 1];
    char byte = 'y';
    const auto call = [&] { return isRead ? ::read(fd, &byte, 1) : ::write(fd, &byte, 1); };
    iofault_arm(fd, IoFaultDirection(direction), error, times, returnsNothing);
    for (int i = 0; i < times; ++i) {
        // Cleared each time so that the value compared below comes from this call and not from the
        // one before.
        errno = 0;
        QCOMPARE(call(), ssize_t(returnsNothing ? 0 : -1));
        QCOMPARE(errno, error);
    }
    QCOMPARE(iofault_failures(IoFaultDirection(direction)), long(times));
    // With times at 3, calls one to three fail and this fourth one moves its byte; the count stays
    // at 3.
    QCOMPARE(call(), ssize_t(1));
    QCOMPARE(iofault_failures(IoFaultDirection(direction)), long(times));
    if (isRead)
        QCOMPARE(byte, 'x');
}

void TestIoFault::otherDescriptorsPass()
{
    Pipe pipe;
    QVERIFY(pipe.ends[0] >= 0);
    // Both directions are armed on the read end, so the write to the other end must pass even
    // though a write fault is armed.
    iofault_arm(pipe.ends[0], IoFaultRead, EIO, -1, false);
    iofault_arm(pipe.ends[0], IoFaultWrite, EIO, -1, false);
    QCOMPARE(::write(pipe.ends[1], "ab", 2), ssize_t(2));
    char bytes[2] = {};
    QCOMPARE(::read(pipe.ends[0], bytes, 2), ssize_t(-1));
    QCOMPARE(errno, EIO);
    iofault_disarm();
    QCOMPARE(::read(pipe.ends[0], bytes, 2), ssize_t(2));
    QCOMPARE(QByteArray(bytes, 2), QByteArray("ab"));
}

// Qt calls read() from its own library: that call meets the shim too.
void TestIoFault::qtsOwnCallsFailToo()
{
    Pipe pipe;
    QVERIFY(pipe.ends[0] >= 0);
    QCOMPARE(::write(pipe.ends[1], "qt", 2), ssize_t(2));
    QFile file;
    // Unbuffered, so that each file.read goes to the descriptor. A QFile opened on a descriptor
    // does not close it by default, which leaves that to Pipe.
    QVERIFY(file.open(pipe.ends[0], QIODevice::ReadOnly | QIODevice::Unbuffered));
    iofault_arm(pipe.ends[0], IoFaultRead, EIO, 1, false);
    char bytes[2] = {};
    QCOMPARE(file.read(bytes, 2), qint64(-1));
    QCOMPARE(iofault_failures(IoFaultRead), 1L);
    QCOMPARE(file.read(bytes, 2), qint64(2));
    QCOMPARE(QByteArray(bytes, 2), QByteArray("qt"));
}

QTEST_GUILESS_MAIN(TestIoFault)
#include "tst_iofault.moc"
