/*
 * Checks how KivVideoTool plays a camera: the URL it builds, the statuses and texts it reports,
 * which frames reach the receiving thread, and how it stops and reconnects. Some tests put a
 * scripted probe and frame source in place of the network; the later ones play from an RTSP server
 * on this machine. Playback runs on a worker while results arrive through the test thread's event
 * loop, so a test has to spin that loop, as the QTRY macros do, before it reads a log. The log is
 * connected before startCapture(), so that it misses no status.
 */
#include "kivvideotool.h"
#include "netnamespace.h"
#include "rtspsource.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <opencv2/core.hpp>

#include <deque>
#include <functional>
#include <mutex>

namespace {

// Upper bound for waits on a stream. They return as soon as their condition holds, so a generous
// value costs time only when a test fails.
constexpr int streamWindowMs = 30000;

// One signal appends to both lists, so statuses and infos share their indexes. The lambdas run in
// the thread of `context`, the test's own: no lock is needed, but nothing is recorded until that
// thread runs its event loop.
struct StatusLog
{
    explicit StatusLog(KivVideoTool* tool)
    {
        QObject::connect(tool, &KivVideoTool::videoStatus, &context, [this](Status stat, QString info) {
            statuses << int(stat);
            infos << info;
        });
        QObject::connect(tool, &KivVideoTool::sendQImage, &context, [this](QImage img) {
            ++frames;
            last = img;
        });
    }
    QList<int> statuses;
    QStringList infos;
    int frames = 0;
    QImage last;
    // Declared last so that it is destroyed first: that cuts both connections before the lists the
    // lambdas write to are gone.
    QObject context;
};

// Frames on demand: `goodReads` reads succeed, then reads fail until the next
// open; opens answer from `openResults` (true once it runs out).
class ScriptedSource : public CameraFrameSource
{
public:
    // A negative goodReads means reads without end, as the countdown in read() leaves negative
    // values alone. The mutex is there because the worker opens and reads while the test's thread
    // asks for the state.
    ScriptedSource(int width, int goodReads, std::deque<bool> openResults)
        : width(width), goodReads(goodReads), openResults(std::move(openResults))
    {
    }
    bool open(const QString&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++opens;
        readsLeft = goodReads;
        // With {true, false} the first open succeeds, the second fails and a third succeeds again,
        // the queue being empty by then. The answer is taken before the pop that removes it.
        opened = openResults.empty() || openResults.front();
        if (!openResults.empty())
            openResults.pop_front();
        return opened;
    }
    bool read(cv::Mat& frame) override
    {
        QThread::msleep(2);
        std::lock_guard<std::mutex> lock(mutex);
        // With goodReads 3, three reads succeed and the following ones fail until open() refills
        // the count.
        if (readsLeft == 0)
            return false;
        if (readsLeft > 0)
            --readsLeft;
        // Blue 10, green 20, red 200 in OpenCV's BGR order.
        frame = cv::Mat(4, width, CV_8UC3, cv::Scalar(10, 20, 200));
        // Shares the pixel buffer instead of copying it, so that its reference count shows whether
        // someone else still holds it. Each read makes a new Mat, so a frame kept elsewhere is not
        // overwritten.
        lastFrame = frame;
        return true;
    }
    void release() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        opened = false;
    }
    int openCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return opens;
    }
    bool isOpen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return opened;
    }
    // Whether anyone but this source still holds the pixels of the last frame read.
    bool isLastFrameShared()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The source's own lastFrame accounts for one reference, so 2 or more mean another holder.
        // `u` is null before the first read, which counts as not shared.
        return lastFrame.u && lastFrame.u->refcount > 1;
    }

private:
    std::mutex mutex;
    int width;
    int goodReads;
    int readsLeft = 0;
    int opens = 0;
    bool opened = false;
    cv::Mat lastFrame;
    std::deque<bool> openResults;
};

