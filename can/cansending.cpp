/*
 * Repeats one frame from its own thread at a chosen period. The GUI thread writes the settings
 * under settingsMutex, and run copies them together before each attempt, so a change takes effect
 * at the next attempt and no settings lock is held during a transmit. The running flag is changed
 * under a second mutex tied to the condition variable, which lets a stop cut a sleep short. Each
 * accepted frame is reported by value through sendOne, and the remaining count is decremented in
 * place.
 */
#include "cansending.h"

#include "classiccanbinding.h"
#include "kivcanfd.h"
#include "vornbinding.h"

#include <QMutexLocker>

#include <limits>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

// A refused frame with no period is tried again after this pause, not in a spin.
constexpr auto refusedRetry = std::chrono::milliseconds(1);

void tightenTimerSlack()
{
#ifdef __linux__
    // The default 50 µs slack would be most of the jitter of a short period.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

} // namespace

CanSending::CanSending(QObject* parent) : QThread(parent)
{
    // Reports cross from the sending thread to the GUI thread, and a queued signal can carry the
    // type only once it is registered.
    qRegisterMetaType<CanSentFrame>("CanSentFrame");
}

CanSending::~CanSending()
{
    // A QThread must not be destroyed while it runs, and run uses these members.
    stopSending();
    wait();
}

void CanSending::setDevice(int type, int index)
{
    QMutexLocker locker(&settingsMutex);
    deviceType = type;
    deviceIndex = index;
}

void CanSending::setCanFD(KivCanFD* backEnd)
{
    QMutexLocker locker(&settingsMutex);
    canFD = backEnd;
}

void CanSending::setIsFD(bool fd)
{
    QMutexLocker locker(&settingsMutex);
    isFD = fd;
}

void CanSending::setCanFrame(VORN_Send_Data record)
{
    QMutexLocker locker(&settingsMutex);
    canFrame = record;
}

bool CanSending::setCanFDFrame(VORN_SendFD_Data record)
{
    QMutexLocker locker(&settingsMutex);
    fdFrame = record;
    return !KivCanFD::isRemoteCanId(record.can_id);
}

void CanSending::setChannel(int value)
{
    QMutexLocker locker(&settingsMutex);
    channel = value;
}

void CanSending::setFrame(VCI_CAN_OBJ record)
{
    // Converted once here and outside the lock, so the run does not convert for each frame.
    const vorn_frame converted = canObjToVornFrame(record);
    QMutexLocker locker(&settingsMutex);
    frame = record;
    vornFrame = converted;
}

bool CanSending::setCountPeriod(qint64 newCount, qint64 newPeriodMs)
{
    constexpr qint64 limit = std::numeric_limits<int>::max();
    // Both values are checked before narrowing, so a refused pair leaves both old values in place.
    if (newCount < 0 || newPeriodMs < 0 || newCount > limit || newPeriodMs > limit)
        return false;
    QMutexLocker locker(&settingsMutex);
    count = static_cast<int>(newCount);
    periodMs = static_cast<int>(newPeriodMs);
    return true;
}

bool CanSending::startSending()
{
    // Never wait on a run that was not told to stop: stop it first.
    stopSending();
    wait();
    {
        QMutexLocker locker(&settingsMutex);
        // Only CAN FD mode looks at fdFrame, so a remote identifier left there does not block a
        // classic send.
        if (deviceType == CanFdDevice && isFD && KivCanFD::isRemoteCanId(fdFrame.can_id))
            return false;
    }
    {
        // Set before start(), because run would leave its loop at once if it found the flag false.
        std::lock_guard lock(wakeMutex);
        running = true;
    }
    start();
    return true;
}

void CanSending::stopSending()
{
    {
        // Changed under the mutex so that it cannot fall between the sleeper's test and its wait,
        // where the notification would be lost.
        std::lock_guard lock(wakeMutex);
        running = false;
    }
    wake.notify_all();
}

CanSending::Settings CanSending::snapshot()
{
    QMutexLocker locker(&settingsMutex);
    Settings settings;
    settings.sent.deviceType = deviceType;
    settings.sent.channel = channel;
    settings.sent.isFD = deviceType == CanFdDevice && isFD;
    if (deviceType == CanFdDevice) {
        if (isFD)
            settings.sent.fdFrame = fdFrame;
        else
            settings.sent.canFrame = canFrame;
    } else {
        settings.sent.frame = frame;
    }
    settings.vornFrame = vornFrame;
    settings.deviceIndex = deviceIndex;
    settings.periodMs = periodMs;
    settings.canFD = canFD;
    return settings;
}

bool CanSending::transmit(const Settings& s)
{
    switch (s.sent.deviceType) {
    case Vorn1Device:
        return VornBinding::transmit(s.sent.channel, s.vornFrame, VornBinding::senderTimeoutMs);
    case UsbCan2Device:
        return ClassicCanBinding::transmit(s.deviceIndex, s.sent.channel, s.sent.frame);
    case CanFdDevice:
        if (!s.canFD)
            return false;
        return s.sent.isFD ? s.canFD->transmitFD(&s.sent.fdFrame, s.sent.channel)
                           : s.canFD->transmit(&s.sent.canFrame, s.sent.channel);
    default:
        return false;
    }
}

bool CanSending::sleepUntil(Clock::time_point deadline)
{
    std::unique_lock lock(wakeMutex);
    wake.wait_until(lock, deadline, [this] { return !running.load(); });
    return running.load();
}

bool CanSending::countOne()
{
    QMutexLocker locker(&settingsMutex);
    // 0 means until stopped: never counted down.
    if (count == 0)
        return false;
    // A count of 3 gives false, false, true. The count is used up and ends at 0, which means until
    // stopped, so set it again before another start.
    return --count == 0;
}

void CanSending::run()
{
    tightenTimerSlack();
    Settings settings = snapshot();
    // With a period, the first frame goes out one period after the start.
    auto deadline = Clock::now() + std::chrono::milliseconds(settings.periodMs);
    while (running.load()) {
        if (settings.periodMs > 0 && !sleepUntil(deadline))
            break;
        const auto attempt = Clock::now();
        settings = snapshot();
        const bool sent = transmit(settings);
        // The next period counts from this attempt's deadline, so sleeping adds no drift;
        // after a stall longer than a period it counts from the attempt instead.
        const auto period = std::chrono::milliseconds(settings.periodMs);
        // With a period of 100 and a deadline at 1000, an attempt at 1030 gives 1100, but one at
        // 1250 gives 1350.
        deadline = attempt - deadline > period ? attempt + period : deadline + period;
        if (!sent) {
            if (settings.periodMs == 0 && !sleepUntil(Clock::now() + refusedRetry))
                break;
            // A refused frame is neither reported nor counted; with a period it waits for the next
            // deadline.
            continue;
        }
        emit sendOne(settings.sent);
        if (countOne()) {
            {
                std::lock_guard lock(wakeMutex);
                running = false;
            }
            emit sendFinished();
        }
    }
}
