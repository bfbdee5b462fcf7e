// The serial page fed by a pseudo-terminal as fast as it takes, in text and in
// hex mode: bytes shown against bytes written, throughput, the event loop's
// worst lateness, time per insert early and late, GUI thread CPU share and
// resident memory. And the page's own timed send every 1 ms into a peer that
// reads at once: the GUI thread's share while every send is echoed, and
// whether every echo was shown. Usage:
//   bench_serialpage [seconds per mode] [text|hex|both|timed|all] [screenshot.png|-] [bytes/s cap, 0 none]
#include "../benchprobes.h"
#include "serialportnativeeventfilter.h"
#include "serialwidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

char streamByte(qint64 i, bool hex)
{
    return hex ? char(i % 251) : char(33 + (i * 7) % 94);
}

struct Window
{
    double cpu = 0;
    qint64 inserts = 0;
};

struct Result
{
    qint64 written = 0;
    qint64 shown = 0;
    double seconds = 0;
    qint64 worstLateMs = 0;
    double firstPerInsertUs = 0;
    double lastPerInsertUs = 0;
    double guiCpuShare = 0;
    long rssStartKiB = 0;
    long rssEndKiB = 0;
    bool tailMatches = false;
    bool caughtUp = false;
};

// Lateness of a 10 ms tick shows how long the event loop was held up.
class Lateness
{
public:
    Lateness()
    {
        clock.start();
        QObject::connect(&tick, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            worstMs = qMax(worstMs, now - last - 10);
            last = now;
        });
        tick.start(10);
    }
    // The worst lateness so far, in ms; the watch ends.
    qint64 stop()
    {
        tick.stop();
        return worstMs;
    }

private:
    QTimer tick;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worstMs = 0;
};

// The page, and the screen it is on, saved halfway through a run, if asked.
void shootHalfway(SerialWidget* page, int seconds, const QString& shotPath)
{
    if (shotPath.isEmpty())
        return;
    QTimer::singleShot(seconds * 500, page, [page, shotPath] {
        page->grab().save(shotPath);
        if (QScreen* screen = QGuiApplication::primaryScreen())
            screen->grabWindow(0).save(QString(shotPath).replace(".png", "-screen.png"));
    });
}

// A shown page with the pty's slave open, in hex mode or not.
SerialWidget* openPage(int master, bool hex)
{
    const QString path = QString::fromLocal8Bit(ptsname(master));
    SerialPortNativeEventFilter::getInstance()->setPortLister([path] { return QStringList{path}; });

    auto* page = new SerialWidget;
    page->resize(940, 582);
    page->show();
    page->findChild<QCheckBox*>("chB_recvHex")->setChecked(hex);
    page->findChild<QComboBox*>("cB_COM")->setCurrentText(path);
    page->findChild<QComboBox*>("cB_Baud")->setCurrentText("460800");
    auto* openButton = page->findChild<QPushButton*>("Btn_OpenPort");
    openButton->click();
    if (openButton->text() != QStringLiteral("关闭")) {
        std::fprintf(stderr, "bench_serialpage: the page could not open %s\n", qPrintable(path));
        std::exit(1);
    }
    return page;
}

int openMaster()
{
    // Non-blocking, so the writer sees the stop even while the page holds reading back.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("pty");
        std::exit(1);
    }
    return master;
}