// Frames numbered in their blue and green bytes, as fast as they are asked
// for, `total` of them; then reads wait until the test lets them go. With
// `lockstep`, a frame is read only once the one before has been seen.
class NumberedSource : public CameraFrameSource
{
public:
    NumberedSource(int total, bool lockstep) : total(total), lockstep(lockstep) {}
    bool open(const QString&) override { return true; }
    bool read(cv::Mat& frame) override
    {
        const int number = produced;
        QElapsedTimer waited;
        waited.start();
        // In lockstep frame 0 passes at once, since seen starts at -1, and frame 1 waits until
        // seen is 0. From number total on, the wait lasts until `released`, or 10 s at most so
        // that a failed test cannot hang the worker.
        while ((number >= total || (lockstep && seen < number - 1)) && !released && waited.elapsed() < 10000)
            QThread::msleep(1);
        // Frame 300 gets blue 44 and green 1, and numberOf() joins 1 << 8 | 44 to 300 again. The
        // two bytes hold numbers up to 65535.
        frame = cv::Mat(240, 320, CV_8UC3, cv::Scalar(number & 0xff, number >> 8, 0));
        if (number < total)
            ++produced;
        return true;
    }
    void release() override {}
    static int numberOf(const QImage& image) { return qGreen(image.pixel(0, 0)) << 8 | qBlue(image.pixel(0, 0)); }

    const int total;
    const bool lockstep;
    std::atomic_int produced{0};
    std::atomic_int seen{-1};
    std::atomic_bool released{false};
};

// The fixed answer looks at neither address nor stop flag, so no network is touched.
CameraProbe answering(bool answers)
{
    return [answers](const QString&, const std::atomic_bool&) { return answers; };
}

// Plays the source through a worker to this thread, calling `draw` for each
// frame, until its last frame came or the time ran out; the numbers drawn, in order.
QList<int> drawNumbered(NumberedSource* source, const std::function<void(NumberedSource&)>& draw)
{
    KivVideoTool tool;
    tool.setProbe(answering(true));
    // The tool takes ownership. The raw pointer stays usable below because the tool lives until
    // the function returns.
    tool.setFrameSource(std::unique_ptr<CameraFrameSource>(source));
    QList<int> drawn;
    QObject context;
    QObject::connect(&tool, &KivVideoTool::sendQImage, &context, [&](QImage img) {
        drawn << NumberedSource::numberOf(img);
        source->seen = drawn.last();
        draw(*source);
    });
    tool.setParams("127.0.0.1", 1);
    tool.startCapture();
    QTest::qWaitFor([&] { return !drawn.isEmpty() && drawn.last() == source->total - 1; }, streamWindowMs);
    tool.stop();
    // The worker may be sitting in read() after the last frame; without the release, wait() would
    // last until the 10 s cap there. The stop comes first, so that the freed read finds the
    // playback already ending.
    source->released = true;
    tool.wait();
    return drawn;
}

// True for an image without pixels as well, so the caller checks the size first.
bool everyPixelIs(const QImage& image, QRgb colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != colour)
                return false;
    return true;
}

// Margins instead of exact values, as colours that went through a video stream need not come back
// exact.
bool isRed(const QImage& image)
{
    QRgb centre = image.pixel(image.width() / 2, image.height() / 2);
    return qRed(centre) > 200 && qGreen(centre) < 60 && qBlue(centre) < 60;
}

} // namespace

class TestKivVideoTool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void streamUrl_data();
    void streamUrl();
    void accountComesFromSettingsAndPasswordStaysOutOfDebug();
    void pingAnswers_data();
    void pingAnswers();
    void unroutedAddressDoesNotAnswer();

    void framesKeepTheirRowsAndTurnRgb();
    void statusSequences_data();
    void statusSequences();
    void startRightAfterStopRunsOnceStopped();
    void stopDropsTheFrameWaitingForHandOver();
    void slowPageGetsTheNewestFrameOnly();
    void pageThatKeepsUpGetsEveryFrame();

    void playsLocalRtspStream();
    void endedStreamReconnects();
    void serverRestartedWhileProbeSilent();
    void stopEndsTheSessionAndTheNextStartOpensANewOne();
    void serverGoneEndsPlayback();
    void nothingListeningFailsToOpen();

private:
    QTemporaryDir configHome;
};

void TestKivVideoTool::initTestCase()
{
    // The user's own settings stay out of reach.
    QVERIFY(configHome.isValid());
    // Has to come before the first QSettings is made, which happens in init(), since Qt looks the
    // location up early and keeps it.
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    qRegisterMetaType<Status>("Status");
}

void TestKivVideoTool::init()
{
    // Runs before each test and each data row, so no account leaks into the next. The streamUrl
    // row for type 2 relies on it: its URL is the one for no stored account.
    QSettings("Orvandel", "Brevant").clear();
}

