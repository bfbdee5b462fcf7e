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
    // True while bytes of that stream's connection wait unread.
    bool hasUnread(quint64 stream) const;

    // The most one read hands over, and all a client's socket buffers itself.
    static constexpr qint64 readChunkBytes = 64 * 1024;
    // What one round of reads over all clients hands over at most: with many
    // clients each turn is smaller, so that every client's turn comes within
    // about a second of the view's pace. Smaller turns cost the view more, as
    // every read is a data line of its own.
    static constexpr qint64 roundBytes = 1024 * 1024;
    static constexpr qint64 leastTurnBytes = 16 * 1024;

signals:
    // Data (mode 1) carry the stream they belong to: one number per accepted
    // client, never used again, from 1.
    void serverMsg(QByteArray msg, int mode = 0, quint64 stream = 0);
    // A client's stream ended; its last data came before.
    void streamEnded(quint64 stream);

private:
    void onNewConnection();
    void scheduleReads();
    void readInTurn();
    void removeClient(QTcpSocket* client);

    QTcpServer* server;
    QList<QTcpSocket*> clients;
    QHash<const QTcpSocket*, quint64> streams;
    quint64 lastStream = 0;
    // The client whose turn to be read comes next.
    qsizetype nextTurn = 0;
    bool isReadScheduled = false;
    ReadPause readPause;
};

#endif // KIVTCPSERVER_H
