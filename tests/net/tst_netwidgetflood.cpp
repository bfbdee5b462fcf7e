#include "../can/modalwatcher.h"
#include "kivtcpclient.h"
#include "netpage.h"
#include "netwidget.h"
#include "numberedlines.h"
#include "pacedtextfeed.h"
#include "shownletters.h"
#include "streampeer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QUdpSocket>

#include <memory>
#include <thread>
#include <vector>

#include <time.h>

// The network page under peers that send more, and longer lines, than a
// view can lay out: the window keeps answering and the last bytes show.

namespace {

// What a receive view shows of the payloads: data-line prefixes and the
// breaks the view makes in long paragraphs left out.
QString shownPayload(QTextEdit* view)
{
    static const QRegularExpression prefix("\\d\\d:\\d\\d:\\d\\d-->");
    QString text = view->toPlainText();
    text.remove(prefix);
    text.remove(u'\n');
    return text;
}

// Sends `count` datagrams to the loopback port, `rate` a second in 1 ms steps
// (0: as fast as the kernel takes them), each numbered in its first ten bytes.
void sendDatagrams(quint16 port, const QByteArray& payload, int rate, int count)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    QByteArray datagram = payload;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    double due = 0;
    for (int sent = 0; sent < count;) {
        due += rate > 0 ? rate / 1000.0 : count;
        for (; sent < count && sent < due; ++sent) {
            const QByteArray number = QByteArray::number(sent).rightJustified(10, '0');
            std::copy(number.begin(), number.end(), datagram.begin());
            ::sendto(fd, datagram.constData(), size_t(datagram.size()), 0, reinterpret_cast<sockaddr*>(&address),
                     sizeof address);
        }
        next.tv_nsec += 1000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    ::close(fd);
}

constexpr int megabyte = 1024 * 1024;
// Far above a pass of the view, far below the pauses a long paragraph causes
// (seconds for a megabyte, more under the sanitizers). Counted in the time the
// GUI thread could have run between two passes of the loop, so that a machine
// too busy to run the thread for a while is no page that holds the loop, and a
// page that blocks it (a sleep, a wait) is.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 answerBoundMs = 5000;
#else
constexpr qint64 answerBoundMs = 2000;
#endif
constexpr int streamWindowMs = 240000;

} // namespace

class TestNetWidgetFlood : public QObject
{
    Q_OBJECT

private slots:
    void unbrokenStreamKeepsTheWindowAnswering_data();
    void unbrokenStreamKeepsTheWindowAnswering();
    void udpFloodKeepsTheWindowAnswering_data();
    void udpFloodKeepsTheWindowAnswering();
    void serverShowsEveryClientsLinesWhole_data();
    void serverShowsEveryClientsLinesWhole();
    void serverShowsAClientWhileAnotherFloods();

private:
    // The page listening on its server tab for `count` stream peers, all listed.
    static bool connectClients(NetWidget* page, std::vector<std::unique_ptr<StreamPeer>>& peers, int count);
};

bool TestNetWidgetFlood::connectClients(NetWidget* page, std::vector<std::unique_ptr<StreamPeer>>& peers, int count)
{
    child<QTabWidget>(page, "tabWidget")->setCurrentIndex(0);
    child<QSpinBox>(page, "tcp_SpB_threadNum")->setValue(count);
    const quint16 port = listenOnPage(page);
    for (int i = 0; i < count; ++i) {
        peers.push_back(std::make_unique<StreamPeer>());
        if (!peers.back()->connectTo(port))
            return false;
    }
    QComboBox* clients = child<QComboBox>(page, "tcp_CB_recvClient");
    return QTest::qWaitFor([&] { return clients->count() == count; }, 10000);
}

void TestNetWidgetFlood::unbrokenStreamKeepsTheWindowAnswering_data()
{
    QTest::addColumn<bool>("toServer");
    QTest::addColumn<int>("peerCount");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("binary");
    QTest::addColumn<bool>("hex");
    QTest::newRow("client tab, 1 MB") << false << 1 << megabyte << false << false;
    QTest::newRow("client tab, 20 MB") << false << 1 << 20 * megabyte << false << false;
    QTest::newRow("server tab, 1 MB") << true << 1 << megabyte << false << false;
    QTest::newRow("server tab, 20 MB") << true << 1 << 20 * megabyte << false << false;
    QTest::newRow("server tab, 8 clients of 2 MB") << true << 8 << 2 * megabyte << false << false;
    QTest::newRow("client tab, 1 MB binary as text") << false << 1 << megabyte << true << false;
    QTest::newRow("server tab, 1 MB binary as hex") << true << 1 << megabyte << true << true;
}

