#include "iofault.h"
#include "kivserialport.h"
#include "ptyreads.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>

class TestKivSerialPort : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { iofault_disarm(); }
    void chunksFollowPauses_data();
    void chunksFollowPauses();
    void readsCarryEveryByte();
    void reopenAppliesNewSettings();
    void reopenStartsNewChunk();
    void unknownNameFailsWithText();
    void sendModes_data();
    void sendModes();
    void timedSendRepeatsUntilStopped();
    void timedSendEndsOnClose();
    void timedSendIntoUnreadPortStaysBounded();
    void busyLineIsNoLostPort_data();
    void busyLineIsNoLostPort();
    void errorsThatAreNoHangUp_data();
    void errorsThatAreNoHangUp();
    void queuedWritesAfterCloseDoNothing();
    void closeReportsUntakenSends_data();
    void closeReportsUntakenSends();
    void timedSendNeverRunsWithoutPause_data();
    void timedSendNeverRunsWithoutPause();
    void longPauseEndsPromptlyOnStop();
    void quickRestartKeepsSending();
    void destructionStopsSleepingSender();
    void hangUpClosesOnce();
    void pausedReadingHoldsDataBack();
    void heldBytesGoOutBeforeTheClose_data();
    void heldBytesGoOutBeforeTheClose();

private:
    static int openPty(KivSerialPort& worker, const PtyPair& pty, int baud = 9600)
    {
        return worker.openPort(pty.path(), baud, QSerialPort::Data8, QSerialPort::NoParity,
                               QSerialPort::OneStop);
    }
    // Switches timed send on, as the page's check box does.
    static void startTimedSend(KivSerialPort& worker, const QByteArray& data, int periodMs)
    {
        worker.setSendData(data);
        worker.setSendParams(periodMs, 1);
        worker.setSendMode(2);
        worker.start();
    }
    // Reads the master until something arrived; what came is returned.
    static QByteArray firstWrite(PtyPair& pty) { return readAtLeast(pty, 1); }
    // Keeps the id of the thread that last asked for a timed write.
    static void watchSender(KivSerialPort& worker, std::atomic<pid_t>& sender)
    {
        connect(&worker, &KivSerialPort::sigSendData, &worker, [&sender] { sender = currentThreadId(); },
                Qt::DirectConnection);
    }
};

void TestKivSerialPort::chunksFollowPauses_data()
{
    QTest::addColumn<int>("bursts");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<int>("pausedBefore"); // in a steady stream: the write after a 300 ms pause, or -1
    QTest::addColumn<int>("chunks");
    QTest::newRow("bursts 300 ms apart") << 2 << 300 << -1 << 2;
    QTest::newRow("three bursts 250 ms apart") << 3 << 250 << -1 << 3;
    QTest::newRow("reads 20 ms apart for a second") << 50 << 20 << -1 << 1;
    QTest::newRow("reads 20 ms apart, paused once for 300 ms") << 50 << 20 << 25 << 2;
}

// A pause of over 100 ms between reads starts a chunk. A busy machine can hold
// a pty's bytes back, so a burst waits until the previous one was read, and a
// steady stream may be cut only where its reads really were far apart. A
// reader held up while waiting for a CPU may find bytes that came without a
// pause; a gap in which it could run, though, is a pause it must have seen.
void TestKivSerialPort::chunksFollowPauses()
{
    QFETCH(int, bursts);
    QFETCH(int, pauseMs);
    QFETCH(int, pausedBefore);
    QFETCH(int, chunks);
    PtyPair pty;
    QVERIFY(pty.isValid());
    KivSerialPort worker;
    QCOMPARE(openPty(worker, pty), 1);
    QSignalSpy dist(&worker, &KivSerialPort::recvDataHaveDist);
    QSignalSpy data(&worker, &KivSerialPort::recvSerialPortData);

    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    QList<qint64> readTimes;
    // The reading thread's wait for a CPU at each read, in ns.
    QList<qint64> readWaits;
    connect(&worker, &KivSerialPort::recvSerialPortData, this, [&](QByteArray bytes) {
        received += bytes;
        readTimes << clock.elapsed();
        readWaits << runQueueWaitNs(currentThreadId());
    });
    const bool isSteady = pauseMs < 100;
    int written = 0;
    QTimer writer;
    connect(&writer, &QTimer::timeout, this, [&] {
        if (written >= bursts)
            return;
        // A write after a pause follows the read of the one before by at least the pause.
        const int pause = isSteady ? (written == pausedBefore ? 300 : 0) : pauseMs;
        if (pause > 0 && (received.count(';') < written || clock.elapsed() - readTimes.last() < pause))
            return;
        pty.write(QByteArray::number(written++) + ";");
    });
    pty.write(QByteArray::number(written++) + ";");
    writer.start(isSteady ? pauseMs : 10);
    QTRY_VERIFY_WITH_TIMEOUT(written == bursts && received.count(';') == bursts, 30000);
    writer.stop();
    QTest::qWait(250);
    for (const QList<QVariant>& arguments : dist)
        QCOMPARE(arguments.at(0).toInt(), 100);
    QVERIFY(data.count() >= chunks);
    if (!isSteady) {
        QCOMPARE(dist.count(), chunks);
        return;
    }
    int possibleGaps = 0;
    int owedGaps = 0;
    for (int i = 1; i < readTimes.size(); ++i) {
        const qint64 gap = readTimes.at(i) - readTimes.at(i - 1);
        possibleGaps += gap > 50;
        owedGaps += gap - (readWaits.at(i) - readWaits.at(i - 1)) / 1000000 > 250;
    }
    QVERIFY2(dist.count() >= qMax(chunks, 1 + owedGaps) && dist.count() <= 1 + possibleGaps,
             qPrintable(QStringLiteral("%1 chunks, %2 gaps over 50 ms, %3 over 250 ms the reader could run")
                            .arg(dist.count()).arg(possibleGaps).arg(owedGaps)));
}

