#ifndef KIVSERIALPORT_H
#define KIVSERIALPORT_H

#include "readpause.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

class QSerialPort;
class QSocketNotifier;
class QTimer;

// Owns the serial page's port: opens it, reads and cuts the input into chunks
// at pauses of 100 ms, writes once on request and repeats a stored byte string
// at a fixed interval. The thread only times the repeated send; every port
// operation runs on the GUI thread, where the object lives.
// A send (the stored one, or sendOnce) counts as done (sendFinished)
// only once the system has taken its bytes: a port that keeps up takes them at
// once, a stalled one later or never; what the close finds untaken is sendDropped.
//
// The error handling leans on how QSerialPort works on Unix, which its API
// does not promise; checked against Qt 6.4.2:
// - its read and write notifiers are direct QSocketNotifier children of the
//   port (watchNotifiers finds them, to tell which side failed and to keep it off);
// - a failed read turns its read notifier off, and setReadBufferSize turns
//   reading on again (retryAfterError);
// - close() drops what its read buffer holds (handOnHeld reads it out first).
// Another Qt version needs these checked again: tst_kivserialport's error and
// hang-up cases exercise each of them.
class KivSerialPort : public QThread
{
    Q_OBJECT

public:
    explicit KivSerialPort(QObject* parent = nullptr);
    ~KivSerialPort() override;

    // 1 when the port opened, 0 when not (errorText() then says why). A name
    // the system does not list (a pseudo-terminal, a by-id path) is opened as given.
    int openPort(QString portName, int baudRate, int dataBits, int parity, int stopBits);
    void closePort();
    bool isOpen() const;
    QString errorText() const;

    // Writes once and reports it as the stored sends are reported, with `echoText`.
    void sendOnce(QByteArray data, QString echoText);
    // `echoText` comes back with sendFinished for each write of these bytes.
    void setSendData(QByteArray data, QString echoText = QString());
    // An interval below 1 ms is taken as 1 ms: the timed send never runs without a pause.
    void setSendParams(int intervalMs, int count);
    // 0 writes the stored bytes now, 2 arms the timed send; both only while open.
    void setSendMode(int mode);
    void stopSending();
    // While paused nothing is read: the port's buffer fills and the device (or
    // the kernel) holds the rest back, so a reader that falls behind loses nothing.
    // What the port's buffer holds when the port closes (a hang-up, closePort)
    // is read out first, paused or not, ahead of portLost.
    void setReadPaused(bool paused);

    // Port errors that reached the worker so far; a lost port must not spin.
    int portErrorCount() const { return errorSignals; }
    // Bytes written to the port that the system has not taken yet.
    qint64 unwrittenBytes() const;

    static constexpr int minimumIntervalMs = 1;
    // A timed send is skipped while more than this waits to be written, so a
    // port that drains more slowly than the timer fills it holds no growing backlog.
    static constexpr qint64 maxUnwrittenBytes = 4096;
    // A read or write that fails while the line is still there holds that side
    // back for this long before it tries again; failing on and on with nothing
    // moved for errorGiveUpMs, the port is closed as lost.
    static constexpr int errorRetryMs = 250;
    static constexpr int errorGiveUpMs = 2000;

signals:
    void recvSerialPortData(QByteArray strData);
    void recvDataHaveDist(int dist);
    // The stored bytes of one send have been taken by the system.
    void sendFinished(QString echoText);
    void sigSendData();
    // A timed send found the last ones still unwritten and wrote nothing.
    void sendSkipped();
    // The port closed before the system took these sends: `times` sends in a
    // row with this echo text were not sent.
    void sendDropped(QString echoText, int times);
    // The port closed when the system had taken only the first `writtenBytes`
    // of this send's `totalBytes`.
    void sendCut(QString echoText, qint64 writtenBytes, qint64 totalBytes);
    // The port would not take a send's bytes; nothing was echoed as sent.
    void sendFailed(QString errorText);
    // The open port went away (unplugged, hung up) or kept failing, and has
    // been closed.
    void portLost(QString errorText);

protected:
    void run() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    int readyWriteData();
    void readyReadData();
    void onReadTimer();
    void onCountsSending();

private:
    enum class Side { Read, Write };
    // A run of failed calls on one side with nothing moved on that side since it began.
    struct Trouble
    {
        bool isHeld = false;   // its notifier stays off until the retry
        qint64 moved = -1;     // reads done or bytes taken when the run began
        QElapsedTimer since;   // the run's first failure
        QElapsedTimer rearmed; // the last retry
    };

    void onPortError(int error);
    void holdBack(Side side);
    void retryAfterError();
    void losePort(const QString& errorText);
    void resetTrouble();
    void watchNotifiers();
    int writeStored();
    bool queueWrite(const QByteArray& data, const QString& echoText);
    void echoWrittenSends();
    void closeReportingUnsent();
    void handOnHeld();
    void readWaiting();

    struct UnwrittenSend
    {
        qint64 end; // in queuedBytes
        qint64 size;
        QString echoText;
    };

    QSerialPort* port = nullptr;
    QTimer* gapTimer = nullptr;
    QByteArray sendData;
    QString sendEcho;
    // Bytes written to the port since it opened, and the sends among
    // them that the system has not taken yet, oldest first.
    qint64 queuedBytes = 0;
    QList<UnwrittenSend> unwrittenSends;
    std::atomic<int> sendIntervalMs{300};
    int sendCount = 0;
    int gapMs = 100;
    std::atomic<bool> sending{false};
    bool newChunk = true;
    ReadPause readPause;

    // The timed send's pause is a wait that stop, close and re-arming cut short.
    QMutex sendMutex;
    QWaitCondition sendWake;
    quint64 armCount = 0;    // under sendMutex; bumped by every re-arm
    bool loopEnded = false;  // under sendMutex; run has left its loop
    int errorSignals = 0;

    // The port's own notifiers, watched to tell which side a failure is on
    // and kept off while that side waits to try again.
    QPointer<QSocketNotifier> readNotifier;
    QPointer<QSocketNotifier> writeNotifier;
    Side failingSide = Side::Read;
    Trouble readTrouble;
    Trouble writeTrouble;
    qint64 readsDone = 0;
    QTimer* retryTimer = nullptr;
};

#endif // KIVSERIALPORT_H
