#include "kivserialport.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTimer>

#include <utility>

#ifdef Q_OS_UNIX
#include <poll.h>
#endif

namespace {

// What the port takes in ahead of its reader before it stops reading.
constexpr qint64 portReadBufferBytes = 64 * 1024;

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
    gapTimer->stop();
    newChunk = true;
    stopSending();
    closeReportingUnsent();
}

void KivSerialPort::closeReportingUnsent()
{
    qint64 taken = 0;
    if (port->isOpen()) {
        // Taken before the close means sent, even if the port has not said so yet.
        echoWrittenSends();
        taken = queuedBytes - port->bytesToWrite();
        port->close();
    }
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
    // Hands the system what it takes now instead of on the next pass of the
    // event loop, so that a port that keeps up has taken a send when it returns.
    // A failing port may be closed in here.
    if (isWritableNow(port))
        port->flush();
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
    switch (error) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError: {
        // Also what the port meets when room or bytes it was told of are gone
        // by the time it comes to them (a late wake-up on a loaded machine,
        // flow control, another reader): "try again", or a read of nothing.
        // That line is busy, not lost, and keeps what waits to be written.
        if (!hasHungUp(port))
            break;
        // A vanished device repeats this error without end while the port is
        // open: close it on the first one.
        const QString text = port->errorString();
        closePort();
        emit portLost(text);
        break;
    }
    case QSerialPort::WriteError:
        emit sendFailed(port->errorString());
        break;
    default:
        break;
    }
}
