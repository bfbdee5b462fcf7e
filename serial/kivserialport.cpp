#include "kivserialport.h"

#include <QDeadlineTimer>
#include <QEvent>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <utility>

#ifdef Q_OS_UNIX
#include <poll.h>
#endif

namespace {

// What the port takes in ahead of its reader before it stops reading.
constexpr qint64 portReadBufferBytes = 64 * 1024;
// A side tried again within this long of the retry and failing again is still
// failing; later, it failed anew.
constexpr int errorRunGapMs = 1000;

// Whether the system takes bytes now: a flush into a full port fails as if
// the device had gone.
bool isWritableNow(const QSerialPort* port)
{
#ifdef Q_OS_UNIX
    pollfd request{int(port->handle()), POLLOUT, 0};
    return ::poll(&request, 1, 0) == 1 && (request.revents & POLLOUT);
#else
    Q_UNUSED(port);
    return false;
#endif
}

// Whether the line is gone: hung up (a pulled adapter, a closed pty master)
// or broken.
bool hasHungUp(const QSerialPort* port)
{
#ifdef Q_OS_UNIX
    pollfd request{int(port->handle()), 0, 0};
    return ::poll(&request, 1, 0) == 1 && (request.revents & (POLLHUP | POLLERR | POLLNVAL));
#else
    Q_UNUSED(port);
    return true;
#endif
}

} // namespace

KivSerialPort::KivSerialPort(QObject* parent)
    : QThread(parent), readPause(this, [this] { readWaiting(); })
{
    port = new QSerialPort;
    port->setReadBufferSize(portReadBufferBytes);
    gapTimer = new QTimer;
    retryTimer = new QTimer;
    retryTimer->setSingleShot(true);
    connect(retryTimer, &QTimer::timeout, this, &KivSerialPort::retryAfterError);
    // Every readyRead is a read from the system that took bytes, paused reading
    // or not; readyReadData also runs when the reader resumes, which reads nothing.
    connect(port, &QSerialPort::readyRead, this, [this] { ++readsDone; });
    connect(port, &QSerialPort::readyRead, this, &KivSerialPort::readyReadData);
    connect(this, &KivSerialPort::sigSendData, this, &KivSerialPort::readyWriteData);
    connect(gapTimer, &QTimer::timeout, this, &KivSerialPort::onReadTimer);
    connect(port, &QSerialPort::bytesWritten, this, &KivSerialPort::echoWrittenSends);
    connect(port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { onPortError(error); });
}

KivSerialPort::~KivSerialPort()
{
    // A sleeping timed send wakes at once; it must be gone before the port is.
    stopSending();
    wait();
    if (port->isOpen()) {
        port->clear(QSerialPort::AllDirections);
        port->close();
    }
    delete port;
    delete gapTimer;
    delete retryTimer;
}

int KivSerialPort::openPort(QString portName, int baudRate, int dataBits, int parity, int stopBits)
{
    QSerialPortInfo chosen;
    bool isListed = false;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports) {
        if (!info.isNull() && info.portName() == portName) {
            chosen = info;
            isListed = true;
            break;
        }
    }
    if (isListed)
        port->setPort(chosen);
    else
        port->setPortName(portName);
    closeReportingUnsent();
    // A reopened port starts afresh: no chunk carries over from the last session.
    gapTimer->stop();
    newChunk = true;
    if (!port->open(QIODevice::ReadWrite))
        return 0;
    watchNotifiers();

    port->setBaudRate(baudRate, QSerialPort::AllDirections);
    port->setParity(QSerialPort::Parity(parity));
    port->setDataBits(QSerialPort::DataBits(dataBits));
    port->setStopBits(QSerialPort::StopBits(stopBits));
    port->setFlowControl(QSerialPort::NoFlowControl);
    port->clearError();
    port->clear(QSerialPort::AllDirections);
    return 1;
}

void KivSerialPort::closePort()
{
    stopSending();
    closeReportingUnsent();
    gapTimer->stop();
    newChunk = true;
}

void KivSerialPort::closeReportingUnsent()
{
    handOnHeld();
    qint64 taken = 0;
    if (port->isOpen()) {
        // Taken before the close means sent, even if the port has not said so yet.
        echoWrittenSends();
        taken = queuedBytes - port->bytesToWrite();
        port->close();
    }
    resetTrouble();
    // Closing drops what the system had not taken: it was never sent. Taken
    // out first, as a receiver may close or open the port again.
    const QList<UnwrittenSend> dropped = std::exchange(unwrittenSends, {});
    queuedBytes = 0;
    qsizetype next = 0;
    // The oldest may have gone out in part: who sends it again must know how much.
    if (!dropped.isEmpty()) {
        const UnwrittenSend& oldest = dropped.first();
        const qint64 written = taken - (oldest.end - oldest.size);
        if (written > 0) {
            emit sendCut(oldest.echoText, written, oldest.size);
            next = 1;
        }
    }
    for (qsizetype first = next; first < dropped.size(); first = next) {
        // A stalled timed send leaves many alike: one report for each run.
        while (next < dropped.size() && dropped[next].echoText == dropped[first].echoText)
            ++next;
        emit sendDropped(dropped[first].echoText, int(next - first));
    }
}

