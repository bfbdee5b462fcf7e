/*
 * Runs the TCP client and server against each other and against plain Qt sockets over loopback,
 * and checks what they report. Reports are gathered in a WorkerLog that is attached before the
 * action under test, and tests mostly compare the full list, so an extra, missing or misplaced
 * report fails. In the client's list 1 means connected, 2 a failed attempt, 3 an end by its own
 * disconnect and 4 an end by the server. A client test calls connectToServer(), then startWait(),
 * and stopWait() at its end. Server tests compare the client list text, which is sent anew on each
 * arrival and departure.
 */
#include "kivtcpclient.h"
#include "kivtcpserver.h"
#include "loopbackport.h"
#include "netfixture.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

#include <sys/ioctl.h>

namespace {

// An upper bound, not a delay: the waits that use it return as soon as their condition holds.
constexpr int connectWindowMs = 10000;

// Builds the exact text the server must report, blanks and line breaks included. An id is the
// client's position in the list, not a lasting number: ports 5000 and 5001 give ids 0 and 1, and
// once 5000 leaves, 5001 has id 0.
QString listText(const QList<quint16>& ports)
{
    // With no client the text has no "list" key at all, so the loop below cannot produce it.
    if (ports.isEmpty())
        return "{\n    \"clientLength\": 0\n}\n";
    QString text = QString("{\n    \"clientLength\": %1,\n    \"list\": [\n").arg(ports.size());
    for (int id = 0; id < ports.size(); ++id) {
        text += QString("        {\n            \"id\": %1,\n            \"peerAddress\": \"127.0.0.1\",\n"
                        "            \"peerPort\": %2\n        }")
                    .arg(id)
                    .arg(ports.at(id));
        // A comma follows each entry but the last: of two entries, id 0 gets one and id 1 does
        // not.
        text += id + 1 < ports.size() ? ",\n" : "\n";
    }
    return text + "    ]\n}\n";
}

// Blocks until the TCP handshake is done, which the kernel completes without the server's event
// loop. The server may therefore not know the client yet when this returns, so callers wait for
// its log or for the socket's state. The caller owns the socket, and destroying it closes the
// connection.
std::unique_ptr<QTcpSocket> connectPlain(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(connectWindowMs))
        qFatal("plain client did not connect");
    return socket;
}

// The server listening on a free loopback port, held for it until it listens; 0 on failure.
quint16 listenOnFreePort(KivTCPServer& server)
{
    // This object lives until the return value is computed, so it still exists while listen()
    // runs.
    LoopbackPort held(LoopbackPort::HandOver);
    return server.listen("127.0.0.1", held.port()) ? held.port() : 0;
}

// Relies on the socket being a QObject child of the client; the result is null if there is none.
QTcpSocket* clientSocket(KivTCPClient& client)
{
    return client.findChild<QTcpSocket*>();
}

// Waits, without running the event loop, until the kernel holds bytes for the socket.
bool kernelHoldsBytes(const QTcpSocket* socket)
{
    // At most 1000 rounds of 5 ms, so about five seconds before it gives up.
    for (int i = 0; i < 1000; ++i) {
        int pending = 0;
        // FIONREAD counts what the kernel still holds, without the bytes Qt has already read into
        // the socket's own buffer.
        if (::ioctl(int(socket->socketDescriptor()), FIONREAD, &pending) == 0 && pending > 0)
            return true;
        // A plain sleep, because QTest::qWait() would run the event loop, and Qt would then read
        // the very bytes this looks for.
        QThread::msleep(5);
    }
    return false;
}

} // namespace

// Each test builds its own server and client, so none depends on another. Qt Test does not run a
// slot ending in _data as a test: it fills the rows for the test of the same name.
class TestKivTcp : public QObject
{
    Q_OBJECT

private slots:
    void clientConnectsAndExchanges();
    void clientReportsFailureWhenNothingListens();
    void clientGivesUpHangingConnectThenConnects();
    void clientReportsWhoEnded_data();
    void clientReportsWhoEnded();
    void givenUpAttemptLeavesNoUserFlag();
    void acceptAndCloseEndsInFourNeverTwo();
    void clientDropsDataWhileNotConnected();
    void unreadCountsBytesStillInTheKernel();