void TestNetWidgetFlood::unbrokenStreamKeepsTheWindowAnswering()
{
    QFETCH(bool, toServer);
    QFETCH(int, peerCount);
    QFETCH(int, bytes);
    QFETCH(bool, binary);
    QFETCH(bool, hex);
    ModalWatcher watcher;
    std::vector<std::unique_ptr<StreamPeer>> peers;
    for (int i = 0; i < peerCount; ++i)
        peers.push_back(std::make_unique<StreamPeer>());
    NetWidget page;
    page.resize(1168, 717);
    page.show();
    QTextBrowser* view = nullptr;
    if (toServer) {
        child<QTabWidget>(&page, "tabWidget")->setCurrentIndex(0);
        view = child<QTextBrowser>(&page, "tcp_TextB_recv");
        child<QCheckBox>(&page, "tcp_CkB_hexRecv")->setChecked(hex);
        child<QSpinBox>(&page, "tcp_SpB_threadNum")->setValue(peerCount);
        quint16 port = listenOnPage(&page);
        for (auto& peer : peers)
            QVERIFY(peer->connectTo(port));
        QTRY_COMPARE(child<QComboBox>(&page, "tcp_CB_recvClient")->count(), peerCount);
    } else {
        child<QTabWidget>(&page, "tabWidget")->setCurrentIndex(1);
        view = child<QTextBrowser>(&page, "clnt_TextB_recv");
        child<QCheckBox>(&page, "clnt_CkB_hexRecv")->setChecked(hex);
        quint16 port = peers.front()->listen();
        QVERIFY(port != 0);
        child<QLineEdit>(&page, "clnt_LnE_srvPort")->setText(QString::number(port));
        button(&page, "clnt_btn_connSrv")->click();
        QTRY_COMPARE_WITH_TIMEOUT(button(&page, "clnt_btn_connSrv")->text(), QString("断开连接"), 10000);
    }

    ShownLetters letters(view->document());
    QElapsedTimer sinceChange;
    sinceChange.start();
    QObject::connect(view->document(), &QTextDocument::contentsChanged, view, [&sinceChange] { sinceChange.restart(); });
    LoopWatch watch;
    // Reading stops while the view is behind: the kernel holds the rest, not the page.
    qsizetype mostWaiting = 0;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] {
        for (const PacedTextFeed* feed : page.findChildren<PacedTextFeed*>())
            mostWaiting = qMax(mostWaiting, feed->pendingSize());
    });
    sample.start(5);
    QList<QByteArray> streams;
    for (int i = 0; i < peerCount; ++i) {
        streams << (binary ? randomBytes(bytes, 100 + i) : unbrokenText(bytes, 100 + i));
        peers.at(i)->send(streams.last());
    }
    const QString expected = hex ? QString(streams.first().toHex(' ')) + u' ' : QString::fromLatin1(streams.first());
    const auto allShown = [&] {
        if (watch.worstHeldMs() > answerBoundMs)
            return true;
        if (hex)
            return shownPayload(view).endsWith(expected.right(3 * 64));
        // Bytes that are no UTF-8 have no count in the view: it settles once they are in.
        if (binary)
            return peers.front()->isDone() && sinceChange.elapsed() > 1000;
        return letters.count == qint64(bytes) * peerCount;
    };
    QTRY_VERIFY_WITH_TIMEOUT(allShown(), streamWindowMs);
    QVERIFY2(watch.worstHeldMs() <= answerBoundMs, qPrintable(QString("held %1 ms").arg(watch.worstHeldMs())));
    for (auto& peer : peers)
        QVERIFY(peer->isDone());
    // One read, as hex three characters a byte, may come on top of the bound.
    QVERIFY2(mostWaiting <= PacedTextFeed::fullChars + 4 * KivTCPClient::readChunkBytes,
             qPrintable(QString::number(mostWaiting)));
    // What stays in the view is the stream's own end, unbroken by the view.
    if (peerCount == 1 && (hex || !binary)) {
        const QString shown = shownPayload(view);
        QVERIFY(!shown.isEmpty());
        QVERIFY(expected.endsWith(shown));
    }
    QVERIFY(watcher.warnings.isEmpty());
}

void TestNetWidgetFlood::udpFloodKeepsTheWindowAnswering_data()
{
    QTest::addColumn<int>("datagramSize");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("count");
    QTest::newRow("50000 small datagrams a second") << 64 << 50000 << 100000;
    QTest::newRow("8 KB of unbroken text each") << 8192 << 0 << 20000;
}

