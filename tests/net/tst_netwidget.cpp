/*
 * Operates the whole network page the way a user would: it fills fields and clicks buttons found
 * by object name, lets TCP, UDP and RTSP peers talk to it, and compares what the views, labels and
 * buttons show. The sockets, the page and the test share one thread, so data moves on the page
 * only while an event loop runs; hence the QTRY macros and qWait between sending and checking.
 * ModalWatcher collects the message boxes as title, bar and text. ShownStream collects what a log
 * view has shown, including lines the view has cleared since.
 */
#include "../can/modalwatcher.h"
#include "logtext.h"
#include "loopbackport.h"
#include "netfixture.h"
#include "netnamespace.h"
#include "netpage.h"
#include "netwidget.h"
#include "rtspsource.h"
#include "shownstream.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>
#include <QUdpSocket>

#include <memory>

namespace {

// Payload text taken for markup would leave an anchor, bold or italic fragment behind. An empty
// document passes, so callers first wait for the text.
bool hasOnlyPlainFormatting(QTextEdit* view)
{
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor() || format.fontWeight() > QFont::Normal || format.fontItalic())
                return false;
        }
    }
    return true;
}

// Writes all of it, letting the page read meanwhile.
bool sendAll(QTcpSocket& peer, const QByteArray& bytes)
{
    peer.write(bytes);
    // Each round spends about 1 ms in the event loop, so that the page, in the same thread, can
    // empty its socket; otherwise a large write would stall on full buffers. More than 30000
    // rounds or a lost connection count as failure. Success means that the bytes have left this
    // socket, not that the page has read them.
    for (int waited = 0; peer.bytesToWrite() > 0; ++waited) {
        if (waited > 30000 || peer.state() != QAbstractSocket::ConnectedState)
            return false;
        peer.flush();
        QTest::qWait(1);
    }
    return true;
}

QByteArray lines(int count, const QByteArray& format)
{
    QByteArray all;
    for (int i = 1; i <= count; ++i)
        all += QByteArray(format).replace("%", QByteArray::number(i).rightJustified(5, '0'));
    return all;
}

// The camera tab set for the tests' RTSP server on this machine.
void aimCameraAtTestServer(QWidget* page)
{
    child<QLineEdit>(page, "camera_IP")->setText("127.0.0.1");
    // The same number as type 1 in the video tool's tests, where the URL has port 8554 and path
    // main.
    child<QComboBox>(page, "cBox_netCameraType")->setCurrentIndex(1);
}

QAction* menuAction(QWidget* page, const QString& text)
{
    // Takes the first action whose text matches exactly. qFatal() ends the program, so callers
    // need not check for null.
    for (QAction* action : page->findChildren<QAction*>())
        if (action->text() == text)
            return action;
    qFatal("no action");
    return nullptr;
}

} // namespace

class TestNetWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startsAtRest();
    void serverShowsPayloadsAsText_data();
    void serverShowsPayloadsAsText();
    void udpShowsPayloadsAsText_data();
    void udpShowsPayloadsAsText();
    void listenAndBindPorts_data();
    void listenAndBindPorts();
    void clientPortAboveRangeIsRefused();
    void thirtySecondLineClearsTheView();
    void tcpViewsShowTheStreamAsSent_data();
    void tcpViewsShowTheStreamAsSent();
    void longLinesBreakAsInOneRead_data();
    void longLinesBreakAsInOneRead();
    void serverDecodesEachClientOnItsOwn();
    void clientTabFollowsTheConnection();
    void clientWarnsWhenNothingListens_data();
    void clientWarnsWhenNothingListens();
    void stopDisplayDropsDatagrams();
    void udpViewKeepsTheLastThousandLines();
    void countLengthOfSelection();
    void joinNeedsClassD();
    void unicastBindHintsForBroadcastAndMulticast();
    void udpSendWhileUnboundDoesNothing();
    void broadcastAndGroupReachTheTab();

    void cameraTabPlaysPausesClosesAndReopens();
    void cameraCloseEndsTheSessionAndDrawsNoLateFrame();
    void cameraTabWarnsWhenNothingListens();
    void cameraTabRidesOutAnEndedStream();
};

void TestNetWidget::initTestCase()
{
    qRegisterMetaType<Status>("Status");
}

void TestNetWidget::startsAtRest()
{
    NetWidget page;
    QCOMPARE(child<QTabWidget>(&page, "tabWidget")->currentIndex(), 3);
    // Nothing plays and nothing is bound yet, so the controls that need a playback or a bound
    // socket are off.
    QVERIFY(!button(&page, "camera_stop")->isEnabled());
    QVERIFY(!button(&page, "camera_close")->isEnabled());
    QVERIFY(!child<QCheckBox>(&page, "udp_CkB_joinGroup")->isEnabled());
    QVERIFY(child<QRadioButton>(&page, "udp_RdBtn_p2p")->isChecked());
    QCOMPARE(button(&page, "clnt_btn_connSrv")->text(), QString("连接"));
    // Interface addresses, loopback last.
    QComboBox* hosts = child<QComboBox>(&page, "tcp_CmB_hostIP");
    QVERIFY(hosts->count() > 0);
    QCOMPARE(hosts->itemText(hosts->count() - 1), QString("127.0.0.1"));
    QCOMPARE(child<QComboBox>(&page, "udp_CmB_localIp")->count(), hosts->count());
}