    void serverLimitsClients();
    void serverRenumbersAndReportsExactText();
    void serverCloseReportsShrinkingList();
    void serverDisconnectClientIgnoresBadIndex();
    void serverDeletesDepartedAndRejectedSockets();
    void serverListenFailures_data();
    void serverListenFailures();
};

void TestKivTcp::clientConnectsAndExchanges()
{
    KivTCPServer server;
    const quint16 port = listenOnFreePort(server);
    QVERIFY(port != 0);
    WorkerLog serverLog;
    serverLog.watch(&server, &KivTCPServer::serverMsg);

    KivTCPClient client;
    WorkerLog log;
    log.watch(&client, &KivTCPClient::clientMsg);
    client.connectToServer("127.0.0.1", port);
    client.startWait();
    QTRY_COMPARE_WITH_TIMEOUT(log.socketStates(), QList<int>{1}, connectWindowMs);
    QCOMPARE(client.getState(), 1);

    client.sendData("from client");
    // Joined, because TCP keeps no message bounds and the text may arrive in several pieces.
    QTRY_COMPARE(serverLog.data.join(), QByteArray("from client"));
    server.sendToAll("from server");
    QTRY_COMPARE(log.data.join(), QByteArray("from server"));
    // Data in either direction must not add a state report.
    QCOMPARE(log.socketStates(), QList<int>{1});
    client.stopWait();
}

void TestKivTcp::clientReportsFailureWhenNothingListens()
{
    KivTCPClient client;
    WorkerLog log;
    log.watch(&client, &KivTCPClient::clientMsg);
    LoopbackPort refusing;
    client.connectToServer("127.0.0.1", refusing.port());
    client.startWait();
    QTRY_COMPARE_WITH_TIMEOUT(log.socketStates(), QList<int>{2}, connectWindowMs);
    QCOMPARE(clientSocket(client)->state(), QAbstractSocket::UnconnectedState);
    // The reported code and getState() differ here: the log holds 2 for the failure, while the
    // client's state is back to 0.
    QCOMPARE(client.getState(), 0);
    client.stopWait();
}

void TestKivTcp::clientGivesUpHangingConnectThenConnects()
{
    HangingListener hanging;
    KivTCPClient client;
    WorkerLog log;
    log.watch(&client, &KivTCPClient::clientMsg);
    client.connectToServer("127.0.0.1", hanging.port);
    client.startWait();
    QTRY_COMPARE_WITH_TIMEOUT(log.socketStates(), QList<int>{2}, connectWindowMs);
    QCOMPARE(clientSocket(client)->state(), QAbstractSocket::UnconnectedState);

    // The given-up attempt must not keep the socket busy for the next one.
    KivTCPServer server;
    const quint16 port = listenOnFreePort(server);
    QVERIFY(port != 0);
    client.connectToServer("127.0.0.1", port);
    client.startWait();
    // The log was never cleared, so the first attempt's 2 stays in front of the new 1.
    QTRY_COMPARE_WITH_TIMEOUT(log.socketStates(), (QList<int>{2, 1}), connectWindowMs);
    client.stopWait();
}

void TestKivTcp::clientReportsWhoEnded_data()
{
    QTest::addColumn<bool>("byUser");
    QTest::addColumn<int>("expected");
    // The two rows differ only in who ends the connection: 4 if the server does, 3 if the client
    // does.
    QTest::newRow("server closes") << false << 4;
    QTest::newRow("own disconnect") << true << 3;
}

