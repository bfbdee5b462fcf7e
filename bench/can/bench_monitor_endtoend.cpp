// The monitor page on the simulated devices' traffic at the bus maximum, one
// back-end after the other: frames shown against frames generated, the GUI
// thread's processor share, the worst event-loop latency and the memory in use.
//   bench_monitor_endtoend [seconds per back-end, default 60] [usb-can2|can-fd|vorn-1]
//                          [--churn] [--load FACTOR] [--dbc]
// Both channels carry traffic; the default pattern cycles 200 identifiers,
// --churn gives every frame a new identifier, --load scales the rate per channel,
// --dbc loads a database that knows 10 of the generator's identifiers, whose
// rows then show decoder panels.

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <sys/resource.h>

#include "../benchprobes.h"
#include "candbc.h"
#include "cantool.h"
#include "controlcanfdsim.h"
#include "controlcansim.h"
#include "fakeusb.h"
#include "kdbcsigwidget.h"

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

// Runs the event loop, sleeping while it has nothing to do: a loop of
// processEvents calls would spin and count its own spinning as the page's.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Pattern
{
    bool churn = false;
    bool withDbc = false;
    double load = 1.0;
    double perChannel() const { return channelMaximum * load; }
    // The stand-ins alternate standard and extended identifiers; so many
    // values that none comes back while its row is still in the table. In
    // churn the second channel runs half the 0x600 standard numbers ahead, so
    // the channels do not meet on an identifier either.
    int simIds() const { return churn ? (1 << 28) : steadyIds; }
    int simOffset(int channel) const { return churn ? channel * 0x300 : 0; }
    static constexpr int steadyIds = 200;
};

struct Backend
{
    const char* name;
    const char* deviceType;
    double cpuBefore; // GUI thread's share with a table drawn per poll, steady identifiers
    // Ten identifiers the generator sends, as DBC message numbers (bit 31: extended).
    uint32_t knownIds[10];
    void (*start)(const Pattern&);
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
    // The stand-ins send 0x100 + n as standard and 0x18000000 + n as extended frames.
    {"usb-can2", "USB-CAN2", 97,
     {0x100, 0x102, 0x104, 0x106, 0x108, 0x98000001, 0x98000003, 0x98000005, 0x98000007, 0x98000009},
     [](const Pattern& p) {
         for (int channel : {0, 1})
             controlCanSimulation().startTraffic(0, channel, p.perChannel(), p.simIds(), false, p.simOffset(channel));
     },
     [] { controlCanSimulation().stopTraffic(); },
     [] { return controlCanSimulation().generatedFrames(); }},
    {"can-fd", "CAN FD", 96,
     {0x100, 0x102, 0x104, 0x106, 0x108, 0x98000001, 0x98000003, 0x98000005, 0x98000007, 0x98000009},
     [](const Pattern& p) {
         for (int channel : {0, 1})
             controlCanFdSimulation().startTraffic(0, channel, p.perChannel(), p.simIds(), true, p.simOffset(channel));
     },
     [] { controlCanFdSimulation().stopTraffic(); },
     [] { return controlCanFdSimulation().generatedFrames(); }},
    // The fake adapter's frames are all extended.
    {"vorn-1", "VORN-1", 94,
     {0x80000000, 0x80000001, 0x80000002, 0x80000003, 0x80000004, 0x80000005, 0x80000006, 0x80000007,
      0x80000008, 0x80000009},
     [](const Pattern& p) {
         for (int channel : {1, 2}) {
             fakeusb_set_generator(channel, uint32_t(p.perChannel()), 0, 1);
             fakeusb_set_generator_ids(channel, p.churn ? 0 : uint32_t(Pattern::steadyIds),
                                       p.churn ? uint32_t(channel - 1) << 24 : 0);
         }
     },
     [] {
         fakeusb_stop_generator(1);
         fakeusb_stop_generator(2);
     },
     vornGenerated},
};