// What the port took from the line while reading was paused was read all the
// same: closing would drop it unsaid. It goes to the reader before the close
// (and before a lost port is told), paused or not; it is at most the port's buffer.
void KivSerialPort::handOnHeld()
{
    if (!port->isOpen() || port->bytesAvailable() == 0)
        return;
    if (newChunk) {
        emit recvDataHaveDist(gapMs);
        newChunk = false;
    }
    emit recvSerialPortData(port->readAll());
}

void KivSerialPort::setReadPaused(bool paused)
{
    // Data held back by the reader is no pause of the device.
    if (paused)
        gapTimer->stop();
    readPause.setPaused(paused);
}

void KivSerialPort::readWaiting()
{
    if (!port->isOpen())
        return;
    if (port->bytesAvailable() > 0)
        readyReadData();
    else if (!newChunk)
        gapTimer->start(gapMs);
}

bool KivSerialPort::isOpen() const
{
    return port->isOpen();
}

QString KivSerialPort::errorText() const
{
    return port->errorString();
}

qint64 KivSerialPort::unwrittenBytes() const
{
    return port->bytesToWrite();
}

void KivSerialPort::sendOnce(QByteArray data, QString echoText)
{
    if (!port->isOpen())
        return;
    queueWrite(data, echoText);
}

void KivSerialPort::setSendData(QByteArray data, QString echoText)
{
    sendData = data;
    sendEcho = echoText;
}

void KivSerialPort::setSendParams(int intervalMs, int count)
{
    sendIntervalMs = qMax(minimumIntervalMs, intervalMs);
    sendCount = count;
}

void KivSerialPort::setSendMode(int mode)
{
    if (!port->isOpen())
        return;
    if (mode == 0) {
        writeStored();
    } else if (mode == 2) {
        QMutexLocker lock(&sendMutex);
        sending = true;
        ++armCount;
        sendWake.wakeAll();
        if (loopEnded) {
            // The last loop saw the stop and is returning: let it go, so that
            // the caller's start() begins a new one instead of doing nothing.
            lock.unlock();
            wait();
            lock.relock();
            loopEnded = false;
        }
    }
}

void KivSerialPort::stopSending()
{
    QMutexLocker lock(&sendMutex);
    sending = false;
    sendWake.wakeAll();
}

void KivSerialPort::run()
{
    QMutexLocker lock(&sendMutex);
    while (sending) {
        const quint64 armedAt = armCount;
        lock.unlock();
        emit sigSendData();
        lock.relock();
        // Re-arming sends at once with the new bytes and interval.
        QDeadlineTimer pause(qMax(minimumIntervalMs, sendIntervalMs.load()));
        while (sending && armCount == armedAt && !pause.hasExpired())
            sendWake.wait(&sendMutex, pause);
    }
    loopEnded = true;
}

bool KivSerialPort::queueWrite(const QByteArray& data, const QString& echoText)
{
    const qint64 written = port->write(data);
    if (written != data.size()) {
        emit sendFailed(port->errorString());
        return false;
    }
    queuedBytes += written;
    unwrittenSends.append({queuedBytes, written, echoText});
    if (!writeNotifier)
        watchNotifiers();
    // Hands the system what it takes now instead of on the next pass of the
    // event loop, so that a port that keeps up has taken a send when it returns.
    // A failing port may be closed in here; one that failed lately waits.
    if (!writeTrouble.isHeld && isWritableNow(port)) {
        const Side before = std::exchange(failingSide, Side::Write);
        port->flush();
        failingSide = before;
    }
    echoWrittenSends();
    return true;
}

int KivSerialPort::writeStored()
{
    return queueWrite(sendData, sendEcho) ? int(sendData.size()) : -1;
}

void KivSerialPort::echoWrittenSends()
{
    const qint64 taken = queuedBytes - port->bytesToWrite();
    while (!unwrittenSends.isEmpty() && unwrittenSends.first().end <= taken)
        emit sendFinished(unwrittenSends.takeFirst().echoText);
}

