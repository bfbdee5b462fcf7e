#ifndef SINGLECANSENDING_H
#define SINGLECANSENDING_H

#include <QDeadlineTimer>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <array>
#include <atomic>

#include "canframes.h"

class KivCanFD;

// The process-wide queued sender: the DBC and multi-send windows hand it frames
// with addFrame from any thread; its own thread sends them in order per
// channel through the open device and reports each with sigSendFrame.
//
// The monitor sets the device and starts it when a device opens, and calls
// stopSending (which waits for the thread) before the device closes.
class SingleCanSending : public QThread
{
    Q_OBJECT

public:
    static constexpr int maxQueueSize = 100;

    static SingleCanSending* getInstance();

    void setCanFD(KivCanFD* canFD);
    // Takes effect at the next start.
    void setDevice(int deviceType, int deviceIndex);
    // Stops a run still going, then starts with the device set last.
    void startSending();
    // Ends the thread and waits for it. Frames still queued are dropped and
    // counted: they were meant for the device that is about to close.
    void stopSending();
    bool isSending() const { return running.load(); }

    // Frames waiting on a channel (0, or any other value for the second).
    int queuedFrames(int channel);
    // Frames refused by addFrame (stopped, or queue full) or dropped from the
    // queues by stopSending, since creation.
    long long droppedFrames() const { return dropped.load(); }

public slots:
    // Called directly on the caller's thread. False when the frame was dropped
    // (sender stopped, or the channel's queue holds maxQueueSize frames).
    bool addFrame(VCI_CAN_OBJ frame, int channel);

signals:
    void sigSendFrame(VCI_CAN_OBJ frame, int channel);

protected:
    void run() override;

private:
    // A fixed ring, so queueing allocates nothing.
    struct FrameQueue
    {
        QMutex mutex;
        std::array<VCI_CAN_OBJ, maxQueueSize> frames{};
        int head = 0;
        int size = 0;
    };

    SingleCanSending();
    ~SingleCanSending() override;

    FrameQueue& queue(int channel) { return channel != 0 ? frameQueue1 : frameQueue0; }
    bool sendHead(int channel, bool& wasEmpty);
    bool transmit(const VCI_CAN_OBJ& frame, int channel);
    bool hasQueuedFrames();
    void waitForWork(bool idle, const QDeadlineTimer& due);
    void dropQueuedFrames();

    struct Device
    {
        int type = UsbCan2Device;
        int index = 0;
        KivCanFD* canFD = nullptr;
    };

    QWaitCondition waitCondition;
    QMutex waitMutex;
    std::atomic<bool> running{false};
    Device device;     // set on the GUI thread, under waitMutex
    Device active;     // the running thread's copy
    FrameQueue frameQueue0;
    FrameQueue frameQueue1;
    std::atomic<long long> dropped{0};
};

#endif // SINGLECANSENDING_H
