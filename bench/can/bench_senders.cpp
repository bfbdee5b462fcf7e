// Period jitter of the periodic sender, processor use of idle and running
// senders, and throughput of the queued sender, on the classic stand-in.
// Run by hand: build/bench/bench_senders

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "cansending.h"
#include "classiccanbinding.h"
#include "controlcansim.h"
#include "singlecansending.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace {

// Covers all threads of the process, so the work of the sender threads is included and not just
// the caller's.
double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

bool openDevice()
{
    controlCanSimulation().reset();
    // Keeps the cost of logging each call out of the figures.
    controlCanSimulation().setCallLogEnabled(false);
    VCI_CHANNEL_SETUP setup{};
    setup.acceptMask = 0xFFFFFFFF;
    setup.timing1 = 0x14; // 1 Mbit/s
    return ClassicCanBinding::openDevice(0) && ClassicCanBinding::initChannel(0, 0, setup)
           && ClassicCanBinding::initChannel(0, 1, setup) && ClassicCanBinding::startChannel(0, 0)
           && ClassicCanBinding::startChannel(0, 1);
}

void closeDevice()
{
    ClassicCanBinding::resetChannel(0, 0);
    ClassicCanBinding::resetChannel(0, 1);
    ClassicCanBinding::closeDevice(0);
}

// Nearest-rank percentile. It takes a copy, so sorting leaves the caller's order alone. For 2999
// values and p = 0.99, 0.99 * 2998 + 0.5 is 2968.52, which truncates to index 2968. An empty list
// gives NaN.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t i = std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
    return values[i];
}

// Waits while still handling events, so signals queued to this thread are delivered; the 1 ms
// sleep keeps the loop's own processor use low.
void runFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
}

void jitter(int periodMs, int frames)
{
    openDevice();
    CanSending sender;
    VCI_CAN_OBJ frame{};
    frame.id = 0x123;
    frame.dataLength = 8;
    sender.setDevice(UsbCan2Device, 0);
    sender.setFrame(frame);
    sender.setCountPeriod(frames, periodMs);
    sender.startSending();
    sender.wait();
    const std::vector<SimFrame> log = controlCanSimulation().transmitLog(0, 0);
    std::vector<double> deviation; // |interval - period| in microseconds
    std::vector<double> lateness;  // behind the ideal schedule of the first frame, microseconds
    // Starts at 1 because an interval needs a predecessor. With a 10 ms period and stamps 0, 10040
    // and 20010, the deviations are 40 and 30, the lateness 40 and then 10.
    for (std::size_t i = 1; i < log.size(); ++i) {
        const double interval = double(log[i].timeUs) - double(log[i - 1].timeUs);
        deviation.push_back(std::fabs(interval - periodMs * 1000.0));
        // Measured from the first frame and kept signed, so steady drift adds up here while it
        // stays hidden in the single intervals; a negative value means ahead of schedule.
        lateness.push_back(double(log[i].timeUs) - double(log[0].timeUs) - i * periodMs * 1000.0);
    }
    std::printf("period %4d ms: %5zu frames, interval deviation median %7.1f us, p99 %7.1f us;"
                " drift from schedule at end %8.1f us\n",
                periodMs, log.size(), percentile(deviation, 0.5), percentile(deviation, 0.99),
                lateness.empty() ? 0.0 : lateness.back());
    closeDevice();
}