Result runMode(bool hex, int seconds, const QString& shotPath, qint64 rateCap)
{
    Result result;
    result.rssStartKiB = residentKiB();
    const int master = openMaster();
    auto* page = openPage(master, hex);
    QTextDocument* document = page->findChild<QTextBrowser*>("textB_recv")->document();

    // Shown bytes: characters the view gained minus the breaks it added, with
    // the burst headers left out. The change is reported before the oldest
    // paragraphs are dropped, so block numbers still match it.
    const QRegularExpression header("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d-接收-->$");
    qint64 shownChars = 0;
    qint64 inserts = 0;
    QObject::connect(document, &QTextDocument::contentsChange, page,
                     [&](int from, int, int added) {
                         if (added <= 0)
                             return;
                         const QTextBlock first = document->findBlock(from);
                         const QTextBlock last = document->findBlock(from + added);
                         if (added == 18 && first.position() == from && header.match(first.text()).hasMatch())
                             return;
                         shownChars += added - (last.blockNumber() - first.blockNumber());
                         ++inserts;
                     });

    std::atomic<bool> stop{false};
    std::atomic<qint64> written{0};
    std::thread writer([&] {
        QByteArray block(4096, '\0');
        qint64 next = 0;
        QElapsedTimer paced;
        paced.start();
        while (!stop.load()) {
            if (rateCap > 0 && next > paced.elapsed() * rateCap / 1000) {
                usleep(1000);
                continue;
            }
            for (int i = 0; i < block.size(); ++i)
                block[i] = streamByte(next + i, hex);
            qint64 done = 0;
            while (done < block.size() && !stop.load()) {
                pollfd p{master, POLLOUT, 0};
                if (poll(&p, 1, 50) <= 0)
                    continue;
                const ssize_t n = ::write(master, block.constData() + done, size_t(block.size() - done));
                if (n > 0)
                    done += n;
                else if (n < 0 && errno != EAGAIN && errno != EINTR)
                    return;
            }
            next += done;
            written = next;
        }
    });

    Lateness lateness;

    const int windowS = qMin(10, qMax(1, seconds / 3));
    Window firstWindow, lastWindow;
    QElapsedTimer clock;
    clock.start();
    const double cpuStart = threadCpuSeconds();
    double lastWindowCpu = 0;
    qint64 lastWindowInserts = 0;
    QEventLoop loop;
    QTimer::singleShot(windowS * 1000, [&] {
        firstWindow = {threadCpuSeconds() - cpuStart, inserts};
    });
    QTimer::singleShot((seconds - windowS) * 1000, [&] {
        lastWindowCpu = threadCpuSeconds();
        lastWindowInserts = inserts;
    });
    shootHalfway(page, seconds, shotPath);
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    lastWindow = {threadCpuSeconds() - lastWindowCpu, inserts - lastWindowInserts};
    result.seconds = clock.elapsed() / 1000.0;
    result.guiCpuShare = (threadCpuSeconds() - cpuStart) / result.seconds;
    result.worstLateMs = lateness.stop();
    stop = true;
    writer.join();
    result.written = written.load();

    // Let the page take what is still in the pty, for at most 20 s.
    const qint64 perByte = hex ? 3 : 1;
    const qint64 allChars = result.written * perByte;
    if (shownChars < allChars) {
        QEventLoop settle;
        QObject::connect(document, &QTextDocument::contentsChanged, &settle, [&] {
            if (shownChars >= allChars)
                settle.quit();
        });
        QTimer::singleShot(20000, &settle, &QEventLoop::quit);
        settle.exec();
    }
    result.caughtUp = shownChars >= allChars;
    result.shown = shownChars / perByte;

    QString tail;
    for (qint64 i = result.written - 200; i < result.written; ++i) {
        const char c = streamByte(i, hex);
        tail += hex ? QString::asprintf("%02x ", uchar(c)) : QString(QChar(c));
    }
    QString end;
    for (QTextBlock b = document->lastBlock(); b.isValid() && end.size() <= tail.size(); b = b.previous())
        end.prepend(b.text());
    result.tailMatches = end.endsWith(tail);
    result.firstPerInsertUs = firstWindow.inserts ? firstWindow.cpu * 1e6 / firstWindow.inserts : 0;
    result.lastPerInsertUs = lastWindow.inserts ? lastWindow.cpu * 1e6 / lastWindow.inserts : 0;
    result.rssEndKiB = residentKiB();

    delete page;
    ::close(master);
    return result;
}

// Whether the page caught up.
bool print(const char* mode, const Result& r)
{
    std::printf("%s mode, %.1f s:\n", mode, r.seconds);
    if (!r.caughtUp)
        std::printf("  FAILED: the page had not shown every written byte 20 s after the writer stopped\n");
    std::printf("  bytes written %lld, shown %lld, lost %lld (goal 0); view ends with the stream's last bytes: %s\n",
                (long long)r.written, (long long)r.shown, (long long)(r.written - r.shown),
                r.tailMatches ? "yes" : "NO");
    const double rate = r.shown / r.seconds;
    std::printf("  %.0f bytes/s = %.1f x 1 MB/s goal, %.0f x 46080 B/s (460800 baud)\n", rate,
                rate / 1e6, rate / 46080.0);
    std::printf("  worst event-loop lateness %lld ms (goal < 50)\n", (long long)r.worstLateMs);
    std::printf("  GUI thread time per insert: first window %.1f us, last window %.1f us, ratio %.2f (goal <= 1.2)\n",
                r.firstPerInsertUs, r.lastPerInsertUs,
                r.firstPerInsertUs > 0 ? r.lastPerInsertUs / r.firstPerInsertUs : 0.0);
    std::printf("  GUI thread CPU share %.0f %%\n", r.guiCpuShare * 100);
    std::printf("  resident memory %ld KiB at start, %ld KiB at end\n", r.rssStartKiB, r.rssEndKiB);
    std::fflush(stdout);
    return r.caughtUp;
}

