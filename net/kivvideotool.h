#ifndef KIVVIDEOTOOL_H
#define KIVVIDEOTOOL_H

#include <QImage>
#include <QMetaType>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <functional>
#include <memory>

// The camera worker's state; travels through queued connections. There is no 3.
enum Status : qint32
{
    StatusFailed = 0,
    StatusClosed = 1,
    StatusOpened = 2,
    StatusReconnecting = 4,
    StatusReconnectTimeout = 5,
};
Q_DECLARE_METATYPE(Status)

// Where frames come from: an RTSP stream through OpenCV, or a stand-in.
class CameraFrameSource
{
public:
    virtual ~CameraFrameSource() = default;
    virtual bool open(const QString& url) = 0;
    // One BGR frame; false when the stream broke.
    virtual bool read(cv::Mat& frame) = 0;
    virtual void release() = 0;
};

// Whether the camera answers; `stop` set means the answer is no longer wanted.
using CameraProbe = std::function<bool(const QString& address, const std::atomic_bool& stop)>;

// One "ping" of the address. True when it answers, and when ping cannot start or
// overruns, so that the stream is tried anyway; false when it does not answer.
bool pingAddress(const QString& address, const std::atomic_bool& stop);

// Plays a camera's RTSP stream on its own thread and hands over RGB frames.
class KivVideoTool : public QThread
{
    Q_OBJECT

public:
    explicit KivVideoTool(QObject* parent = nullptr);
    ~KivVideoTool() override;

    void setParams(QString ip, int cameraType);
    // Starts playback now, or once the previous playback has ended.
    void startCapture();
    void stop();
    QString streamUrl() const;

    void setProbe(CameraProbe probe);
    void setFrameSource(std::unique_ptr<CameraFrameSource> source);

public slots:
    void onClose();

signals:
    // From the thread the worker lives on; a frame that a newer one overtook
    // before it was handed over is left out, and none comes after stop.
    void sendQImage(QImage img);
    void videoStatus(Status stat, QString info);

protected:
    void run() override;

private:
    bool play();
    bool pingCamera();
    bool openStream();
    void emitFrame();
    void deliverFrame();

    std::unique_ptr<CameraFrameSource> capture;
    cv::Mat frame;
    cv::Mat rgbFrame;
    QString url;
    QStringList urlSuffixes;
    QString cameraIp;
    int cameraType = 0;
    std::atomic_bool stopFlag{false};
    int reconnectCount = 0;
    QString cameraUser;
    QString cameraPassword;
    CameraProbe probe;
    // setParams may come while an ending playback still reads url and cameraIp.
    mutable QMutex paramsMutex;
    // The newest frame not yet handed over, and whether its hand-over is on
    // its way: a page that draws slowly gets the latest frame, never a queue.
    QMutex frameMutex;
    QImage waitingFrame;
    bool isHandOverPosted = false;
};

#endif // KIVVIDEOTOOL_H
