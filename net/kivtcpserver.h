#ifndef KIVTCPSERVER_H
#define KIVTCPSERVER_H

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
    void serverMsg(QByteArray msg, int mode = 0);

private:
    void onNewConnection();
    void readClient(QTcpSocket* client);
    void removeClient(QTcpSocket* client);

    QTcpServer* server;
    QList<QTcpSocket*> clients;
    bool readPaused = false;
};

#endif // KIVTCPSERVER_H