void TestKivSerialPort::readsCarryEveryByte()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    KivSerialPort worker;
    QCOMPARE(openPty(worker, pty), 1);
    QByteArray received;
    connect(&worker, &KivSerialPort::recvSerialPortData, this,
            [&received](QByteArray bytes) { received += bytes; });
    QByteArray sent;
    for (int i = 0; i < 20000; ++i)
        sent.append(char(i * 7));
    QVERIFY(pty.write(sent.left(10000)));
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 10000, 10000);
    QVERIFY(pty.write(sent.mid(10000)));
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), sent.size(), 10000);
    QCOMPARE(received, sent);
}

void TestKivSerialPort::reopenAppliesNewSettings()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    KivSerialPort worker;
    QCOMPARE(openPty(worker, pty, 9600), 1);
    QCOMPARE(pty.outputSpeed(), speed_t(B9600));
    QCOMPARE(openPty(worker, pty, 115200), 1);
    QVERIFY(worker.isOpen());
    QCOMPARE(pty.outputSpeed(), speed_t(B115200));

    QByteArray received;
    connect(&worker, &KivSerialPort::recvSerialPortData, this,
            [&received](QByteArray bytes) { received += bytes; });
    pty.write("after");
    QTRY_COMPARE(received, QByteArray("after"));
    worker.sendOnce("back", "back");
    QByteArray back = readAtLeast(pty, 4);
    back += drain(pty, 100);
    QCOMPARE(back, QByteArray("back"));
}

void TestKivSerialPort::reopenStartsNewChunk()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    KivSerialPort worker;
    QCOMPARE(openPty(worker, pty), 1);
    QSignalSpy dist(&worker, &KivSerialPort::recvDataHaveDist);
    QSignalSpy data(&worker, &KivSerialPort::recvSerialPortData);
    pty.write("one");
    QTRY_COMPARE(data.count(), 1);
    // Closed and reopened well inside the gap: the next burst still gets its header.
    worker.closePort();
    QCOMPARE(openPty(worker, pty), 1);
    pty.write("two");
    QTRY_COMPARE(data.count(), 2);
    QCOMPARE(dist.count(), 2);
}

void TestKivSerialPort::unknownNameFailsWithText()
{
    KivSerialPort worker;
    QCOMPARE(worker.openPort("/dev/brevant-no-such-port", 9600, 8, 0, 1), 0);
    QVERIFY(!worker.isOpen());
    QVERIFY(!worker.errorText().isEmpty());
}

void TestKivSerialPort::sendModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("isOpen");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<int>("finished");
    QTest::newRow("0 open") << 0 << true << QByteArray("ping") << 1;
    QTest::newRow("0 closed") << 0 << false << QByteArray() << 0;
    QTest::newRow("1 open") << 1 << true << QByteArray() << 0;
    QTest::newRow("1 closed") << 1 << false << QByteArray() << 0;
    QTest::newRow("2 open") << 2 << true << QByteArray("ping") << 1;
    QTest::newRow("2 closed") << 2 << false << QByteArray() << 0;
    QTest::newRow("3 open") << 3 << true << QByteArray() << 0;
    QTest::newRow("3 closed") << 3 << false << QByteArray() << 0;
}

