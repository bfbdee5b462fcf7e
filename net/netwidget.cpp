/*
 * Runs the network page: a TCP server, a TCP client, a UDP socket and a camera player, each a
 * worker object driven by the page's buttons. The workers answer through signals. TCP bytes pass
 * through a ReceivedStream, which decodes them and holds back an unfinished line, then through a
 * paced feed into the view; UDP datagrams go to their feed directly. One timer serves the held
 * lines of the client and of all server streams. The workers must be stopped before they are
 * deleted, which the destructor does.
 */
#include "netwidget.h"
#include "ui_netwidget.h"

#include "hextext.h"
#include "kivtcpclient.h"
#include "kivtcpserver.h"
#include "kivudp.h"
#include "netdisplay.h"
#include "pacedtextfeed.h"
#include "stylesheets.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBrowser>
#include <QTimer>

#include <memory>

namespace {

const QString tabBarStyle = "QTabBar::tab {   background: #f0f0f0;   color: #333;   border: 1px solid #ccc;   "
                            "border-bottom: none;   padding: 5px 10px;   margin-right: 2px;}QTabBar::tab:selected {   "
                            "background: #3399FF;   color: white;   border: 1px solid #3399FF;   border-bottom: none;}"
                            "QTabBar::tab:hover {   background: #e0e0e0;}";
const QString closedPicture = ":/image/cameraClose.png";
const QString localIpWarning = "本地IP错误！请确认本地IP地址是否存在";
const QString cameraWarning = "摄像头打开失败";
constexpr int tcpClearLines = 30;
constexpr qsizetype tcpSliceChars = 4096;
// How often a line held back for its end is looked at: a peer that sent
// nothing for one whole interval has paused, and the line shows as it is.
constexpr int quietLineMs = 100;
// Both the view's block cap and the trimming of the UDP feed use this number; the two belong
// together, since the feed need not hold more than the view can keep.
constexpr int udpMaxBlocks = 1000;

QByteArray payloadOf(const QTextEdit* box, bool hex)
{
    // With hex set the box is read as hex digits and gives raw bytes; otherwise its text is sent
    // as UTF-8. The send buttons of the TCP server, TCP client and UDP tabs all build their data
    // here.
    QString text = box->toPlainText();
    return hex ? hexTextToBytes(text) : text.toUtf8();
}

// A feed into the view that keeps it at its end, unless the reader scrolled away.
PacedTextFeed* feedInto(QTextEdit* view, QObject* owner)
{
    auto* feed = new PacedTextFeed(view->document(), owner);
    // Shared by the two handlers below and freed with the last of them. The position has to be
    // taken before the insertion: new text raises the scroll bar's maximum, so afterwards a reader
    // who was at the end would look like one who had scrolled away.
    auto wasAtEnd = std::make_shared<bool>(true);
    QObject::connect(feed, &PacedTextFeed::aboutToInsert, view, [view, wasAtEnd] {
        QScrollBar* bar = view->verticalScrollBar();
        *wasAtEnd = bar->value() == bar->maximum();
    });
    QObject::connect(feed, &PacedTextFeed::inserted, view, [view, wasAtEnd] {
        if (*wasAtEnd)
            view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    });
    return feed;
}

// A TCP view starts afresh when a data line finds it over its line count.
// Without a paragraph cap to trim, small slices keep its passes short.
PacedTextFeed* tcpFeedInto(QTextEdit* view, QObject* owner)
{
    PacedTextFeed* feed = feedInto(view, owner);
    feed->setSliceChars(tcpSliceChars);
    // At 30 lines the view goes on growing; at 31 the next data line empties it first.
    feed->setParagraphHook([view] {
        if (view->document()->lineCount() > tcpClearLines)
            view->clear();
    });
    return feed;
}

} // namespace