void TestKivTcp::clientReportsWhoEnded()
{
    QFETCH(bool, byUser);
    QFETCH(int, expected);
    KivTCPServer server;
    const quint16 port = listenOnFreePort(server);
    QVERIFY(port != 0);
    KivTCPClient client;
    WorkerLog log;
    log.watch(&client, &KivTCPClient::clientMsg);
    client.connectToServer("127.0.0.1", port);
    client.startWait();
    QTRY_COMPARE_WITH_TIMEOUT(log.socketStates(), QList<int>{1}, connectWindowMs);

    if (byUser)
        client.disconnectFromServer();
    else
        server.disconnectClient(0);
    // The list must grow by exactly one entry, for example from {1} to {1, 4} when the server
    // closes.
    QTRY_COMPARE(log.socketStates(), (QList<int>{1, expected}));
    QCOMPARE(client.getState(), 0);
    if (!byUser) {
        // Past the wait's ten checks: the close is not taken for a failed connect.
        QTest::qWait(3500);
        QCOMPARE(log.socketStates(), (QList<int>{1, expected}));
    }
    // No check follows: the call only has to return on a client whose connection has ended.
    client.sendData("dropped");
    client.stopWait();
}

void TestKivTcp::givenUpAttemptLeavesNoUserFlag()
{
    HangingListener hanging;
    KivTCPClient client;
    WorkerLog log;
    log.watch(&client, &KivTCPClient::clientMsg);
    client.connectToServer("127.0.0.1", hanging.port);
    client.startWait();
    QTRY_COMPARE_WITH_TIMEOUT(log.socketStates(), QList<int>{2}, connectWindowMs);

    KivTCPServer server;
    const quint16 port = listenOnFreePort(server);
    QVERIFY(port != 0);
    client.connectToServer("127.0.0.1", port);
    client.startWait();
    QTRY_COMPARE_WITH_TIMEOUT(log.socketStates(), (QList<int>{2, 1}), connectWindowMs);
    server.closeServer();
    // The end must count as the server's. If giving up the first attempt had left a mark of an own
    // disconnect behind, a 3 would come here instead of the 4.
    QTRY_COMPARE(log.socketStates(), (QList<int>{2, 1, 4}));
    client.stopWait();
}

void TestKivTcp::acceptAndCloseEndsInFourNeverTwo()
{
    QTcpServer closer;
    QVERIFY(closer.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&closer, &QTcpServer::newConnection, &closer, [&closer] {
        // One signal can stand for several connections, so the loop takes them until the null that
        // means none is left.
        while (QTcpSocket* socket = closer.nextPendingConnection()) {
            socket->disconnectFromHost();
            // Deletion waits for the event loop, since the socket is still in use by the close
            // just begun.
            socket->deleteLater();
        }
    });
    KivTCPClient client;
    WorkerLog log;
    log.watch(&client, &KivTCPClient::clientMsg);
    client.connectToServer("127.0.0.1", closer.serverPort());
    client.startWait();
    // Only the 4 is waited for, not a full list: the connection is so short that the test leaves
    // open whether a 1 comes first.
    QTRY_VERIFY_WITH_TIMEOUT(log.socketStates().contains(4), connectWindowMs);
    // Past the end of the wait's ten checks: no late "failed".
    QTest::qWait(3500);
    QVERIFY2(!log.socketStates().contains(2), qPrintable(QString::number(log.socketStates().size())));
    QCOMPARE(log.socketStates().last(), 4);
    client.stopWait();
}

void TestKivTcp::clientDropsDataWhileNotConnected()
{
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost, 0));
    KivTCPClient client;
    // Sent with no connection, this text must be lost, not queued. If it were kept for later, the
    // peer would receive "neverkept", nine bytes instead of the four checked below.
    client.sendData("never");
    client.disconnectFromServer();
    WorkerLog log;
    log.watch(&client, &KivTCPClient::clientMsg);
    client.connectToServer("127.0.0.1", plain.serverPort());
    client.startWait();
    QTRY_COMPARE_WITH_TIMEOUT(log.socketStates(), QList<int>{1}, connectWindowMs);
    QVERIFY(plain.hasPendingConnections() || plain.waitForNewConnection(connectWindowMs));
    // The listening server is the parent of this socket and deletes it.
    QTcpSocket* peer = plain.nextPendingConnection();
    client.sendData("kept");
    QTRY_COMPARE(peer->bytesAvailable(), qint64(4));
    QCOMPARE(peer->readAll(), QByteArray("kept"));
    client.stopWait();
}