void TestKivSerialPort::sendModes()
{
    QFETCH(int, mode);
    QFETCH(bool, isOpen);
    QFETCH(QByteArray, written);
    QFETCH(int, finished);
    PtyPair pty;
    QVERIFY(pty.isValid());
    KivSerialPort worker;
    if (isOpen)
        QCOMPARE(openPty(worker, pty), 1);
    QSignalSpy sendFinished(&worker, &KivSerialPort::sendFinished);
    worker.setSendData("ping");
    // Long enough that a timed send writes exactly once in the window.
    worker.setSendParams(60000, 1);
    worker.setSendMode(mode);
    if (mode == 2)
        worker.start();
    // What is written comes once, however late; then nothing more.
    QByteArray received = readAtLeast(pty, written.size());
    received += drain(pty, 300);
    QCOMPARE(received, written);
    QCOMPARE(sendFinished.count(), finished);
    worker.stopSending();
    QVERIFY(worker.wait(5000));
}

void TestKivSerialPort::timedSendRepeatsUntilStopped()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    KivSerialPort worker;
    QCOMPARE(openPty(worker, pty), 1);
    QSignalSpy sendFinished(&worker, &KivSerialPort::sendFinished);
    std::atomic<pid_t> sender{0};
    watchSender(worker, sender);
    startTimedSend(worker, "t", 20);
    QByteArray sent = firstWrite(pty);
    QVERIFY(!sent.isEmpty());
    // Ten more, at the pace asked for.
    const PacedRead more = readAtLeastPaced(pty, 10, {currentThreadId(), sender});
    sent += more.bytes;
    QVERIFY2(more.bytes.size() >= 10 && isOnPace(more, 10, 20), qPrintable(paceText(more, 10, 20)));
    QCOMPARE(sent.count('t'), sent.size());

    worker.stopSending();
    QVERIFY(worker.wait(5000));
    // Write requests the loop made before it saw the stop still run; each
    // send done is in the pty, and nothing follows.
    QCoreApplication::sendPostedEvents(&worker, QEvent::MetaCall);
    const int finishedAtStop = int(sendFinished.count());
    sent += readAtLeast(pty, finishedAtStop - sent.size());
    sent += drain(pty, 300);
    QCOMPARE(sent.size(), finishedAtStop);
    QCOMPARE(sendFinished.count(), finishedAtStop);
}

void TestKivSerialPort::timedSendEndsOnClose()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    KivSerialPort worker;
    QCOMPARE(openPty(worker, pty), 1);
    startTimedSend(worker, "c", 20);
    QVERIFY(!firstWrite(pty).isEmpty());
    QSignalSpy sendFinished(&worker, &KivSerialPort::sendFinished);
    worker.closePort();
    QVERIFY(worker.wait(5000));
    QTest::qWait(200);
    QCOMPARE(sendFinished.count(), 0);
    QCOMPARE(pty.readAvailable(), QByteArray());
}

// 4 KiB every millisecond into a pty nobody reads: the backlog stays bounded,
// and a send counts as done only for what the pty really took.
void TestKivSerialPort::timedSendIntoUnreadPortStaysBounded()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    KivSerialPort worker;
    QCOMPARE(openPty(worker, pty), 1);
    const QByteArray payload(4096, 'k');
    QSignalSpy finished(&worker, &KivSerialPort::sendFinished);
    QSignalSpy skipped(&worker, &KivSerialPort::sendSkipped);
    qint64 mostUnwritten = 0;
    QTimer probe;
    connect(&probe, &QTimer::timeout, this,
            [&] { mostUnwritten = qMax(mostUnwritten, worker.unwrittenBytes()); });
    probe.start(5);
    const qint64 bound = KivSerialPort::maxUnwrittenBytes + payload.size();
    startTimedSend(worker, payload, 1);
    QTRY_VERIFY_WITH_TIMEOUT(skipped.count() >= 200 || mostUnwritten > bound || !worker.isOpen(), 20000);
    probe.stop();
    // A full line is no lost port: the timed send goes on skipping.
    QVERIFY2(worker.isOpen(), qPrintable(worker.errorText()));
    QVERIFY2(mostUnwritten <= bound, qPrintable(QString("%1 bytes waiting").arg(mostUnwritten)));
    QVERIFY(worker.unwrittenBytes() > 0);
    // Nothing runs between the count and the read.
    const qsizetype doneEarly = finished.count();
    QByteArray received = pty.readAvailable();
    QVERIFY2(doneEarly * payload.size() <= received.size(),
             qPrintable(QString("%1 sends done, %2 bytes in the pty").arg(doneEarly).arg(received.size())));

    // Read again, the backlog goes out and each send is reported once.
    worker.stopSending();
    QVERIFY(worker.wait(5000));
    QTRY_VERIFY_WITH_TIMEOUT((received += pty.readAvailable(), worker.unwrittenBytes() == 0)
                                 && finished.count() * payload.size() == received.size(), 10000);
}