void TestNetWidget::serverShowsPayloadsAsText_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QString>("shown");
    // Markup, a link and an entity must come out letter by letter, not interpreted.
    QTest::newRow("bold markup") << QByteArray("<b>x</b>") << false << "<b>x</b>";
    QTest::newRow("file link") << QByteArray("<a href=\"file:///etc/passwd\">open</a>") << false
                               << "<a href=\"file:///etc/passwd\">open</a>";
    QTest::newRow("entity") << QByteArray("&lt;") << false << "&lt;";
    QTest::newRow("line break") << QByteArray("a\nb") << false << "a\nb";
    // 0xff occurs in no valid UTF-8 sequence, so it shows as U+FFFD.
    QTest::newRow("bad UTF-8") << QByteArray("ok\xff") << false << QString("ok") + QChar::ReplacementCharacter;
    // The length 3 is given because the array would otherwise end at the zero byte. In hex the 0a
    // is a byte like the others and starts no new line.
    QTest::newRow("hex") << QByteArray("\xff\x00\x0a", 3) << true << "ff 00 0a ";
}

void TestNetWidget::serverShowsPayloadsAsText()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, hex);
    QFETCH(QString, shown);
    NetWidget page;
    quint16 port = listenOnPage(&page);
    QTextBrowser* view = child<QTextBrowser>(&page, "tcp_TextB_recv");
    ShownStream stream(view->document());
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(peer.waitForConnected(5000));
    peer.write("first");
    QTRY_COMPARE(payloadOf(lastLine(view)), QString("first"));
    // Switched only once "first" is on the page, so that line is plain text in the hex row too.
    // The wait also keeps "first" and the payload from arriving in one read.
    child<QCheckBox>(&page, "tcp_CkB_hexRecv")->setChecked(hex);
    peer.write(payload);
    // A last line without its line break shows once the peer pauses.
    QTRY_COMPARE(stream.shownLines(), ("first\n" + shown).split(u'\n'));
    QVERIFY(hasOnlyPlainFormatting(view));
}

void TestNetWidget::udpShowsPayloadsAsText_data()
{
    // UDP must show the same payloads in the same way, so it borrows the table.
    serverShowsPayloadsAsText_data();
}

void TestNetWidget::udpShowsPayloadsAsText()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, hex);
    QFETCH(QString, shown);
    NetWidget page;
    quint16 port = bindOnPage(&page, "127.0.0.1");
    child<QCheckBox>(&page, "udp_CkB_hexRecv")->setChecked(hex);
    QTextBrowser* view = child<QTextBrowser>(&page, "udp_TextB_recv");
    ShownStream stream(view->document());
    QUdpSocket sender;
    sender.writeDatagram(payload, QHostAddress::LocalHost, port);
    QTRY_VERIFY(!view->document()->isEmpty());
    // One datagram is one data line, also in the row whose payload holds a line break.
    QCOMPARE(stream.dataLines(), 1);
    QCOMPARE(stream.payloads(), shown);
    QVERIFY(hasOnlyPlainFormatting(view));
}

void TestNetWidget::listenAndBindPorts_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("refused");
    QTest::newRow("abc") << "abc" << true;
    QTest::newRow("0") << "0" << true;
    // 1 and 65535 are the ends of the accepted range; 0 and 65536 lie just outside it.
    QTest::newRow("1") << "1" << false;
    QTest::newRow("65535") << "65535" << false;
    QTest::newRow("65536") << "65536" << true;
    QTest::newRow("70000") << "70000" << true;
}

void TestNetWidget::listenAndBindPorts()
{
    QFETCH(QString, port);
    QFETCH(bool, refused);
    NetWidget page;
    ModalWatcher watcher;
    child<QComboBox>(&page, "tcp_CmB_hostIP")->setEditText("127.0.0.1");
    child<QLineEdit>(&page, "tcp_LnE_hostPort")->setText(port);
    button(&page, "tcp_btn_listen")->click();
    child<QComboBox>(&page, "udp_CmB_localIp")->setEditText("127.0.0.1");
    child<QLineEdit>(&page, "udp_LnE_localPort")->setText(port);
    button(&page, "udp_btn_binding")->click();

    // Filtered by reason and number, since an accepted port may still bring some other warning,
    // for example where port 1 needs privileges.
    QStringList portWarnings = watcher.warnings.filter("端口无效：" + port);
    if (refused) {
        // One warning from the TCP tab and one from the UDP tab.
        QCOMPARE(portWarnings.size(), 2);
        QVERIFY(portWarnings.first().startsWith("警告|"));
        // A refused listen leaves the button styled like the send button, which is its look at
        // rest.
        QCOMPARE(button(&page, "tcp_btn_listen")->styleSheet(), button(&page, "tcp_btn_sending")->styleSheet());
        QCOMPARE(button(&page, "udp_btn_binding")->text(), QString("绑定"));
    } else {
        // Taken or privileged ports may still fail, but never as a refused number.
        QCOMPARE(portWarnings.size(), 0);
    }
}

void TestNetWidget::clientPortAboveRangeIsRefused()
{
    NetWidget page;
    ModalWatcher watcher;
    child<QLineEdit>(&page, "clnt_LnE_srvPort")->setText("70000");
    button(&page, "clnt_btn_connSrv")->click();
    // Refused within the click, unlike a connect that fails later, so nothing has to be waited
    // for.
    QCOMPARE(watcher.warnings, QStringList{"警告|端口无效：70000（可用端口0~65535）"});
    QCOMPARE(button(&page, "clnt_btn_connSrv")->text(), QString("连接"));
    QVERIFY(button(&page, "clnt_btn_connSrv")->isEnabled());
}

