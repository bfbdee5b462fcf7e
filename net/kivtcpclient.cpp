#include "kivtcpclient.h"

#include "threadstart.h"
#include "unreadbytes.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

namespace {
constexpr int checkCount = 10;
constexpr int checkIntervalMs = 300;
} // namespace

KivTCPClient::KivTCPClient(QObject* parent)
    : QThread(parent), socket(new QTcpSocket(this)), readPause(this, [this] { onReadSrvMsg(); })
{
    socket->setReadBufferSize(readChunkBytes);
    connect(socket, &QTcpSocket::readyRead, this, &KivTCPClient::onReadSrvMsg);
    connect(socket, &QTcpSocket::disconnected, this, &KivTCPClient::onDisconnected);
    connect(socket, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState socketState) {
        bool wasConnected = socketConnected.exchange(socketState == QAbstractSocket::ConnectedState);
        if (wasConnected && socketState != QAbstractSocket::ConnectedState) {
            connectionEnded = true;
            sleeper.wake();
        }
    });
}

KivTCPClient::~KivTCPClient()
{
    stopWait();
}

void KivTCPClient::connectToServer(QString host, quint16 port)
{
    // A flag left by a given-up attempt would read the next server close as ours.
    userDisconnect = false;
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
    connectionEnded = false;
    stopping = false;
    socket->connectToHost(QHostAddress(host), port, QIODevice::ReadWrite);
}

void KivTCPClient::sendData(QByteArray data)
{
    if (state == 1)
        socket->write(data);
}

void KivTCPClient::disconnectFromServer()
{
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    userDisconnect = true;
    socket->disconnectFromHost();
    state = 0;
}

void KivTCPClient::startWait()
{
    startWhenIdle(this, [this] { sleeper.reset(); });
}

void KivTCPClient::stopWait()
{
    cancelPendingStart(this);
    stopping = true;
    sleeper.wake();
    wait();
}

// Decides only; the reports are made on the socket's thread, so a report of 1
// can never arrive after the end of the connection it announces.
void KivTCPClient::run()
{
    if (state != 0)
        return;
    for (int check = 0; !stopping; ++check) {
        if (check >= checkCount) {
            QMetaObject::invokeMethod(this, &KivTCPClient::abandonAttempt, Qt::QueuedConnection);
            return;
        }
        if (socketConnected) {
            QMetaObject::invokeMethod(this, &KivTCPClient::confirmConnected, Qt::QueuedConnection);
            return;
        }
        // Connected and closed between two checks: the close has been reported.
        if (connectionEnded)
            return;
        sleeper.sleep(checkIntervalMs);
        if (state != 0)
            return;
    }
}

void KivTCPClient::confirmConnected()
{
    if (socket->state() != QAbstractSocket::ConnectedState || state != 0)
        return;
    state = 1;
    emit clientMsg(QJsonDocument(QJsonObject{{"socketState", 1}}).toJson(), 0);
}

void KivTCPClient::abandonAttempt()
{
    if (state == 1)
        return;
    // abort, not disconnectFromHost: a pending connect would refuse the next one.
    // A connection made at the last moment closes here and reads as ours (3).
    userDisconnect = true;
    socket->abort();
    userDisconnect = false;
    report(2);
}

void KivTCPClient::report(int socketState)
{
    state = socketState;
    emit clientMsg(QJsonDocument(QJsonObject{{"socketState", socketState}}).toJson(), 0);
    state = 0;
}

void KivTCPClient::setReadPaused(bool paused)
{
    readPause.setPaused(paused);
}

bool KivTCPClient::hasUnread() const
{
    return hasUnreadBytes(socket);
}

void KivTCPClient::onReadSrvMsg()
{
    if (readPause.isPaused() || socket->bytesAvailable() == 0)
        return;
    emit clientMsg(socket->read(readChunkBytes), 1);
}

void KivTCPClient::onDisconnected()
{
    // The last bytes before the close, held back while reading was paused.
    if (socket->bytesAvailable() > 0)
        emit clientMsg(socket->readAll(), 1);
    int socketState = userDisconnect ? 3 : 4;
    userDisconnect = false;
    report(socketState);
}
