// Frames per second through KDbcSigWidget::setFrameData in decoding mode,
// offscreen, the data changing with every call; the event loop (repaints)
// runs after every batch, as the monitor draws once per event.
//   bench_sigwidget [seconds per case]

#include "../benchprobes.h"
#include "candbc.h"
#include "kdbcsigwidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTableWidget>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <array>
#include <memory>
#include <cstdio>
#include <vector>

namespace {

constexpr double goal = 100000.0;  // frames/s for 10 signals
constexpr double channel = 9009.0; // one channel at 1 Mbit/s, shortest frames
constexpr int batch = 1000;        // frames between two turns of the event loop

// One message per signal count: fields of equal width across the 8 bytes,
// Intel and Motorola, signed and unsigned, scaled, some with value tables.
QByteArray makeDbc(const std::vector<int> &counts)
{
    QByteArray text = "VERSION \"\"\n";
    QByteArray tables;
    for (int count : counts) {
        const int id = 0x100 + count;
        text += "BO_ " + QByteArray::number(id) + " M" + QByteArray::number(count) + ": 8 N\n";
        const int width = 64 / count;
        for (int i = 0; i < count; ++i) {
            const int bit = i * width;
            const bool isMotorola = i % 2;
            const int start = isMotorola ? (bit / 8) * 8 + 7 - bit % 8 : bit;
            const bool isScaled = i % 3 == 1;
            text += " SG_ S" + QByteArray::number(i) + " : " + QByteArray::number(start) + "|"
                    + QByteArray::number(width) + (isMotorola ? "@0" : "@1") + (i % 4 ? "+" : "-")
                    + (isScaled ? " (0.1,-40)" : " (1,0)") + " [0|0] \"\" N\n";
            if (i % 5 == 2)
                tables += "VAL_ " + QByteArray::number(id) + " S" + QByteArray::number(i)
                          + " 0 \"Off\" 1 \"On\" ;\n";
        }
    }
    return text + tables;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? atof(argv[1]) : 3.0;

    QTemporaryDir dir;
    QFile file(dir.filePath("bench.dbc"));
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly))
        return 1;
    const std::vector<int> counts = {10, 64};
    file.write(makeDbc(counts));
    file.close();
    CanDBC db;
    db.setEncoding("Utf-8");
    if (!db.load(file.fileName()))
        return 1;

    std::vector<QByteArray> frames(4096);
    QRandomGenerator rng(7);
    for (QByteArray &f : frames) {
        f.resize(8);
        for (char &b : f)
            b = char(rng.bounded(256));
    }

    std::printf("setFrameData, decoding panel, offscreen, %.1f s per case, event loop every %d frames\n",
                seconds, batch);
    for (int index = 0; index < db.messageCount(); ++index) {
        for (bool isExpanded : {false, true}) {
            // In a table cell, as the monitor shows it, the row following the panel's height.
            QTableWidget table(1, 2);
            table.resize(900, 700);
            auto *panelPtr = new KDbcSigWidget(1);
            KDbcSigWidget &panel = *panelPtr;
            panel.setStyleSheet(QStringLiteral("background-color:#C8C8FA"));
            panel.setMessage(&db, index);
            QObject::connect(&panel, &KDbcSigWidget::showHideBtnClick, &table,
                             [&table](int h) { table.setRowHeight(0, h); });
            table.setCellWidget(0, 1, panelPtr);
            table.setColumnWidth(1, 700);
            table.setRowHeight(0, 30);
            if (isExpanded)
                panel.findChild<QPushButton *>()->click();
            table.show();
            QCoreApplication::processEvents();

            QElapsedTimer clock;
            const double cpuStart = threadCpuSeconds();
            clock.start();
            qint64 n = 0;
            while (clock.elapsed() < qint64(seconds * 1000)) {
                for (int i = 0; i < batch; ++i, ++n)
                    panel.setFrameData(frames[size_t(n) % frames.size()]);
                QCoreApplication::processEvents();
            }
            const double wall = double(clock.nsecsElapsed()) / 1e9;
            const double cpu = threadCpuSeconds() - cpuStart;
            const double rate = double(n) / wall;
            const int signalCount = db.message(index).signalDescriptions().size();
            std::printf("%2d signals, %-9s %10.0f frames/s  (%5.2f x goal of %.0f, %5.1f x one channel)  "
                        "GUI thread CPU %5.1f %%\n",
                        signalCount, isExpanded ? "expanded" : "collapsed", rate, rate / goal, goal,
                        rate / channel, 100.0 * cpu / wall);
        }
    }

    // The monitor gives every known identifier's row a panel: what building them costs.
    const int panels = 1002;
    for (int index = 0; index < db.messageCount(); ++index) {
        QElapsedTimer clock;
        clock.start();
        std::vector<std::unique_ptr<KDbcSigWidget>> built;
        built.reserve(panels);
        for (int i = 0; i < panels; ++i) {
            built.push_back(std::make_unique<KDbcSigWidget>(1));
            built.back()->setStyleSheet(QStringLiteral("background-color:#C8C8FA"));
            built.back()->setMessage(&db, index);
        }
        QCoreApplication::processEvents(); // as the monitor's event loop does after a batch
        const double buildMs = double(clock.nsecsElapsed()) / 1e6;
        clock.restart();
        built.clear();
        std::printf("%d panels of %2d signals: built in %.0f ms (%.2f ms each), destroyed in %.0f ms\n",
                    panels, int(db.message(index).signalDescriptions().size()), buildMs, buildMs / panels,
                    double(clock.nsecsElapsed()) / 1e6);
    }
    return 0;
}