NetWidget::NetWidget(QWidget* parent) : QWidget(parent), ui(new Ui::NetWidget)
{
    // Besides creating the widgets, setupUi connects the methods named on_, object name, signal
    // name. There is no other connect for them, so renaming a widget in the form cuts off its
    // handler without a compile error.
    ui->setupUi(this);
    // Done before styling, because the combo box gets its inner line edit only now and
    // styleWidgets finds only children that exist.
    ui->tcp_CmB_hostIP->setEditable(true);
    styleWidgets();

    // The workers get no parent, so the destructor has to delete them itself, in an order it
    // controls.
    tcpServer = new KivTCPServer();
    tcpClient = new KivTCPClient();
    udp = new KivUDP();
    connect(tcpServer, &KivTCPServer::serverMsg, this, &NetWidget::onSolveServerMsg);
    connect(tcpServer, &KivTCPServer::streamEnded, this, &NetWidget::endServerStream);
    connect(tcpClient, &KivTCPClient::clientMsg, this, &NetWidget::onSolveClientMsg);
    connect(udp, &KivUDP::udpSocketMsg, this, &NetWidget::onSolveUdpSocketMsg);
    // A page that falls behind stops reading; the peers wait in the kernel.
    serverFeed = tcpFeedInto(ui->tcp_TextB_recv, this);
    connect(serverFeed, &PacedTextFeed::fullChanged, tcpServer, &KivTCPServer::setReadPaused);
    clientFeed = tcpFeedInto(ui->clnt_TextB_recv, this);
    connect(clientFeed, &PacedTextFeed::fullChanged, tcpClient, &KivTCPClient::setReadPaused);
    // Unlike the TCP feeds this one never pauses its sender; onSolveUdpSocketMsg trims it to the
    // newest lines instead.
    udpFeed = feedInto(ui->udp_TextB_recv, this);
    quietLineTimer = new QTimer(this);
    quietLineTimer->setInterval(quietLineMs);
    connect(quietLineTimer, &QTimer::timeout, this, &NetWidget::releaseQuietLines);

    videoTool = new KivVideoTool();
    // With the page as context object the handlers run on the page's thread, where widgets may be
    // touched.
    connect(videoTool, &KivVideoTool::sendQImage, this, [this](QImage img) { onVideoFrame(img); });
    connect(videoTool, &KivVideoTool::videoStatus, this,
            [this](Status stat, QString info) { onVideoStatus(stat, info); });

    ui->camera_stop->setStyleSheet(buttonStyle);
    ui->camera_stop->setEnabled(false);
    ui->camera_close->setEnabled(false);
    ui->camera_video->setPixmap(QPixmap(closedPicture));
    // Without this the label would ask for the size of its pixmap, and since onVideoFrame scales
    // each frame to the label, picture and layout would push each other. Ignored lets the layout
    // alone decide the size.
    ui->camera_video->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

    // Interface addresses: a host-name lookup may give only 127.0.1.1 or block on DNS.
    QStringList addresses = localIPv4Addresses();
    ui->tcp_CmB_hostIP->addItems(addresses);
    ui->udp_CmB_localIp->addItems(addresses);

    ui->tcp_SpB_threadNum->setMinimum(1);
    // setChecked emits no clicked signal, so the slot of this mode does not run and the group
    // controls are disabled by hand below.
    ui->udp_RdBtn_p2p->setChecked(true);
    ui->udp_CkB_joinGroup->setEnabled(false);
    ui->udp_LnE_groupIp->setEnabled(false);
    ui->udp_TextB_recv->document()->setMaximumBlockCount(udpMaxBlocks);
    // Receive views have nothing to undo; a history would grow with every line.
    for (QTextBrowser* view : {ui->tcp_TextB_recv, ui->clnt_TextB_recv, ui->udp_TextB_recv})
        view->setUndoRedoEnabled(false);

    recvMenu = new QMenu(this);
    copyAction = new QAction("复制", this);
    clearAction = new QAction("清除", this);
    lengthAction = new QAction("计算长度", this);
    recvMenu->addAction(copyAction);
    recvMenu->addAction(clearAction);
    recvMenu->addAction(lengthAction);
    connect(copyAction, &QAction::triggered, ui->udp_TextB_recv, &QTextBrowser::copy);
    connect(clearAction, &QAction::triggered, this, &NetWidget::on_udp_btn_clearRecv_clicked);
    connect(lengthAction, &QAction::triggered, this, &NetWidget::onRightMouse_counter);
    // Replaces the view's built-in menu with a signal, on which recvMenu is popped up.
    ui->udp_TextB_recv->setContextMenuPolicy(Qt::CustomContextMenu);

    buildCameraSplitter();

    // Threads are joined while their signals' receivers still exist.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &NetWidget::stopWorkers);
}

