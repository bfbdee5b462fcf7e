// Bytes per second from KivTCPClient to KivTCPServer over loopback, both on
// this GUI thread as the page runs them.
//   bench_tcp [megabytes]

#include "../benchprobes.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

#include "kivtcpclient.h"
#include "kivtcpserver.h"

namespace {
constexpr double goalMBps = 100; // 8 times a 100 Mbit/s link
constexpr int chunk = 64 * 1024;
constexpr int connectWaitMs = 10000;
constexpr int transferWaitMs = 300000;
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // A fraction is cut off before multiplying, so 1.5 counts as 1. This line yields KiB and the
    // next one bytes: 1024 becomes 1,048,576 and then 1,073,741,824.
    qint64 total = qint64(argc > 1 ? std::atof(argv[1]) : 1024) * 1024 * 1024 / 1024;
    total *= 1024;
    // Binding to port 0 finds a free port; the probe must be closed again before the server can
    // listen on that number.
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
    if (!server.listen("127.0.0.1", port)) {
        std::fprintf(stderr, "bench_tcp: cannot listen on 127.0.0.1:%u\n", unsigned(port));
        return 1;
    }
    KivTCPClient client;
    // The last "socketState" the client reported: 1 connected, 2 failed, 3 and 4 ended.
    int lastState = 0;
    QObject::connect(&client, &KivTCPClient::clientMsg, [&](QByteArray msg, int mode) {
        if (mode == 0)
            lastState = QJsonDocument::fromJson(msg).object().value("socketState").toInt();
    });
    client.connectToServer("127.0.0.1", port);
    client.startWait();
    // Ends on the first state reported, so a refused connection fails at once instead of after 10
    // s; only state 1 goes on.
    if (!waitFor([&] { return lastState != 0; }, connectWaitMs) || lastState != 1) {
        std::fprintf(stderr, "bench_tcp: the client did not connect to 127.0.0.1:%u (state %d)\n", unsigned(port),
                     lastState);
        client.stopWait();
        return 1;
    }

    auto* socket = client.findChild<QTcpSocket*>();
    QByteArray block(chunk, 'z');
    qint64 sent = 0;
    // Keep a few chunks queued, as a user's repeated sends would.
    const auto topUp = [&] {
        // Tops the queue up until it holds at least 256 KiB. The total is a multiple of 1 MiB, so
        // whole 64 KiB chunks meet it exactly: 1024 MiB is 16,384 chunks.
        while (sent < total && socket->bytesToWrite() < 4 * chunk) {
            client.sendData(block);
            sent += chunk;
        }
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, topUp);
    QElapsedTimer clock;
    double cpuStart = threadCpuSeconds();
    clock.start();
    // The first call has to be made by hand, as bytesWritten is emitted only once something has
    // been written; from then on the signal keeps the queue filled.
    topUp();
    // A lost connection ends the wait too, so the byte count decides whether the run succeeded.
    if (!waitFor([&] { return received >= total || lastState != 1; }, transferWaitMs) || received < total) {
        std::fprintf(stderr, "bench_tcp: %lld of %lld bytes arrived before the connection ended or time ran out\n",
                     received, total);
        client.stopWait();
        return 1;
    }
    double seconds = clock.nsecsElapsed() / 1e9;
    double mbps = received / seconds / 1e6;
    // Client and server share this thread, so the percentage covers both ends of the transfer.
    std::printf("TCP client -> server: %lld bytes in %.2f s = %.0f MB/s (goal %.0f MB/s, ratio %.2f), GUI thread %.0f%%\n",
                received, seconds, mbps, goalMBps, mbps / goalMBps, 100 * (threadCpuSeconds() - cpuStart) / seconds);
    client.disconnectFromServer();
    client.stopWait();
    return 0;
}
