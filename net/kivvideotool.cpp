#include "kivvideotool.h"

#include "threadstart.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace {

// Without these a silent server holds open() or read() for 30 s; they only
// work as open parameters of the FFmpeg back-end.
constexpr int openTimeoutMs = 5000;
constexpr int readTimeoutMs = 5000;
constexpr int pingWaitMs = 5000;
constexpr int maxReconnects = 10;

class OpenCvFrameSource : public CameraFrameSource
{
public:
    bool open(const QString& url) override
    {
        // A new capture each time: nothing of a previous session is carried over.
        capture = std::make_unique<cv::VideoCapture>();
        return capture->open(url.toStdString(), cv::CAP_FFMPEG,
                             {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, openTimeoutMs, cv::CAP_PROP_READ_TIMEOUT_MSEC,
                              readTimeoutMs});
    }
    bool read(cv::Mat& frame) override { return capture && capture->read(frame) && !frame.empty(); }
    void release() override { capture.reset(); }

private:
    std::unique_ptr<cv::VideoCapture> capture;
};

} // namespace

bool pingAddress(const QString& address, const std::atomic_bool& stop)
{
    QProcess ping;
    ping.start("ping", {"-c", "1", "-W", "2", "--", address}, QIODevice::ReadWrite);
    if (!ping.waitForStarted())
        return true;
    QElapsedTimer waited;
    waited.start();
    // Short slices, so a stop does not wait for the ping.
    while (!ping.waitForFinished(50)) {
        if (stop || waited.elapsed() > pingWaitMs) {
            ping.kill();
            ping.waitForFinished();
            return true;
        }
    }
    return ping.exitStatus() == QProcess::NormalExit && ping.exitCode() == 0;
}

KivVideoTool::KivVideoTool(QObject* parent)
    : QThread(parent), capture(std::make_unique<OpenCvFrameSource>()),
      urlSuffixes{"/profile0", ":8554/main", ""}
{
    // The program sets no organisation of its own, so the settings say whose they are.
    QSettings settings("Orvandel", "Brevant");
    cameraUser = settings.value("camera/user", "admin").toString();
    cameraPassword = settings.value("camera/password", "").toString();
    urlSuffixes[2] = ":554/user=" + cameraUser + "&password=" + cameraPassword + "&channel=1&stream=0.sdp?";
    // TCP keeps RTSP off the UDP ports a firewall may drop; small probes open faster.
    if (!qEnvironmentVariableIsSet("OPENCV_FFMPEG_CAPTURE_OPTIONS"))
        qputenv("OPENCV_FFMPEG_CAPTURE_OPTIONS", "rtsp_transport;tcp|analyzeduration;200000|probesize;32768");
    probe = [](const QString& address, const std::atomic_bool& stop) { return pingAddress(address, stop); };
}

KivVideoTool::~KivVideoTool()
{
    stop();
    wait();
    capture->release();
}

void KivVideoTool::setParams(QString ip, int cameraType)
{
    int suffix = cameraType >= 0 && cameraType < urlSuffixes.size() ? cameraType : 0;
    QMutexLocker lock(&paramsMutex);
    cameraIp = ip;
    this->cameraType = cameraType;
    url = "rtsp://" + ip + urlSuffixes.at(suffix);
    if (suffix == 2)
        qDebug() << "addr :" << "rtsp://" + ip + ":554/user=" + cameraUser + "&password=...";
    else
        qDebug() << "addr :" << url;
}

QString KivVideoTool::streamUrl() const
{
    QMutexLocker lock(&paramsMutex);
    return url;
}

void KivVideoTool::startCapture()
{
    // Cleared here, not in run: a stop right after this start must still count.
    startWhenIdle(this, [this] { stopFlag = false; });
}

void KivVideoTool::stop()
{
    cancelPendingStart(this);
    stopFlag = true;
    // A frame still waiting would be drawn over what the page shows once closed.
    QMutexLocker lock(&frameMutex);
    waitingFrame = QImage();
}

void KivVideoTool::onClose()
{
    qDebug() << "close thread";
    stop();
    wait();
}

void KivVideoTool::setProbe(CameraProbe probe)
{
    this->probe = std::move(probe);
}

void KivVideoTool::setFrameSource(std::unique_ptr<CameraFrameSource> source)
{
    capture = std::move(source);
}

bool KivVideoTool::pingCamera()
{
    QString address;
    {
        QMutexLocker lock(&paramsMutex);
        address = cameraIp;
    }
    return probe(address, stopFlag);
}

bool KivVideoTool::openStream()
{
    return capture->open(streamUrl());
}

void KivVideoTool::emitFrame()
{
    cv::cvtColor(frame, rgbFrame, cv::COLOR_BGR2RGB);
    // The row stride matters: a width of 1366 gives rows that are not 4-aligned.
    QImage image(rgbFrame.data, rgbFrame.cols, rgbFrame.rows, int(rgbFrame.step), QImage::Format_RGB888);
    if (stopFlag)
        return;
    QImage copy = image.copy();
    QMutexLocker lock(&frameMutex);
    // Checked again under the lock that stop takes: no frame slips in after it.
    if (stopFlag)
        return;
    // An older frame still waiting is dropped: the newest wins.
    waitingFrame = std::move(copy);
    if (isHandOverPosted)
        return;
    isHandOverPosted = true;
    QMetaObject::invokeMethod(this, &KivVideoTool::deliverFrame, Qt::QueuedConnection);
}

// On the thread the worker lives on, the page's: one frame per pass of its event loop.
void KivVideoTool::deliverFrame()
{
    QImage image;
    {
        QMutexLocker lock(&frameMutex);
        image = std::move(waitingFrame);
        waitingFrame = QImage();
        isHandOverPosted = false;
    }
    if (!image.isNull())
        emit sendQImage(image);
}

void KivVideoTool::run()
{
    const bool isStopped = play();
    // The camera's session, the decoder and the last frame's buffers end with
    // the playback; the next one opens a new capture.
    capture->release();
    frame.release();
    rgbFrame.release();
    if (isStopped) {
        emit videoStatus(StatusClosed, "相机关闭");
        qDebug() << "---video close---";
    }
}

// True when it ended because a stop was asked for (or a reopen failed).
bool KivVideoTool::play()
{
    reconnectCount = 0;
    qDebug() << "---video running---";
    if (!pingCamera()) {
        emit videoStatus(StatusFailed, "网络连接失败");
        stopFlag = true;
        return false;
    }
    // A stop during the ping skips the open and ends as a stop does.
    if (!stopFlag) {
        if (!openStream()) {
            emit videoStatus(StatusFailed, "相机打开失败");
            stopFlag = true;
            return false;
        }
        emit videoStatus(StatusOpened, "相机打开成功");
    }
    while (!stopFlag) {
        if (capture->read(frame)) {
            emitFrame();
            continue;
        }
        ++reconnectCount;
        emit videoStatus(StatusReconnecting, "网络断开，重新连接中..." + QString::number(reconnectCount));
        if (pingCamera()) {
            if (stopFlag)
                break;
            if (openStream()) {
                emit videoStatus(StatusOpened, "重连成功");
                reconnectCount = 0;
            } else {
                emit videoStatus(StatusFailed, "相机打开失败");
                stopFlag = true;
            }
        } else if (reconnectCount >= maxReconnects) {
            emit videoStatus(StatusReconnectTimeout, "重连超时");
            reconnectCount = 0;
            return false;
        }
    }
    return true;
}
