#include "serialwidget.h"
#include "ui_serialwidget.h"

#include "hextext.h"
#include "kivserialport.h"
#include "pacedtextfeed.h"
#include "serialportnativeeventfilter.h"
#include "serialtextlog.h"
#include "stylesheets.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDebug>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTime>
#include <QTimer>

namespace {

const QStringList baudItems = {"1200",  "2400",  "4800",   "9600",   "19200",
                               "38400", "57600", "115200", "230400", "460800"};
const QStringList dataBitItems = {"5", "6", "7", "8"};
constexpr int maxRecvParagraphs = 1000;

} // namespace

SerialWidget::SerialWidget(QWidget* parent) : QWidget(parent), ui(new Ui::SerialWidget)
{
    ui->setupUi(this);
    // Names the list cannot know, such as by-id links and pseudo-terminals, are
    // typed in; the list itself keeps only the system's ports.
    ui->cB_COM->setEditable(true);
    ui->cB_COM->setInsertPolicy(QComboBox::NoInsert);
    styleControls();

    serialPort = new KivSerialPort(nullptr);
    connect(serialPort, &KivSerialPort::recvSerialPortData, this, &SerialWidget::appendRecvData,
            Qt::DirectConnection);
    connect(serialPort, &KivSerialPort::recvDataHaveDist, this, &SerialWidget::onRecvChunkStart,
            Qt::DirectConnection);
    connect(serialPort, &KivSerialPort::sendFinished, this,
            [this](QString echoText) {
                reportSkippedSends();
                appendSendEcho(echoText);
            },
            Qt::DirectConnection);
    connect(serialPort, &KivSerialPort::sendDropped, this,
            [this](QString echoText, int times) {
                reportSkippedSends();
                appendSendDropped(echoText, times);
            },
            Qt::DirectConnection);
    connect(serialPort, &KivSerialPort::sendCut, this,
            [this](QString echoText, qint64 writtenBytes, qint64 totalBytes) {
                reportSkippedSends();
                appendSendCut(echoText, writtenBytes, totalBytes);
            },
            Qt::DirectConnection);
    connect(serialPort, &KivSerialPort::sendSkipped, this,
            [this] {
                // Ticks still queued when the user switched off are no news.
                if (ui->chB_sendTC->isChecked())
                    ++skippedSends;
            },
            Qt::DirectConnection);
    connect(serialPort, &KivSerialPort::sendFailed, this, &SerialWidget::appendSendFailure,
            Qt::DirectConnection);
    connect(serialPort, &KivSerialPort::portLost, this, &SerialWidget::onPortGone,
            Qt::DirectConnection);

    ui->textB_recv->document()->setMaximumBlockCount(maxRecvParagraphs);
    // Beyond the feed's bound of unshown text the port is not read until the view catches up.
    recvFeed = new PacedTextFeed(ui->textB_recv->document(), this);
    connect(recvFeed, &PacedTextFeed::inserted, this, &SerialWidget::followEnd);
    connect(recvFeed, &PacedTextFeed::fullChanged, serialPort, &KivSerialPort::setReadPaused);

    portFilter = SerialPortNativeEventFilter::getInstance();
    // The filter's list: the system's ports, the same names its reports carry,
    // as it last read them (reading again would stall the window).
    portNames = portFilter->knownPortNames();
    ui->cB_COM->addItems(portNames);
    fillControls();
    connect(portFilter, &SerialPortNativeEventFilter::sigSerialChanged, this,
            &SerialWidget::onSerialChanged);

    ui->chB_recvData->setChecked(true);
    ui->cB_COM->installEventFilter(this);

    recvSplitter = new QSplitter(Qt::Vertical, this);
    recvSplitter->setObjectName(QStringLiteral("recvSplitter"));
    recvSplitter->addWidget(ui->recv_widge);
    recvSplitter->addWidget(ui->send_widget);
    recvSplitter->setChildrenCollapsible(false);
    // The layout hands back the old item for us to delete.
    delete layout()->replaceWidget(ui->central_widget, recvSplitter);
    ui->central_widget->hide();

    // Both sends need an open port: a tick on a closed one would promise sends
    // that never come, and opening the port starts none by itself.
    ui->Btn_sendOnce->setEnabled(false);
    ui->chB_sendTC->setEnabled(false);
    ui->Btn_OpenPort->setFixedHeight(60);

    // The page is deleted only when the main window took it along: the timed
    // send's thread is joined while the process is still whole.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        serialPort->stopSending();
        serialPort->wait();
    });
}

SerialWidget::~SerialWidget()
{
    // Stops and joins a timed send and closes the port before the page goes.
    delete serialPort;
    delete ui;
}

