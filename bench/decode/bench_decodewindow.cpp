// A host feeding the decoding window FPS frames per second (20,000 unless
// told), a batch every 10 ms, on 20 identifiers, with RULES rules on 10 of
// them and up to 10 plot series chosen. The plot window is shown, or opened
// and closed again ("hidden"), or never opened ("none"). After SECONDS the
// rules shrink to one, loaded from a file, to see the memory come back.
// Run by hand: bench_decodewindow RULES SECONDS [FPS] [shown|hidden|none]
#include "../benchprobes.h"
#include "dataplotwidget.h"
#include "ruleloading.h"

#include <QListWidget>
#include <QTableWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int tickMs = 10;
constexpr int identifiers = 20;
// The first seconds hold the windows' first paint and font loading; gaps
// and batches are counted after them.
constexpr qint64 warmUpNs = 3'000'000'000LL;
// A run whose memory passes this is stopped: the fault is shown by then.
constexpr long residentLimitKiB = 2L << 20;
constexpr long residentGoalKiB = 200L << 10;

} // namespace

// Feeds the window from a timer on the GUI thread, so anything that keeps this thread busy also
// delays the next tick and shows as a gap. The rules are loaded and the plot is set up before the
// clock starts.
int main(int argc, char** argv)
{
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    const int ruleCount = argc > 1 ? std::atoi(argv[1]) : 10;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 600;
    const int framesPerSecond = argc > 3 ? std::atoi(argv[3]) : 20000;
    const QByteArray plotMode = argc > 4 ? argv[4] : "shown";
    // 20000 * 10 / 1000 gives 200 frames per tick. The division rounds down, so FPS should be a
    // multiple of 100: 250 gives 2 per tick, which is 200 per second.
    const int framesPerTick = framesPerSecond * tickMs / 1000;

    QTemporaryDir dir;
    const QString rulePath = dir.filePath("rules.txt");
    const QString oneRulePath = dir.filePath("one.txt");
    writeRuleFile(rulePath, ruleCount);
    writeRuleFile(oneRulePath, 1);
    SolveCanWidget window;
    window.show();
    const long rssBeforeRules = residentKiB();
    const double loadMs = double(loadRules(window, rulePath)) / 1e6;
    if (plotMode != "none")
        window.findChild<QPushButton*>("btn_plot")->click();
    window.findChild<QPushButton*>("btn_refresh")->click();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* plot = qobject_cast<DataPlotWidget*>(w)) {
            auto* names = plot->findChild<QListWidget*>("list_varName");
            QModelIndexList shown;
            for (int i = 0; i < std::min(ruleCount, 10); ++i)
                shown << names->model()->index(i, 0);
            plot->showItems(shown);
            // Closed only after the series are chosen, so the choice is made just as in the shown
            // case.
            if (plotMode == "hidden")
                plot->close();
        }
    }

    QElapsedTimer clock;
    clock.start();
    qint64 fed = 0, lastTickNs = -1, maxGapNs = 0, stalls = 0, maxBatch = 0, lateTicks = 0;
    double workNsMax = 0;
    long rssAtMinute = -1, rssPeak = 0;
    int lastSecond = -1;
    bool isStopped = false;
    const double cpuStart = threadCpuSeconds();
    quint32 counter = 0;

    QTimer host;
    // Qt's default coarse timer may stray by 5 percent of the interval; a precise one keeps most
    // of that out of the measured gaps.
    host.setTimerType(Qt::PreciseTimer);
    QObject::connect(&host, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const bool isCounted = now >= warmUpNs;
        if (lastTickNs >= 0 && isCounted) {
            maxGapNs = std::max(maxGapNs, now - lastTickNs);
            stalls += now - lastTickNs > 50'000'000;
        }
        lastTickNs = now;
        // Frames due by now: a late tick catches up, so none is dropped.
        const qint64 due = (now / (tickMs * 1'000'000LL)) * framesPerTick - fed;
        // With 200 frames per tick and 600 fed, a tick at 57 ms has 5 * 200 - 600 = 400 frames
        // due: two batches at once, counted as late. A tick just before its 10 ms mark finds
        // nothing due, and the next one makes up for it.
        if (isCounted) {
            maxBatch = std::max(maxBatch, due);
            lateTicks += due > framesPerTick;
        }
        // Covers building the frames and the onFrameData calls; work done between ticks, such as
        // painting, shows in the gaps instead.
        QElapsedTimer work;
        work.start();
        for (qint64 i = 0; i < due; ++i) {
            VCI_CAN_OBJ f{};
            f.id = 0x100 + counter % identifiers;
            f.dataLength = 8;
            // Bytes 0 to 3 take the counter's four bytes, lowest first, and bytes 4 to 7 repeat
            // them; the XOR with b * 37 sets the halves apart. For counter 0x0102, byte 0 is 0x02,
            // byte 1 is 0x01 ^ 0x25 = 0x24 and byte 4 is 0x02 ^ 0x94 = 0x96.
            for (int b = 0; b < 8; ++b)
                f.data[b] = uchar(counter >> (b % 4 * 8)) ^ uchar(b * 37);
            // True for every seventh frame. As 7 and 20 share no factor, each identifier is fed
            // with both values within 140 frames.
            window.onFrameData(f, counter % 7 == 0);
            ++counter;
        }
        if (isCounted)
            workNsMax = std::max(workNsMax, double(work.nsecsElapsed()));
        fed += due;
        // Taken at the first tick past 60 s; in a shorter run it stays -1, and the report then
        // leaves out the comparison.
        if (rssAtMinute < 0 && now >= 60'000'000'000LL)
            rssAtMinute = residentKiB();
        // Memory is sampled once a second, beginning with the first tick because lastSecond starts
        // at -1. The peak is the highest sample, so a brief rise between two of them is missed,
        // and the memory limit is judged at these moments too.
        if (const int second = int(now / 1'000'000'000LL); second != lastSecond) {
            lastSecond = second;
            rssPeak = std::max(rssPeak, residentKiB());
            isStopped = rssPeak > residentLimitKiB;
        }
        if (isStopped || now >= qint64(seconds) * 1'000'000'000LL)
            app.quit();
    });
    host.start(tickMs);
    app.exec();

    // Times, memory and table size are read before the single rule is loaded, so they describe the
    // run with the full set of rules.
    const double wall = double(clock.nsecsElapsed()) / 1e9;
    const double cpu = threadCpuSeconds() - cpuStart;
    const long rssEnd = residentKiB();
    const int infoRows = window.findChild<QTableWidget*>("tabW_info")->rowCount();
    const int infoColumns = window.findChild<QTableWidget*>("tabW_info")->columnCount();
    loadRules(window, oneRulePath);
    window.findChild<QPushButton*>("btn_refresh")->click();
    settle(window);
    const long rssOneRule = residentKiB();

    std::printf("rules %d, %.1f s%s, plot %s: fed %lld frames (%.0f/s, reference %d/s, ratio %.3f)\n", ruleCount,
                wall, isStopped ? " (stopped: resident over 2 GiB)" : "", plotMode.constData(), fed,
                double(fed) / wall, framesPerSecond, double(fed) / wall / framesPerSecond);
    std::printf("  load of the rules %.1f ms\n", loadMs);
    std::printf("  (gaps, batches and work counted after the first %lld s)\n", warmUpNs / 1'000'000'000LL);
    std::printf("  largest batch %lld frames (reference %d, ratio %.2f), %lld late ticks\n", maxBatch,
                framesPerTick, double(maxBatch) / framesPerTick, lateTicks);
    std::printf("  longest feeding work %.2f ms (reference %d ms tick, ratio %.3f)\n", workNsMax / 1e6, tickMs,
                workNsMax / 1e6 / tickMs);
    std::printf("  longest gap between ticks %.1f ms (goal <= 50 ms, ratio %.3f), %lld stalls over 50 ms\n",
                double(maxGapNs) / 1e6, double(maxGapNs) / 1e6 / 50.0, stalls);
    std::printf("  GUI thread CPU %.1f %% of one core\n", 100.0 * cpu / wall);
    std::printf("  info rows %d x columns %d = %lld cells, plot points per shown series <= %d\n", infoRows,
                infoColumns, qint64(infoRows) * infoColumns, DataPlotWidget::pointCap);
    std::printf("  resident %ld KiB before the rules, peak %ld KiB (goal about %ld KiB, ratio %.3f)\n",
                rssBeforeRules, rssPeak, residentGoalKiB, double(rssPeak) / double(residentGoalKiB));
    std::printf("  resident %ld KiB after the run, %ld KiB once one rule is loaded\n", rssEnd, rssOneRule);
    if (rssAtMinute > 0)
        std::printf("  resident %ld KiB at 1 min, %ld KiB at end (goal within 5 %%, ratio %.3f)\n", rssAtMinute,
                    rssEnd, double(rssEnd) / double(rssAtMinute));
    else
        std::printf("  resident %ld KiB at end (run shorter than 1 min)\n", rssEnd);
    // A run stopped for its memory or short of a goal also ends with 0; the report alone tells
    // them apart.
    return 0;
}