NetWidget::~NetWidget()
{
    // The workers go with the page, their threads joined first, so that nothing
    // is left running or unreleased when the main window takes the page along.
    stopWorkers();
    // Destroying a QThread that is still running aborts the program; stopWorkers has waited for
    // this one.
    delete videoTool;
    delete udp;
    delete tcpClient;
    delete tcpServer;
    delete ui;
}

void NetWidget::styleWidgets()
{
    applyButtonStyle(this);
    // This also reaches the line edits inside spin boxes and editable combo boxes, so the combo
    // box style is applied after it.
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        edit->setStyleSheet(lineEditStyle);
    applyComboBoxStyle(this);
    for (QTextEdit* edit : findChildren<QTextEdit*>()) {
        edit->setStyleSheet(textEditStyle);
        edit->verticalScrollBar()->setStyleSheet(vScrollBarStyle);
    }
    // QTextBrowser derives from QTextEdit, so the loop above has styled the browsers too. This
    // loop must come second, or they would keep the style meant for the input boxes.
    for (QTextBrowser* browser : findChildren<QTextBrowser*>()) {
        browser->setStyleSheet(textBrowserStyle);
        browser->verticalScrollBar()->setStyleSheet(vScrollBarStyle);
    }
    ui->tcp_SpB_threadNum->setMinimumHeight(40);
    ui->tcp_SpB_threadNum->setStyleSheet("QSpinBox { background-color: lightblue; border: 1px solid darkblue; }" +
                                         spinButtonStyle);
    ui->tabWidget->setStyleSheet(tabBarStyle);
}

void NetWidget::buildCameraSplitter()
{
    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->setChildrenCollapsible(false);
    // addWidget takes the two panes out of widget_camera and makes the splitter their parent, so
    // hiding widget_camera later does not hide them.
    splitter->addWidget(ui->cameraWidget);
    splitter->addWidget(ui->frame_camera);
    QLayout* tabLayout = ui->tab_4->layout();
    // replaceWidget puts the splitter in the old place and returns the old layout item, which the
    // caller owns: the delete frees that item, not widget_camera. The widget itself stays a child
    // of the tab and is therefore hidden.
    delete tabLayout->replaceWidget(ui->widget_camera, splitter, Qt::FindChildrenRecursively);
    ui->widget_camera->hide();
    ui->cameraWidget->resize(600, 600);
}

void NetWidget::stopWorkers()
{
    // Runs at aboutToQuit and again in the destructor, so whatever is added here must bear a
    // second call. stop has to precede wait: wait blocks this thread until playback ends, and
    // without the request that could take as long as the stream lasts.
    videoTool->stop();
    videoTool->wait();
    udp->stopHandover();
    tcpClient->stopWait();
}

