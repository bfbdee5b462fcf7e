/*
 * Checks both uses of LoopbackPort with real Qt sockets, connecting to and listening on the port
 * while its holder keeps it bound.
 */
#include <QtTest>
#include <QTcpServer>
#include <QTcpSocket>

#include "loopbackport.h"

class TestLoopbackPort : public QObject
{
    Q_OBJECT
private slots:
    void refusingPortRefusesConnectsAndListeners();
    void handOverPortServesOneListener();
};

void TestLoopbackPort::refusingPortRefusesConnectsAndListeners()
{
    LoopbackPort held;
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, held.port());
    QVERIFY(!peer.waitForConnected(5000));
    QCOMPARE(peer.error(), QAbstractSocket::ConnectionRefusedError);
    // What other tests start meanwhile cannot land on it.
    QTcpServer other;
    // Sharing the address needs SO_REUSEADDR on both sockets; the holder has it off here, so the
    // server's own setting does not help.
    QVERIFY(!other.listen(QHostAddress::LocalHost, held.port()));
}

void TestLoopbackPort::handOverPortServesOneListener()
{
    LoopbackPort held(LoopbackPort::HandOver);
    QTcpServer server;
    QVERIFY2(server.listen(QHostAddress::LocalHost, held.port()), qPrintable(server.errorString()));
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, held.port());
    QVERIFY(peer.waitForConnected(5000));
    // The kernel completes the connect from the listen backlog, so one thread can wait for each
    // end in turn.
    QVERIFY(server.waitForNewConnection(5000));
    QTcpServer second;
    // SO_REUSEADDR does not let a second socket in while another listens.
    QVERIFY(!second.listen(QHostAddress::LocalHost, held.port()));
    server.close();
    QTcpSocket late;
    // The holder is still bound but never listens, so the port refuses again.
    late.connectToHost(QHostAddress::LocalHost, held.port());
    QVERIFY(!late.waitForConnected(5000));
    QCOMPARE(late.error(), QAbstractSocket::ConnectionRefusedError);
}

QTEST_GUILESS_MAIN(TestLoopbackPort)
#include "tst_loopbackport.moc"