void TestKivSerialPort::busyLineIsNoLostPort_data()
{
    QTest::addColumn<bool>("isWrite");
    QTest::newRow("room gone before the port writes") << true;
    QTest::newRow("bytes gone before the port reads") << false;
}

// The system tells the port of room on its line (or of bytes), but a notifier
// of the test's own, served first in the same pass of the event loop, stops
// the line's output (or takes the bytes): the port's write is told "try
// again", its read finds nothing. A loaded machine does the same to a port
// alone on its line when a wake-up comes late. The line is busy, not gone:
// the port stays open and what waits goes out once the line takes it again.
void TestKivSerialPort::busyLineIsNoLostPort()
{
    QFETCH(bool, isWrite);
    PtyPair pty;
    QVERIFY(pty.isValid());
    QVERIFY(isWrite ? pty.openSlaveWriter() : pty.openSlaveReader());
    bool isArmed = false;
    QByteArray takenByOther;
    std::unique_ptr<QSocketNotifier> other;
    // Served before the port's own notifier only when enabled before it: the
    // port's read notifier comes with the open, its write notifier with the
    // first write the line does not take at once.
    const auto watchFirst = [&] {
        other = std::make_unique<QSocketNotifier>(isWrite ? pty.slaveWriterHandle() : pty.slaveReaderHandle(),
                                                  isWrite ? QSocketNotifier::Write : QSocketNotifier::Read);
        connect(other.get(), &QSocketNotifier::activated, this, [&] {
            if (!isArmed)
                return;
            isArmed = false;
            other->setEnabled(false);
            if (isWrite)
                QVERIFY(pty.setSlaveOutputStopped(true));
            else
                takenByOther = pty.readSlave();
        });
    };
    if (!isWrite)
        watchFirst();
    KivSerialPort worker;
    QCOMPARE(openPty(worker, pty), 1);
    QSignalSpy lost(&worker, &KivSerialPort::portLost);
    QSignalSpy finished(&worker, &KivSerialPort::sendFinished);
    QByteArray received;
    connect(&worker, &KivSerialPort::recvSerialPortData, this, [&received](QByteArray bytes) { received += bytes; });
    if (isWrite) {
        QVERIFY(pty.setSlaveOutputStopped(true));
        watchFirst();
        worker.sendOnce("a", "a");
        QCOMPARE(worker.unwrittenBytes(), qint64(1));
    }
    const int errorsBefore = worker.portErrorCount();

    isArmed = true;
    if (isWrite)
        QVERIFY(pty.setSlaveOutputStopped(false));
    else
        QVERIFY(pty.write("taken"));
    QTRY_VERIFY_WITH_TIMEOUT(!isArmed, 30000);
    QVERIFY2(worker.portErrorCount() > errorsBefore, "the port did not meet the busy line");
    QVERIFY(worker.isOpen());
    QCOMPARE(lost.count(), 0);

    if (isWrite) {
        QCOMPARE(pty.readAvailable(), QByteArray());
        QVERIFY(pty.setSlaveOutputStopped(false));
        QByteArray sent;
        QTRY_VERIFY_WITH_TIMEOUT((sent += pty.readAvailable(), finished.count() == 1), 30000);
        QTRY_COMPARE_WITH_TIMEOUT((sent += pty.readAvailable(), sent), QByteArray("a"), 30000);
        QCOMPARE(finished.first().at(0).toString(), QStringLiteral("a"));
    } else {
        QCOMPARE(takenByOther, QByteArray("taken"));
        QVERIFY(pty.write("next"));
        QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("next"), 30000);
    }
    QVERIFY(worker.isOpen());
    QCOMPARE(lost.count(), 0);
}

