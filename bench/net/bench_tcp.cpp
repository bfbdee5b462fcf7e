// Bytes per second from KivTCPClient to KivTCPServer over loopback, both on
// this GUI thread as the page runs them.
//   bench_tcp [megabytes]

#include "../benchprobes.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/resource.h>

#include <cstdio>

#include "kivtcpclient.h"
#include "kivtcpserver.h"

namespace {
constexpr double goalMBps = 100; // 8 times a 100 Mbit/s link
constexpr int chunk = 64 * 1024;

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    qint64 total = qint64(argc > 1 ? std::atof(argv[1]) : 1024) * 1024 * 1024 / 1024;
    total *= 1024;
    QTcpServer portProbe;
    portProbe.listen(QHostAddress::LocalHost, 0);
    quint16 port = portProbe.serverPort();
    portProbe.close();

    KivTCPServer server;
    qint64 received = 0;
    QObject::connect(&server, &KivTCPServer::serverMsg, [&](QByteArray msg, int mode) {
        if (mode == 1)
            received += msg.size();
    });
    server.listen("127.0.0.1", port);
    KivTCPClient client;
    bool connected = false;
    QObject::connect(&client, &KivTCPClient::clientMsg, [&](QByteArray, int mode) { connected |= mode == 0; });
    client.connectToServer("127.0.0.1", port);
    client.startWait();
    while (!connected || client.getState() != 1)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    auto* socket = client.findChild<QTcpSocket*>();
    QByteArray block(chunk, 'z');
    QElapsedTimer clock;
    double cpuStart = threadCpuSeconds();
    clock.start();
    qint64 sent = 0;
    while (received < total) {
        // Keep a few chunks queued, as a user's repeated sends would.
        while (sent < total && socket->bytesToWrite() < 4 * chunk) {
            client.sendData(block);
            sent += chunk;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    double seconds = clock.nsecsElapsed() / 1e9;
    double mbps = received / seconds / 1e6;
    std::printf("TCP client -> server: %lld bytes in %.2f s = %.0f MB/s (goal %.0f MB/s, ratio %.2f), GUI thread %.0f%%\n",
                received, seconds, mbps, goalMBps, mbps / goalMBps, 100 * (threadCpuSeconds() - cpuStart) / seconds);
    client.disconnectFromServer();
    client.stopWait();
    return 0;
}
