/*
 * Checks UDP binding, hand-over, broadcast and multicast by sending real datagrams over loopback
 * or inside a test namespace. BoundUdp ties a socket worker to a log, and tests compare the
 * received payloads in order. To show that something is not delivered, several tests send a marker
 * after it: once the marker is the next entry in the log, the earlier datagram was not handed
 * over. Binding alone delivers nothing; startHandover() must follow each successful bind.
 */
#include "kivudp.h"
#include "netfixture.h"
#include "netnamespace.h"

#include <QTest>
#include <QNetworkDatagram>
#include <QUdpSocket>

namespace {

// A worker bound and handing over, with everything it hands over logged.
struct BoundUdp
{
    BoundUdp(const QString& address, quint16 port)
    {
        // The log is attached before the hand-over starts, so not even the first datagram can be
        // missed.
        log.watch(&udp, &KivUDP::udpSocketMsg);
        bound = udp.bindSocket(address, port);
        if (bound)
            udp.startHandover();
    }
    // Members are destroyed in reverse order, the log before udp, so the hand-over has to stop
    // first or it could report to a log that is gone.
    ~BoundUdp() { udp.stopHandover(); }
    KivUDP udp;
    WorkerLog log;
    bool bound = false;
};

// The datagram is handed to the kernel inside the call, so the sender may be destroyed right after
// it.
void sendPlain(const QByteArray& data, const QString& address, quint16 port)
{
    QUdpSocket sender;
    sender.writeDatagram(data, QHostAddress(address), port);
}

} // namespace

class TestKivUdp : public QObject
{
    Q_OBJECT

private slots:
    void handsOverDatagramsInOrder();
    void unbindThenInstantRebindDelivers();
    void unbindStopsDelivery();
    void boundPortFailsToBind_data();
    void boundPortFailsToBind();
    void broadcastAddress_data();
    void broadcastAddress();
    void broadcastGoesToDotTwoFiftyFive();
    void multicastSendsOnlyToGroups();
    void sendToReachesPeer();

    void broadcastReachesAnyBoundSocket_data();
    void broadcastReachesAnyBoundSocket();
    void joinedGroupReceivesUntilLeft();
};

void TestKivUdp::handsOverDatagramsInOrder()
{
    quint16 port = freeUdpPort();
    BoundUdp receiver("127.0.0.1", port);
    QVERIFY(receiver.bound);
    QUdpSocket sender;
    for (const char* payload : {"one", "two", "three"})
        sender.writeDatagram(payload, QHostAddress::LocalHost, port);
    // A datagram of no bytes is valid in UDP and must arrive as an entry of its own, which makes
    // four entries in all.
    sender.writeDatagram(QByteArray(), QHostAddress::LocalHost, port);
    QTRY_COMPARE(receiver.log.data, (QList<QByteArray>{"one", "two", "three", ""}));
    QCOMPARE(receiver.log.modes, (QList<int>{1, 1, 1, 1}));
}

void TestKivUdp::unbindThenInstantRebindDelivers()
{
    quint16 port = freeUdpPort();
    BoundUdp receiver("127.0.0.1", port);
    QVERIFY(receiver.bound);
    for (int round = 0; round < 5; ++round) {
        receiver.udp.unbindSocket();
        // No pause: the hand-over thread is usually still in its last pass.
        QVERIFY(receiver.udp.bindSocket("127.0.0.1", port));
        // Unbinding ended the earlier hand-over, so each round starts it again.
        receiver.udp.startHandover();
        QByteArray payload = "round " + QByteArray::number(round);
        sendPlain(payload, "127.0.0.1", port);
        // value() gives an empty array while the entry is not there yet, so the wait can poll past
        // the end of the list. The round number in the payload keeps an older datagram from
        // passing for this one.
        QTRY_COMPARE(receiver.log.data.value(round), payload);
    }
}

void TestKivUdp::unbindStopsDelivery()
{
    quint16 port = freeUdpPort();
    BoundUdp receiver("127.0.0.1", port);
    QVERIFY(receiver.bound);
    sendPlain("before", "127.0.0.1", port);
    // Shows that delivery worked before the unbind; otherwise the silence checked later would
    // prove nothing.
    QTRY_COMPARE(receiver.log.data.size(), 1);
    receiver.udp.unbindSocket();
    QTRY_VERIFY(!receiver.udp.isRunning());
    sendPlain("after", "127.0.0.1", port);
    // With the socket unbound no marker could arrive, so a fixed pause gives a stray delivery time
    // to show.
    QTest::qWait(100);
    QCOMPARE(receiver.log.data, QList<QByteArray>{"before"});
}

void TestKivUdp::boundPortFailsToBind_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("same address") << "127.0.0.1";
    QTest::newRow("any address") << "";
    QTest::newRow("not local") << "10.255.255.1";
    QTest::newRow("not an address") << "host";
}

void TestKivUdp::boundPortFailsToBind()
{
    QFETCH(QString, address);
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0));
    KivUDP udp;
    QVERIFY(!udp.bindSocket(address, holder.localPort()));
}

