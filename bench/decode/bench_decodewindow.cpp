// A host feeding the decoding window 200 frames every 10 ms (20,000
// frames/s) on 20 identifiers, with rules on up to 10 of them and 10 plot
// series shown. Run by hand: bench_decodewindow RULES SECONDS
#include "../benchprobes.h"
#include "dataplotwidget.h"
#include "solvecanwidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int framesPerTick = 200;
constexpr int tickMs = 10;
constexpr int identifiers = 20;
constexpr int ruleIdentifiers = 10;
// The first seconds hold the windows' first paint and font loading; gaps
// and batches are counted after them.
constexpr qint64 warmUpNs = 3'000'000'000LL;

const char* expressions[] = {"([1]*256+[0])*0.1", "[2]-40", "[3.7-3.4]*2+[3.3-3.0]",
                             "([5]*256+[4])*0.01-100", "[6]/3", "[7]*[7]"};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int ruleCount = argc > 1 ? std::atoi(argv[1]) : 10;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 600;

    SolveCanWidget window;
    window.show();
    auto* ruleTable = window.findChild<QTableWidget*>("tabW_varRule");
    for (int i = 0; i < ruleCount; ++i) {
        ruleTable->insertRow(i);
        ruleTable->setItem(i, 0, new QTableWidgetItem(QString::number(0x100 + i % ruleIdentifiers, 16)));
        ruleTable->setItem(i, 1, new QTableWidgetItem(QStringLiteral("v%1").arg(i)));
        ruleTable->setItem(i, 2, new QTableWidgetItem(expressions[i % std::size(expressions)]));
    }
    window.findChild<QPushButton*>("btn_plot")->click();
    window.findChild<QPushButton*>("btn_refresh")->click();
    DataPlotWidget* plot = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<DataPlotWidget*>(w))
            plot = p;
    auto* names = plot->findChild<QListWidget*>("list_varName");
    QModelIndexList shown;
    for (int i = 0; i < std::min(ruleCount, 10); ++i)
        shown << names->model()->index(i, 0);
    plot->showItems(shown);

    QElapsedTimer clock;
    clock.start();
    qint64 fed = 0, lastTickNs = -1, maxGapNs = 0, stalls = 0, maxBatch = 0, lateTicks = 0;
    double workNsMax = 0;
    long rssAtMinute = -1;
    const double cpuStart = threadCpuSeconds();
    quint32 counter = 0;

    QTimer host;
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
        if (isCounted) {
            maxBatch = std::max(maxBatch, due);
            lateTicks += due > framesPerTick;
        }
        QElapsedTimer work;
        work.start();
        for (qint64 i = 0; i < due; ++i) {
            VCI_CAN_OBJ f{};
            f.id = 0x100 + counter % identifiers;
            f.dataLength = 8;
            for (int b = 0; b < 8; ++b)
                f.data[b] = uchar(counter >> (b % 4 * 8)) ^ uchar(b * 37);
            window.onFrameData(f, counter % 7 == 0);
            ++counter;
        }
        if (isCounted)
            workNsMax = std::max(workNsMax, double(work.nsecsElapsed()));
        fed += due;
        if (rssAtMinute < 0 && now >= 60'000'000'000LL)
            rssAtMinute = residentKiB();
        if (now >= qint64(seconds) * 1'000'000'000LL)
            app.quit();
    });
    host.start(tickMs);
    app.exec();

    const double wall = double(clock.nsecsElapsed()) / 1e9;
    const double cpu = threadCpuSeconds() - cpuStart;
    const long rssEnd = residentKiB();
    std::printf("rules %d, %d s: fed %lld frames (%.0f/s, reference 20000/s, ratio %.3f)\n", ruleCount, seconds,
                fed, double(fed) / wall, double(fed) / wall / 20000.0);
    std::printf("  (gaps, batches and work counted after the first %lld s)\n", warmUpNs / 1'000'000'000LL);
    std::printf("  largest batch %lld frames (reference %d, ratio %.2f), %lld late ticks\n", maxBatch,
                framesPerTick, double(maxBatch) / framesPerTick, lateTicks);
    std::printf("  longest feeding work %.2f ms (reference %d ms tick, ratio %.3f)\n", workNsMax / 1e6, tickMs,
                workNsMax / 1e6 / tickMs);
    std::printf("  longest gap between ticks %.1f ms (goal <= 50 ms, ratio %.3f), %lld stalls over 50 ms\n",
                double(maxGapNs) / 1e6, double(maxGapNs) / 1e6 / 50.0, stalls);
    std::printf("  GUI thread CPU %.1f %% of one core\n", 100.0 * cpu / wall);
    std::printf("  info rows %d, plot points per shown series <= %d\n",
                window.findChild<QTableWidget*>("tabW_info")->rowCount(), DataPlotWidget::pointCap);
    if (rssAtMinute > 0)
        std::printf("  resident %ld KiB at 1 min, %ld KiB at end (goal within 5 %%, ratio %.3f)\n", rssAtMinute,
                    rssEnd, double(rssEnd) / double(rssAtMinute));
    else
        std::printf("  resident %ld KiB at end (run shorter than 1 min)\n", rssEnd);
    return 0;
}