void TestNetWidget::thirtySecondLineClearsTheView()
{
    NetWidget page;
    page.resize(1168, 717);
    page.show();
    quint16 port = listenOnPage(&page);
    QTextBrowser* view = child<QTextBrowser>(&page, "tcp_TextB_recv");
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(peer.waitForConnected(5000));
    // Each number is waited for before the next goes out. TCP keeps no boundaries between writes,
    // so 1 and 2 sent together could show up as 12.
    for (int line = 1; line <= 31; ++line) {
        peer.write(QByteArray::number(line));
        QTRY_COMPARE(payloadOf(lastLine(view)), QString::number(line));
    }
    // One paragraph per number and no clearing so far; the 32nd empties the view and then stands
    // alone in it.
    QCOMPARE(view->document()->blockCount(), 31);
    peer.write("32");
    QTRY_COMPARE(payloadOf(lastLine(view)), QString("32"));
    QCOMPARE(view->document()->blockCount(), 1);
}

void TestNetWidget::tcpViewsShowTheStreamAsSent_data()
{
    QTest::addColumn<bool>("clientTab");
    QTest::addColumn<QByteArray>("stream");
    // Offsets at which the peer stops until the page has read what came so far.
    QTest::addColumn<QList<int>>("pauses");
    // 30 lines fit into the server's view, which clears at its 32nd; the 10000 lines further down
    // clear it over and over.
    QByteArray thirty;
    for (int i = 1; i <= 30; ++i)
        thirty += "line " + QByteArray::number(i).rightJustified(4, '0') + ' ' + QByteArray(45, 'x') + '\n';
    // 1023 lines of 64 bytes make 65472, and 63 more bytes bring that to 65535. The first
    // three-byte character therefore lies across offset 65536, where a read of 64 KiB would cut
    // it.
    QByteArray asciiThenCjk = lines(1023, "%" + QByteArray(58, 'a') + "\n") + QByteArray(63, 'b');
    for (int i = 0; i < 200; ++i)
        asciiThenCjk += QStringLiteral("中文").repeated(100).toUtf8() + '\n';
    // 17 bytes in all. The pauses 2, 6 and 10 fall inside the characters of 3, 3 and 4 bytes that
    // start at 1, 4 and 7; the pauses 12 and 15 fall between a CR and its LF.
    const QByteArray split = QStringLiteral("A中文\U0001F600\r\nB\r").toUtf8() + "\nC";
    for (bool clientTab : {true, false}) {
        const char* tab = clientTab ? "client" : "server";
        QTest::newRow(qPrintable(QString("%1: 30 lines in one write").arg(tab)))
            << clientTab << thirty << QList<int>{};
        QTest::newRow(qPrintable(QString("%1: 10000 short lines").arg(tab)))
            << clientTab << lines(10000, "line % ok\n") << QList<int>{};
        QTest::newRow(qPrintable(QString("%1: CJK after 65535 bytes").arg(tab)))
            << clientTab << asciiThenCjk << QList<int>{};
        QTest::newRow(qPrintable(QString("%1: characters and CR LF split between reads").arg(tab)))
            << clientTab << split << QList<int>{2, 6, 10, 12, 15};
        // The break comes at the head of a later read. It must end the line already shown and not
        // add an empty one.
        QTest::newRow(qPrintable(QString("%1: a long line's break in a later read").arg(tab)))
            << clientTab << QByteArray(1500, 'x') + "\nnext\n" << QList<int>{1500};
    }
}

