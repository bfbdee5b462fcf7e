/*
 * Moves received UDP datagrams from the socket to listeners through a queue. The socket's thread
 * fills pendingDatagrams in bounded passes, and run takes the whole queue at intervals and emits
 * each datagram from the worker's thread. queueMutex guards that queue, the atomic running flag
 * ends the loop, and waking the sleeper cuts its pause short. Sends and group changes bypass the
 * queue and go straight to the socket.
 */
#include "kivudp.h"

#include "threadstart.h"

#include <QDebug>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QVariant>

namespace {
constexpr int handoverIntervalMs = 10;
constexpr int receiveBufferBytes = 4 * 1024 * 1024;
// Taken per readyRead: a flood still lets the event loop turn, and the socket
// stays readable, so the next pass comes right after.
constexpr int datagramsPerPass = 4096;
// Large datagrams reach this limit first: at 1400 bytes a pass ends after 749 of them, at 100
// bytes only after 4096.
constexpr qint64 bytesPerPass = 1024 * 1024;
} // namespace

KivUDP::KivUDP(QObject* parent) : QThread(parent), socket(new QUdpSocket(this))
{
    connect(socket, &QUdpSocket::readyRead, this, &KivUDP::onReadyRead);
}

KivUDP::~KivUDP()
{
    // The loop uses the queue, mutex and sleeper, so it must be joined before they are destroyed.
    stopHandover();
}

bool KivUDP::bindSocket(QString localIp, quint16 port)
{
    QHostAddress address = localIp.isEmpty() ? QHostAddress(QHostAddress::AnyIPv4) : QHostAddress(localIp);
    // Text that is not an address gives a null address and fails here without a bind.
    bool bound = !address.isNull() && socket->bind(address, port);
    // The default buffer holds a few milliseconds of small datagrams: less than
    // one 10 ms hand-over pass or a busy moment of the GUI thread.
    if (bound)
        socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(receiveBufferBytes));
    qDebug() << (bound ? "bind success" : "bind error");
    return bound;
}

bool KivUDP::unbindSocket()
{
    // Unlike stopHandover this does not join: the loop may still be emitting its last batch on
    // return.
    socket->close();
    cancelPendingStart(this);
    running = false;
    sleeper.wake();
    return true;
}

void KivUDP::startHandover()
{
    // Set here, not in run: an unbind right after this start must still end the loop.
    startWhenIdle(this, [this] { running = true; });
}

void KivUDP::stopHandover()
{
    cancelPendingStart(this);
    running = false;
    sleeper.wake();
    wait();
}

void KivUDP::sendTo(QByteArray data, QString ip, quint16 port)
{
    socket->writeDatagram(data, QHostAddress(ip), port);
}

QString KivUDP::broadcastAddress(const QString& ip)
{
    QStringList parts = ip.split('.', Qt::KeepEmptyParts);
    if (parts.size() != 4)
        return QString();
    parts.removeLast();
    return parts.join('.') + ".255";
}

void KivUDP::sendBroadcast(QByteArray data, QString ip, quint16 port)
{
    QString target = broadcastAddress(ip);
    if (!target.isEmpty())
        socket->writeDatagram(data, QHostAddress(target), port);
}

void KivUDP::sendMulticast(QByteArray data, QString groupIp, quint16 port)
{
    QHostAddress group(groupIp);
    if (group.isMulticast())
        socket->writeDatagram(data, group, port);
}

bool KivUDP::joinGroup(QString groupIp)
{
    // Qt joins a group only on a bound socket, so bindSocket comes first.
    return socket->joinMulticastGroup(QHostAddress(groupIp));
}

bool KivUDP::leaveGroup(QString groupIp)
{
    return socket->leaveMulticastGroup(QHostAddress(groupIp));
}

void KivUDP::onReadyRead()
{
    qint64 bytes = 0;
    for (int taken = 0; taken < datagramsPerPass && bytes < bytesPerPass && socket->hasPendingDatagrams(); ++taken) {
        QByteArray datagram(qMax<qint64>(socket->pendingDatagramSize(), 0), Qt::Uninitialized);
        qint64 size = socket->readDatagram(datagram.data(), datagram.size());
        // A failed read still counts towards datagramsPerPass, so repeated errors cannot hold the
        // event loop.
        if (size < 0)
            continue;
        bytes += size;
        datagram.truncate(size);
        QMutexLocker lock(&queueMutex);
        pendingDatagrams.enqueue(datagram);
    }
}

void KivUDP::run()
{
    while (true) {
        QQueue<QByteArray> batch;
        {
            QMutexLocker lock(&queueMutex);
            // Swapping keeps the lock short, and receiving goes on while the batch is emitted.
            batch.swap(pendingDatagrams);
        }
        for (const QByteArray& datagram : std::as_const(batch))
            emit udpSocketMsg(datagram, 1);
        if (!running)
            return;
        sleeper.sleep(handoverIntervalMs);
        if (!running)
            return;
    }
}