void TestKivVideoTool::streamUrl_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("url");
    QTest::newRow("0") << 0 << "rtsp://192.168.10.129/profile0";
    QTest::newRow("1") << 1 << "rtsp://192.168.10.129:8554/main";
    QTest::newRow("2") << 2 << "rtsp://192.168.10.129:554/user=admin&password=&channel=1&stream=0.sdp?";
    // Numbers other than 0, 1 and 2 must give the same URL as type 0.
    QTest::newRow("7") << 7 << "rtsp://192.168.10.129/profile0";
    QTest::newRow("-1") << -1 << "rtsp://192.168.10.129/profile0";
}

void TestKivVideoTool::streamUrl()
{
    QFETCH(int, type);
    QFETCH(QString, url);
    KivVideoTool tool;
    tool.setParams("192.168.10.129", type);
    QCOMPARE(tool.streamUrl(), url);
}

namespace {
// A message handler is a plain function pointer and cannot capture, so the lines go to a variable
// at file level.
QStringList debugLines;
void keepDebug(QtMsgType, const QMessageLogContext&, const QString& text)
{
    debugLines << text;
}
} // namespace

void TestKivVideoTool::accountComesFromSettingsAndPasswordStaysOutOfDebug()
{
    QSettings settings("Orvandel", "Brevant");
    settings.setValue("camera/user", "operator");
    settings.setValue("camera/password", "s3cret");
    settings.sync();
    KivVideoTool tool;
    debugLines.clear();
    // In place only around setParams() and put back before the first check, so that a failing
    // check prints through the normal handler.
    QtMessageHandler previous = qInstallMessageHandler(keepDebug);
    tool.setParams("10.0.0.2", 2);
    qInstallMessageHandler(previous);
    QCOMPARE(tool.streamUrl(), QString("rtsp://10.0.0.2:554/user=operator&password=s3cret&channel=1&stream=0.sdp?"));
    // With no line at all, the next check would pass without having looked at anything.
    QVERIFY(!debugLines.isEmpty());
    QVERIFY2(!debugLines.join('\n').contains("s3cret"), qPrintable(debugLines.join('\n')));
}

void TestKivVideoTool::pingAnswers_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("answers");
    QTest::newRow("loopback") << "127.0.0.1" << true;
}

void TestKivVideoTool::pingAnswers()
{
    QFETCH(QString, address);
    QFETCH(bool, answers);
    std::atomic_bool stop{false};
    QCOMPARE(pingAddress(address, stop), answers);
}

void TestKivVideoTool::unroutedAddressDoesNotAnswer()
{
    IN_TEST_NAMESPACE();
    std::atomic_bool stop{false};
    QVERIFY(!pingAddress("10.200.0.1", stop));
    // The counterpart: a function that answered false to everything would pass the other checks.
    QVERIFY(pingAddress("10.9.8.1", stop));
    // Names go to the resolver: only here, where no query can leave.
    QVERIFY(!pingAddress("-f", stop));
    // The .invalid domain is reserved and does not resolve, so here the lookup fails, not the
    // ping.
    QVERIFY(!pingAddress("no-such-host.invalid", stop));
}

void TestKivVideoTool::framesKeepTheirRowsAndTurnRgb()
{
    KivVideoTool tool;
    tool.setProbe(answering(true));
    // 1366 pixels take 4098 bytes, which QImage pads to 4100 per row while the Mat packs its rows.
    // A conversion that mixes up the two strides shifts the rows against each other, and
    // everyPixelIs() catches that.
    tool.setFrameSource(std::make_unique<ScriptedSource>(1366, -1, std::deque<bool>{}));
    StatusLog log(&tool);
    tool.setParams("127.0.0.1", 1);
    tool.startCapture();
    QTRY_VERIFY(log.frames >= 3);
    QCOMPARE(log.last.size(), QSize(1366, 4));
    QCOMPARE(log.last.format(), QImage::Format_RGB888);
    QVERIFY(everyPixelIs(log.last, qRgb(200, 20, 10)));
    tool.stop();
    QVERIFY(tool.wait(10000));
    // wait() lets the worker finish but delivers nothing to this thread; the closing status
    // arrives while QTRY runs the event loop.
    QTRY_COMPARE(log.statuses, (QList<int>{StatusOpened, StatusClosed}));
    QCOMPARE(log.infos, (QStringList{"相机打开成功", "相机关闭"}));
}