// What the peer sent is what the data lines show, joined: no byte lost, no
// character garbled, no line broken that the data did not break.
void TestNetWidget::tcpViewsShowTheStreamAsSent()
{
    QFETCH(bool, clientTab);
    QFETCH(QByteArray, stream);
    QFETCH(QList<int>, pauses);
    NetWidget page;
    QTextBrowser* view = child<QTextBrowser>(&page, clientTab ? "clnt_TextB_recv" : "tcp_TextB_recv");
    ShownStream shown(view->document());
    // On the client tab the test plays the server, on the server tab it plays a client; `peer` is
    // the sending end in both cases.
    QTcpServer listener;
    std::unique_ptr<QTcpSocket> peer;
    if (clientTab) {
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        child<QLineEdit>(&page, "clnt_LnE_srvIP")->setText("127.0.0.1");
        child<QLineEdit>(&page, "clnt_LnE_srvPort")->setText(QString::number(listener.serverPort()));
        button(&page, "clnt_btn_connSrv")->click();
        QVERIFY(listener.waitForNewConnection(5000));
        peer.reset(listener.nextPendingConnection());
        // The peer's side can be connected before the page has noticed; the button text tells that
        // the page is ready.
        QTRY_COMPARE_WITH_TIMEOUT(button(&page, "clnt_btn_connSrv")->text(), QString("断开连接"), 10000);
    } else {
        quint16 port = listenOnPage(&page);
        peer = std::make_unique<QTcpSocket>();
        peer->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(peer->waitForConnected(5000));
        // The system completes a connection before the program accepts it, so waitForConnected()
        // is not enough; the entry in the box shows that the page has taken the client.
        QTRY_COMPARE(child<QComboBox>(&page, "tcp_CB_recvClient")->count(), 1);
    }
    int sent = 0;
    // The stream's size is appended as the last stop. With pauses {2, 6} and 17 bytes, the parts
    // are 0 to 2, 2 to 6 and 6 to 17; an empty list sends everything in one go.
    for (int pause : pauses + QList<int>{int(stream.size())}) {
        QVERIFY(sendAll(*peer, stream.mid(sent, pause - sent)));
        sent = pause;
        // A lower bound only: the page reads this part before the next comes.
        QTest::qWait(100);
    }
    // Pairs go first: with lone CRs replaced before them, a CR LF would turn into two breaks. A
    // final break ends the last line and opens no new one, so it is dropped.
    QString expected = QString::fromUtf8(stream).replace("\r\n", "\n").replace(u'\r', u'\n');
    if (expected.endsWith(u'\n'))
        expected.chop(1);
    const QString characters = QString(expected).remove(u'\n');
    // Waits for the length alone and compares the text afterwards: lost characters run into the
    // timeout, while garbled ones fail at once with both texts printed.
    QTRY_VERIFY_WITH_TIMEOUT(shown.shownLines().join(QString()).size() >= characters.size(), 60000);
    QCOMPARE(shown.shownLines().join(QString()), characters);
    if (pauses.isEmpty()) {
        // Sent without a pause, every line stands whole in one paragraph,
        // however the reads cut the stream.
        QCOMPARE(shown.shownLines(), expected.split(u'\n'));
    } else {
        // Lines may be cut where the peer paused, but no line break is doubled.
        QVERIFY(shown.dataLines() > 1);
        // An empty line would mean that an LF read apart from its CR, or a break read apart from
        // its line, was counted as one more break.
        QVERIFY2(!shown.shownLines().contains(QString()), qPrintable(shown.shown));
    }
}

void TestNetWidget::longLinesBreakAsInOneRead_data()
{
    QTest::addColumn<QByteArray>("stream");
    // Number of bytes in the first of the two sends.
    QTest::addColumn<int>("cut");
    QTest::newRow("1,030 characters, cut after 1,024") << QByteArray(1030, 'x') + "\n" << 1024;
    QTest::newRow("1,500 characters, the break in a later read") << QByteArray(1500, 'x') + "\n" << 1500;
    // 250 times 5 characters make 1250, and the cut at 1020 falls right after a space.
    QTest::newRow("words across the bound") << QByteArray("word ").repeated(250) + "\n" << 1020;
    // The cut at 5 comes after "ab", its break and two of the 2100 letters.
    QTest::newRow("a short line, then a long one") << "ab\n" + QByteArray(2100, 'y') + "\nc\n" << 5;
}

// Where a long line breaks depends on the line alone: the view shows the same
// lines whether the stream came in one read or was cut in two.
void TestNetWidget::longLinesBreakAsInOneRead()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, cut);
    NetWidget page;
    quint16 port = listenOnPage(&page);
    ShownStream shown(child<QTextBrowser>(&page, "tcp_TextB_recv")->document());
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(peer.waitForConnected(5000));
    // The streams are plain ASCII, so bytes and characters count alike. Breaks are left out of the
    // count because the page adds its own to long lines.
    const qsizetype characters = QString::fromLatin1(stream).remove(u'\n').size();
    const auto allShown = [&] { return shown.shownLines().join(QString()).size() >= characters; };

    QVERIFY(sendAll(peer, stream));
    QTRY_VERIFY(allShown());
    // The result of the single send is the reference, so the test need not know where exactly the
    // page breaks a line.
    const QStringList inOneRead = shown.shownLines();
    // Empties the record, not the view. Each stream ends with a break, so no unfinished line is
    // carried over into the second pass.
    shown.shown.clear();
    QVERIFY(sendAll(peer, stream.left(cut)));
    // The page reads the first part alone; the peer goes on long before it would count as paused.
    QTest::qWait(30);
    QVERIFY(sendAll(peer, stream.mid(cut)));
    QTRY_VERIFY(allShown());
    QCOMPARE(shown.shownLines(), inOneRead);
    // The data's own breaks stand, and no line is longer than a data line shows unbroken.
    QVERIFY(inOneRead.size() >= stream.count('\n'));
    for (const QString& line : inOneRead)
        QVERIFY2(!line.isEmpty() && line.size() <= logParagraphLength, qPrintable(line));
}

// A character split by one client is finished by that client's next bytes,
// whatever another client sends meanwhile; a client that leaves mid-character
// leaves one U+FFFD.
void TestNetWidget::serverDecodesEachClientOnItsOwn()
{
    NetWidget page;
    QTextBrowser* view = child<QTextBrowser>(&page, "tcp_TextB_recv");
    ShownStream shown(view->document());
    quint16 port = listenOnPage(&page);
    QTcpSocket first;
    QTcpSocket second;
    for (QTcpSocket* peer : {&first, &second}) {
        peer->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(peer->waitForConnected(5000));
    }
    QTRY_COMPARE(child<QComboBox>(&page, "tcp_CB_recvClient")->count(), 2);
    // E4 B8 are the first two bytes of 中, whose third is AD. The page shows the A and holds the
    // other two back.
    QVERIFY(sendAll(first, "A\xE4\xB8"));
    QTRY_COMPARE(shown.payloads(), QString("A"));
    // Has to come through whole while the first client's character is still open, which works only
    // if pending bytes are kept for each client apart.
    QVERIFY(sendAll(second, QStringLiteral("B文").toUtf8()));
    QTRY_COMPARE(shown.payloads(), QStringLiteral("AB文"));
    QVERIFY(sendAll(first, "\xAD!"));
    QTRY_COMPARE(shown.payloads(), QStringLiteral("AB文中!"));
    // E6 opens a three-byte character whose rest does not come; the disconnect turns it into one
    // U+FFFD.
    QVERIFY(sendAll(second, "\xE6"));
    second.disconnectFromHost();
    QTRY_COMPARE(shown.payloads(), QStringLiteral("AB文中!\uFFFD"));
    QVERIFY(!shown.payloads().contains("\n"));
}

