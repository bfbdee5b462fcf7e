/*
 * Holds the state of a page whose network endpoints each have their own worker object and, apart
 * from the camera, their own PacedTextFeed. Server bytes come with a stream number, so each
 * connection keeps its own text and held line in serverStreams, while the client needs just
 * clientStream. showReceived, releaseIfQuiet and endStream take the feed and the stream as a pair,
 * so the same code can serve both sides.
 */
#ifndef NETWIDGET_H
#define NETWIDGET_H

#include "kivvideotool.h"
#include "linehold.h"
#include "netdisplay.h"
#include "receivedtext.h"

#include <QHash>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace Ui {
class NetWidget;
}
class KivTCPServer;
class KivTCPClient;
class KivUDP;
class PacedTextFeed;
class QAction;
class QMenu;
class QTimer;

// The network terminal page: TCP server and client, UDP and an RTSP camera.
class NetWidget : public QWidget
{
    Q_OBJECT

public:
    explicit NetWidget(QWidget* parent = nullptr);
    ~NetWidget() override;

private slots:
    void onRightMouse_counter();
    void onSolveClientMsg(QByteArray msg, int mode);
    // A signal that carries only bytes and a mode can still be connected here; stream is then 0.
    void onSolveServerMsg(QByteArray msg, int mode, quint64 stream = 0);
    void onSolveUdpSocketMsg(QByteArray msg, int mode);
    // Qt's connectSlotsByName finds slots of the form on_object_signal by their names, so renaming
    // a slot or its form object breaks such a connection without a build error.
    void on_camera_binding_clicked();
    void on_camera_stop_clicked();
    void on_camera_clear_clicked();
    void on_camera_close_clicked();
    void on_tcp_btn_listen_clicked();
    void on_clnt_btn_connSrv_clicked();
    void on_clnt_btn_sending_clicked();
    void on_tcp_btn_sending_clicked();
    void on_clnt_btn_clearRecv_clicked();
    void on_clnt_btn_clearSend_clicked();
    void on_tcp_btn_clearRecv_clicked();
    void on_tcp_btn_clearSend_clicked();
    void on_tcp_btn_disconnClient_clicked();
    void on_udp_btn_sending_clicked();
    void on_udp_btn_binding_clicked();
    void on_udp_RdBtn_p2p_clicked();
    void on_udp_RdBtn_group_clicked();
    void on_udp_RdBtn_all_clicked();
    void on_udp_CkB_joinGroup_stateChanged(int arg1);
    void on_udp_btn_clearRecv_clicked();
    void on_udp_btn_clearSend_clicked();
    void on_udp_TextB_recv_customContextMenuRequested(QPoint pos);

private:
    void styleWidgets();
    void buildCameraSplitter();
    void onVideoFrame(QImage img);
    void onVideoStatus(Status stat, QString info);
    void resetCameraControls();
    void stopWorkers();
    QByteArray udpPayload() const;
    // The result is optional because 0 can itself be a valid port when zeroAllowed is set: callers
    // must test for a value, not for non-zero.
    std::optional<quint16> portOrWarn(const QString& text, bool zeroAllowed);
    void warn(const QString& text);
    void hintIfUnicastBind();
    struct ReceivedStream
    {
        ReceivedText text;
        // A line cut by a read waits for its end, or for the peer to pause.
        LineHold line{dataLineChars()};
        bool isQuiet = false; // the peer sent nothing since the last look
    };
    void showReceived(PacedTextFeed* feed, ReceivedStream& stream, const QByteArray& bytes, bool hex);
    void endStream(PacedTextFeed* feed, ReceivedStream& stream);
    bool releaseIfQuiet(PacedTextFeed* feed, ReceivedStream& stream, bool hasUnread);
    void releaseQuietLines();
    void endServerStream(quint64 stream);

    // The type is incomplete here, so it can be created and deleted only in a source that includes
    // the generated form header.
    Ui::NetWidget* ui;
    KivTCPServer* tcpServer;
    KivTCPClient* tcpClient;
    KivUDP* udp;
    KivVideoTool* videoTool;
    bool paused = false;
    int socketState = 0;
    QStringList clientList;
    int udpMode = 1;
    int udpBound = 0;
    QMenu* recvMenu;
    QAction* copyAction;
    QAction* clearAction;
    QAction* lengthAction;
    bool listening = false;
    // Received lines on their way into the three receive views.
    PacedTextFeed* serverFeed;
    PacedTextFeed* clientFeed;
    PacedTextFeed* udpFeed;
    // Received bytes as text: one stream per connection.
    QHash<quint64, ReceivedStream> serverStreams;
    ReceivedStream clientStream;
    QTimer* quietLineTimer;
};

#endif // NETWIDGET_H
