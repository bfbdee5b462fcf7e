// Loading rule files into the decoding window, as a user does: RULES
// generated rules, then a 1 MiB file of random bytes, then a single rule.
// Prints how long each load and the refresh after it freeze the window, and
// the resident size after each, with the plot window open when told ("plot").
// Run by hand: bench_ruleload [RULES] [plot]
#include "../benchprobes.h"
#include "ruleloading.h"

#include <QEventLoop>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// A user waits; a second is what the goal of "well under a second" measures against.
constexpr double goalMs = 1000.0;

// The wall time is what the user waits; the GUI thread's processor time
// beside it tells the window's own work from a busy machine's.
void report(const char* what, qint64 ns, double cpuSeconds, int rules)
{
    const double ms = double(ns) / 1e6;
    std::printf("  %-20s %8.1f ms (goal well under %.0f ms, ratio %.3f), GUI CPU %7.1f ms, %5d rules, %ld KiB "
                "resident\n",
                what, ms, goalMs, ms / goalMs, cpuSeconds * 1e3, rules, residentKiB());
}

qint64 refresh(SolveCanWidget& window)
{
    QElapsedTimer clock;
    clock.start();
    window.findChild<QPushButton*>("btn_refresh")->click();
    settle(window);
    return clock.nsecsElapsed();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    const int ruleCount = argc > 1 ? std::atoi(argv[1]) : 10000;
    const bool isPlotOpen = argc > 2 && qstrcmp(argv[2], "plot") == 0;

    QTemporaryDir dir;
    const QString many = dir.filePath("many.txt");
    const QString binary = dir.filePath("binary.txt");
    const QString one = dir.filePath("one.txt");
    writeRuleFile(many, ruleCount);
    writeRuleFile(one, 1);
    QByteArray noise(1 << 20, '\0');
    QRandomGenerator rng(19);
    rng.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    QFile file(binary);
    if (!file.open(QIODevice::WriteOnly) || file.write(noise) != noise.size())
        qFatal("cannot write %s", qPrintable(binary));
    file.close();

    SolveCanWidget window;
    window.resize(1039, 726);
    window.show();
    window.findChild<QTabWidget*>("tabWidget")->setCurrentIndex(1);
    if (isPlotOpen)
        window.findChild<QPushButton*>("btn_plot")->click();
    QEventLoop loop;
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
    loop.exec();
    auto* ruleTable = window.findChild<QTableWidget*>("tabW_varRule");

    std::printf("rule loads, window %dx%d, plot %s, %ld KiB resident at start\n", window.width(), window.height(),
                isPlotOpen ? "open" : "not opened", residentKiB());
    QElapsedTimer wall;
    wall.start();
    const double cpuStart = threadCpuSeconds();
    const QByteArray manyText = QStringLiteral("load %1 rules").arg(ruleCount).toUtf8();
    const std::pair<const char*, QString> steps[] = {
        {manyText.constData(), many}, {"load 1 MiB of noise", binary}, {"load 1 rule", one}};
    for (const auto& [what, path] : steps) {
        double cpu = 0;
        const qint64 loadNs = loadRules(window, path, &cpu);
        report(what, loadNs, cpu, ruleTable->rowCount());
        cpu = threadCpuSeconds();
        const qint64 refreshNs = refresh(window);
        cpu = threadCpuSeconds() - cpu;
        report("refresh", refreshNs, cpu, ruleTable->rowCount());
    }
    std::printf("  GUI thread CPU %.1f %% of one core over the loads\n",
                100.0 * (threadCpuSeconds() - cpuStart) / (double(wall.nsecsElapsed()) / 1e9));
    return 0;
}