void TestNetWidget::clientTabFollowsTheConnection()
{
    NetWidget page;
    ModalWatcher watcher;
    // The client tab connects to the server tab of the same page, so both ends of the link can be
    // checked here.
    quint16 port = listenOnPage(&page);
    QPushButton* connect = button(&page, "clnt_btn_connSrv");
    child<QLineEdit>(&page, "clnt_LnE_srvPort")->setText(QString::number(port));
    connect->click();
    // Checked before an event loop runs: the click itself sets the text and locks the button, and
    // the connection is reported later.
    QCOMPARE(connect->text(), QString("正在连接..."));
    QVERIFY(!connect->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(connect->text(), QString("断开连接"), 10000);
    QVERIFY(connect->isEnabled());
    QComboBox* clients = child<QComboBox>(&page, "tcp_CB_recvClient");
    QTRY_COMPARE(clients->count(), 1);
    QVERIFY(clients->itemText(0).startsWith("127.0.0.1:"));

    // Both directions through the page's own send boxes.
    child<QTextEdit>(&page, "clnt_TextE_send")->setPlainText("to server");
    button(&page, "clnt_btn_sending")->click();
    QTRY_COMPARE(payloadOf(lastLine(child<QTextBrowser>(&page, "tcp_TextB_recv"))), QString("to server"));
    // With hex sending on, the text is read as byte values: 41 42 goes out as two bytes and
    // arrives as AB.
    child<QTextEdit>(&page, "tcp_TextE_send")->setPlainText("41 42");
    child<QCheckBox>(&page, "tcp_CkB_hexSend")->setChecked(true);
    button(&page, "tcp_btn_sending")->click();
    QTRY_COMPARE(payloadOf(lastLine(child<QTextBrowser>(&page, "clnt_TextB_recv"))), QString("AB"));

    // Own disconnect: the button is back at once and no warning follows.
    connect->click();
    QCOMPARE(connect->text(), QString("连接"));
    QTRY_COMPARE(clients->count(), 0);

    connect->click();
    QTRY_COMPARE_WITH_TIMEOUT(connect->text(), QString("断开连接"), 10000);
    QTRY_COMPARE(clients->count(), 1);
    button(&page, "tcp_btn_disconnClient")->click();
    // The list holds this one warning for the whole test, so the page's own disconnect above gave
    // none.
    QTRY_COMPARE(watcher.warnings, QStringList{"警告|服务器断开连接！"});
    QCOMPARE(connect->text(), QString("连接"));
    QVERIFY(connect->isEnabled());
}

void TestNetWidget::clientWarnsWhenNothingListens_data()
{
    QTest::addColumn<QString>("port"); // empty: a held port where nothing listens
    QTest::newRow("free port") << QString();
    // Port 0 stays a connect that fails, as no number does.
    QTest::newRow("0") << "0";
    // Like 0, it ends in a failed connect and its warning, not in the refusal that 70000 gets.
    QTest::newRow("abc") << "abc";
}

void TestNetWidget::clientWarnsWhenNothingListens()
{
    QFETCH(QString, port);
    // Lives until the end of the test, so that the port it holds stays without a listener while
    // the page tries it.
    LoopbackPort refusing;
    if (port.isEmpty())
        port = QString::number(refusing.port());
    NetWidget page;
    ModalWatcher watcher;
    QPushButton* connect = button(&page, "clnt_btn_connSrv");
    child<QLineEdit>(&page, "clnt_LnE_srvPort")->setText(port);
    connect->click();
    QTRY_COMPARE_WITH_TIMEOUT(watcher.warnings, QStringList{"警告|连接失败！"}, 10000);
    QCOMPARE(connect->text(), QString("连接"));
    QVERIFY(connect->isEnabled());
}

void TestNetWidget::stopDisplayDropsDatagrams()
{
    NetWidget page;
    quint16 port = bindOnPage(&page, "127.0.0.1");
    QTextBrowser* view = child<QTextBrowser>(&page, "udp_TextB_recv");
    QCheckBox* stop = child<QCheckBox>(&page, "udp_CkB_stopRecv");
    QUdpSocket sender;
    sender.writeDatagram("shown", QHostAddress::LocalHost, port);
    QTRY_COMPARE(payloadOf(lastLine(view)), QString("shown"));
    stop->setChecked(true);
    sender.writeDatagram("dropped", QHostAddress::LocalHost, port);
    // Gives the page time to read and discard the datagram. Otherwise it could still be waiting in
    // the socket when the box is unchecked, and would then be shown.
    QTest::qWait(200);
    stop->setChecked(false);
    sender.writeDatagram("later", QHostAddress::LocalHost, port);
    QTRY_COMPARE(payloadOf(lastLine(view)), QString("later"));
    // One line each for the first and the last datagram; the dropped one is not made up for later.
    QCOMPARE(view->document()->blockCount(), 2);
}

void TestNetWidget::udpViewKeepsTheLastThousandLines()
{
    NetWidget page;
    quint16 port = bindOnPage(&page, "127.0.0.1");
    QTextBrowser* view = child<QTextBrowser>(&page, "udp_TextB_recv");
    QUdpSocket sender;
    for (int number = 1; number <= 1005; ++number) {
        sender.writeDatagram(QByteArray::number(number), QHostAddress::LocalHost, port);
        // UDP has no flow control: 1005 datagrams in one go could overflow the receiving socket's
        // buffer, so the page catches up after each hundred.
        if (number % 100 == 0)
            QTRY_COMPARE(payloadOf(lastLine(view)), QString::number(number));
    }
    QTRY_COMPARE(payloadOf(lastLine(view)), QString("1005"));
    QCOMPARE(view->document()->blockCount(), 1000);
    // 1005 lines less the 1000 kept are 5, so the oldest line left is number 6.
    QCOMPARE(payloadOf(view->document()->firstBlock().text()), QString("6"));
    menuAction(&page, "清除")->trigger();
    QVERIFY(view->document()->isEmpty());
}

void TestNetWidget::countLengthOfSelection()
{
    NetWidget page;
    quint16 port = bindOnPage(&page, "127.0.0.1");
    QTextBrowser* view = child<QTextBrowser>(&page, "udp_TextB_recv");
    QLabel* length = child<QLabel>(&page, "udp_lab_selectLen");
    QUdpSocket sender;
    sender.writeDatagram("01 02 0a", QHostAddress::LocalHost, port);
    QTRY_COMPARE(payloadOf(lastLine(view)), QString("01 02 0a"));

    menuAction(&page, "计算长度")->trigger();
    QCOMPARE(length->text(), QString("选中字节长度：0"));
    QTextCursor cursor = view->textCursor();
    cursor.movePosition(QTextCursor::End);
    // Eight characters back from the end select "01 02 0a", which is three bytes written in hex.
    cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, 8);
    view->setTextCursor(cursor);
    // Selecting alone leaves the label as it was; the count is made by the menu action.
    QCOMPARE(length->text(), QString("选中字节长度：0"));
    menuAction(&page, "计算长度")->trigger();
    QCOMPARE(length->text(), QString("选中字节长度：3"));
}

