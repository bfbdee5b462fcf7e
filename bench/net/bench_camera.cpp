// The camera's per-frame work at 1920x1080: BGR to RGB and the QImage copy,
// alone and through KivVideoTool's thread into the GUI thread, with the
// resident size over the stream; then a page that draws 1280x720 frames in
// 50 ms each while the stream delivers as fast as it can: frames read against
// frames drawn, and whether memory stays flat.
//   bench_camera [frames] [slow-draw seconds]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cstdio>
#include <thread>

#include "../benchprobes.h"
#include "kivvideotool.h"

namespace {
constexpr double goalFps = 60; // twice a 30 frames/s camera
constexpr int streamWaitMs = 120000;
constexpr int slowDrawMs = 50;
// Frames may wait for the page: the one being drawn and the newest.
constexpr long flatGrowthKiB = 3 * 1280 * 720 * 3 / 1024 + 20 * 1024;

// Endless frames as fast as they are asked for.
class SyntheticSource : public CameraFrameSource
{
public:
    SyntheticSource(int width, int height) : picture(height, width, CV_8UC3) { cv::randu(picture, 0, 255); }
    bool open(const QString&) override { return true; }
    bool read(cv::Mat& frame) override
    {
        picture.copyTo(frame);
        ++reads;
        return true;
    }
    void release() override {}
    std::atomic<qint64> reads{0};

private:
    cv::Mat picture;
};

// Frames through the worker's thread to this one, as fast as both go.
bool streamToGui(int frames)
{
    KivVideoTool tool;
    tool.setProbe([](const QString&, const std::atomic_bool&) { return true; });
    auto* source = new SyntheticSource(1920, 1080);
    tool.setFrameSource(std::unique_ptr<CameraFrameSource>(source));
    int delivered = 0;
    long rssStart = residentKiB();
    long rssPeak = rssStart;
    // The receiver lives on this thread: frames cross over as they do to the page.
    QObject gui;
    QObject::connect(&tool, &KivVideoTool::sendQImage, &gui, [&](QImage img) {
        ++delivered;
        if (img.width() != 1920)
            std::printf("wrong size\n");
        if (delivered % 30 == 0)
            rssPeak = std::max(rssPeak, residentKiB());
    });
    tool.setParams("127.0.0.1", 1);
    QElapsedTimer clock;
    clock.start();
    tool.startCapture();
    const bool arrived = waitFor([&] { return delivered >= frames; }, streamWaitMs);
    double seconds = clock.nsecsElapsed() / 1e9;
    tool.stop();
    tool.wait();
    if (!arrived) {
        std::fprintf(stderr, "bench_camera: %d of %d frames arrived in %d s\n", delivered, frames, streamWaitMs / 1000);
        return false;
    }
    double streamFps = delivered / seconds;
    std::printf("worker thread -> GUI 1920x1080: %.0f frames/s (goal %.0f, ratio %.2f), %lld read; RSS start %ld KiB, "
                "peak %ld KiB, end %ld KiB\n",
                streamFps, goalFps, streamFps / goalFps, source->reads.load(), rssStart, rssPeak, residentKiB());
    return true;
}

// A page slower than the stream. The window is watched from a thread of its
// own: a page buried under queued frames cannot say when its time is up.
bool slowPage(int seconds)
{
    KivVideoTool tool;
    tool.setProbe([](const QString&, const std::atomic_bool&) { return true; });
    auto* source = new SyntheticSource(1280, 720);
    tool.setFrameSource(std::unique_ptr<CameraFrameSource>(source));
    std::atomic_int drawn{0};
    std::atomic_bool measuring{true};
    QObject page;
    QObject::connect(&tool, &KivVideoTool::sendQImage, &page, [&](QImage) {
        ++drawn;
        if (measuring)
            QThread::msleep(slowDrawMs);
    });
    tool.setParams("127.0.0.1", 1);
    tool.startCapture();
    if (!waitFor([&] { return drawn >= 3; }, streamWaitMs)) {
        std::fprintf(stderr, "bench_camera: no frame reached the slow page\n");
        return false;
    }
    const long rssStart = residentKiB();
    long rssPeak = rssStart;
    qint64 reads = 0;
    int shown = 0;
    std::thread watch([&] {
        const qint64 readsStart = source->reads;
        const int drawnStart = drawn;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < seconds * 1000) {
            rssPeak = std::max(rssPeak, residentKiB());
            QThread::msleep(20);
        }
        reads = source->reads - readsStart;
        shown = drawn - drawnStart;
        measuring = false;
    });
    waitFor([&] { return !measuring; }, seconds * 1000 + streamWaitMs);
    watch.join();
    tool.stop();
    tool.wait();
    std::printf("slow page, 1280x720, %d ms a draw, %d s: %lld frames read, %d drawn (%.2f of them); RSS %ld KiB, peak "
                "%ld KiB, growth %ld KiB (goal < %ld KiB: flat)\n",
                slowDrawMs, seconds, reads, shown, reads ? double(shown) / reads : 0.0, rssStart, rssPeak,
                rssPeak - rssStart, flatGrowthKiB);
    return true;
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    qRegisterMetaType<Status>("Status");
    int frames = argc > 1 ? std::atoi(argv[1]) : 600;
    int slowSeconds = argc > 2 ? std::atoi(argv[2]) : 5;

    cv::Mat bgr(1080, 1920, CV_8UC3);
    cv::randu(bgr, 0, 255);
    cv::Mat rgb;
    QElapsedTimer clock;
    clock.start();
    qint64 checksum = 0;
    for (int i = 0; i < frames; ++i) {
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        QImage image(rgb.data, rgb.cols, rgb.rows, int(rgb.step), QImage::Format_RGB888);
        QImage copy = image.copy();
        checksum += copy.constBits()[i % 1000];
    }
    double fps = frames / (clock.nsecsElapsed() / 1e9);
    std::printf("convert+copy 1920x1080: %.0f frames/s (goal %.0f, ratio %.2f) [%lld]\n", fps, goalFps, fps / goalFps,
                checksum);
    if (!streamToGui(frames) || !slowPage(slowSeconds))
        return 1;
    return 0;
}