void TestKivVideoTool::statusSequences_data()
{
    // Counts the probes that answer, with -1 for all of them; opens is the script for
    // ScriptedSource. In the statuses 2 goes with opened, 4 with reconnecting, 0 with failed, 1
    // with closed and 5 with a reconnect that timed out.
    QTest::addColumn<int>("answeringProbes");
    QTest::addColumn<QList<bool>>("opens");
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<QStringList>("lastInfos");
    QTest::newRow("camera silent") << 0 << QList<bool>{} << QList<int>{0} << QStringList{"网络连接失败"};
    QTest::newRow("open refused") << -1 << QList<bool>{false} << QList<int>{0} << QStringList{"相机打开失败"};
    QTest::newRow("reopen refused") << -1 << QList<bool>{true, false} << QList<int>{2, 4, 0, 1}
                                    << QStringList{"网络断开，重新连接中...1", "相机打开失败", "相机关闭"};
    // The single answer is spent on the start, so after the break each probe is silent: ten
    // numbered attempts, then the timeout.
    QTest::newRow("camera gone silent") << 1 << QList<bool>{} << QList<int>{2, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5}
                                        << QStringList{"网络断开，重新连接中...9", "网络断开，重新连接中...10", "重连超时"};
}

void TestKivVideoTool::statusSequences()
{
    QFETCH(int, answeringProbes);
    QFETCH(QList<bool>, opens);
    QFETCH(QList<int>, statuses);
    QFETCH(QStringList, lastInfos);
    KivVideoTool tool;
    std::atomic_int probes{0};
    tool.setProbe([&](const QString&, const std::atomic_bool&) {
        // With answeringProbes 1 the first call compares 0 < 1 and answers, the second 1 < 1 and
        // does not. A negative value answers without counting.
        return answeringProbes < 0 || probes++ < answeringProbes;
    });
    // Three good reads after each open, then the stream breaks, which drives the rows that opened
    // into reconnecting.
    auto* source = new ScriptedSource(64, 3, std::deque<bool>(opens.begin(), opens.end()));
    tool.setFrameSource(std::unique_ptr<CameraFrameSource>(source));
    StatusLog log(&tool);
    tool.setParams("127.0.0.1", 1);
    tool.startCapture();
    // No stop() here: each scripted playback has to end by itself.
    QVERIFY(tool.wait(10000));
    // However the playback ended, the stream and its frames went with it.
    QVERIFY(!source->isOpen());
    QVERIFY(!source->isLastFrameShared());
    QTRY_COMPARE(log.statuses, statuses);
    // Compares the tail only: for the camera gone silent, the last 3 of 12 texts.
    QCOMPARE(log.infos.mid(log.infos.size() - lastInfos.size()), lastInfos);
    // The test's thread waited meanwhile: the frames came faster than it took them.
    QCOMPARE(log.frames > 0, statuses.first() == StatusOpened);
}

void TestKivVideoTool::startRightAfterStopRunsOnceStopped()
{
    KivVideoTool tool;
    tool.setProbe(answering(true));
    auto* source = new ScriptedSource(64, -1, {});
    tool.setFrameSource(std::unique_ptr<CameraFrameSource>(source));
    StatusLog log(&tool);
    tool.setParams("127.0.0.1", 1);
    tool.startCapture();
    QTRY_VERIFY(log.frames > 0);
    tool.stop();
    // The worker may still be ending the first playback; this start must neither be lost nor
    // overlap it. Two opens and the order opened, closed, opened show that they ran one after the
    // other.
    tool.startCapture();
    QTRY_COMPARE(source->openCount(), 2);
    QTRY_COMPARE(log.statuses, (QList<int>{2, 1, 2}));
    tool.stop();
    QVERIFY(tool.wait(10000));
}

// The page asks to stop while a frame waits for its hand-over, as when its event
// loop was busy: that frame must not be drawn over whatever the page shows now.
void TestKivVideoTool::stopDropsTheFrameWaitingForHandOver()
{
    KivVideoTool tool;
    tool.setProbe(answering(true));
    // Large enough that the source does not reach its waiting end during the test.
    auto* source = new NumberedSource(1000000, false);
    tool.setFrameSource(std::unique_ptr<CameraFrameSource>(source));
    StatusLog log(&tool);
    tool.setParams("127.0.0.1", 1);
    tool.startCapture();
    // No event loop here: the frames read so far wait in the hand-over, the
    // first one certainly, since a second read follows only its hand-over.
    QElapsedTimer waited;
    waited.start();
    while (source->produced < 3 && waited.elapsed() < streamWindowMs)
        QThread::msleep(1);
    QVERIFY(source->produced >= 3);
    tool.stop();
    QVERIFY(tool.wait(streamWindowMs));
    QTRY_COMPARE(log.statuses, (QList<int>{StatusOpened, StatusClosed}));
    // Spins the event loop a little longer, so that a frame still on its way would be counted.
    QTest::qWait(100);
    QCOMPARE(log.frames, 0);

    // The next playback's frames still come through.
    tool.startCapture();
    QTRY_VERIFY(log.frames > 0);
    tool.stop();
    QVERIFY(tool.wait(streamWindowMs));
}