void TestKivSerialPort::errorsThatAreNoHangUp_data()
{
    QTest::addColumn<bool>("isWrite");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("returnsNothing"); // a read of nothing, errno left behind
    QTest::addColumn<int>("times");           // -1: for ever
    QTest::addColumn<bool>("hangsUpAfter");   // the line hangs up once the first call failed
    QTest::addColumn<bool>("isLost");
    QTest::newRow("read EAGAIN once") << false << EAGAIN << false << 1 << false << false;
    QTest::newRow("read EIO once") << false << EIO << false << 1 << false << false;
    QTest::newRow("read of nothing, EAGAIN left, once") << false << EAGAIN << true << 1 << false << false;
    QTest::newRow("read of nothing, ENOTTY left, once") << false << ENOTTY << true << 1 << false << false;
    QTest::newRow("read EAGAIN for ever") << false << EAGAIN << false << -1 << false << true;
    QTest::newRow("read EIO for ever") << false << EIO << false << -1 << false << true;
    QTest::newRow("read of nothing, EAGAIN left, for ever") << false << EAGAIN << true << -1 << false << true;
    QTest::newRow("read of nothing, ENOTTY left, for ever") << false << ENOTTY << true << -1 << false << true;
    QTest::newRow("read EIO, then the line hangs up") << false << EIO << false << -1 << true << true;
    QTest::newRow("write EAGAIN once") << true << EAGAIN << false << 1 << false << false;
    QTest::newRow("write EIO once") << true << EIO << false << 1 << false << false;
    QTest::newRow("write EAGAIN for ever") << true << EAGAIN << false << -1 << false << true;
    QTest::newRow("write EIO for ever") << true << EIO << false << -1 << false << true;
    QTest::newRow("write EINVAL for ever") << true << EINVAL << false << -1 << false << true;
}

// The port's read or write fails (the shim fails the call) while the line has
// not hung up. Once, the port keeps working: the bytes come, the send goes
// out, and later ones too. For ever, the port tries again a few times a second
// at most and, after a short while, closes once and says so; a send it could
// not write is reported as not sent.
void TestKivSerialPort::errorsThatAreNoHangUp()
{
    QFETCH(bool, isWrite);
    QFETCH(int, error);
    QFETCH(bool, returnsNothing);
    QFETCH(int, times);
    QFETCH(bool, hangsUpAfter);
    QFETCH(bool, isLost);
    const IoFaultDirection direction = isWrite ? IoFaultWrite : IoFaultRead;
    PtyPair pty;
    QVERIFY(pty.isValid());
    KivSerialPort worker;
    QCOMPARE(openPty(worker, pty), 1);
    const int fd = pty.openedSlave();
    QVERIFY(fd >= 0);
    QSignalSpy lost(&worker, &KivSerialPort::portLost);
    QSignalSpy finished(&worker, &KivSerialPort::sendFinished);
    QSignalSpy dropped(&worker, &KivSerialPort::sendDropped);
    QByteArray received;
    connect(&worker, &KivSerialPort::recvSerialPortData, this, [&received](QByteArray bytes) { received += bytes; });

    const ArmedFault fault(fd, direction, error, times, returnsNothing);
    if (isWrite)
        worker.sendOnce("first", "first");
    else
        QVERIFY(pty.write("first"));
    QTRY_VERIFY_WITH_TIMEOUT(fault.failures() >= 1, 30000);
    if (hangsUpAfter)
        pty.closeMaster();

    if (isLost) {
        QTRY_VERIFY_WITH_TIMEOUT(lost.count() >= 1 || fault.isSpinning(), 30000);
        QVERIFY2(!fault.isSpinning(),
                 qPrintable(QString("%1 failed calls in %2 ms").arg(fault.failures()).arg(fault.elapsedMs())));
        QVERIFY(!worker.isOpen());
        const long failures = fault.failures();
        QTest::qWait(500);
        QCOMPARE(lost.count(), 1);
        QVERIFY(!lost.first().at(0).toString().isEmpty());
        QCOMPARE(fault.failures(), failures);
        if (isWrite) {
            QCOMPARE(finished.count(), 0);
            QCOMPARE(dropped.count(), 1);
            QCOMPARE(dropped.first(), (QList<QVariant>{QStringLiteral("first"), 1}));
        }
        return;
    }
    if (isWrite) {
        QCOMPARE(readAtLeast(pty, 5), QByteArray("first"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        worker.sendOnce("second", "second");
        QCOMPARE(readAtLeast(pty, 6), QByteArray("second"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 30000);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("first"), 30000);
        QVERIFY(pty.write("second"));
        QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("firstsecond"), 30000);
    }
    QCOMPARE(fault.failures(), 1L);
    QVERIFY(worker.isOpen());
    QCOMPARE(lost.count(), 0);
}

void TestKivSerialPort::queuedWritesAfterCloseDoNothing()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    KivSerialPort worker;
    QCOMPARE(openPty(worker, pty), 1);
    worker.setSendData("q");
    QSignalSpy sendFinished(&worker, &KivSerialPort::sendFinished);
    QSignalSpy sendFailed(&worker, &KivSerialPort::sendFailed);
    int result = 0;
    QVERIFY(QMetaObject::invokeMethod(&worker, "readyWriteData", Q_RETURN_ARG(int, result)));
    QCOMPARE(result, 1);
    QCOMPARE(sendFinished.count(), 1);
    worker.closePort();
    QVERIFY(QMetaObject::invokeMethod(&worker, "readyWriteData", Q_RETURN_ARG(int, result)));
    QCOMPARE(result, -1);
    QCOMPARE(sendFinished.count(), 1);
    QCOMPARE(sendFailed.count(), 0);
}

