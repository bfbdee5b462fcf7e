#ifndef CANFRAMECOMMIT_H
#define CANFRAMECOMMIT_H

#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "canframes.h"

// Sends one table row's frame: hands it to the queued sender once per period,
// a given number of times or until stopped. It never calls a device itself.
//
// setFrameData, startSending and stopSending run on the owner's (GUI) thread;
// the owner stops and waits for the thread before it deletes it.
class CanFrameCommit : public QThread
{
    Q_OBJECT

public:
    // A period below this (0, negative, or a text that was no number) is
    // raised to it, so a row never hands over more than one frame a millisecond.
    static constexpr int minPeriodMs = 1;

    CanFrameCommit();
    ~CanFrameCommit() override;

    // Writes all four values as one update. A run in progress uses them from
    // its next hand-over; a changed period applies to the frame it waits to
    // send. count 1 sends once, n sends n frames, 0 sends until stopped.
    void setFrameData(const VCI_CAN_OBJ& frame, int channel, int count, int periodMs);
    // Sets the run going. A run still ending after a stop is waited for first,
    // so a start right after a stop is never lost; a run still going keeps on
    // with the values written last.
    void startSending();
    // The run ends without another frame; a run asleep wakes at once. Does
    // not wait: call wait() before the thread goes.
    void stopSending();
    bool isSending() const { return running.load(); }

    VCI_CAN_OBJ frame() const;
    int channel() const;
    int count() const;
    int periodMs() const;

signals:
    // A frame was handed to the queued sender (on the worker thread).
    void sendOne();
    // The count ran out, right before the thread ends (on the worker thread).
    void sendFinished();

protected:
    void run() override;

private:
    using Clock = std::chrono::steady_clock;

    bool sleepUntilDue(Clock::time_point last);
    bool handOver();

    std::atomic<bool> running{false};
    mutable std::mutex mutex; // guards the four values below
    std::condition_variable wake;
    VCI_CAN_OBJ sendFrame{};
    int sendChannel = 0;
    int sendCount = 1;
    int sendPeriodMs = 100;
};

#endif // CANFRAMECOMMIT_H