// A page that draws each frame for 20 ms while the stream delivers far faster.
void TestKivVideoTool::slowPageGetsTheNewestFrameOnly()
{
    constexpr int total = 200;
    int drawnAfterTheLast = 0;
    const QList<int> drawn = drawNumbered(new NumberedSource(total, false), [&](NumberedSource& source) {
        // Adds 1 for each frame drawn after the source has produced its last one.
        drawnAfterTheLast += source.produced == total;
        QThread::msleep(20);
    });
    QVERIFY(!drawn.isEmpty());
    QCOMPARE(drawn.last(), total - 1);
    // Once the stream has gone quiet, at most the frame waiting and its successor follow.
    QVERIFY2(drawnAfterTheLast <= 2, qPrintable(QString::number(drawnAfterTheLast)));
    // Drawing all 200 at 20 ms each would take 4 s; a tool that queued every frame would fail
    // here. The loop below checks that skipping neither repeats nor reorders frames.
    QVERIFY(drawn.size() < total);
    for (int i = 1; i < drawn.size(); ++i)
        QVERIFY(drawn.at(i) > drawn.at(i - 1));
}

void TestKivVideoTool::pageThatKeepsUpGetsEveryFrame()
{
    constexpr int total = 50;
    // In lockstep the page has seen each frame before the next is read, so nothing may be skipped.
    const QList<int> drawn = drawNumbered(new NumberedSource(total, true), [](NumberedSource&) {});
    QList<int> every;
    for (int i = 0; i < total; ++i)
        every << i;
    QCOMPARE(drawn, every);
}

void TestKivVideoTool::playsLocalRtspStream()
{
    RtspSource server(640, 360);
    if (!server.start())
        QSKIP("the test RTSP server cannot listen on 8554");
    // Neither setProbe() nor setFrameSource() is called, so the tool's own probe and stream reader
    // face the server.
    KivVideoTool tool;
    StatusLog log(&tool);
    tool.setParams("127.0.0.1", 1);
    tool.startCapture();
    QTRY_VERIFY_WITH_TIMEOUT(log.frames >= 5, streamWindowMs);
    QCOMPARE(log.statuses, QList<int>{StatusOpened});
    QCOMPARE(log.infos, QStringList{"相机打开成功"});
    QCOMPARE(log.last.size(), QSize(640, 360));
    QVERIFY(isRed(log.last));
    tool.stop();
    QVERIFY(tool.wait(streamWindowMs));
    QTRY_COMPARE(log.statuses, (QList<int>{StatusOpened, StatusClosed}));
    QCOMPARE(log.infos.last(), QString("相机关闭"));
}

void TestKivVideoTool::endedStreamReconnects()
{
    RtspSource server(320, 240, 40);
    if (!server.start())
        QSKIP("the test RTSP server cannot listen on 8554");
    KivVideoTool tool;
    StatusLog log(&tool);
    tool.setParams("127.0.0.1", 1);
    tool.startCapture();
    QTRY_VERIFY_WITH_TIMEOUT(log.infos.contains("重连成功"), streamWindowMs);
    int framesAtReconnect = log.frames;
    QTRY_VERIFY_WITH_TIMEOUT(log.frames > framesAtReconnect, streamWindowMs);
    // Only the first three, because the new stream ends as well and may already have brought
    // further statuses.
    QCOMPARE(log.statuses.mid(0, 3), (QList<int>{StatusOpened, StatusReconnecting, StatusOpened}));
    QCOMPARE(log.infos.at(1), QString("网络断开，重新连接中...1"));
    tool.stop();
    QVERIFY(tool.wait(streamWindowMs));
}