void TestKivSerialPort::closeReportsUntakenSends_data()
{
    QTest::addColumn<bool>("isLineFull");
    QTest::addColumn<QStringList>("sends"); // "timed:x" arms the timed send of x
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QVariantList>("dropped"); // echo text, times, ...
    QTest::newRow("once, read") << false << QStringList{"a", "b"} << QByteArray("ab") << QVariantList{};
    QTest::newRow("once, full") << true << QStringList{"a", "a", "a", "b", "a"} << QByteArray()
                                << QVariantList{"a", 3, "b", 1, "a", 1};
    QTest::newRow("timed, read") << false << QStringList{"timed:t"} << QByteArray("t") << QVariantList{};
    QTest::newRow("timed, full") << true << QStringList{"timed:t"} << QByteArray() << QVariantList{"t", 1};
    QTest::newRow("timed and once, full") << true << QStringList{"timed:t", "a"} << QByteArray()
                                          << QVariantList{"t", 1, "a", 1};
}

// Every send is either done (taken by the system) or, at the close, reported
// not sent; runs of alike ones are reported once with their number.
void TestKivSerialPort::closeReportsUntakenSends()
{
    QFETCH(bool, isLineFull);
    QFETCH(QStringList, sends);
    QFETCH(QByteArray, received);
    QFETCH(QVariantList, dropped);
    PtyPair pty;
    QVERIFY(pty.isValid());
    QVERIFY(pty.openSlaveWriter());
    KivSerialPort worker;
    QCOMPARE(openPty(worker, pty), 1);
    const qint64 filled = isLineFull ? pty.fillSlave('f') : 0;
    QVERIFY(!isLineFull || filled > 0);
    QSignalSpy finished(&worker, &KivSerialPort::sendFinished);
    QSignalSpy droppedSpy(&worker, &KivSerialPort::sendDropped);
    QStringList echoes;
    for (const QString& send : sends) {
        if (send.startsWith("timed:")) {
            const QString text = send.mid(6);
            worker.setSendData(text.toUtf8(), text);
            worker.setSendParams(60000, 1);
            worker.setSendMode(2);
            worker.start();
            QTRY_COMPARE(worker.unwrittenBytes() + finished.count(), qint64(text.size()));
            echoes << text;
        } else {
            worker.sendOnce(send.toUtf8(), send);
            echoes << send;
        }
    }
    QTest::qWait(200);
    QCOMPARE(finished.count(), isLineFull ? 0 : echoes.size());

    worker.closePort();
    QVERIFY(worker.wait(5000));
    QVariantList reported;
    for (const QList<QVariant>& signal : droppedSpy)
        reported << signal;
    QCOMPARE(reported, dropped);
    QStringList done;
    for (const QList<QVariant>& signal : finished)
        done << signal.at(0).toString();
    QCOMPARE(done, isLineFull ? QStringList() : echoes);
    QCOMPARE(pty.readAvailable(), QByteArray(filled, 'f') + received);
}

void TestKivSerialPort::timedSendNeverRunsWithoutPause_data()
{
    QTest::addColumn<int>("intervalMs");
    QTest::newRow("0") << 0;
    QTest::newRow("-5") << -5;
    QTest::newRow("int min") << int(INT_MIN);
}