// The rule behind the rows: exactly four parts between dots are needed, the first three are kept
// and the fourth becomes 255 without being looked at, so even "10.9.8.x" works. Other counts give
// an empty result.
void TestKivUdp::broadcastAddress_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("expected");
    QTest::newRow("four parts") << "192.168.1.54" << "192.168.1.255";
    QTest::newRow("fourth part ignored") << "10.9.8.x" << "10.9.8.255";
    QTest::newRow("three parts") << "192.168.1" << "";
    QTest::newRow("five parts") << "1.2.3.4.5" << "";
    QTest::newRow("empty parts kept") << "1..3" << "";
    QTest::newRow("empty") << "" << "";
}

void TestKivUdp::broadcastAddress()
{
    QFETCH(QString, ip);
    QFETCH(QString, expected);
    QCOMPARE(KivUDP::broadcastAddress(ip), expected);
}

void TestKivUdp::broadcastGoesToDotTwoFiftyFive()
{
    // All of 127/8 is this host: 127.0.0.255 stands in for a subnet's broadcast address.
    quint16 port = freeUdpPort();
    BoundUdp receiver("127.0.0.255", port);
    QVERIFY(receiver.bound);
    BoundUdp sender("127.0.0.1", freeUdpPort());
    // Three parts yield no broadcast address, so nothing may be sent; the log below must hold the
    // second text alone.
    sender.udp.sendBroadcast("three parts", "127.0.0", port);
    sender.udp.sendBroadcast("broadcast", "127.0.0.54", port);
    QTRY_COMPARE(receiver.log.data, QList<QByteArray>{"broadcast"});
}

void TestKivUdp::multicastSendsOnlyToGroups()
{
    quint16 port = freeUdpPort();
    BoundUdp receiver("127.0.0.1", port);
    BoundUdp sender("127.0.0.1", freeUdpPort());
    sender.udp.sendMulticast("not a group", "127.0.0.1", port);
    sender.udp.sendTo("marker", "127.0.0.1", port);
    QTRY_COMPARE(receiver.log.data, QList<QByteArray>{"marker"});
}

void TestKivUdp::sendToReachesPeer()
{
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    BoundUdp sender("127.0.0.1", freeUdpPort());
    sender.udp.sendTo("hello", "127.0.0.1", peer.localPort());
    QTRY_VERIFY(peer.hasPendingDatagrams());
    QNetworkDatagram datagram = peer.receiveDatagram();
    QCOMPARE(datagram.data(), QByteArray("hello"));
    // The peer must see the address the sender was bound to.
    QCOMPARE(datagram.senderAddress(), QHostAddress(QHostAddress::LocalHost));
}

void TestKivUdp::broadcastReachesAnyBoundSocket_data()
{
    QTest::addColumn<QString>("destination");
    QTest::newRow("subnet") << "10.9.8.7";
    QTest::newRow("limited") << "255.255.255.1";
}

void TestKivUdp::broadcastReachesAnyBoundSocket()
{
    IN_TEST_NAMESPACE();
    QFETCH(QString, destination);
    quint16 port = freeUdpPort();
    BoundUdp anyBound("", port);
    QVERIFY(anyBound.bound);
    // Linux gives a unicast bind no broadcasts (the page's hint says so).
    quint16 unicastPort = freeUdpPort();
    BoundUdp unicast("127.0.0.1", unicastPort);
    QVERIFY(unicast.bound);
    BoundUdp sender("127.0.0.1", freeUdpPort());
    sender.udp.sendBroadcast("to all", destination, port);
    sender.udp.sendBroadcast("to all", destination, unicastPort);
    // Sent last to the unicast socket, so a broadcast that had reached it would stand before the
    // marker in its log.
    sender.udp.sendTo("marker", "127.0.0.1", unicastPort);
    QTRY_COMPARE(anyBound.log.data, QList<QByteArray>{"to all"});
    QTRY_COMPARE(unicast.log.data, QList<QByteArray>{"marker"});
}

void TestKivUdp::joinedGroupReceivesUntilLeft()
{
    IN_TEST_NAMESPACE();
    quint16 port = freeUdpPort();
    BoundUdp member("", port);
    QVERIFY(member.bound);
    BoundUdp sender("127.0.0.1", freeUdpPort());
    // Nobody has joined yet, so this must not appear: the log has to begin with "joined".
    sender.udp.sendMulticast("before join", "239.1.1.1", port);
    QVERIFY(member.udp.joinGroup("239.1.1.1"));
    sender.udp.sendMulticast("joined", "239.1.1.1", port);
    sender.udp.sendMulticast("all hosts", "224.0.0.1", port);
    QTRY_COMPARE(member.log.data, (QList<QByteArray>{"joined", "all hosts"}));
    QVERIFY(member.udp.leaveGroup("239.1.1.1"));
    sender.udp.sendMulticast("after leave", "239.1.1.1", port);
    // The same group still delivers after the leave, which makes it fit for the marker.
    sender.udp.sendMulticast("marker", "224.0.0.1", port);
    // The three are "joined", "all hosts" and "marker"; a delivered "after leave" would take the
    // third place and fail the next check.
    QTRY_COMPARE(member.log.data.size(), 3);
    QCOMPARE(member.log.data.last(), QByteArray("marker"));
    // The membership is already gone, so leaving a second time must report failure.
    QVERIFY(!member.udp.leaveGroup("239.1.1.1"));
}

QTEST_GUILESS_MAIN(TestKivUdp)
#include "tst_kivudp.moc"
