#include "singlecansending.h"

#include "classiccanbinding.h"
#include "kivcanfd.h"
#include "vornbinding.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

// Pace of the passes while frames wait: one frame per channel per pass.
constexpr qint64 passIntervalNs = 100000;

} // namespace

SingleCanSending* SingleCanSending::getInstance()
{
    // Created on first use, thread-safe; lives as long as the process.
    static SingleCanSending* instance = new SingleCanSending;
    return instance;
}

SingleCanSending::SingleCanSending()
{
    qRegisterMetaType<VCI_CAN_OBJ>("VCI_CAN_OBJ");
}

SingleCanSending::~SingleCanSending()
{
    stopSending();
}

void SingleCanSending::setCanFD(KivCanFD* backEnd)
{
    QMutexLocker locker(&waitMutex);
    device.canFD = backEnd;
}

void SingleCanSending::setDevice(int type, int index)
{
    QMutexLocker locker(&waitMutex);
    device.type = type;
    device.index = index;
}

void SingleCanSending::startSending()
{
    stopSending();
    {
        QMutexLocker locker(&waitMutex);
        running = true;
    }
    start();
}

void SingleCanSending::stopSending()
{
    {
        QMutexLocker locker(&waitMutex);
        running = false;
        waitCondition.wakeAll();
    }
    wait();
    dropQueuedFrames();
}

void SingleCanSending::dropQueuedFrames()
{
    for (FrameQueue* q : {&frameQueue0, &frameQueue1}) {
        QMutexLocker locker(&q->mutex);
        dropped += q->size;
        q->head = 0;
        q->size = 0;
    }
}

int SingleCanSending::queuedFrames(int channel)
{
    FrameQueue& q = queue(channel);
    QMutexLocker locker(&q.mutex);
    return q.size;
}

bool SingleCanSending::addFrame(VCI_CAN_OBJ frame, int channel)
{
    FrameQueue& q = queue(channel);
    bool queued = false;
    {
        QMutexLocker locker(&q.mutex);
        // Read under the queue's lock, so a frame is either queued before
        // stopSending empties the queue or refused after it.
        if (running.load() && q.size < maxQueueSize) {
            q.frames[static_cast<std::size_t>((q.head + q.size) % maxQueueSize)] = frame;
            ++q.size;
            queued = true;
        }
    }
    if (!queued) {
        ++dropped;
        return false;
    }
    // Queue mutex released before the wait mutex: the lock order stays waitMutex first.
    QMutexLocker locker(&waitMutex);
    waitCondition.wakeOne();
    return true;
}

bool SingleCanSending::transmit(const VCI_CAN_OBJ& frame, int channel)
{
    switch (active.type) {
    case Vorn1Device:
        return VornBinding::transmit(channel, canObjToVornFrame(frame), VornBinding::queuedTimeoutMs);
    case UsbCan2Device:
        return ClassicCanBinding::transmit(active.index, channel, frame);
    case CanFdDevice: {
        const VORN_Send_Data record = canObjToSendData(frame);
        return active.canFD && active.canFD->transmit(&record, channel);
    }
    default:
        return false;
    }
}

// Sends the head of one channel's queue; true when a frame went out.
bool SingleCanSending::sendHead(int channel, bool& wasEmpty)
{
    FrameQueue& q = queue(channel);
    QMutexLocker locker(&q.mutex);
    wasEmpty = q.size == 0;
    if (wasEmpty)
        return false;
    const VCI_CAN_OBJ frame = q.frames[static_cast<std::size_t>(q.head)];
    if (!transmit(frame, channel))
        return false;
    q.head = (q.head + 1) % maxQueueSize;
    --q.size;
    locker.unlock();
    emit sigSendFrame(frame, channel);
    return true;
}

bool SingleCanSending::hasQueuedFrames()
{
    for (FrameQueue* q : {&frameQueue0, &frameQueue1}) {
        QMutexLocker locker(&q->mutex);
        if (q->size > 0)
            return true;
    }
    return false;
}

// Sleeps until the next pass is due, or while both queues are empty until a
// frame arrives; a stop wakes it either way.
void SingleCanSending::waitForWork(bool idle, const QDeadlineTimer& due)
{
    QMutexLocker locker(&waitMutex);
    if (idle) {
        while (running.load() && !hasQueuedFrames())
            waitCondition.wait(&waitMutex);
        return;
    }
    while (running.load() && !due.hasExpired())
        waitCondition.wait(&waitMutex, due);
}

void SingleCanSending::run()
{
#ifdef __linux__
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    {
        QMutexLocker locker(&waitMutex);
        active = device;
    }
    while (running.load()) {
        // Passes are paced from their start, so the time a transmit takes is not added.
        QDeadlineTimer due(Qt::PreciseTimer);
        due.setPreciseRemainingTime(0, passIntervalNs, Qt::PreciseTimer);
        bool empty0 = false;
        bool empty1 = false;
        sendHead(0, empty0);
        sendHead(1, empty1);
        waitForWork(empty0 && empty1, due);
    }
}