void TestNetWidget::joinNeedsClassD()
{
    NetWidget page;
    ModalWatcher watcher;
    QCheckBox* join = child<QCheckBox>(&page, "udp_CkB_joinGroup");
    child<QRadioButton>(&page, "udp_RdBtn_group")->click();
    // Multicast mode alone is not enough: the box also needs a bound socket.
    QVERIFY(!join->isEnabled());
    bindOnPage(&page, "");
    QVERIFY(join->isEnabled());
    // A unicast address: its first byte, 192, is below the 224 where class D starts.
    child<QLineEdit>(&page, "udp_LnE_groupIp")->setText("192.168.1.1");
    join->click();
    QCOMPARE(watcher.warnings,
             QStringList{"警告|加入多播IP地址需为D类IP地址224.0.0.0~239.255.255.255，请重新输入"});
    QVERIFY(!join->isChecked());

    // Sending in multicast mode to a unicast destination is refused too.
    child<QLineEdit>(&page, "udp_LnE_remoteIP")->setText("127.0.0.1");
    button(&page, "udp_btn_sending")->click();
    // Only the last entry is compared, because the refused join above has left its own warning in
    // the list.
    QCOMPARE(watcher.warnings.last(),
             QString("警告|发送目的地IP地址需为D类IP地址224.0.0.0~239.255.255.255，请重新输入"));
}

void TestNetWidget::unicastBindHintsForBroadcastAndMulticast()
{
    NetWidget page;
    ModalWatcher watcher;
    bindOnPage(&page, "127.0.0.1");
    // Binding in the default mode says nothing; the hint comes with the change of mode.
    QVERIFY(watcher.warnings.isEmpty());
    child<QRadioButton>(&page, "udp_RdBtn_all")->click();
    QCOMPARE(watcher.warnings.size(), 1);
    // The title is that of a hint, not of a warning, but the watcher keeps both in one list.
    QVERIFY(watcher.warnings.first().startsWith("提示|本地IP 127.0.0.1 为单播地址"));
    child<QRadioButton>(&page, "udp_RdBtn_group")->click();
    QCOMPARE(watcher.warnings.size(), 2);

    // Unbound, or bound to any address: no hint.
    button(&page, "udp_btn_binding")->click();
    child<QRadioButton>(&page, "udp_RdBtn_all")->click();
    bindOnPage(&page, "");
    child<QRadioButton>(&page, "udp_RdBtn_group")->click();
    QCOMPARE(watcher.warnings.size(), 2);
}