void SerialWidget::styleControls()
{
    for (QTextEdit* edit : findChildren<QTextEdit*>()) {
        edit->setStyleSheet(textEditStyle);
        edit->verticalScrollBar()->setStyleSheet(vScrollBarStyle);
    }
    for (QTextBrowser* browser : findChildren<QTextBrowser*>()) {
        browser->setStyleSheet(textBrowserStyle);
        browser->verticalScrollBar()->setStyleSheet(vScrollBarStyle);
    }
    applyButtonStyle(this);
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        edit->setStyleSheet(lineEditStyle);
    applyComboBoxStyle(this);
}

void SerialWidget::fillControls()
{
    ui->cB_Baud->addItems(baudItems);
    ui->cB_Baud->setCurrentIndex(3);
    ui->cB_DataBit->addItems(dataBitItems);
    ui->cB_DataBit->setCurrentIndex(3);
    ui->cB_StopBit->addItem(QStringLiteral("1"));
    ui->cB_Parity->addItem(QStringLiteral("0"));
}

bool SerialWidget::eventFilter(QObject* watched, QEvent* event)
{
    return QWidget::eventFilter(watched, event);
}

// Every line goes through the feed, in order with the received text: the view
// takes a batch a pass instead of an insert per line.
void SerialWidget::appendParagraph(const QString& text)
{
    recvFeed->appendParagraph(text);
}

void SerialWidget::appendOwnLine(const QString& text)
{
    if (isReceivedLineLast) {
        receivedEnd = QTextCursor();
        // The received text so far ends inside a character, whose U+FFFD may
        // yet follow it: marked where it ends, which the lines after it leave alone.
        if (recvText.isHolding() && ui->chB_recvData->isChecked()) {
            recvFeed->flush();
            receivedEnd = QTextCursor(ui->textB_recv->document());
            receivedEnd.movePosition(QTextCursor::End);
            receivedEnd.setKeepPositionOnInsert(true);
        }
    }
    appendParagraph(text);
    isReceivedLineLast = false;
}

void SerialWidget::followEnd()
{
    // A reader who has selected text keeps the selection and the place.
    if (!ui->textB_recv->textCursor().hasSelection())
        ui->textB_recv->moveCursor(QTextCursor::End);
}

void SerialWidget::appendRecvHeader(int)
{
    appendParagraph(serialTimeStamp(QTime::currentTime()) + QStringLiteral("-接收") +
                    QStringLiteral("-->"));
    isReceivedLineLast = true;
    isRecvHeaderDue = false;
}

// A burst whose bytes only begin a character shows nothing yet: its header
// waits for text, so that no header stands empty. Unshown data has nothing to
// wait for: each burst still gets its header.
void SerialWidget::onRecvChunkStart()
{
    if (ui->chB_recvData->isChecked())
        isRecvHeaderDue = true;
    else
        appendRecvHeader(0);
}

// The port's stream ended: a character it left unfinished is shown as U+FFFD,
// with the bytes that began it even when the page's own lines came since.
void SerialWidget::finishRecvText()
{
    const QString rest = recvText.finish();
    if (rest.isEmpty() || !ui->chB_recvData->isChecked())
        return;
    // Position 0: the paragraph cap dropped that text (or it never was).
    if (!isReceivedLineLast && !isRecvHeaderDue && !receivedEnd.isNull() && receivedEnd.position() > 0) {
        // Only its position stays put on the inserts after it; its anchor moved on.
        receivedEnd.clearSelection();
        receivedEnd.insertText(rest);
        return;
    }
    if (!isReceivedLineLast || isRecvHeaderDue)
        appendRecvHeader(0);
    recvFeed->append(rest);
}

void SerialWidget::appendRecvData(QByteArray data)
{
    if (!ui->chB_recvData->isChecked()) {
        recvText.reset();
        if (isRecvHeaderDue)
            appendRecvHeader(0);
        return;
    }
    const QString text = recvText.take(data, ui->chB_recvHex->isChecked());
    if (text.isEmpty())
        return;
    if (!isReceivedLineLast || isRecvHeaderDue)
        appendRecvHeader(0);
    recvFeed->append(text);
}

void SerialWidget::appendSendEcho(QString text)
{
    appendOwnLine(serialTimeStamp(QTime::currentTime()) + QStringLiteral("-发送") +
                  QStringLiteral("-->") + text);
}

void SerialWidget::reportSkippedSends()
{
    if (skippedSends == 0)
        return;
    appendOwnLine(serialTimeStamp(QTime::currentTime()) + QStringLiteral("-未发送-->定时发送跳过") +
                  QString::number(skippedSends) + QStringLiteral("次：串口尚未写完之前的数据"));
    skippedSends = 0;
}

void SerialWidget::appendSendDropped(QString text, int times)
{
    const QString count = times > 1 ? QString::number(times) + QStringLiteral("次") : QString();
    appendOwnLine(serialTimeStamp(QTime::currentTime()) + QStringLiteral("-未发送-->串口关闭前未写出") +
                  count + QStringLiteral("：") + text);
}

void SerialWidget::appendSendCut(QString text, qint64 writtenBytes, qint64 totalBytes)
{
    appendOwnLine(serialTimeStamp(QTime::currentTime()) + QStringLiteral("-未写完-->串口关闭前只写出") +
                  QString::number(writtenBytes) + u'/' + QString::number(totalBytes) +
                  QStringLiteral("字节：") + text);
}

