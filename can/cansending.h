#ifndef CANSENDING_H
#define CANSENDING_H

#include <QMutex>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "canframes.h"
#include "cansentframe.h"

class KivCanFD;

// Sends one frame a given number of times, or until stopped, at a given period
// through the open device, and reports every frame that went out.
//
// The setters, startSending and stopSending run on the GUI thread. Before the
// device is closed the owner calls stopSending() and then wait().
class CanSending : public QThread
{
    Q_OBJECT

public:
    explicit CanSending(QObject* parent = nullptr);
    ~CanSending() override;

    void setDevice(int deviceType, int deviceIndex);
    void setCanFD(KivCanFD* canFD);
    void setIsFD(bool isFD);
    void setCanFrame(VORN_Send_Data frame);
    // False for a remote frame, which CAN FD cannot carry: startSending then
    // refuses to start until another frame is set.
    bool setCanFDFrame(VORN_SendFD_Data frame);
    void setChannel(int channel);
    void setFrame(VCI_CAN_OBJ frame);
    // count 0 sends until stopped; period 0 sends back to back. Negative values
    // and values beyond a 32-bit signed number are refused (false) and change nothing.
    bool setCountPeriod(qint64 count, qint64 periodMs);

    // Stops a run still going, waits for it, then starts anew. False, and
    // nothing starts, when the settings hold a frame the device cannot send.
    bool startSending();
    // Ends the run after the transmit in progress, if any; a sleeping run wakes
    // at once. Does not wait: call wait() where nothing may be sent any more.
    void stopSending();
    bool isSending() const { return running.load(); }

signals:
    // One frame went out: the record and channel actually used.
    void sendOne(CanSentFrame frame);
    // The count ran out (not after stopSending).
    void sendFinished();

protected:
    void run() override;

private:
    using Clock = std::chrono::steady_clock;
    struct Settings
    {
        CanSentFrame sent;
        vorn_frame vornFrame;
        int deviceIndex;
        int periodMs;
        KivCanFD* canFD;
    };

    Settings snapshot();
    bool transmit(const Settings& settings);
    bool sleepUntil(Clock::time_point deadline);
    bool countOne();

    VCI_CAN_OBJ frame{};
    vorn_frame vornFrame{};
    std::atomic<bool> running{false};
    int deviceType = UsbCan2Device;
    int deviceIndex = 0;
    int channel = 0;
    int count = 1;
    int periodMs = 100;
    KivCanFD* canFD = nullptr;
    bool isFD = true;
    VORN_SendFD_Data fdFrame{};
    VORN_Send_Data canFrame{};
    QMutex settingsMutex;
    // The run sleeps on this until its deadline or a stop.
    std::mutex wakeMutex;
    std::condition_variable wake;
};

#endif // CANSENDING_H