// A held line shows only once the peer is quiet, so bytes the event loop has
// not yet taken from the kernel must count as unread, as those in the buffer do.
void TestKivTcp::unreadCountsBytesStillInTheKernel()
{
    KivTCPServer server;
    WorkerLog serverLog;
    serverLog.watch(&server, &KivTCPServer::serverMsg);
    const quint16 port = listenOnFreePort(server);
    QVERIFY(port != 0);

    KivTCPClient client;
    WorkerLog clientLog;
    clientLog.watch(&client, &KivTCPClient::clientMsg);
    client.connectToServer("127.0.0.1", port);
    client.startWait();
    QTRY_COMPARE_WITH_TIMEOUT(clientLog.socketStates(), QList<int>{1}, connectWindowMs);
    // The server's first status shows that it has taken the connection; before that its socket may
    // not exist among the children.
    QTRY_COMPARE(serverLog.status.size(), 1);
    const QList<QTcpSocket*> accepted = server.findChildren<QTcpSocket*>();
    QCOMPARE(accepted.size(), 1);
    QTcpSocket* serverSide = accepted.first();
    // The number the server is asked by; the test counts on its first connection having 1.
    const quint64 stream = 1;
    QVERIFY(!server.hasUnread(stream));
    QVERIFY(!client.hasUnread());

    client.sendData("to server");
    // flush() hands the bytes to the kernel at once. Going through the event loop instead would
    // let the server read them before the check.
    QVERIFY(clientSocket(client)->flush());
    QVERIFY(kernelHoldsBytes(serverSide));
    QVERIFY(server.hasUnread(stream));
    // This wait runs the event loop, which moves the bytes from the kernel to the log; only then
    // may the unread state end.
    QTRY_COMPARE(serverLog.data.join(), QByteArray("to server"));
    QVERIFY(!server.hasUnread(stream));

    serverSide->write("to client");
    QVERIFY(serverSide->flush());
    QVERIFY(kernelHoldsBytes(clientSocket(client)));
    QVERIFY(client.hasUnread());
    QTRY_COMPARE(clientLog.data.join(), QByteArray("to client"));
    QVERIFY(!client.hasUnread());
    client.stopWait();
}