void SerialWidget::appendSendFailure(QString errorText)
{
    appendOwnLine(serialTimeStamp(QTime::currentTime()) + QStringLiteral("-发送失败-->") +
                  errorText);
}

void SerialWidget::closePortState()
{
    serialPort->closePort();
    finishRecvText();
    isRecvHeaderDue = false;
    reportSkippedSends();
    // A closed port sends nothing, and a tick after reopening must start anew.
    ui->chB_sendTC->setCheckState(Qt::Unchecked);
    ui->Btn_OpenPort->setStyleSheet(buttonStyle);
    ui->Btn_OpenPort->setText(QStringLiteral("启动"));
    ui->Btn_sendOnce->setEnabled(false);
    ui->chB_sendTC->setEnabled(false);
    portOpen = 0;
}

void SerialWidget::onPortGone()
{
    if (portOpen != 1)
        return;
    qDebug() << "串口断开";
    // Closed at once, so a vanished port cannot keep reporting errors while
    // the warning waits; the warning opens after the reporting signal returns.
    closePortState();
    QTimer::singleShot(0, this, [this] {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("串口断开"));
    });
}

void SerialWidget::on_Btn_OpenPort_clicked()
{
    if (portOpen) {
        closePortState();
        return;
    }
    const QString name = ui->cB_COM->currentText();
    const int opened = serialPort->openPort(name, ui->cB_Baud->currentText().toInt(),
                                            ui->cB_DataBit->currentText().toInt(),
                                            ui->cB_Parity->currentText().toInt(),
                                            ui->cB_StopBit->currentText().toInt());
    if (!opened) {
        // Most often a missing dialout membership: say what the system said.
        QMessageBox::warning(this, QStringLiteral("警告"),
                             QStringLiteral("串口打开失败：") + serialPort->errorText());
        return;
    }
    qDebug() << "open serial port success!";
    openedPortName = name;
    recvText.reset();
    ui->Btn_OpenPort->setStyleSheet(buttonActiveStyle);
    ui->Btn_OpenPort->setText(QStringLiteral("关闭"));
    ui->Btn_sendOnce->setEnabled(true);
    ui->chB_sendTC->setEnabled(true);
    portOpen = 1;
}

void SerialWidget::on_Btn_sendOnce_clicked()
{
    const QString text = ui->textE_send->toPlainText();
    // Echoed as the timed send is: once the system has taken the bytes.
    serialPort->sendOnce(ui->chB_sendHex->isChecked() ? hexTextToBytes(text) : text.toUtf8(), text);
}

void SerialWidget::on_Btn_ClearRecv_clicked()
{
    recvFeed->clear();
    ui->textB_recv->clear();
    receivedEnd = QTextCursor();
}

void SerialWidget::on_Btn_ClearSend_clicked()
{
    ui->textE_send->clear();
}

void SerialWidget::on_chB_sendTC_stateChanged(int arg1)
{
    if (arg1 != Qt::Checked) {
        serialPort->stopSending();
        reportSkippedSends();
        return;
    }
    bool isNumber = false;
    const int periodMs = ui->LinE_SendTime->text().toInt(&isNumber, 10);
    if (!isNumber || periodMs <= 0) {
        // Refused rather than floored: a 1 ms floor would flood port and view.
        // Inside a click, setChecked(false) would not report the change and the
        // box would stay unchecked while taken for checked; setCheckState reports it.
        ui->chB_sendTC->setCheckState(Qt::Unchecked);
        QMessageBox::warning(this, QStringLiteral("警告"),
                             QStringLiteral("发送周期须为大于0的整数(ms)"));
        return;
    }
    serialPort->setSendParams(periodMs, 1);
    timedSendText = ui->textE_send->toPlainText();
    serialPort->setSendData(ui->chB_sendHex->isChecked() ? hexTextToBytes(timedSendText)
                                                         : timedSendText.toUtf8(),
                            timedSendText);
    serialPort->setSendMode(2);
    serialPort->start();
}

void SerialWidget::onSerialChanged(int stat, QString portName)
{
    qDebug() << "serial changed" << stat << ",portName:" << portName;
    // A changed selection rewrites the box's text: a typed name is put back,
    // unless it was the port that went.
    const QString shown = ui->cB_COM->currentText();
    if (stat == 1) {
        if (portNames.contains(portName))
            return;
        portNames.append(portName);
        ui->cB_COM->addItem(portName);
    } else if (stat == 0) {
        if (portOpen == 1 && portName == openedPortName)
            onPortGone();
        portNames.removeOne(portName);
        const int index = ui->cB_COM->findText(portName, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            ui->cB_COM->removeItem(index);
    }
    if (!shown.isEmpty() && !(stat == 0 && shown == portName))
        ui->cB_COM->setEditText(shown);
}
