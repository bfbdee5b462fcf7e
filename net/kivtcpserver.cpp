#include "kivtcpserver.h"

#include "unreadbytes.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

KivTCPServer::KivTCPServer(QObject* parent)
    : QThread(parent), server(new QTcpServer(this)), readPause(this, [this] { readInTurn(); })
{
    connect(server, &QTcpServer::newConnection, this, &KivTCPServer::onNewConnection);
}

void KivTCPServer::setMaxPendingConnections(int n)
{
    server->setMaxPendingConnections(n);
}

bool KivTCPServer::listen(QString host, quint16 port)
{
    QHostAddress address = host.isEmpty() ? QHostAddress(QHostAddress::AnyIPv4) : QHostAddress(host);
    return server->listen(address, port);
}

void KivTCPServer::closeServer()
{
    const QList<QTcpSocket*> snapshot = clients;
    for (QTcpSocket* client : snapshot)
        client->disconnectFromHost();
    clients.clear();
    server->close();
}

void KivTCPServer::sendToAll(QByteArray data)
{
    for (QTcpSocket* client : std::as_const(clients))
        client->write(data);
}

void KivTCPServer::disconnectClient(int index)
{
    if (index < 0 || index >= clients.size())
        return;
    clients.at(index)->disconnectFromHost();
}

void KivTCPServer::sendClientList()
{
    QJsonArray list;
    for (int id = 0; id < clients.size(); ++id) {
        QTcpSocket* client = clients.at(id);
        list.append(QJsonObject{{"id", id},
                                {"peerAddress", client->peerAddress().toString()},
                                {"peerPort", client->peerPort()}});
    }
    QJsonObject message{{"clientLength", int(clients.size())}};
    if (!clients.isEmpty())
        message.insert("list", list);
    emit serverMsg(QJsonDocument(message).toJson(), 0);
}

void KivTCPServer::onNewConnection()
{
    while (QTcpSocket* client = server->nextPendingConnection()) {
        if (server->maxPendingConnections() <= clients.size()) {
            // Rejected: nobody lists it, so it goes as soon as it has closed.
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            client->disconnectFromHost();
            if (client->state() == QAbstractSocket::UnconnectedState)
                client->deleteLater();
            continue;
        }
        clients.append(client);
        streams.insert(client, ++lastStream);
        client->setReadBufferSize(readChunkBytes);
        connect(client, &QTcpSocket::readyRead, this, &KivTCPServer::scheduleReads);
        connect(client, &QTcpSocket::disconnected, this, [this, client] { removeClient(client); });
        sendClientList();
    }
}

void KivTCPServer::setReadPaused(bool paused)
{
    readPause.setPaused(paused);
}

bool KivTCPServer::hasUnread(quint64 stream) const
{
    for (const QTcpSocket* client : clients) {
        if (streams.value(client) == stream)
            return hasUnreadBytes(client);
    }
    return false;
}

void KivTCPServer::scheduleReads()
{
    if (isReadScheduled)
        return;
    isReadScheduled = true;
    QMetaObject::invokeMethod(this, &KivTCPServer::readInTurn, Qt::QueuedConnection);
}

// Every client with bytes waiting gets one bounded read, in turn from the one
// after the last served, so that none waits behind another's backlog; a round
// that more waits for comes back through the event loop.
void KivTCPServer::readInTurn()
{
    isReadScheduled = false;
    const QList<QTcpSocket*> snapshot = clients;
    if (snapshot.isEmpty())
        return;
    const qint64 turnBytes = qBound(leastTurnBytes, roundBytes / snapshot.size(), readChunkBytes);
    bool isMoreWaiting = false;
    for (qsizetype turn = 0; turn < snapshot.size(); ++turn) {
        // The next round starts with the client that missed its turn.
        if (readPause.isPaused())
            return;
        QTcpSocket* client = snapshot.at(nextTurn % snapshot.size());
        nextTurn = (nextTurn + 1) % snapshot.size();
        if (!clients.contains(client))
            continue;
        // A socket buffers no more than its turn takes, so that each turn empties it and it refills.
        client->setReadBufferSize(turnBytes);
        if (client->bytesAvailable() == 0)
            continue;
        emit serverMsg(client->read(turnBytes), 1, streams.value(client));
        isMoreWaiting = isMoreWaiting || client->bytesAvailable() > 0;
    }
    if (isMoreWaiting && !readPause.isPaused())
        scheduleReads();
}

void KivTCPServer::removeClient(QTcpSocket* client)
{
    const quint64 stream = streams.take(client);
    // The last bytes before the close, held back while reading was paused or
    // waiting for their turn.
    if (clients.contains(client) && client->bytesAvailable() > 0)
        emit serverMsg(client->readAll(), 1, stream);
    if (stream != 0)
        emit streamEnded(stream);
    // A departed socket is deleted, not kept by the server for the whole run.
    client->deleteLater();
    if (!clients.removeOne(client))
        return;
    sendClientList();
}
