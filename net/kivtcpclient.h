#ifndef KIVTCPCLIENT_H
#define KIVTCPCLIENT_H

#include "readpause.h"
#include "sleeper.h"

#include <QThread>

#include <atomic>

class QTcpSocket;

// TCP client: the socket lives on the GUI thread; the worker's thread only
// waits for the connection and reports its outcome.
class KivTCPClient : public QThread
{
    Q_OBJECT

public:
    explicit KivTCPClient(QObject* parent = nullptr);
    ~KivTCPClient() override;

    void connectToServer(QString host, quint16 port);
    int getState() const { return state; }
    void sendData(QByteArray data);
    void disconnectFromServer();
    // Runs the connection wait, now or once the previous wait has ended.
    void startWait();
    // Ends a running connection wait and joins it.
    void stopWait();
    // While paused nothing is read: the socket's buffer fills and the kernel
    // holds the rest back, so a page that falls behind loses nothing.
    void setReadPaused(bool paused);
    // True while received bytes wait unread.
    bool hasUnread() const;

    // The most one read hands over, and all the socket buffers itself.
    static constexpr qint64 readChunkBytes = 64 * 1024;

signals:
    void clientMsg(QByteArray msg, int mode = 0);

protected:
    void run() override;

private slots:
    void onReadSrvMsg();
    void onDisconnected();

private:
    void report(int socketState);
    void confirmConnected();
    void abandonAttempt();

    QTcpSocket* socket;
    std::atomic_int state{0};
    std::atomic_bool userDisconnect{false};
    // Kept current by the GUI thread: the wait's thread never touches the socket.
    std::atomic_bool socketConnected{false};
    // Set once the socket connected and then went: its end has been reported.
    std::atomic_bool connectionEnded{false};
    std::atomic_bool stopping{false};
    ReadPause readPause;
    Sleeper sleeper;
};

#endif // KIVTCPCLIENT_H
