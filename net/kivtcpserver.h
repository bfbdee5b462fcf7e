#ifndef KIVTCPSERVER_H
#define KIVTCPSERVER_H

#include "readpause.h"

#include <QHash>
#include <QList>
#include <QThread>

class QTcpServer;
class QTcpSocket;

// TCP server with a client limit. Derives from QThread for its signal only: the
// thread never starts, and everything runs on the GUI thread.
class KivTCPServer : public QThread
{
    Q_OBJECT

public:
    explicit KivTCPServer(QObject* parent = nullptr);

    void setMaxPendingConnections(int n);
    bool listen(QString host, quint16 port);
    void closeServer();
    void sendToAll(QByteArray data);
    void disconnectClient(int index);
    void sendClientList();
    // While paused no client is read: their buffers fill and the kernel holds
    // the rest back, so a page that falls behind loses nothing.
    void setReadPaused(bool paused);

    // The most one read hands over, and all a client's socket buffers itself.
    static constexpr qint64 readChunkBytes = 64 * 1024;

signals:
    // Data (mode 1) carry the stream they belong to: one number per accepted
    // client, never used again, from 1.
    void serverMsg(QByteArray msg, int mode = 0, quint64 stream = 0);
    // A client's stream ended; its last data came before.
    void streamEnded(quint64 stream);

private:
    void onNewConnection();
    void readClient(QTcpSocket* client);
    void removeClient(QTcpSocket* client);
    void readWaiting();

    QTcpServer* server;
    QList<QTcpSocket*> clients;
    QHash<const QTcpSocket*, quint64> streams;
    quint64 lastStream = 0;
    ReadPause readPause;
};

#endif // KIVTCPSERVER_H