void TestKivSerialPort::timedSendNeverRunsWithoutPause()
{
    QFETCH(int, intervalMs);
    PtyPair pty;
    QVERIFY(pty.isValid());
    KivSerialPort worker;
    QCOMPARE(openPty(worker, pty), 1);
    worker.setSendData("z");
    worker.setSendParams(intervalMs, 1);
    std::atomic<int> requests{0};
    // The first and the last request, and how long the thread had waited for
    // a CPU by then; written by the sending thread, read once it has ended.
    qint64 firstNs = 0, lastNs = 0, firstWaitNs = 0, lastWaitNs = 0;
    // Counted on the worker's own thread, before any write request is queued.
    connect(&worker, &KivSerialPort::sigSendData, &worker, [&] {
        const qint64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch()).count();
        const qint64 waited = runQueueWaitNs(currentThreadId());
        if (requests == 0) {
            firstNs = now;
            firstWaitNs = waited;
        }
        lastNs = now;
        lastWaitNs = waited;
        ++requests;
    }, Qt::DirectConnection);
    QElapsedTimer clock;
    clock.start();
    worker.setSendMode(2);
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(requests >= 1, 30000);
    QTest::qWait(300);
    worker.stopSending();
    QVERIFY(worker.wait(5000));
    const qint64 elapsed = clock.elapsed();
    // Every request is followed by at least a millisecond's pause.
    QVERIFY2(requests <= elapsed + 1, qPrintable(QString("%1 requests in %2 ms").arg(requests).arg(elapsed)));
    // ... and not by much more, once what the machine held the thread up is taken off.
    PacedRead pace;
    pace.wallMs = (lastNs - firstNs) / 1000000;
    pace.waitedMs = (lastWaitNs - firstWaitNs) / 1000000;
    QVERIFY2(requests >= 2 && isOnPace(pace, requests - 1, KivSerialPort::minimumIntervalMs),
             qPrintable(paceText(pace, requests - 1, KivSerialPort::minimumIntervalMs)));
    QVERIFY(!firstWrite(pty).isEmpty());
}

void TestKivSerialPort::longPauseEndsPromptlyOnStop()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    KivSerialPort worker;
    QCOMPARE(openPty(worker, pty), 1);
    startTimedSend(worker, "L", 100000);
    QCOMPARE(firstWrite(pty), QByteArray("L"));
    worker.stopSending();
    // Far below the 100 s pause: the stop wakes the sleeping loop.
    QVERIFY(worker.wait(10000));
}

void TestKivSerialPort::quickRestartKeepsSending()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    KivSerialPort worker;
    QCOMPARE(openPty(worker, pty), 1);
    std::atomic<pid_t> sender{0};
    watchSender(worker, sender);
    startTimedSend(worker, "a", 100000);
    QCOMPARE(firstWrite(pty), QByteArray("a"));

    // Off and on again in every phase of the old loop's ending.
    for (int i = 0; i < 200; ++i) {
        worker.stopSending();
        if (i % 3 == 1)
            QThread::usleep(200);
        startTimedSend(worker, "b", i % 2 ? 1 : 100000);
    }
    worker.stopSending();
    startTimedSend(worker, "n", 20);
    // Everything written after the last restart is its bytes, and they keep
    // coming at the pace asked for.
    const QByteArray all = readUntil(pty, [](const QByteArray& all) { return all.contains('n'); });
    QVERIFY(all.contains('n'));
    const PacedRead more = readAtLeastPaced(pty, 10, {currentThreadId(), sender});
    QVERIFY2(more.bytes.size() >= 10 && isOnPace(more, 10, 20), qPrintable(paceText(more, 10, 20)));
    const QByteArray later = all.mid(all.indexOf('n')) + more.bytes;
    QCOMPARE(later.count('n'), later.size());
    QVERIFY(worker.isRunning());
}

void TestKivSerialPort::destructionStopsSleepingSender()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    auto worker = std::make_unique<KivSerialPort>();
    QCOMPARE(openPty(*worker, pty), 1);
    startTimedSend(*worker, "d", 100000);
    QCOMPARE(firstWrite(pty), QByteArray("d"));
    QVERIFY(worker->isRunning());
    // Would abort the process ("destroyed while thread is still running") if not joined.
    worker.reset();
}

void TestKivSerialPort::hangUpClosesOnce()
{
    auto pty = std::make_unique<PtyPair>();
    QVERIFY(pty->isValid());
    KivSerialPort worker;
    QCOMPARE(openPty(worker, *pty), 1);
    QSignalSpy lost(&worker, &KivSerialPort::portLost);
    pty->closeMaster();
    QTRY_VERIFY_WITH_TIMEOUT(!worker.isOpen(), 10000);
    QTest::qWait(300);
    QCOMPARE(lost.count(), 1);
    QVERIFY(!lost.first().at(0).toString().isEmpty());
    QVERIFY2(worker.portErrorCount() < 50, qPrintable(QString::number(worker.portErrorCount())));

    PtyPair next;
    QVERIFY(next.isValid());
    QCOMPARE(openPty(worker, next), 1);
    QByteArray received;
    connect(&worker, &KivSerialPort::recvSerialPortData, this,
            [&received](QByteArray bytes) { received += bytes; });
    next.write("again");
    QTRY_COMPARE(received, QByteArray("again"));
    QCOMPARE(lost.count(), 1);
}