struct TimedResult
{
    double seconds = 0;
    qint64 sends = 0;      // what reached the peer, a payload each
    qint64 shown = 0;      // echo lines the view took
    double guiCpuShare = 0;
    qint64 worstLateMs = 0;
};

// The page's timed send every 1 ms; the peer reads everything at once, so no
// send waits or is skipped and each is echoed.
TimedResult runTimed(int seconds, const QString& shotPath)
{
    const QByteArray payload("ping");
    const int master = openMaster();
    auto* page = openPage(master, false);
    page->findChild<QTextEdit*>("textE_send")->setPlainText(QString::fromLatin1(payload));
    page->findChild<QLineEdit*>("LinE_SendTime")->setText("1");
    QTextDocument* document = page->findChild<QTextBrowser*>("textB_recv")->document();

    // Echo lines are counted as they go in: whole paragraphs that start within the change.
    const QString echo = QStringLiteral("-发送-->") + QString::fromLatin1(payload);
    TimedResult result;
    QObject::connect(document, &QTextDocument::contentsChange, page, [&](int from, int, int added) {
        if (added <= 0)
            return;
        for (QTextBlock block = document->findBlock(from); block.isValid() && block.position() <= from + added;
             block = block.next()) {
            if (block.position() >= from || (block.position() == 0 && from == 0))
                result.shown += block.text().endsWith(echo);
        }
    });

    std::atomic<bool> stop{false};
    std::atomic<qint64> received{0};
    std::thread peer([&] {
        char buffer[4096];
        while (!stop.load()) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0)
                received += n;
        }
    });

    Lateness lateness;

    auto* timed = page->findChild<QCheckBox*>("chB_sendTC");
    QElapsedTimer clock;
    clock.start();
    const double cpuStart = threadCpuSeconds();
    timed->setChecked(true);
    shootHalfway(page, seconds, shotPath);
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    result.guiCpuShare = (threadCpuSeconds() - cpuStart) / (clock.elapsed() / 1000.0);
    result.seconds = clock.elapsed() / 1000.0;
    timed->setChecked(false);
    result.worstLateMs = lateness.stop();

    // The sends asked for before the stop still go out; then the echoes settle.
    qint64 lastReceived = -1;
    QElapsedTimer sinceChange;
    sinceChange.start();
    waitFor([&] {
        if (received.load() != lastReceived) {
            lastReceived = received.load();
            sinceChange.restart();
        }
        return sinceChange.elapsed() > 300 && result.shown * payload.size() >= lastReceived;
    }, 20000);
    stop = true;
    peer.join();
    result.sends = received.load() / payload.size();

    delete page;
    ::close(master);
    return result;
}

// Whether every echo was shown.
bool printTimed(const TimedResult& r)
{
    std::printf("timed send every 1 ms, %.1f s:\n", r.seconds);
    std::printf("  sends that reached the peer %lld, echo lines shown %lld (goal: all)\n", (long long)r.sends,
                (long long)r.shown);
    std::printf("  GUI thread CPU share while sending %.1f %% of a core (goal < 10 %%)\n", r.guiCpuShare * 100);
    std::printf("  worst event-loop lateness %lld ms\n", (long long)r.worstLateMs);
    std::fflush(stdout);
    return r.sends > 0 && r.shown == r.sends;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? qMax(3, atoi(argv[1])) : 60;
    const QString which = argc > 2 ? QString(argv[2]) : QString("all");
    const QString shot = argc > 3 && QString(argv[3]) != "-" ? QString(argv[3]) : QString();
    const qint64 rateCap = argc > 4 ? atoll(argv[4]) : 0;
    if (rateCap > 0)
        std::printf("writer capped at %lld bytes/s\n", (long long)rateCap);
    bool isCaughtUp = true;
    if (which == "text" || which == "both" || which == "all")
        isCaughtUp = print("text", runMode(false, seconds, shot, rateCap)) && isCaughtUp;
    if (which == "hex" || which == "both" || which == "all")
        isCaughtUp = print("hex", runMode(true, seconds, which == "hex" ? shot : QString(), rateCap)) && isCaughtUp;
    if (which == "timed" || which == "all")
        isCaughtUp = printTimed(runTimed(seconds, which == "timed" ? shot : QString())) && isCaughtUp;
    return isCaughtUp ? 0 : 1;
}