void TestKivVideoTool::serverRestartedWhileProbeSilent()
{
    RtspSource server(320, 240);
    if (!server.start())
        QSKIP("the test RTSP server cannot listen on 8554");
    // Both are declared before the tool and so outlive it; its worker may still be in the probe
    // when a failing check leaves the function early.
    std::atomic_int probes{0};
    std::atomic_bool serverBack{false};
    KivVideoTool tool;
    // Answers at the start, is silent twice after the break, then waits for the server.
    tool.setProbe([&](const QString&, const std::atomic_bool& stop) {
        int call = probes++;
        if (call == 0)
            return true;
        if (call <= 2)
            return false;
        // Gives up on stop too, so that a playback ended early does not hang here.
        while (!serverBack && !stop)
            QThread::msleep(10);
        return true;
    });
    StatusLog log(&tool);
    tool.setParams("127.0.0.1", 1);
    tool.startCapture();
    QTRY_VERIFY_WITH_TIMEOUT(log.frames > 0, streamWindowMs);
    server.stop();
    // The counter goes up at the beginning of a call, so 3 means that the answering call and both
    // silent ones were made before the server returns.
    QTRY_VERIFY_WITH_TIMEOUT(probes >= 3, streamWindowMs);
    QVERIFY(server.start());
    serverBack = true;
    QTRY_VERIFY_WITH_TIMEOUT(log.infos.contains("重连成功"), streamWindowMs);
    int framesAtReconnect = log.frames;
    QTRY_VERIFY_WITH_TIMEOUT(log.frames > framesAtReconnect, streamWindowMs);
    QCOMPARE(log.statuses, (QList<int>{2, 4, 4, 4, 2}));
    QCOMPARE(log.infos.mid(1, 3), (QStringList{"网络断开，重新连接中...1", "网络断开，重新连接中...2",
                                               "网络断开，重新连接中...3"}));
    tool.stop();
    QVERIFY(tool.wait(streamWindowMs));
}

// The camera must not keep streaming into a closed playback: its RTSP
// connection ends with the playback, and a new start connects anew.
void TestKivVideoTool::stopEndsTheSessionAndTheNextStartOpensANewOne()
{
    RtspSource server(320, 240);
    if (!server.start())
        QSKIP("the test RTSP server cannot listen on 8554");
    KivVideoTool tool;
    StatusLog log(&tool);
    tool.setParams("127.0.0.1", 1);
    for (int playback = 1; playback <= 2; ++playback) {
        const int framesBefore = log.frames;
        tool.startCapture();
        QTRY_VERIFY_WITH_TIMEOUT(log.frames > framesBefore, streamWindowMs);
        // In the second round the server must count 2 connections and 1 end: one connection for
        // each playback, and none left over.
        QCOMPARE(server.count("connected"), playback);
        QCOMPARE(server.count("closed"), playback - 1);
        tool.stop();
        QVERIFY(tool.wait(streamWindowMs));
        // The server notices the end in its own time, possibly after the tool is done, so this
        // count is waited for.
        QTRY_COMPARE_WITH_TIMEOUT(server.count("closed"), playback, streamWindowMs);
    }
    QTRY_COMPARE(log.statuses, (QList<int>{StatusOpened, StatusClosed, StatusOpened, StatusClosed}));
}

void TestKivVideoTool::serverGoneEndsPlayback()
{
    RtspSource server(320, 240);
    if (!server.start())
        QSKIP("the test RTSP server cannot listen on 8554");
    KivVideoTool tool;
    StatusLog log(&tool);
    tool.setParams("127.0.0.1", 1);
    tool.startCapture();
    QTRY_VERIFY_WITH_TIMEOUT(log.frames > 0, streamWindowMs);
    server.stop();
    // No stop(): this machine still answers the probe, but with the server gone the open fails,
    // and that ends the playback.
    QVERIFY(tool.wait(streamWindowMs));
    QTRY_COMPARE(log.statuses, (QList<int>{2, 4, 0, 1}));
    QCOMPARE(log.infos.mid(2), (QStringList{"相机打开失败", "相机关闭"}));
}

void TestKivVideoTool::nothingListeningFailsToOpen()
{
    // Started and stopped only to find out whether the port is free; another program listening
    // there could answer the open.
    RtspSource server;
    if (!server.start())
        QSKIP("port 8554 is taken here");
    server.stop();
    KivVideoTool tool;
    StatusLog log(&tool);
    tool.setParams("127.0.0.1", 1);
    tool.startCapture();
    QVERIFY(tool.wait(streamWindowMs));
    QTRY_COMPARE(log.statuses, QList<int>{StatusFailed});
    QCOMPARE(log.infos, QStringList{"相机打开失败"});
}

// A core application gives the tests their event loop without a display; QImage needs no more than
// that.
QTEST_GUILESS_MAIN(TestKivVideoTool)
#include "tst_kivvideotool.moc"