void TestKivSerialPort::pausedReadingHoldsDataBack()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    KivSerialPort worker;
    QCOMPARE(openPty(worker, pty), 1);
    QSignalSpy dist(&worker, &KivSerialPort::recvDataHaveDist);
    QByteArray received;
    connect(&worker, &KivSerialPort::recvSerialPortData, this,
            [&received](QByteArray bytes) { received += bytes; });
    worker.setReadPaused(true);
    QByteArray held;
    for (int i = 0; i < 3000; ++i)
        held += QByteArray::number(i) + ',';
    qint64 fed = 0;
    // More than the port and the kernel hold: the writer is held back, not the data dropped.
    for (int round = 0; round < 200 && fed < held.size(); ++round) {
        const qint64 n = pty.writeSome(held.mid(fed));
        QVERIFY(n >= 0);
        fed += n;
        QTest::qWait(2);
    }
    QTest::qWait(300);
    QCOMPARE(received, QByteArray());
    QCOMPARE(dist.count(), 0);

    worker.setReadPaused(false);
    while (fed < held.size()) {
        const qint64 n = pty.writeSome(held.mid(fed));
        QVERIFY(n >= 0);
        fed += n;
        QTest::qWait(1);
    }
    QTRY_COMPARE(received.size(), held.size());
    QCOMPARE(received, held);
    QVERIFY(dist.count() >= 1);
}

void TestKivSerialPort::heldBytesGoOutBeforeTheClose_data()
{
    QTest::addColumn<bool>("isHeld");   // bytes come while reading is paused
    QTest::addColumn<bool>("isHangUp"); // else the user closes the port
    QTest::newRow("held, hung up") << true << true;
    QTest::newRow("held, closed by the user") << true << false;
    QTest::newRow("nothing held, hung up") << false << true;
    QTest::newRow("nothing held, closed by the user") << false << false;
}

// While the reader is behind, the port still takes what the line brings into
// its own buffer. When the port closes, the line hung up or the user closed
// it, those bytes reach the reader first, in order, and then the loss is told.
void TestKivSerialPort::heldBytesGoOutBeforeTheClose()
{
    QFETCH(bool, isHeld);
    QFETCH(bool, isHangUp);
    PtyPair pty;
    QVERIFY(pty.isValid());
    KivSerialPort worker;
    QCOMPARE(openPty(worker, pty), 1);
    QByteArray received;
    QByteArray receivedBeforeLoss;
    QSignalSpy lost(&worker, &KivSerialPort::portLost);
    connect(&worker, &KivSerialPort::recvSerialPortData, this, [&received](QByteArray bytes) { received += bytes; });
    connect(&worker, &KivSerialPort::portLost, this, [&] { receivedBeforeLoss = received; });
    QVERIFY(pty.write("shown;"));
    QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("shown;"), 30000);

    QByteArray expected("shown;");
    if (isHeld) {
        worker.setReadPaused(true);
        const QByteArray held("taken-but-held;");
        QVERIFY(pty.write(held));
        // No event runs until the line has them all, so the port cannot have read them yet ...
        const QDeadlineTimer deadline(30000);
        while (pty.unreadOnSlave() < held.size() && !deadline.hasExpired())
            QThread::msleep(1);
        QCOMPARE(pty.unreadOnSlave(), int(held.size()));
        // ... and now it takes them from the line into its own buffer.
        QTRY_COMPARE_WITH_TIMEOUT(pty.unreadOnSlave(), 0, 30000);
        QCOMPARE(received, expected);
        expected += held;
    }
    if (isHangUp) {
        pty.closeMaster();
        QTRY_VERIFY_WITH_TIMEOUT(!worker.isOpen(), 30000);
        QCOMPARE(lost.count(), 1);
        QCOMPARE(receivedBeforeLoss, expected);
    } else {
        worker.closePort();
        QCOMPARE(received, expected);
    }
    worker.setReadPaused(false);
    QTest::qWait(100);
    QCOMPARE(received, expected);
    QCOMPARE(lost.count(), isHangUp ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestKivSerialPort)
#include "tst_kivserialport.moc"
