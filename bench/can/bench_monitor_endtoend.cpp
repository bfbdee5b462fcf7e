// The monitor page on the simulated devices' traffic at the bus maximum, one
// back-end after the other: frames shown against frames generated, the worst
// event-loop latency and the memory in use.
//   bench_monitor_endtoend [seconds per back-end, default 60] [usb-can2|can-fd|vorn-1]

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <malloc.h>

#include "benchmemory.h"
#include "cantool.h"
#include "controlcanfdsim.h"
#include "controlcansim.h"
#include "fakeusb.h"

namespace {

constexpr double channelMaximum = 9009.0; // 1 Mbit/s, shortest classic frames
constexpr double busMaximum = 2 * channelMaximum;

// Heap bytes in use by the GUI thread's allocations (glibc's main arena and
// its mapped blocks): unlike the resident size it drops again when freed.
long heapKiB()
{
    const struct mallinfo2 info = mallinfo2();
    return long((info.uordblks + info.hblkhd) / 1024);
}

// The largest delay of a 5 ms timer behind its due time.
class LatencyProbe : public QObject
{
public:
    LatencyProbe()
    {
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, this, [this] {
            const qint64 gap = clock.nsecsElapsed();
            clock.restart();
            worstNs = qMax(worstNs, gap - intervalMs * 1000000LL);
        });
        clock.start();
        timer.start(intervalMs);
    }
    double worstMs() const { return worstNs / 1e6; }

private:
    static constexpr int intervalMs = 5;
    QTimer timer;
    QElapsedTimer clock;
    qint64 worstNs = 0;
};

void wait(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct Backend
{
    const char* name;
    const char* deviceType;
    void (*start)();
    void (*stop)();
    uint64_t (*generated)();
};

uint64_t vornGenerated()
{
    fakeusb_counters counters;
    fakeusb_get_counters(&counters);
    return counters.generated_frames[0] + counters.generated_frames[1];
}

const Backend backends[] = {
    {"usb-can2", "USB-CAN2",
     [] { controlCanSimulation().startTraffic(0, 0, busMaximum, 200, false); },
     [] { controlCanSimulation().stopTraffic(); },
     [] { return controlCanSimulation().generatedFrames(); }},
    {"can-fd", "CAN FD",
     [] { controlCanFdSimulation().startTraffic(0, 0, busMaximum, 200, true); },
     [] { controlCanFdSimulation().stopTraffic(); },
     [] { return controlCanFdSimulation().generatedFrames(); }},
    {"vorn-1", "VORN-1",
     [] {
         fakeusb_set_generator(1, uint32_t(channelMaximum), 0, 1);
         fakeusb_set_generator(2, uint32_t(channelMaximum), 0, 1);
     },
     [] {
         fakeusb_stop_generator(1);
         fakeusb_stop_generator(2);
     },
     vornGenerated},
};

bool runBackend(const Backend& backend, int seconds)
{
    // The simulations' call logs would grow with every receive call.
    controlCanSimulation().setCallLogEnabled(false);
    controlCanFdSimulation().setCallLogEnabled(false);
    CANTool page(nullptr);
    page.resize(1119, 646);
    page.show();
    page.findChild<QComboBox*>("cBox_deviceType")->setCurrentText(backend.deviceType);
    page.findChild<QComboBox*>("cBox_baudRate")->setCurrentText("1Mbps");
    page.findChild<QPushButton*>("btn_openDevice")->click();
    if (page.findChild<QPushButton*>("btn_openDevice")->isEnabled()) {
        std::printf("%-9s could not open the device\n", backend.name);
        return false;
    }
    wait(200);
    const qint64 shownBefore = page.frameRows().recvTotal();
    const uint64_t generatedBefore = backend.generated();
    const long memoryStart = residentKiB();
    const long heapStart = heapKiB();
    LatencyProbe probe;
    QElapsedTimer clock;
    clock.start();
    backend.start();
    wait(seconds * 1000);
    backend.stop();
    const double elapsed = clock.elapsed() / 1000.0;
    const double worst = probe.worstMs();
    wait(500); // let the last polls and batches arrive
    const uint64_t generated = backend.generated() - generatedBefore;
    const qint64 shown = page.frameRows().recvTotal() - shownBefore;
    const long memoryEnd = residentKiB();
    const long heapEnd = heapKiB();
    std::printf("%-9s %6.1f s  generated %9llu (%7.0f/s, %.2f x bus maximum)  shown %9lld  lost %lld (%.4f%%)"
                "  worst latency %6.1f ms  resident %ld -> %ld KiB  heap in use %ld -> %ld KiB\n",
                backend.name, elapsed, static_cast<unsigned long long>(generated), generated / elapsed,
                generated / elapsed / busMaximum, static_cast<long long>(shown),
                static_cast<long long>(generated) - shown,
                generated ? 100.0 * (double(generated) - double(shown)) / double(generated) : 0.0, worst,
                memoryStart, memoryEnd, heapStart, heapEnd);
    std::fflush(stdout);
    page.findChild<QPushButton*>("btn_closeDevice")->click();
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? atoi(argv[1]) : 60;
    const char* only = argc > 2 ? argv[2] : nullptr;
    fakeusb_reset();
    fakeusb_set_loopback(0);
    std::printf("bus maximum: 2 channels x %.0f frames/s = %.0f frames/s\n", channelMaximum, busMaximum);
    for (const Backend& backend : backends) {
        if (!only || std::strcmp(only, backend.name) == 0)
            runBackend(backend, seconds);
    }
    return 0;
}
