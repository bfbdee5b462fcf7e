// Frames per second through CANTool::showFrame, offscreen, with the page shown
// and the event loop (repaints) run after every poll-sized batch.
//   bench_showframe [seconds per case]

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTableWidget>

#include <cstdio>

#include "../benchprobes.h"
#include "cantool.h"

namespace {

constexpr double busMaximum = 2 * 9009.0; // two channels at 1 Mbit/s, shortest frames
constexpr int batch = 2500;               // what one poll can deliver per channel

struct Case
{
    const char* name;
    uint32_t idCount;  // identifiers cycled through
    int newEvery = 0;  // every nth frame carries an identifier never seen before
};

double run(CANTool& page, const Case& c, double seconds, qint64* shown)
{
    CanShowFrame frame;
    frame.length = 8;
    QElapsedTimer clock;
    clock.start();
    qint64 frames = 0;
    uint32_t next = 0;
    uint32_t fresh = 0x100000;
    while (clock.elapsed() < qint64(seconds * 1000)) {
        for (int i = 0; i < batch; ++i) {
            frame.id = c.newEvery && frames % c.newEvery == 0 ? fresh++ : next;
            frame.channel = uint8_t(next & 1);
            frame.data[0] = uint8_t(frames);
            frame.data[1] = uint8_t(frames >> 8);
            page.showFrame(&frame);
            ++frames;
            if (++next == c.idCount)
                next = 0;
        }
        QCoreApplication::processEvents();
    }
    *shown = frames;
    return frames * 1000.0 / clock.elapsed();
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? atof(argv[1]) : 3.0;
    const Case cases[] = {
        {"50 steady identifiers", 50},
        {"500 steady identifiers", 500},
        {"churn over 5000 identifiers", 5000},
        {"500 steady, 1 in 10 new", 500, 10},
    };
    std::printf("showFrame, offscreen, %.1f s per case; bus maximum %.0f frames/s\n", seconds, busMaximum);
    for (const Case& c : cases) {
        CANTool page(nullptr);
        page.resize(1119, 646);
        page.show();
        QCoreApplication::processEvents();
        qint64 frames = 0;
        const long memoryStart = residentKiB();
        const double rate = run(page, c, seconds, &frames);
        std::printf("%-32s %10.0f frames/s  (%6.1f x bus maximum, %lld frames, %d rows, memory %ld -> %ld KiB)\n",
                    c.name, rate, rate / busMaximum, static_cast<long long>(frames), page.frameRows().rowCount(),
                    memoryStart, residentKiB());
    }
    return 0;
}