// The queued sender is started first and runs through every case, so its waiting cost is part of
// each figure. The idle case must come first, before the periodic sender has ever been started.
void cpuUse()
{
    openDevice();
    SingleCanSending* queued = SingleCanSending::getInstance();
    queued->setDevice(UsbCan2Device, 0);
    queued->startSending();
    CanSending sender;
    VCI_CAN_OBJ frame{};
    frame.dataLength = 8;
    sender.setDevice(UsbCan2Device, 0);
    sender.setFrame(frame);

    struct Case
    {
        const char* name;
        int periodMs;
        bool running;
    };
    const Case cases[] = {{"idle (queued sender waiting, periodic sender stopped)", 0, false},
                          {"periodic sender waiting out a 1000 ms period", 1000, true},
                          {"periodic sender at 10 ms", 10, true},
                          {"periodic sender at 1 ms", 1, true},
                          {"periodic sender at 0 ms (back to back)", 0, true}};
    for (const Case& c : cases) {
        if (c.running) {
            sender.setCountPeriod(0, c.periodMs);
            sender.startSending();
            // Leaves the start-up of the sender out of the measured span.
            QThread::msleep(50);
        }
        const double cpu0 = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        // This thread sleeps meanwhile, so the processor time is almost entirely the senders'. For
        // example, 0.02 s used over 2 s prints as 1.00 %.
        QThread::msleep(2000);
        const double cpu = processCpuSeconds() - cpu0;
        std::printf("CPU %-56s %6.2f %% of one core\n", c.name, 100.0 * cpu / (wall.nsecsElapsed() / 1e9));
        sender.stopSending();
        // The sender must have ended before the next case sets a new period and starts it again.
        sender.wait();
        QCoreApplication::processEvents();
    }
    queued->stopSending();
    closeDevice();
}

void queuedThroughput()
{
    openDevice();
    SingleCanSending* queued = SingleCanSending::getInstance();
    long long reported = 0;
    // Ties the connection to this function: its destruction disconnects the lambda, which refers
    // to locals, from a sender that outlives them. It also belongs to this thread, so reports from
    // the sender's thread are queued here and the plain counter needs no lock.
    QObject context;
    QObject::connect(queued, &SingleCanSending::sigSendFrame, &context,
                     [&](VCI_CAN_OBJ, int) { ++reported; });
    queued->setDevice(UsbCan2Device, 0);
    queued->startSending();
    std::atomic<bool> producing{true};
    std::atomic<long long> refused{0};
    // One producer per channel keeps both queues full.
    auto producer = [&](int channel) {
        VCI_CAN_OBJ frame{};
        frame.dataLength = 8;
        while (producing) {
            if (!queued->addFrame(frame, channel)) {
                ++refused;
                // Backs off briefly after a refusal instead of spinning; accepted frames follow
                // each other without a pause.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    };
    std::thread p0(producer, 0);
    std::thread p1(producer, 1);
    // Gives the queues time to fill before the baseline is taken.
    QThread::msleep(100);
    const uint64_t sent0 = controlCanSimulation().transmitCount(0, 0) + controlCanSimulation().transmitCount(0, 1);
    const double cpu0 = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runFor(3000);
    const double seconds = wall.nsecsElapsed() / 1e9;
    // Read while the producers still run, so the rate covers full queues only. The process CPU
    // figure below therefore includes the producers' work.
    const uint64_t sent = controlCanSimulation().transmitCount(0, 0) + controlCanSimulation().transmitCount(0, 1)
                          - sent0;
    const double cpu = processCpuSeconds() - cpu0;
    producing = false;
    p0.join();
    p1.join();
    queued->stopSending();
    // Delivers reports still queued for this thread. The reports shown thus also cover the lead-in
    // and this tail, and need not equal the frames counted in the span.
    runFor(50);
    std::printf("queued sender, both queues kept full: %.0f frames/s in all (%.0f per channel), "
                "%lld reports shown, process CPU %.1f %% of one core\n",
                sent / seconds, sent / seconds / 2, reported, 100.0 * cpu / seconds);
    // Leave the queues empty behind us.
    queued->startSending();
    // With the producers joined nothing refills the queues, so the sender has 100 ms to work them
    // off; the shared instance would otherwise carry the leftovers on.
    runFor(100);
    queued->stopSending();
    closeDevice();
}

} // namespace

int main(int argc, char** argv)
{
    // Must exist before the tests, which process events and wait for queued signals.
    QCoreApplication app(argc, argv);
    std::printf("periodic sender jitter (classic stand-in, time stamps in microseconds)\n");
    // Fewer frames for longer periods keep each run to a few seconds: nominally 3, 5 and 6 s.
    jitter(1, 3000);
    jitter(10, 500);
    jitter(100, 60);
    cpuUse();
    queuedThroughput();
    return 0;
}