void TestNetWidget::udpSendWhileUnboundDoesNothing()
{
    NetWidget page;
    ModalWatcher watcher;
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    child<QLineEdit>(&page, "udp_LnE_remoteIP")->setText("127.0.0.1");
    child<QLineEdit>(&page, "udp_LnE_remotePort")->setText(QString::number(peer.localPort()));
    child<QTextEdit>(&page, "udp_TextE_send")->setPlainText("x");
    // With a bound socket, multicast mode and a unicast destination bring a warning, as
    // joinNeedsClassD() shows. Unbound, none of the modes may warn or send.
    for (const char* mode : {"udp_RdBtn_p2p", "udp_RdBtn_all", "udp_RdBtn_group"}) {
        child<QRadioButton>(&page, mode)->click();
        button(&page, "udp_btn_sending")->click();
    }
    // Time for a datagram to arrive, so that its absence means something.
    QTest::qWait(100);
    QVERIFY(!peer.hasPendingDatagrams());
    QVERIFY(watcher.warnings.isEmpty());

    // The counterpart with the same fields: once bound, the text arrives, which rules out a wrong
    // address or port as the reason for the silence before.
    bindOnPage(&page, "127.0.0.1");
    child<QRadioButton>(&page, "udp_RdBtn_p2p")->click();
    button(&page, "udp_btn_sending")->click();
    QTRY_VERIFY(peer.hasPendingDatagrams());
    QCOMPARE(peer.receiveDatagram().data(), QByteArray("x"));
}

void TestNetWidget::broadcastAndGroupReachTheTab()
{
    IN_TEST_NAMESPACE();
    NetWidget page;
    ModalWatcher watcher;
    QTextBrowser* view = child<QTextBrowser>(&page, "udp_TextB_recv");
    quint16 port = bindOnPage(&page, "");
    child<QLineEdit>(&page, "udp_LnE_remoteIP")->setText("10.9.8.54");
    // The page sends to the port it is bound to itself, so the tab is sender and receiver at once.
    child<QLineEdit>(&page, "udp_LnE_remotePort")->setText(QString::number(port));
    child<QTextEdit>(&page, "udp_TextE_send")->setPlainText("broadcast");
    child<QRadioButton>(&page, "udp_RdBtn_all")->click();
    button(&page, "udp_btn_sending")->click();
    QTRY_COMPARE(payloadOf(lastLine(view)), QString("broadcast"));

    QCheckBox* join = child<QCheckBox>(&page, "udp_CkB_joinGroup");
    QLineEdit* group = child<QLineEdit>(&page, "udp_LnE_groupIp");
    child<QRadioButton>(&page, "udp_RdBtn_group")->click();
    // Set before the join, because the field is locked while the page is a member of the group.
    group->setText("239.1.1.1");
    join->click();
    QVERIFY(join->isChecked());
    QVERIFY(!group->isEnabled());
    child<QLineEdit>(&page, "udp_LnE_remoteIP")->setText("239.1.1.1");
    child<QTextEdit>(&page, "udp_TextE_send")->setPlainText("group");
    button(&page, "udp_btn_sending")->click();
    QTRY_COMPARE(payloadOf(lastLine(view)), QString("group"));

    // Unbinding leaves the group: the box must not go on claiming it.
    button(&page, "udp_btn_binding")->click();
    QVERIFY(!join->isChecked());
    QVERIFY(!join->isEnabled());
    QVERIFY(watcher.warnings.isEmpty());
}