void NetWidget::warn(const QString& text)
{
    // The text names what the user typed: shown as typed.
    QMessageBox box(QMessageBox::Warning, "警告", text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    // exec runs its own event loop, so signals and timers are still handled while the box is open,
    // and the caller goes on only after it is closed. State those handlers depend on should be set
    // before warn is called.
    box.exec();
}

std::optional<quint16> NetWidget::portOrWarn(const QString& text, bool zeroAllowed)
{
    // With zeroAllowed false, "70000" and "abc" are both refused and the message gives 1 as the
    // lowest port; with it true, "abc" reads as 0 and passes. On an empty result the user has
    // already been told, so callers just return.
    std::optional<quint16> port = portFromText(text, zeroAllowed);
    if (!port)
        warn(QString("端口无效：%1（可用端口%2~65535）").arg(text).arg(zeroAllowed ? 0 : 1));
    return port;
}

// --- TCP server ---

void NetWidget::onSolveServerMsg(QByteArray msg, int mode, quint64 stream)
{
    // Mode 1 carries a client's bytes. Any other mode is read as a JSON report about the connected
    // clients.
    if (mode == 1) {
        // The index operator creates the stream's entry with its first bytes; endServerStream
        // removes it again. Each connection thus keeps its own half characters and half lines, and
        // two clients never mix within a line.
        showReceived(serverFeed, serverStreams[stream], msg, ui->tcp_CkB_hexRecv->isChecked());
        return;
    }
    // Bytes that are not valid JSON give an empty object, which the next check turns away.
    QJsonObject object = QJsonDocument::fromJson(msg).object();
    if (!object.contains("clientLength"))
        return;
    // A count of 0 empties the box even if the report carries no list.
    if (object.value("clientLength").toInt() == 0)
        ui->tcp_CB_recvClient->clear();
    if (!object.value("list").isArray())
        return;
    clientList.clear();
    const QJsonArray list = object.value("list").toArray();
    for (const QJsonValue& client : list) {
        QJsonObject entry = client.toObject();
        clientList << entry.value("peerAddress").toString() + ":" + QString::number(entry.value("peerPort").toInt());
    }
    // Refilled in the order of the report, because on_tcp_btn_disconnClient_clicked names a client
    // by its position in this box.
    ui->tcp_CB_recvClient->clear();
    ui->tcp_CB_recvClient->addItems(clientList);
}

void NetWidget::endServerStream(quint64 stream)
{
    // Taking the entry out also ends its turn in releaseQuietLines; what it still held is shown by
    // endStream.
    ReceivedStream ended = serverStreams.take(stream);
    endStream(serverFeed, ended);
}

void NetWidget::on_tcp_btn_listen_clicked()
{
    if (listening) {
        tcpServer->closeServer();
        listening = false;
        ui->tcp_btn_listen->setStyleSheet(buttonStyle);
        return;
    }
    // The limit is set before listen, so it holds from the first connection on.
    tcpServer->setMaxPendingConnections(ui->tcp_SpB_threadNum->value());
    // Port 0 would listen on a port the page never shows.
    std::optional<quint16> port = portOrWarn(ui->tcp_LnE_hostPort->text(), false);
    if (!port)
        return;
    if (!tcpServer->listen(ui->tcp_CmB_hostIP->currentText(), *port)) {
        warn(localIpWarning);
        return;
    }
    // Set only after listen succeeded: after a refused port or address the next click tries again
    // rather than closing.
    listening = true;
    ui->tcp_btn_listen->setStyleSheet(buttonActiveStyle);
}

void NetWidget::on_tcp_btn_sending_clicked()
{
    tcpServer->sendToAll(payloadOf(ui->tcp_TextE_send, ui->tcp_CkB_hexSend->isChecked()));
}

void NetWidget::on_tcp_btn_disconnClient_clicked()
{
    // An empty box gives the index -1.
    tcpServer->disconnectClient(ui->tcp_CB_recvClient->currentIndex());
}

void NetWidget::on_tcp_btn_clearRecv_clicked()
{
    // The feed goes first, since it may still hold text that has not reached the view and would
    // appear after the clearing. Lines held back in serverStreams are left alone and show later.
    serverFeed->clear();
    ui->tcp_TextB_recv->clear();
}

void NetWidget::on_tcp_btn_clearSend_clicked()
{
    ui->tcp_TextE_send->clear();
}

// --- TCP client ---

void NetWidget::onSolveClientMsg(QByteArray msg, int mode)
{
    if (mode == 1) {
        showReceived(clientFeed, clientStream, msg, ui->clnt_CkB_hexRecv->isChecked());
        return;
    }
    QJsonObject object = QJsonDocument::fromJson(msg).object();
    if (!object.contains("socketState"))
        return;
    socketState = object.value("socketState").toInt();
    // Any report but "connected" ends whatever stream there was.
    if (socketState != 1)
        endStream(clientFeed, clientStream);
    QPushButton* button = ui->clnt_btn_connSrv;
    // 1 means connected, 2 a failed attempt, 4 a connection the server ended. The last two differ
    // only in their message, and the button is reset before the warning opens. All three enable
    // the button again, which the connect click had disabled.
    switch (socketState) {
    case 1:
        button->setText("断开连接");
        button->setStyleSheet(buttonActiveStyle);
        button->setEnabled(true);
        break;
    case 2:
    case 4:
        button->setText("连接");
        button->setStyleSheet(buttonStyle);
        button->setEnabled(true);
        warn(socketState == 2 ? "连接失败！" : "服务器断开连接！");
        break;
    default:
        break;
    }
}

// --- received text of the TCP views ---

// Bytes that only begin a character show with the rest; a line cut by the
// read shows whole with the next one.
void NetWidget::showReceived(PacedTextFeed* feed, ReceivedStream& stream, const QByteArray& bytes, bool hex)
{
    const QString text = stream.text.take(bytes, hex);
    // New bytes end the pause, so the count towards releasing a held line starts over.
    stream.isQuiet = false;
    if (hex) {
        // Hex shows the bytes as they came: there is no line to keep whole.
        const QString waiting = stream.line.finish();
        // A line can still be held from before hex was switched on. It is older than these bytes,
        // so it is shown first.
        if (!waiting.isEmpty())
            feed->appendParagraph(dataLine(waiting));
        if (!text.isEmpty())
            feed->appendParagraph(dataLine(text));
        return;
    }
    // Only complete lines come back here; an unfinished rest stays in stream.line until its end
    // arrives, the peer pauses or the stream ends.
    if (const std::optional<QString> lines = stream.line.take(text))
        feed->appendParagraph(dataLine(*lines));
    // A running timer is not restarted: it is shared, and steady traffic on one stream would
    // otherwise keep putting off the held lines of the others.
    if (stream.line.isHolding() && !quietLineTimer->isActive())
        quietLineTimer->start();
}

void NetWidget::endStream(PacedTextFeed* feed, ReceivedStream& stream)
{
    // The held line is older than the undecoded bytes, so it goes first. If a peer sends "OK" and
    // half a character and then closes, "OK" comes before whatever the decoder makes of that half.
    const QString rest = stream.line.finish() + stream.text.finish();
    if (!rest.isEmpty())
        feed->appendParagraph(dataLine(rest));
    stream.isQuiet = false;
}

// True while the stream still holds a line back.
bool NetWidget::releaseIfQuiet(PacedTextFeed* feed, ReceivedStream& stream, bool hasUnread)
{
    if (!stream.line.isHolding())
        return false;
    // Bytes the page has not read, waiting for their turn or held back while the
    // view is full, are no pause of the peer: what it sent meanwhile waits there.
    if (hasUnread || feed->isFull()) {
        // The pause is counted afresh once the page has caught up.
        stream.isQuiet = false;
        return true;
    }
    // Two quiet ticks are needed. If a line's beginning arrives 30 ms after a tick, the tick 70 ms
    // later only marks the stream and the next one, 170 ms after arrival, releases the text. One
    // tick alone would sometimes cut a line after a few milliseconds.
    if (!stream.isQuiet) {
        stream.isQuiet = true;
        return true;
    }
    // isQuiet stays set; showReceived clears it before anything new can be held.
    feed->appendParagraph(dataLine(stream.line.release()));
    return false;
}

// A prompt or a last line without its line break shows once the peer pauses.
void NetWidget::releaseQuietLines()
{
    bool isHolding = releaseIfQuiet(clientFeed, clientStream, tcpClient->hasUnread());
    // The call stands left of the || on purpose: the other way round, one holding stream would
    // short-circuit it and the remaining streams would not be looked at in this tick.
    for (auto stream = serverStreams.begin(); stream != serverStreams.end(); ++stream)
        isHolding = releaseIfQuiet(serverFeed, stream.value(), tcpServer->hasUnread(stream.key())) || isHolding;
    // showReceived starts the timer again when a line is next held back.
    if (!isHolding)
        quietLineTimer->stop();
}

void NetWidget::on_clnt_btn_connSrv_clicked()
{
    QPushButton* button = ui->clnt_btn_connSrv;
    // State 0 is idle. In any other state the click disconnects, and the button is reset here
    // without waiting for a report.
    if (tcpClient->getState() != 0) {
        tcpClient->disconnectFromServer();
        button->setText("连接");
        button->setStyleSheet(buttonStyle);
        button->setEnabled(true);
        return;
    }
    std::optional<quint16> port = portOrWarn(ui->clnt_LnE_srvPort->text(), true);
    if (!port)
        return;
    tcpClient->connectToServer(ui->clnt_LnE_srvIP->text(), *port);
    tcpClient->startWait();
    button->setText("正在连接...");
    button->setStyleSheet(buttonActiveStyle);
    // Stays disabled until onSolveClientMsg hears 1, 2 or 4, so a second click cannot interfere
    // with the attempt.
    button->setEnabled(false);
}

void NetWidget::on_clnt_btn_sending_clicked()
{
    tcpClient->sendData(payloadOf(ui->clnt_TextE_send, ui->clnt_CkB_hexSend->isChecked()));
}

void NetWidget::on_clnt_btn_clearRecv_clicked()
{
    clientFeed->clear();
    ui->clnt_TextB_recv->clear();
}

void NetWidget::on_clnt_btn_clearSend_clicked()
{
    ui->clnt_TextE_send->clear();
}

// --- UDP ---

QByteArray NetWidget::udpPayload() const
{
    return payloadOf(ui->udp_TextE_send, ui->udp_CkB_hexSend->isChecked());
}

// Linux hands broadcast and multicast datagrams only to a socket bound to any
// address or to the group; say so rather than leave the tab silent.
void NetWidget::hintIfUnicastBind()
{
    // The hint concerns a bound socket in broadcast or multicast mode only. It is asked for after
    // binding and after a change to either mode, as the two can happen in any order.
    if (udpBound == 0 || udpMode == 1)
        return;
    QString localIp = ui->udp_CmB_localIp->currentText();
    QHostAddress local(localIp);
    // An empty box stands for any address, so it needs no hint.
    if (localIp.isEmpty() || local == QHostAddress::AnyIPv4 || local.isMulticast())
        return;
    QMessageBox::information(this, "提示",
                             QString("本地IP %1 为单播地址，收不到广播和组播数据；"
                                     "如需接收，请将“本地IP：”留空后重新绑定。")
                                 .arg(localIp));
}

void NetWidget::on_udp_btn_binding_clicked()
{
    QPushButton* button = ui->udp_btn_binding;
    if (udpBound == 1) {
        // The closed socket loses its membership: the box must not claim it.
        if (ui->udp_CkB_joinGroup->isChecked())
            ui->udp_CkB_joinGroup->setChecked(false);
        // Must follow the unticking above: setChecked runs the box's slot at once, and leaving the
        // group needs a socket that is still bound.
        udp->unbindSocket();
        udpBound = 0;
        button->setText("绑定");
        button->setStyleSheet(buttonStyle);
        // Unticking has just enabled the group field again, so it is disabled after that, not
        // before.
        if (udpMode == 3) {
            ui->udp_CkB_joinGroup->setEnabled(false);
            ui->udp_LnE_groupIp->setEnabled(false);
        }
        ui->udp_CmB_localIp->setEnabled(true);
        ui->udp_LnE_localPort->setEnabled(true);
        return;
    }
    std::optional<quint16> port = portOrWarn(ui->udp_LnE_localPort->text(), false);
    if (!port)
        return;
    if (!udp->bindSocket(ui->udp_CmB_localIp->currentText(), *port)) {
        warn(localIpWarning);
        return;
    }
    udpBound = 1;
    // Started only on a bound socket; stopWorkers ends it.
    udp->startHandover();
    button->setText("解绑");
    button->setStyleSheet(buttonActiveStyle);
    // The group controls need both a bound socket and mode 3. Here the binding comes last;
    // on_udp_RdBtn_group_clicked covers the case where the mode does.
    if (udpMode == 3) {
        ui->udp_CkB_joinGroup->setEnabled(true);
        ui->udp_LnE_groupIp->setEnabled(true);
    }
    ui->udp_CmB_localIp->setEnabled(false);
    ui->udp_LnE_localPort->setEnabled(false);
    hintIfUnicastBind();
}

void NetWidget::on_udp_RdBtn_p2p_clicked()
{
    // The mode decides which send call on_udp_btn_sending_clicked uses: 1 is a single peer, 2
    // broadcast, 3 multicast. Changing it does not rebind the socket.
    udpMode = 1;
    ui->udp_CkB_joinGroup->setEnabled(false);
    ui->udp_LnE_groupIp->setEnabled(false);
}

void NetWidget::on_udp_RdBtn_all_clicked()
{
    udpMode = 2;
    ui->udp_CkB_joinGroup->setEnabled(false);
    ui->udp_LnE_groupIp->setEnabled(false);
    hintIfUnicastBind();
}

void NetWidget::on_udp_RdBtn_group_clicked()
{
    udpMode = 3;
    if (udpBound == 1) {
        ui->udp_CkB_joinGroup->setEnabled(true);
        ui->udp_LnE_groupIp->setEnabled(true);
    }
    hintIfUnicastBind();
}

void NetWidget::on_udp_CkB_joinGroup_stateChanged(int arg1)
{
    QString group = ui->udp_LnE_groupIp->text();
    bool isMulticast = QHostAddress(group).isMulticast();
    if (arg1 == Qt::Checked) {
        if (!isMulticast) {
            warn("加入多播IP地址需为D类IP地址224.0.0.0~239.255.255.255，请重新输入");
            // This runs the slot a second time, now unchecked, before the return. That inner run
            // enables the address field, finds no multicast address and leaves without touching
            // the socket.
            ui->udp_CkB_joinGroup->setChecked(false);
            return;
        }
        if (udp->joinGroup(group)) {
            qDebug() << "join group:" << group;
            // Locked while joined, because unticking reads the group to leave from this same
            // field.
            ui->udp_LnE_groupIp->setEnabled(false);
        } else {
            qDebug() << "join error";
        }
        return;
    }
    ui->udp_LnE_groupIp->setEnabled(true);
    if (!isMulticast)
        return;
    if (udp->leaveGroup(group))
        qDebug() << "leave group:" << group;
    else
        qDebug() << "leave error";
}

void NetWidget::on_udp_btn_sending_clicked()
{
    if (udpBound == 0)
        return;
    QString address = ui->udp_LnE_remoteIP->text();
    std::optional<quint16> port = portOrWarn(ui->udp_LnE_remotePort->text(), true);
    if (!port)
        return;
    switch (udpMode) {
    case 1:
        udp->sendTo(udpPayload(), address, *port);
        break;
    case 2:
        udp->sendBroadcast(udpPayload(), address, *port);
        break;
    case 3:
        // Only this mode checks the target here; the other two pass the typed address on as it is.
        if (!QHostAddress(address).isMulticast()) {
            warn("发送目的地IP地址需为D类IP地址224.0.0.0~239.255.255.255，请重新输入");
            return;
        }
        udp->sendMulticast(udpPayload(), address, *port);
        break;
    default:
        break;
    }
}

void NetWidget::onSolveUdpSocketMsg(QByteArray msg, int mode)
{
    // Datagrams that come while the stop box is ticked are dropped, not kept for later.
    if (msg.isEmpty() || mode != 1 || ui->udp_CkB_stopRecv->isChecked())
        return;
    // A datagram is a stream of its own.
    udpFeed->appendParagraph(dataLine(ReceivedText::whole(msg, ui->udp_CkB_hexRecv->isChecked())));
    // Older lines would only fall off the top again.
    udpFeed->keepNewest(udpMaxBlocks);
}

void NetWidget::onRightMouse_counter()
{
    QString selected = ui->udp_TextB_recv->textCursor().selectedText();
    // Counts the bytes the selection stands for when read as hex text, not its characters. A
    // selection over several lines has U+2029 in place of each line break, and hexTextToBytes
    // receives it that way.
    ui->udp_lab_selectLen->setText("选中字节长度：" + QString::number(hexTextToBytes(selected).size()));
}

void NetWidget::on_udp_TextB_recv_customContextMenuRequested(QPoint pos)
{
    // The signal gives a position within the view, while popup wants screen coordinates.
    recvMenu->popup(ui->udp_TextB_recv->mapToGlobal(pos));
}

void NetWidget::on_udp_btn_clearRecv_clicked()
{
    udpFeed->clear();
    ui->udp_TextB_recv->clear();
}

void NetWidget::on_udp_btn_clearSend_clicked()
{
    ui->udp_TextE_send->clear();
}

// --- Camera ---

void NetWidget::on_camera_binding_clicked()
{
    // The position in the type box is itself the camera type, so reordering its entries changes
    // which type is chosen. The parameters are set before playback is asked for.
    videoTool->setParams(ui->camera_IP->text(), ui->cBox_netCameraType->currentIndex());
    // Right after "关闭" the previous playback may still be ending: it starts then.
    videoTool->startCapture();
    ui->lab_stats->setText("绑定中...");
    // Locked until the attempt fails or the camera is closed; on success StatusOpened enables the
    // pause and close buttons instead.
    ui->camera_binding->setEnabled(false);
    ui->cBox_netCameraType->setEnabled(false);
}

void NetWidget::on_camera_clear_clicked()
{
    ui->camera_IP->clear();
}

void NetWidget::on_camera_stop_clicked()
{
    // Only the display pauses: the worker plays on and onVideoFrame drops its frames, so resuming
    // shows the live picture, not the moment of the pause.
    paused = !paused;
    ui->camera_stop->setStyleSheet(paused ? buttonActiveStyle : buttonStyle);
    ui->lab_stats->setText(paused ? "暂停播放" : "继续播放");
}

void NetWidget::resetCameraControls()
{
    ui->camera_video->setPixmap(QPixmap(closedPicture));
    ui->camera_binding->setEnabled(true);
    ui->camera_stop->setEnabled(false);
    ui->camera_close->setEnabled(false);
    paused = false;
    ui->camera_stop->setStyleSheet(buttonStyle);
    ui->cBox_netCameraType->setEnabled(true);
}

void NetWidget::on_camera_close_clicked()
{
    // Does not wait for the thread, unlike stopWorkers, so the page stays responsive. No frame
    // comes after stop, so the closed picture set next is not painted over.
    videoTool->stop();
    resetCameraControls();
}

void NetWidget::onVideoFrame(QImage img)
{
    if (paused)
        return;
    QLabel* label = ui->camera_video;
    // Stretched to the label without regard to proportions. The fast method is used because the
    // scaling is done for each shown frame on the page's own thread.
    QImage scaled = img.scaled(label->width(), label->height() - 1, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    label->setPixmap(QPixmap::fromImage(scaled));
}

void NetWidget::onVideoStatus(Status stat, QString info)
{
    ui->lab_stats->setText(info);
    switch (stat) {
    // Undoes the locking done by on_camera_binding_clicked, so the user can try again.
    case StatusFailed:
        warn(cameraWarning);
        ui->camera_binding->setEnabled(true);
        ui->cBox_netCameraType->setEnabled(true);
        break;
    case StatusOpened:
        ui->camera_stop->setEnabled(true);
        ui->camera_close->setEnabled(true);
        break;
    case StatusReconnecting:
        // A pause must not outlast the break: the pause button is disabled now, and frames after
        // the reconnect would be dropped. StatusOpened enables it again, while the close button
        // stays usable for giving up.
        paused = false;
        ui->camera_stop->setEnabled(false);
        ui->camera_stop->setStyleSheet(buttonStyle);
        break;
    case StatusReconnectTimeout:
        warn(cameraWarning);
        videoTool->stop();
        resetCameraControls();
        break;
    // StatusClosed changes only the status text; on_camera_close_clicked has already reset the
    // controls.
    default:
        break;
    }
}