// A database of the back-end's ten identifiers, four signals each.
bool loadDatabase(const Backend& backend, const QString& path, CanDBC* dbc)
{
    QByteArray text = "VERSION \"\"\nNS_ :\nBS_:\nBU_: ECU\n";
    for (uint32_t id : backend.knownIds) {
        const QByteArray n = QByteArray::number(id & 0x1FFFFFFF, 16);
        text += "BO_ " + QByteArray::number(id) + " Msg" + n + ": 8 ECU\n";
        text += " SG_ Speed" + n + " : 0|16@1+ (0.01,0) [0|655.35] \"km/h\" ECU\n";
        text += " SG_ Temp" + n + " : 16|8@1- (1,-40) [-168|87] \"degC\" ECU\n";
        text += " SG_ State" + n + " : 24|4@1+ (1,0) [0|15] \"\" ECU\n";
        text += " SG_ Count" + n + " : 32|32@1+ (1,0) [0|4294967295] \"\" ECU\n";
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    file.close();
    dbc->setEncoding("Utf-8");
    return dbc->load(path);
}

bool runBackend(const Backend& backend, const Pattern& pattern, int seconds)
{
    // The simulations' call logs would grow with every receive call.
    controlCanSimulation().setCallLogEnabled(false);
    controlCanFdSimulation().setCallLogEnabled(false);
    CANTool page(nullptr);
    page.resize(1119, 646);
    page.show();
    QTemporaryDir dir;
    CanDBC dbc;
    if (pattern.withDbc) {
        if (!loadDatabase(backend, dir.filePath("bench.dbc"), &dbc)) {
            std::printf("%-9s could not load the database\n", backend.name);
            return false;
        }
        page.onChangeDBC(&dbc);
    }
    const char* patternName = pattern.churn ? (pattern.withDbc ? "churn+dbc" : "churn")
                                            : (pattern.withDbc ? "steady+dbc" : "steady");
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
    LatencyProbe probe;
    QElapsedTimer clock;
    clock.start();
    const double cpuStart = threadCpuSeconds();
    backend.start(pattern);
    // Memory is compared from when the table has filled.
    wait(seconds * 250);
    const long memoryFilled = residentKiB();
    const long heapFilled = heapKiB();
    wait(seconds * 750);
    backend.stop();
    const double elapsed = clock.elapsed() / 1000.0;
    const double cpu = 100.0 * (threadCpuSeconds() - cpuStart) / elapsed;
    const double worst = probe.worstMs();
    wait(500); // let the last polls and batches arrive
    const uint64_t generated = backend.generated() - generatedBefore;
    const qint64 shown = page.frameRows().recvTotal() - shownBefore;
    const long memoryEnd = residentKiB();
    const long heapEnd = heapKiB();
    const double goal = pattern.churn ? 25 : 10;
    std::printf("%-9s %-10s %6.1f s  generated %9llu (%7.0f/s, %.2f x bus maximum)  shown %9lld  lost %lld (%.4f%%)"
                "  worst latency %5.1f ms  resident %ld -> %ld KiB  heap in use %ld -> %ld KiB\n",
                backend.name, patternName, elapsed, static_cast<unsigned long long>(generated),
                generated / elapsed, generated / elapsed / busMaximum, static_cast<long long>(shown),
                static_cast<long long>(generated) - shown,
                generated ? 100.0 * (double(generated) - double(shown)) / double(generated) : 0.0, worst,
                memoryFilled, memoryEnd, heapFilled, heapEnd);
    std::printf("%-9s %-10s GUI thread %5.1f %% of a core (was %.0f %% drawn per poll; goal <= %.0f %%: %s)"
                "  decoder panels %d\n",
                backend.name, patternName, cpu, backend.cpuBefore, goal, cpu <= goal ? "met" : "missed",
                int(page.findChildren<KDbcSigWidget*>().size()));
    std::fflush(stdout);
    page.findChild<QPushButton*>("btn_closeDevice")->click();
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int seconds = 60;
    const char* only = nullptr;
    Pattern pattern;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--churn") == 0)
            pattern.churn = true;
        else if (std::strcmp(argv[i], "--dbc") == 0)
            pattern.withDbc = true;
        else if (std::strcmp(argv[i], "--load") == 0 && i + 1 < argc)
            pattern.load = atof(argv[++i]);
        else if (positional++ == 0)
            seconds = atoi(argv[i]);
        else
            only = argv[i];
    }
    fakeusb_reset();
    fakeusb_set_loopback(0);
    std::printf("bus maximum: 2 channels x %.0f frames/s = %.0f frames/s; load %.2f, %s%s\n", channelMaximum,
                busMaximum, pattern.load,
                pattern.churn ? "churn (every frame a new identifier)" : "200 steady identifiers",
                pattern.withDbc ? ", database knowing 10 of them" : "");
    for (const Backend& backend : backends) {
        if (!only || std::strcmp(only, backend.name) == 0)
            runBackend(backend, pattern, seconds);
    }
    return 0;
}
