#include "kivtcpserver.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

KivTCPServer::KivTCPServer(QObject* parent)
    : QThread(parent), server(new QTcpServer(this)), readPause(this, [this] { readWaiting(); })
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
        connect(client, &QTcpSocket::readyRead, this, [this, client] { readClient(client); });
        connect(client, &QTcpSocket::disconnected, this, [this, client] { removeClient(client); });
        sendClientList();
    }
}

void KivTCPServer::setReadPaused(bool paused)
{
    readPause.setPaused(paused);
}

void KivTCPServer::readWaiting()
{
    const QList<QTcpSocket*> snapshot = clients;
    for (QTcpSocket* client : snapshot)
        readClient(client);
}

void KivTCPServer::readClient(QTcpSocket* client)
{
    if (readPause.isPaused() || !clients.contains(client) || client->bytesAvailable() == 0)
        return;
    emit serverMsg(client->read(readChunkBytes), 1, streams.value(client));
}

void KivTCPServer::removeClient(QTcpSocket* client)
{
    const quint64 stream = streams.take(client);
    // The last bytes before the close, held back while reading was paused.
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
