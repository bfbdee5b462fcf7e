#ifndef SERIALWIDGET_H
#define SERIALWIDGET_H

#include "receivedtext.h"

#include <QString>
#include <QStringList>
#include <QTextCursor>
#include <QWidget>

class KivSerialPort;
class PacedTextFeed;
class QSplitter;
class SerialPortNativeEventFilter;

QT_BEGIN_NAMESPACE
namespace Ui {
class SerialWidget;
}
QT_END_NAMESPACE

// The serial terminal page: port settings, a receive view that marks every
// burst with a time stamp, and an editor sent once or on a timer.
class SerialWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SerialWidget(QWidget* parent = nullptr);
    ~SerialWidget() override;

public slots:
    void onSerialChanged(int stat, QString portName);
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void on_Btn_OpenPort_clicked();
    void on_Btn_sendOnce_clicked();
    void on_Btn_ClearRecv_clicked();
    void on_Btn_ClearSend_clicked();
    void on_chB_sendTC_stateChanged(int arg1);

private:
    void styleControls();
    void fillControls();
    void appendRecvData(QByteArray data);
    void finishRecvText();
    void appendRecvHeader(int dist);
    void onRecvChunkStart();
    void appendSendEcho(QString text);
    // Sends the port closed on before the system took them.
    void appendSendDropped(QString text, int times);
    void appendSendCut(QString text, qint64 writtenBytes, qint64 totalBytes);
    void appendSendFailure(QString errorText);
    // One line for the timed sends skipped since the last line or echo.
    void reportSkippedSends();
    void appendParagraph(const QString& text);
    // A line of the page's own (echo, not sent, warning): the next received
    // bytes start a line of their own under a header.
    void appendOwnLine(const QString& text);
    void followEnd();
    void closePortState();
    void onPortGone();

    Ui::SerialWidget* ui;
    KivSerialPort* serialPort = nullptr;
    SerialPortNativeEventFilter* portFilter = nullptr;
    QStringList portNames;
    int portOpen = 0;
    QString timedSendText;
    QSplitter* recvSplitter = nullptr;
    // The port as opened; the combo box may show another one since.
    QString openedPortName;
    // The port's bytes as text, the same however the reads cut them.
    ReceivedText recvText;
    // The view's last line is received text, which the next bytes continue.
    bool isReceivedLineLast = false;
    // A burst began; its header goes in with its first text.
    bool isRecvHeaderDue = false;
    // Where the received text ends once lines of the page's own follow it,
    // while it ends inside a character.
    QTextCursor receivedEnd;
    int skippedSends = 0;
    // Received text on its way into the view.
    PacedTextFeed* recvFeed = nullptr;
};

#endif // SERIALWIDGET_H