void TestNetWidgetFlood::udpFloodKeepsTheWindowAnswering()
{
    QFETCH(int, datagramSize);
    QFETCH(int, rate);
    QFETCH(int, count);
    NetWidget page;
    page.resize(1168, 717);
    page.show();
    child<QTabWidget>(&page, "tabWidget")->setCurrentIndex(2);
    quint16 port = bindOnPage(&page, "127.0.0.1");
    QTextBrowser* view = child<QTextBrowser>(&page, "udp_TextB_recv");
    QElapsedTimer sinceChange;
    sinceChange.start();
    QObject::connect(view->document(), &QTextDocument::contentsChanged, view, [&sinceChange] { sinceChange.restart(); });

    LoopWatch watch;
    std::atomic_bool sent{false};
    std::thread sender([&] {
        sendDatagrams(port, unbrokenText(datagramSize, 7), rate, count);
        sent = true;
    });
    // Joined on every way out, a failed check included.
    const auto joinSender = qScopeGuard([&sender] { sender.join(); });
    QTRY_VERIFY_WITH_TIMEOUT(sent && sinceChange.elapsed() > 500, streamWindowMs);
    QVERIFY2(watch.worstHeldMs() <= answerBoundMs, qPrintable(QString("held %1 ms").arg(watch.worstHeldMs())));
    QVERIFY(view->document()->blockCount() <= 1000);

    // Nothing stale waits: a datagram after the flood soon stands last.
    QUdpSocket late;
    late.writeDatagram("after", QHostAddress::LocalHost, port);
    QTRY_COMPARE(payloadOf(lastLine(view)), QString("after"));
}

void TestNetWidgetFlood::serverShowsEveryClientsLinesWhole_data()
{
    QTest::addColumn<int>("clientCount");
    QTest::addColumn<int>("linesEach");
    // The last client listed starts alone, and the others once its lines show:
    // it has a line begun and more waiting while they flood.
    QTest::addColumn<bool>("lastStartsFirst");
    QTest::newRow("one client") << 1 << 30000 << false;
    QTest::newRow("four clients, the last listed starts first") << 4 << 90000 << true;
    QTest::newRow("ten clients at once") << 10 << 20000 << false;
}

// Several clients streaming numbered lines at once: every line shows whole,
// each client's in order, none lost.
void TestNetWidgetFlood::serverShowsEveryClientsLinesWhole()
{
    QFETCH(int, clientCount);
    QFETCH(int, linesEach);
    QFETCH(bool, lastStartsFirst);
    ModalWatcher watcher;
    std::vector<std::unique_ptr<StreamPeer>> peers;
    NetWidget page;
    page.resize(1168, 717);
    page.show();
    QVERIFY(connectClients(&page, peers, clientCount));
    NumberedLinesShown shown(child<QTextBrowser>(&page, "tcp_TextB_recv")->document(), clientCount);
    const int last = clientCount - 1;
    if (lastStartsFirst) {
        peers.at(size_t(last))->send(numberedLines(last, 1, linesEach));
        QTRY_VERIFY_WITH_TIMEOUT(shown.clients.at(size_t(last)).lastNumber > 1000, streamWindowMs);
    }
    for (int i = 0; i < clientCount; ++i) {
        if (!(lastStartsFirst && i == last))
            peers.at(size_t(i))->send(numberedLines(i, 1, linesEach));
    }
    const qint64 total = qint64(clientCount) * linesEach;
    // The view's last line is known complete once nothing follows it.
    QTRY_VERIFY_WITH_TIMEOUT(shown.wholeLines + shown.cutCount >= total - 1, streamWindowMs);
    shown.finish();
    QVERIFY2(shown.cut.isEmpty(), qPrintable(QString("%1 cut, e.g. ").arg(shown.cutCount) + shown.cut.join(" | ")));
    for (int i = 0; i < clientCount; ++i) {
        QCOMPARE(shown.clients.at(size_t(i)).outOfOrder, 0);
        QCOMPARE(shown.clients.at(size_t(i)).lastNumber, linesEach);
    }
    QCOMPARE(shown.wholeLines, total);
    QVERIFY(watcher.warnings.isEmpty());
}

// A client that sends while another floods is read in its turn, not once the
// flood is over: its line shows while most of the flood still waits.
void TestNetWidgetFlood::serverShowsAClientWhileAnotherFloods()
{
    const int floodLines = 500000;
    std::vector<std::unique_ptr<StreamPeer>> peers;
    NetWidget page;
    page.resize(1168, 717);
    page.show();
    QVERIFY(connectClients(&page, peers, 2));
    NumberedLinesShown shown(child<QTextBrowser>(&page, "tcp_TextB_recv")->document(), 2);
    peers.at(0)->send(numberedLines(0, 1, floodLines));
    // The flood is under way, faster than the view shows it.
    QTRY_VERIFY_WITH_TIMEOUT(shown.clients.at(0).lastNumber > 20000, streamWindowMs);
    peers.at(1)->send(numberedLine(1, 1));
    // Or the flood is all shown (its last line is complete once another follows).
    QTRY_VERIFY_WITH_TIMEOUT(shown.clients.at(1).lastNumber >= 1 || shown.clients.at(0).lastNumber >= floodLines - 1,
                             streamWindowMs);
    const int floodShown = shown.clients.at(0).lastNumber;
    QVERIFY2(floodShown < floodLines / 2,
             qPrintable(QString("shown after %1 of the flood's %2 lines").arg(floodShown).arg(floodLines)));
    QCOMPARE(shown.cutCount, 0);
}

QTEST_MAIN(TestNetWidgetFlood)
#include "tst_netwidgetflood.moc"
