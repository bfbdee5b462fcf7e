#include "canframecommit.h"

#include "singlecansending.h"

#include <algorithm>

#ifdef __linux__
#include <sys/prctl.h>
#endif

CanFrameCommit::CanFrameCommit() = default;

CanFrameCommit::~CanFrameCommit()
{
    stopSending();
    wait();
}

void CanFrameCommit::setFrameData(const VCI_CAN_OBJ& frame, int channel, int count, int periodMs)
{
    {
        std::lock_guard lock(mutex);
        sendFrame = frame;
        sendChannel = channel;
        sendCount = count;
        sendPeriodMs = periodMs;
    }
    wake.notify_all();
}

void CanFrameCommit::startSending()
{
    {
        std::lock_guard lock(mutex);
        // A run that saw the flag cleared returns without sending: setting the
        // flag again would leave start() finding it still active, doing nothing.
        if (running.load() || !isRunning()) {
            running = true;
            start();
            return;
        }
    }
    wait();
    running = true;
    start();
}

void CanFrameCommit::stopSending()
{
    {
        std::lock_guard lock(mutex);
        running = false;
    }
    wake.notify_all();
}

VCI_CAN_OBJ CanFrameCommit::frame() const
{
    std::lock_guard lock(mutex);
    return sendFrame;
}

int CanFrameCommit::channel() const
{
    std::lock_guard lock(mutex);
    return sendChannel;
}

int CanFrameCommit::count() const
{
    std::lock_guard lock(mutex);
    return sendCount;
}

int CanFrameCommit::periodMs() const
{
    std::lock_guard lock(mutex);
    return sendPeriodMs;
}

// Sleeps until one period after the last hand-over, the period read afresh
// whenever the owner writes new values. False when the run was stopped.
bool CanFrameCommit::sleepUntilDue(Clock::time_point last)
{
    std::unique_lock lock(mutex);
    while (running.load()) {
        const auto due = last + std::chrono::milliseconds(std::max(sendPeriodMs, minPeriodMs));
        if (Clock::now() >= due)
            return true;
        wake.wait_until(lock, due);
    }
    return false;
}

// Hands one frame over; false when the run ends (stopped, or count used up).
bool CanFrameCommit::handOver()
{
    VCI_CAN_OBJ frameCopy;
    int channelCopy;
    bool finished = false;
    {
        // The frame is taken and counted in one step: a stop before it sends
        // nothing, and a count the owner writes after it is not decremented.
        std::lock_guard lock(mutex);
        if (!running.load())
            return false;
        frameCopy = sendFrame;
        channelCopy = sendChannel;
        // 0 sends until stopped and is never counted down.
        if (sendCount != 0 && --sendCount == 0) {
            running = false;
            finished = true;
        }
    }
    SingleCanSending::getInstance()->addFrame(frameCopy, channelCopy);
    emit sendOne();
    if (finished)
        emit sendFinished();
    return !finished;
}

void CanFrameCommit::run()
{
#ifdef __linux__
    // The default 50 µs slack would be a good part of a short period's jitter.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    auto last = Clock::now();
    while (sleepUntilDue(last)) {
        // Each period counts from the last hand-over; lost time is not caught up.
        last = Clock::now();
        if (!handOver())
            return;
    }
}
