/*
 * Records what a worker signals and supplies local ports for socket tests. A log must be watching
 * before the worker emits, since earlier signals are lost. The listener does all its setup in its
 * constructor, so its port can be used at once, and connects stall for as long as it lives.
 */
#ifndef NETFIXTURE_H
#define NETFIXTURE_H

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUdpSocket>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

// Everything a worker reported through its one signal, in order.
struct WorkerLog
{
    QList<QByteArray> data;
    QList<QByteArray> status;
    QList<int> modes;

    template <typename Worker, typename Signal> void watch(Worker* worker, Signal signal)
    {
        QObject::connect(worker, signal, &context, [this](QByteArray msg, int mode) {
            // Modes 1, 0, 1 mean data[0], status[0], data[1].
            modes << mode;
            (mode == 1 ? data : status) << msg;
        });
    }
    // The "socketState" values reported so far.
    QList<int> socketStates() const
    {
        // A status without an integer "socketState" gives -1, so indexes match those of `status`.
        QList<int> states;
        for (const QByteArray& msg : status)
            states << QJsonDocument::fromJson(msg).object().value("socketState").toInt(-1);
        return states;
    }
    // Declared last, so destroyed first: the connection ends before the lists go.
    QObject context;
};

inline quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    // The probe closes on return, which releases the port for the caller but does not reserve it.
    return probe.localPort();
}

// A listener that never accepts, with its queue filled: connects to it hang.
class HangingListener
{
public:
    HangingListener()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 0);
        // Port 0 let the system choose; this reads the choice back for the fillers.
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        for (int& filler : fillers) {
            // Non-blocking, or a connect to the full queue would hang this constructor.
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
    }
    ~HangingListener()
    {
        for (int filler : fillers)
            ::close(filler);
        ::close(listener);
    }
    quint16 port = 0;

private:
    int listener = -1;
    int fillers[4] = {};
};

#endif // NETFIXTURE_H
