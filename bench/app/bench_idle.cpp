// Brevant at rest, measured two ways.
//  1. The program itself, started offscreen: after it settled, its processor
//     share and its threads' wake-ups over a span (30 s unless given).
//  2. The main window in this process: the worst pause of its GUI thread over
//     the same span, seen by a 1 ms timer, and what the once-a-second look and
//     reading the port list itself cost on that thread.
// Usage: bench_idle [seconds] [program]  (the program defaults to the one built
// beside this benchmark; another build's Brevant gives a before/after).

#include "../benchprobes.h"
#include "mainwindow.h"
#include "serialportlist.h"
#include "serialportnativeeventfilter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include <cstdio>

namespace {

struct ProcessSample
{
    long ticks = 0;
    qint64 guiRunNs = 0;
    QHash<QString, long> wakeupsByThread;
};

long wakeupsBetween(const ProcessSample& first, const ProcessSample& last)
{
    // Threads that ended between the samples are not counted; new ones count whole.
    long wakeups = 0;
    for (auto it = last.wakeupsByThread.cbegin(); it != last.wakeupsByThread.cend(); ++it)
        wakeups += it.value() - first.wakeupsByThread.value(it.key(), 0);
    return wakeups;
}

ProcessSample sampleProcess(qint64 pid)
{
    ProcessSample sample;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            sample.ticks = fields.at(11).toLong() + fields.at(12).toLong();
    }
    // The main thread's run time in nanoseconds: finer than the clock ticks.
    QFile schedstat(QStringLiteral("/proc/%1/task/%1/schedstat").arg(pid));
    if (schedstat.open(QIODevice::ReadOnly))
        sample.guiRunNs = schedstat.readAll().split(' ').first().toLongLong();
    const QStringList threads = QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& thread : threads) {
        QFile status(QStringLiteral("/proc/%1/task/%2/status").arg(pid).arg(thread));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& row : status.readAll().split('\n')) {
            if (row.contains("ctxt_switches:"))
                sample.wakeupsByThread[thread] += row.mid(row.indexOf(':') + 1).trimmed().toLong();
        }
    }
    return sample;
}

// The program itself. Settings in a folder of our own point the update check
// at a closed loopback port, so the program at rest reaches nothing beyond.
bool measureProgram(const QString& program, int seconds)
{
    QTemporaryDir config;
    QSettings settings(config.path() + QStringLiteral("/Orvandel/Brevant.ini"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("update/serverListUrl"), QStringLiteral("http://127.0.0.1:9/servers.kiv"));
    settings.setValue(QStringLiteral("update/defaultLogLink"), QStringLiteral("http://127.0.0.1:9/log.html"));
    settings.sync();

    QProcess brevant;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    brevant.setProcessEnvironment(environment);
    brevant.setWorkingDirectory(QFileInfo(program).absolutePath());
    brevant.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    brevant.setStandardOutputFile(QProcess::nullDevice());
    brevant.start(program, {});
    if (!brevant.waitForStarted(10000)) {
        std::printf("program: cannot start %s: %s\n", qPrintable(program), qPrintable(brevant.errorString()));
        return false;
    }
    const int settleMs = 10000;
    if (brevant.waitForFinished(settleMs)) {
        std::printf("program: ended while settling (exit %d)\n", brevant.exitCode());
        return false;
    }
    const ProcessSample first = sampleProcess(brevant.processId());
    QElapsedTimer span;
    span.start();
    if (brevant.waitForFinished(seconds * 1000)) {
        std::printf("program: ended while measured (exit %d)\n", brevant.exitCode());
        return false;
    }
    const ProcessSample last = sampleProcess(brevant.processId());
    const double elapsed = span.elapsed() / 1000.0;
    brevant.terminate();
    if (!brevant.waitForFinished(10000))
        brevant.kill();
    std::printf("program %s, at rest %.0f s after %d s:\n", qPrintable(program), elapsed, settleMs / 1000);
    std::printf("  CPU %.3f %% of a core (GUI thread alone %.3f %%), %.2f wake-ups a second (all threads)\n",
                100.0 * (last.ticks - first.ticks) / sysconf(_SC_CLK_TCK) / elapsed,
                (last.guiRunNs - first.guiRunNs) / 1e7 / elapsed, wakeupsBetween(first, last) / elapsed);
    return true;
}

// The window in this process.
void measureWindow(int seconds)
{
    SerialPortNativeEventFilter* filter = SerialPortNativeEventFilter::getInstance();
    qApp->installNativeEventFilter(filter);
    MainWindow window;
    window.show();
    waitFor([] { return false; }, 2000);

    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 worst = 0;
    int over5ms = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 pause = now - last - 1000000;
        worst = qMax(worst, pause);
        if (pause > 5000000) {
            ++over5ms;
            if (qEnvironmentVariableIsSet("BENCH_IDLE_TRACE"))
                std::printf("    pause %.1f ms at %.3f s\n", pause / 1e6, now / 1e9);
        }
        last = now;
    });
    const int readsBefore = filter->backgroundReads();
    const double cpuStart = threadCpuSeconds();
    tick.start(1);
    waitFor([] { return false; }, seconds * 1000);
    tick.stop();
    std::printf("window in this process, %d s:\n", seconds);
    std::printf("  worst GUI-thread pause %.1f ms, %d pauses over 5 ms, port list read %d times in the background\n",
                worst / 1e6, over5ms, filter->backgroundReads() - readsBefore);
    std::printf("  GUI thread CPU %.2f %% (the 1 ms probe included)\n",
                100.0 * (threadCpuSeconds() - cpuStart) / seconds);

    // The look as the filter makes it, once a second with caches gone cold,
    // against reading the port list, which the filter leaves to a worker.
    qint64 worstLook = 0;
    qint64 worstList = 0;
    for (int i = 0; i < 10; ++i) {
        waitFor([] { return false; }, 1000);
        QElapsedTimer cost;
        cost.start();
        folderEntryNames(systemDeviceFolders());
        worstLook = qMax(worstLook, cost.nsecsElapsed());
        cost.restart();
        systemSerialPortNames();
        worstList = qMax(worstList, cost.nsecsElapsed());
    }
    std::printf("  worst of 10 looks at /dev and /sys/class/tty, a second apart: %.2f ms; "
                "reading the port list: %.1f ms\n",
                worstLook / 1e6, worstList / 1e6);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 30;
    const QString program = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(BREVANT_PROGRAM);
    if (seconds <= 0) {
        std::printf("usage: bench_idle [seconds] [program]\n");
        return 2;
    }
    const bool ran = measureProgram(program, seconds);
    measureWindow(seconds);
    return ran ? 0 : 1;
}
