// Row sender timing and processor use on the classic stand-in: run by hand
// (QT_QPA_PLATFORM=offscreen), prints each figure beside its goal. Argument:
// seconds for the timed row (60).
#include "candbcwidget.h"
#include "candevicefixture.h"
#include "canframecommit.h"
#include "kdbcselectdialog.h"
#include "singlecansending.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <pthread.h>
#include <time.h>

namespace {

using Clock = std::chrono::steady_clock;

// A single reading says little on its own, so callers take two from the same clock and subtract.
// The clock may be the process's, the calling thread's or that of another thread.
double cpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Counts every thread of the process, so the rows' own threads are included as well as the
// caller's.
double processCpuSeconds()
{
    return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * double(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// The empty braces zero the frame first, so all rows send the same blank payload and differ only
// in id.
VCI_CAN_OBJ benchFrame(uint32_t id)
{
    VCI_CAN_OBJ f{};
    f.id = id;
    f.dataLength = 8;
    return f;
}

// Times one row by the gaps between its hand-overs, not against an ideal schedule. A single frame
// 2 ms late therefore counts twice, as a gap of 12 ms and then one of 8 ms.
void oneRowAtTenMs(int seconds)
{
    constexpr int periodMs = 10;
    std::vector<Clock::time_point> handOvers;
    // Room for the whole run plus 1000 spare entries, 7000 for 60 s, so that growing the vector
    // does not disturb the timing.
    handOvers.reserve(std::size_t(seconds) * 1000 / periodMs + 1000);
    std::atomic<bool> seen{false};
    clockid_t rowClock{};
    CanFrameCommit row;
    // Direct: recorded on the row's own thread right after each hand-over.
    QObject::connect(&row, &CanFrameCommit::sendOne, &row, [&] {
        handOvers.push_back(Clock::now());
        // Only the first hand-over stores the thread's clock id, and it does so before setting the
        // flag. Once the main thread sees the flag, the id is complete.
        if (!seen.load()) {
            pthread_getcpuclockid(pthread_self(), &rowClock);
            seen = true;
        }
    }, Qt::DirectConnection);
    row.setFrameData(benchFrame(0x123), 0, 0, periodMs);
    const auto start = Clock::now();
    row.startSending();
    // The row's clock id is unknown until its first hand-over, so nothing can be measured before
    // then.
    while (!seen.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double cpu0 = cpuSeconds(rowClock);
    const auto cpuStart = Clock::now();
    // Counted from the start of the row, not from cpuStart, so the run keeps its asked length. The
    // CPU share is divided by the slightly shorter span since cpuStart.
    std::this_thread::sleep_until(start + std::chrono::seconds(seconds));
    // Read before the row is stopped, since the clock belongs to a thread that must still exist.
    const double rowCpu = cpuSeconds(rowClock) - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - cpuStart).count();
    row.stopSending();
    // Once the thread has ended, nothing appends to handOvers any more and it can be read here
    // without a lock.
    row.wait();

    std::vector<double> deviationsMs;
    // Starts at 1 because each interval needs a predecessor. A gap of 10.3 ms and one of 9.7 ms
    // both give 0.3.
    for (std::size_t i = 1; i < handOvers.size(); ++i) {
        const double interval = std::chrono::duration<double, std::milli>(handOvers[i] - handOvers[i - 1]).count();
        deviationsMs.push_back(std::abs(interval - periodMs));
    }
    const double median = percentile(deviationsMs, 0.5);
    const double p99 = percentile(deviationsMs, 0.99);
    const double worst = *std::max_element(deviationsMs.begin(), deviationsMs.end());
    std::printf("one row at %d ms for %d s: %zu hand-overs (expected about %d)\n", periodMs, seconds,
                handOvers.size(), seconds * 1000 / periodMs);
    std::printf("  interval deviation: median %.3f ms, p99 %.3f ms, worst %.3f ms\n", median, p99, worst);
    // The floor keeps a median of zero from dividing by zero. A median of 0.05 ms prints 20.0, and
    // anything above 1 meets the goal.
    std::printf("  goal median < 1 ms (10 %% of the period): ratio goal/measured %.1f\n", 1.0 / std::max(median, 1e-6));
    std::printf("  CPU of the row's thread: %.3f %% of one core (%.3f s in %.1f s)\n", 100.0 * rowCpu / wall, rowCpu,
                wall);
}

void fiftyWaitingRows()
{
    // Started, waiting for a first frame an hour away: what a sending row costs between frames.
    std::vector<std::unique_ptr<CanFrameCommit>> rows;
    for (int i = 0; i < 50; ++i) {
        rows.push_back(std::make_unique<CanFrameCommit>());
        rows.back()->setFrameData(benchFrame(0x200 + uint32_t(i)), i % 2, 0, 3600 * 1000);
        rows.back()->startSending();
    }
    // Lets the threads finish starting, so their creation is not charged to the waiting time.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double cpu0 = processCpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double cpu = processCpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("50 rows started, waiting for their period: process CPU %.3f %% of one core over %.1f s "
                "(goal about 0)\n", 100.0 * cpu / wall, wall);
    // All rows are told to stop before any is waited for, so they wind down side by side instead
    // of one after another.
    for (auto& row : rows)
        row->stopSending();
    for (auto& row : rows)
        row->wait();

    // Stopped rows: the threads have ended, nothing runs.
    const double cpu1 = processCpuSeconds();
    const auto t1 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double idle = processCpuSeconds() - cpu1;
    const double idleWall = std::chrono::duration<double>(Clock::now() - t1).count();
    std::printf("50 rows stopped: process CPU %.3f %% of one core over %.1f s (goal about 0)\n",
                100.0 * idle / idleWall, idleWall);
}

// Keeps the event loop turning while time passes. A plain sleep would hold up the window's timers
// and painting and hide what they cost.
void waitEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A database of 50 messages, each with four signals.
QByteArray fiftyMessages()
{
    QByteArray text = "VERSION \"\"\n\nBS_:\n\nBU_: ECU\n\n";
    for (int m = 0; m < 50; ++m) {
        text += "BO_ " + QByteArray::number(0x100 + m) + " Msg" + QByteArray::number(m) + ": 8 ECU\n";
        // Four 16-bit signals start at bits 0, 16, 32 and 48 and fill the 8 bytes exactly. The raw
        // maximum 65535 times 0.1 gives the upper limit 6553.5.
        for (int s = 0; s < 4; ++s)
            text += " SG_ S" + QByteArray::number(s) + " : " + QByteArray::number(16 * s) + "|16@1+ (0.1,0) [0|6553.5] \"\" ECU\n";
        text += "\n";
    }
    return text;
}

void fiftyIdleRowsInTheWindow()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("fifty.dbc");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(fiftyMessages()) < 0)
        return;
    file.close();
    CanDBCWidget window;
    // The file dialog and the picker are answered as a user would: the file, every message.
    QTimer answer;
    // Ticks inside the event loop of an open modal dialog, so it can answer while trigger() below
    // has not yet returned. With no dialog open both casts give null and the tick does nothing.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* files = qobject_cast<QFileDialog*>(modal)) {
            files->selectFile(path);
            // Called by name because QFileDialog declares accept() protected.
            QMetaObject::invokeMethod(files, "accept");
        } else if (auto* picker = qobject_cast<KDBCSelectDialog*>(modal)) {
            picker->findChild<QTableWidget*>()->selectAll();
            picker->accept();
        }
    });
    answer.start(10);
    window.showNormal();
    for (const char* entry : {"打开文件", "添加"}) {
        for (QAction* action : window.findChildren<QAction*>()) {
            if (action->text() == QString::fromUtf8(entry))
                action->trigger();
        }
    }
    // Must end before the measurement, or its wake-ups every 10 ms would count as the idle
    // window's cost.
    answer.stop();
    const int rows = window.findChild<QTableWidget*>("msg_view")->rowCount();
    waitEvents(500);
    const double process0 = processCpuSeconds();
    // This clock is the calling thread's, here the GUI thread. What the process figure shows
    // beyond it was used by other threads.
    const double gui0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const auto t0 = Clock::now();
    waitEvents(10000);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("DBC window shown with %d idle rows: process CPU %.3f %%, GUI thread %.3f %% of one core over %.1f s "
                "(goal about 0)\n", rows, 100.0 * (processCpuSeconds() - process0) / wall,
                100.0 * (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - gui0) / wall, wall);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Text that is not a number reads as 0 and is raised to 1 second.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    CanDeviceFixture device(UsbCan2Device);
    if (!device.open()) {
        std::fprintf(stderr, "the classic stand-in did not open\n");
        return 1;
    }
    SingleCanSending* sender = SingleCanSending::getInstance();
    sender->setDevice(UsbCan2Device, 0);
    sender->startSending();
    oneRowAtTenMs(seconds);
    // Read before the fifty rows start, so it can be set against the hand-overs printed for the 10
    // ms row.
    std::printf("  frames on the stand-in's bus: %zu\n", device.transmitted(0).size());
    fiftyWaitingRows();
    fiftyIdleRowsInTheWindow();
    sender->stopSending();
    return 0;
}
