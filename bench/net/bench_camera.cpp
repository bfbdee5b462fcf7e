// The camera's per-frame work at 1920x1080: BGR to RGB and the QImage copy,
// alone and through KivVideoTool's thread into the GUI thread, with the
// resident size over the stream.
//   bench_camera [frames]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>

#include "../benchprobes.h"
#include "kivvideotool.h"

namespace {
constexpr double goalFps = 60; // twice a 30 frames/s camera

// Endless 1080p frames as fast as they are asked for.
class SyntheticSource : public CameraFrameSource
{
public:
    SyntheticSource() : picture(1080, 1920, CV_8UC3) { cv::randu(picture, 0, 255); }
    bool open(const QString&) override { return true; }
    bool read(cv::Mat& frame) override
    {
        picture.copyTo(frame);
        return true;
    }
    void release() override {}

private:
    cv::Mat picture;
};
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    qRegisterMetaType<Status>("Status");
    int frames = argc > 1 ? std::atoi(argv[1]) : 600;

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

    KivVideoTool tool;
    tool.setProbe([](const QString&, const std::atomic_bool&) { return true; });
    tool.setFrameSource(std::make_unique<SyntheticSource>());
    int delivered = 0;
    long rssStart = residentKiB();
    long rssPeak = rssStart;
    QObject::connect(&tool, &KivVideoTool::sendQImage, [&](QImage img) {
        ++delivered;
        if (img.width() != 1920)
            std::printf("wrong size\n");
        if (delivered % 30 == 0)
            rssPeak = std::max(rssPeak, residentKiB());
    });
    tool.setParams("127.0.0.1", 1);
    clock.restart();
    tool.startCapture();
    while (delivered < frames)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    double streamFps = delivered / (clock.nsecsElapsed() / 1e9);
    tool.stop();
    tool.wait();
    QCoreApplication::processEvents();
    std::printf("worker thread -> GUI 1920x1080: %.0f frames/s (goal %.0f, ratio %.2f); RSS start %ld KiB, peak %ld KiB, "
                "end %ld KiB\n",
                streamFps, goalFps, streamFps / goalFps, rssStart, rssPeak, residentKiB());
    return 0;
}