void TestKivTcp::serverLimitsClients()
{
    KivTCPServer server;
    WorkerLog log;
    log.watch(&server, &KivTCPServer::serverMsg);
    server.setMaxPendingConnections(4);
    const quint16 port = listenOnFreePort(server);
    QVERIFY(port != 0);
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (int i = 0; i < 4; ++i) {
        // Waiting for each status before the next connect keeps one status per client, so the
        // count after four clients is exactly 4.
        peers.push_back(connectPlain(port));
        QTRY_COMPARE(log.status.size(), i + 1);
    }
    // This fifth connect still succeeds, as the kernel accepts it; the limit shows afterwards,
    // when the server closes it without a status.
    peers.push_back(connectPlain(port));
    QTRY_COMPARE(peers.back()->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(log.status.size(), 4);
    QCOMPARE(QJsonDocument::fromJson(log.status.last()).object().value("clientLength").toInt(), 4);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(peers.at(i)->state(), QAbstractSocket::ConnectedState);
}

void TestKivTcp::serverRenumbersAndReportsExactText()
{
    KivTCPServer server;
    WorkerLog log;
    log.watch(&server, &KivTCPServer::serverMsg);
    const quint16 port = listenOnFreePort(server);
    QVERIFY(port != 0);
    auto a = connectPlain(port);
    // The wait fixes the order, so a is id 0 and b is id 1.
    QTRY_COMPARE(log.status.size(), 1);
    auto b = connectPlain(port);
    QTRY_COMPARE(log.status.size(), 2);
    QCOMPARE(QString(log.status.at(0)), listText({a->localPort()}));
    QCOMPARE(QString(log.status.at(1)), listText({a->localPort(), b->localPort()}));

    a->disconnectFromHost();
    QTRY_COMPARE(log.status.size(), 3);
    // With a gone, b moves from id 1 to id 0.
    QCOMPARE(QString(log.status.at(2)), listText({b->localPort()}));
    b->disconnectFromHost();
    QTRY_COMPARE(log.status.size(), 4);
    QCOMPARE(QString(log.status.at(3)), listText({}));
}

void TestKivTcp::serverCloseReportsShrinkingList()
{
    KivTCPServer server;
    WorkerLog log;
    log.watch(&server, &KivTCPServer::serverMsg);
    const quint16 port = listenOnFreePort(server);
    QVERIFY(port != 0);
    auto a = connectPlain(port);
    auto b = connectPlain(port);
    QTRY_COMPARE(log.status.size(), 2);
    server.closeServer();
    // Compared without waiting: both departures must be reported before closeServer() returns, the
    // first client's first.
    QCOMPARE(log.status.size(), 4);
    QCOMPARE(QString(log.status.at(2)), listText({b->localPort()}));
    QCOMPARE(QString(log.status.at(3)), listText({}));
    QTRY_COMPARE(a->state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(b->state(), QAbstractSocket::UnconnectedState);
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(!late.waitForConnected(2000));
}

void TestKivTcp::serverDisconnectClientIgnoresBadIndex()
{
    KivTCPServer server;
    WorkerLog log;
    log.watch(&server, &KivTCPServer::serverMsg);
    const quint16 port = listenOnFreePort(server);
    QVERIFY(port != 0);
    auto a = connectPlain(port);
    auto b = connectPlain(port);
    QTRY_COMPARE(log.status.size(), 2);
    // With two clients the valid indexes are 0 and 1, so -1 and 2 lie just outside on either side.
    server.disconnectClient(-1);
    server.disconnectClient(2);
    // A wrong disconnect would show only after events have run, so the loop gets some time before
    // the checks.
    QTest::qWait(200);
    QCOMPARE(log.status.size(), 2);
    QCOMPARE(a->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(b->state(), QAbstractSocket::ConnectedState);
    server.disconnectClient(1);
    QTRY_COMPARE(b->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(QString(log.status.last()), listText({a->localPort()}));
    QCOMPARE(a->state(), QAbstractSocket::ConnectedState);
}

void TestKivTcp::serverDeletesDepartedAndRejectedSockets()
{
    KivTCPServer server;
    WorkerLog log;
    log.watch(&server, &KivTCPServer::serverMsg);
    server.setMaxPendingConnections(1);
    const quint16 port = listenOnFreePort(server);
    QVERIFY(port != 0);
    for (int round = 0; round < 3; ++round) {
        auto kept = connectPlain(port);
        auto rejected = connectPlain(port);
        // The rejection also shows that the kept client was taken. Without this wait the last
        // status could still be the empty list of the round before, and the check below would pass
        // too early.
        QTRY_COMPARE(rejected->state(), QAbstractSocket::UnconnectedState);
        kept->disconnectFromHost();
        QTRY_COMPARE(QString(log.status.last()), listText({}));
    }
    // Three rounds make six connections, and none of their sockets may remain as a child of the
    // server.
    QTRY_COMPARE(server.findChildren<QTcpSocket*>().size(), 0);
}

void TestKivTcp::serverListenFailures_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("not local") << "10.255.255.1";
    QTest::newRow("host name") << "localhost";
    QTest::newRow("port in use") << "127.0.0.1";
}

void TestKivTcp::serverListenFailures()
{
    QFETCH(QString, host);
    // Lives to the end of the test, so its port stays taken during the listen() call.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    KivTCPServer server;
    QVERIFY(!server.listen(host, holder.serverPort()));
}

// Builds a main() with a QCoreApplication, so the event loop runs without a display. The moc
// output is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestKivTcp)
#include "tst_kivtcp.moc"
