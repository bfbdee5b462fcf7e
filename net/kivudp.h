#ifndef KIVUDP_H
#define KIVUDP_H

#include "sleeper.h"

#include <QByteArray>
#include <QMutex>
#include <QQueue>
#include <QThread>

#include <atomic>

class QUdpSocket;

// UDP socket on the GUI thread; the worker's thread hands received datagrams
// over every 10 ms.
class KivUDP : public QThread
{
    Q_OBJECT

public:
    explicit KivUDP(QObject* parent = nullptr);
    ~KivUDP() override;

    bool bindSocket(QString localIp, quint16 port);
    bool unbindSocket();
    void sendTo(QByteArray data, QString ip, quint16 port);
    void sendBroadcast(QByteArray data, QString ip, quint16 port);
    void sendMulticast(QByteArray data, QString groupIp, quint16 port);
    bool joinGroup(QString groupIp);
    bool leaveGroup(QString groupIp);
    // Runs the hand-over loop, now or once the previous run has ended.
    void startHandover();
    // Ends the hand-over loop and joins it; the socket is left as it is.
    void stopHandover();

    // The .255 address a broadcast goes to, or empty when ip has no four parts.
    static QString broadcastAddress(const QString& ip);

signals:
    void udpSocketMsg(QByteArray msg, int mode = 0);

protected:
    void run() override;

private:
    void onReadyRead();

    QUdpSocket* socket;
    std::atomic_bool running{false};
    QQueue<QByteArray> pendingDatagrams;
    QMutex queueMutex;
    Sleeper sleeper;
};

#endif // KIVUDP_H