void TestNetWidget::cameraTabPlaysPausesClosesAndReopens()
{
    RtspSource server(640, 360);
    if (!server.start())
        QSKIP("the test RTSP server cannot listen on 8554");
    NetWidget page;
    page.resize(1168, 717);
    // Lays the page out, so that the video label has the size from which the expected picture size
    // is taken below.
    page.show();
    ModalWatcher watcher;
    QLabel* video = child<QLabel>(&page, "camera_video");
    QLabel* stats = child<QLabel>(&page, "lab_stats");
    QPushButton* bind = button(&page, "camera_binding");
    QPushButton* pause = button(&page, "camera_stop");
    QPushButton* close = button(&page, "camera_close");
    QComboBox* type = child<QComboBox>(&page, "cBox_netCameraType");
    // The picture shown without a playback, kept to compare with after closing.
    QPixmap closed = video->pixmap();
    aimCameraAtTestServer(&page);

    bind->click();
    // Set by the click itself, before the camera has answered. The type is locked as well, so it
    // cannot change under a running playback.
    QCOMPARE(stats->text(), QString("绑定中..."));
    QVERIFY(!bind->isEnabled());
    QVERIFY(!type->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(pause->isEnabled(), 30000);
    QVERIFY(close->isEnabled());
    // The size tells when a frame is shown: its picture is as wide as the label and one pixel less
    // high.
    QTRY_VERIFY_WITH_TIMEOUT(video->pixmap().size() == QSize(video->width(), video->height() - 1), 30000);
    QImage shown = video->pixmap().toImage();
    QRgb centre = shown.pixel(shown.width() / 2, shown.height() / 2);
    QVERIFY2(qRed(centre) > 200 && qBlue(centre) < 60, qPrintable(QString::number(centre, 16)));

    pause->click();
    QCOMPARE(stats->text(), QString("暂停播放"));
    // While paused, the button still carries the word for pause; the stats label tells the state.
    QCOMPARE(pause->text(), QString("暂停"));
    pause->click();
    QCOMPARE(stats->text(), QString("继续播放"));

    close->click();
    // No event loop has run since the click, so the picture must be put back by the click itself
    // and not by the closing status.
    QCOMPARE(video->pixmap().toImage(), closed.toImage());
    QVERIFY(bind->isEnabled());
    QVERIFY(!pause->isEnabled());
    QVERIFY(!close->isEnabled());
    // At once, while the previous playback is still ending.
    bind->click();
    QTRY_VERIFY_WITH_TIMEOUT(pause->isEnabled(), 30000);
    // The first playback may report its end after the new start; that must not replace the text of
    // the new one.
    QCOMPARE(stats->text(), QString("相机打开成功"));
    close->click();
    QTRY_COMPARE_WITH_TIMEOUT(stats->text(), QString("相机关闭"), 30000);
    QVERIFY(watcher.warnings.isEmpty());
}

void TestNetWidget::cameraCloseEndsTheSessionAndDrawsNoLateFrame()
{
    RtspSource server(320, 240);
    if (!server.start())
        QSKIP("the test RTSP server cannot listen on 8554");
    NetWidget page;
    page.resize(1168, 717);
    page.show();
    ModalWatcher watcher;
    QLabel* video = child<QLabel>(&page, "camera_video");
    QLabel* stats = child<QLabel>(&page, "lab_stats");
    QPushButton* bind = button(&page, "camera_binding");
    QPushButton* close = button(&page, "camera_close");
    const QImage closed = video->pixmap().toImage();
    aimCameraAtTestServer(&page);
    const QSize framePicture(video->width(), video->height() - 1);

    // Two rounds, to show that a start after a close opens a new connection and that the first one
    // has ended by then.
    for (int playback = 1; playback <= 2; ++playback) {
        bind->click();
        QTRY_VERIFY_WITH_TIMEOUT(close->isEnabled() && video->pixmap().size() == framePicture, 30000);
        QCOMPARE(server.count("connected"), playback);
        // A busy moment of the window: the stream's next frames wait for it.
        QThread::msleep(300);
        close->click();
        QCOMPARE(video->pixmap().toImage(), closed);
        QTRY_COMPARE_WITH_TIMEOUT(stats->text(), QString("相机关闭"), 30000);
        // Compared again after the event loop has run: a frame that was waiting would by now have
        // been drawn over the closed picture.
        QCOMPARE(video->pixmap().toImage(), closed);
        // The end is confirmed by the server as well, since the page's text alone does not prove
        // that the connection is gone.
        QTRY_COMPARE_WITH_TIMEOUT(server.count("closed"), playback, 30000);
    }
    QVERIFY(watcher.warnings.isEmpty());
}

void TestNetWidget::cameraTabWarnsWhenNothingListens()
{
    RtspSource server;
    // A start that succeeds shows that the port is free, and stopping the server leaves nothing
    // listening on it.
    if (!server.start())
        QSKIP("port 8554 is taken here");
    server.stop();
    NetWidget page;
    ModalWatcher watcher;
    aimCameraAtTestServer(&page);
    button(&page, "camera_binding")->click();
    QTRY_COMPARE_WITH_TIMEOUT(watcher.warnings, QStringList{"警告|摄像头打开失败"}, 30000);
    QCOMPARE(child<QLabel>(&page, "lab_stats")->text(), QString("相机打开失败"));
    // After a failure the user must be able to change the settings and try again.
    QVERIFY(button(&page, "camera_binding")->isEnabled());
    QVERIFY(child<QComboBox>(&page, "cBox_netCameraType")->isEnabled());
}

void TestNetWidget::cameraTabRidesOutAnEndedStream()
{
    RtspSource server(320, 240, 40);
    if (!server.start())
        QSKIP("the test RTSP server cannot listen on 8554");
    NetWidget page;
    page.resize(1168, 717);
    page.show();
    ModalWatcher watcher;
    QLabel* stats = child<QLabel>(&page, "lab_stats");
    QPushButton* pause = button(&page, "camera_stop");
    QStringList seen;
    QTimer sample;
    // The reconnecting text may stand too briefly for a QTRY check to catch it, so the label is
    // sampled every millisecond and each new text is kept.
    QObject::connect(&sample, &QTimer::timeout, [&] {
        if (seen.isEmpty() || seen.last() != stats->text())
            seen << stats->text();
    });
    sample.start(1);
    aimCameraAtTestServer(&page);
    button(&page, "camera_binding")->click();
    QTRY_VERIFY_WITH_TIMEOUT(pause->isEnabled(), 30000);
    pause->click();
    QCOMPARE(stats->text(), QString("暂停播放"));
    // The stream ends after 40 pictures: the pause is cancelled while it reconnects.
    QTRY_VERIFY_WITH_TIMEOUT(!pause->isEnabled(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains("重连成功"), 30000);
    QTRY_VERIFY(pause->isEnabled());
    QVERIFY(seen.contains("网络断开，重新连接中...1"));
    // Equal styles mean that the pause button is back to its normal look: the earlier pause has
    // not outlived the reconnect.
    QCOMPARE(pause->styleSheet(), button(&page, "camera_close")->styleSheet());
    QVERIFY(button(&page, "camera_close")->isEnabled());
    QVERIFY(watcher.warnings.isEmpty());
    // Ends the playback before the page and, after it, the server are destroyed.
    button(&page, "camera_close")->click();
}

// Widgets need a full QApplication, unlike the video tool's tests, which do without a display.
QTEST_MAIN(TestNetWidget)
#include "tst_netwidget.moc"