int KivSerialPort::readyWriteData()
{
    if (!port->isOpen())
        return -1;
    if (port->bytesToWrite() > maxUnwrittenBytes) {
        emit sendSkipped();
        return 0;
    }
    return writeStored();
}

void KivSerialPort::readyReadData()
{
    if (readPause.isPaused())
        return;
    if (newChunk) {
        emit recvDataHaveDist(gapMs);
        newChunk = false;
    }
    emit recvSerialPortData(port->readAll());
    gapTimer->stop();
    gapTimer->start(gapMs);
}

void KivSerialPort::onReadTimer()
{
    newChunk = true;
    gapTimer->stop();
}

void KivSerialPort::onCountsSending()
{
    if (!port->isOpen())
        return;
    if (writeStored() >= 1 && --sendCount == 0)
        emit sendFinished(sendEcho);
}

void KivSerialPort::onPortError(int error)
{
    ++errorSignals;
    if (!port->isOpen())
        return;
    Side side = failingSide;
    if (error == QSerialPort::ReadError)
        side = Side::Read;
    else if (error == QSerialPort::WriteError)
        side = Side::Write;
    else if (error != QSerialPort::ResourceError)
        return;
    const QString text = port->errorString();
    // A vanished device fails every call while the port is open: close it on the first one.
    if (hasHungUp(port)) {
        losePort(text);
        return;
    }
    // The line is still there. A busy one says "try again" when room or bytes
    // it told of are gone by the time the port comes to them (a late wake-up
    // on a loaded machine, flow control, another reader), a read may find
    // nothing, a device may fail one call and go on: that side waits a little
    // and tries again, keeping what waits to be written. Qt would otherwise
    // stop reading for good, or retry a failing write without pause.
    Trouble& trouble = side == Side::Read ? readTrouble : writeTrouble;
    const qint64 moved = side == Side::Read ? readsDone : queuedBytes - port->bytesToWrite();
    const bool isFailingOn = trouble.since.isValid() && trouble.moved == moved && trouble.rearmed.isValid()
                             && !trouble.rearmed.hasExpired(errorRunGapMs);
    if (!isFailingOn) {
        trouble.moved = moved;
        trouble.since.start();
    } else if (trouble.since.hasExpired(errorGiveUpMs)) {
        losePort(text);
        return;
    }
    holdBack(side);
}

void KivSerialPort::holdBack(Side side)
{
    Trouble& trouble = side == Side::Read ? readTrouble : writeTrouble;
    trouble.isHeld = true;
    if (QSocketNotifier* notifier = side == Side::Read ? readNotifier.data() : writeNotifier.data())
        notifier->setEnabled(false);
    if (!retryTimer->isActive())
        retryTimer->start(errorRetryMs);
}

void KivSerialPort::retryAfterError()
{
    if (!port->isOpen())
        return;
    if (hasHungUp(port)) {
        losePort(port->errorString());
        return;
    }
    if (readTrouble.isHeld) {
        readTrouble.isHeld = false;
        readTrouble.rearmed.start();
        // Turns the port's reading on again, which a failed read may have turned off.
        port->setReadBufferSize(portReadBufferBytes);
    }
    if (writeTrouble.isHeld) {
        writeTrouble.isHeld = false;
        writeTrouble.rearmed.start();
        // Written once the line has room, as before the failure.
        if (writeNotifier && port->bytesToWrite() > 0)
            writeNotifier->setEnabled(true);
    }
}

void KivSerialPort::losePort(const QString& errorText)
{
    closePort();
    emit portLost(errorText);
}

void KivSerialPort::resetTrouble()
{
    retryTimer->stop();
    readTrouble = {};
    writeTrouble = {};
}

// Qt's notifiers of the open port are its children: watching them tells which
// side a failure came from.
void KivSerialPort::watchNotifiers()
{
    for (QSocketNotifier* notifier : port->findChildren<QSocketNotifier*>(Qt::FindDirectChildrenOnly)) {
        QPointer<QSocketNotifier>& watched =
            notifier->type() == QSocketNotifier::Write ? writeNotifier : readNotifier;
        if (watched == notifier)
            continue;
        watched = notifier;
        notifier->installEventFilter(this);
    }
}

bool KivSerialPort::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::SockAct || (watched != readNotifier && watched != writeNotifier))
        return QThread::eventFilter(watched, event);
    const Side side = watched == writeNotifier ? Side::Write : Side::Read;
    if ((side == Side::Read ? readTrouble : writeTrouble).isHeld) {
        // Qt turned it on again (a new write, a read of its buffer): the side
        // still waits for its retry.
        static_cast<QSocketNotifier*>(watched)->setEnabled(false);
        return true;
    }
    failingSide = side;
    return false;
}
