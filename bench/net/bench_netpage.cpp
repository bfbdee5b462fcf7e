// The network page's TCP client tab fed by a loopback peer that sends
// unbroken text (letters, no blank, no line break) at a fixed rate: the event
// loop's worst gap, the GUI thread's processor share, bytes shown against
// bytes sent, and resident memory.
//   bench_netpage [seconds] [MB/s] [screenshot.png|-]
// Or the server tab with several clients sending numbered lines at once, as
// fast as the page takes them: lines cut, lost or out of order, and the longest
// time a client with data waiting went without a shown line.
//   bench_netpage server [clients] [MB per client]

#include "../benchprobes.h"
#include "netpage.h"
#include "netwidget.h"
#include "numberedlines.h"
#include "shownletters.h"
#include "streampeer.h"

#include <QApplication>
#include <QComboBox>
#include <QSpinBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr double goalGapMs = 100;
constexpr int connectWaitMs = 10000;
constexpr int drainWaitMs = 120000;
constexpr qsizetype patternBytes = 1024 * 1024;

// Sends the pattern over and over at `rate` bytes a second, from its own
// thread, once `go` is set; a page that reads slowly holds it back.
class Peer
{
public:
    // Only stores the values; the thread starts in listen(), when all members exist.
    Peer(const QByteArray& pattern, double rate) : pattern(pattern), rate(rate) {}
    // The thread must be joined before the descriptors close, because run() polls and sends on
    // them. Destroying a std::thread that is still joinable would also end the program.
    ~Peer()
    {
        finish();
        for (int fd : {connection, listener})
            if (fd >= 0)
                ::close(fd);
    }
    // Returns the port in host byte order, or 0 on failure, in which case no thread was started.
    // The address asks for port 0, so the kernel picks a free one and getsockname reads it back.
    quint16 listen()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 1) != 0)
            return 0;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        writer = std::thread([this] { run(); });
        return ntohs(address.sin_port);
    }
    // Stops sending; `written` is final once this returns.
    void finish()
    {
        stop = true;
        if (writer.joinable())
            writer.join();
    }
    std::atomic_bool go{false};
    // Counts bytes the kernel accepted, which may be ahead of what the page has read. The writer
    // thread adds to it and the GUI thread reads it.
    std::atomic<qint64> written{0};

private:
    void run()
    {
        pollfd waiting{listener, POLLIN, 0};
        // Polls in slices of 50 ms so that finish() is not held up when no client ever connects.
        while (!stop && ::poll(&waiting, 1, 50) <= 0) {
        }
        if (stop)
            return;
        // The connection is non-blocking: a send stuck on a full socket would never look at
        // `stop`, and finish() would wait in join.
        connection = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
        while (!go && !stop)
            usleep(1000);
        // Pacing starts only after `go`, so time spent waiting for the connection builds up no
        // backlog of bytes to send.
        QElapsedTimer paced;
        paced.start();
        while (!stop) {
            // The bytes allowed since the start, less those written: at 10 MB/s, 0.5 s allows
            // 5,000,000, so with 4,900,000 written 100,000 are due. As the count runs from the
            // start, a peer held back by the page catches up later as fast as the socket takes
            // data.
            const qint64 due = qint64(paced.nsecsElapsed() / 1e9 * rate) - written;
            if (due <= 0) {
                usleep(1000);
                continue;
            }
            pollfd writable{connection, POLLOUT, 0};
            if (::poll(&writable, 1, 50) <= 0)
                continue;
            // Byte i of the stream is pattern[i % size], which main() relies on to rebuild the end
            // of the stream. A send therefore stops at the pattern's end: with 1,048,000 bytes
            // written, at most 576 go out before it wraps to 0.
            const qsizetype at = written % pattern.size();
            const size_t count = size_t(qMin(due, qint64(pattern.size() - at)));
            // With MSG_NOSIGNAL a connection closed by the page shows up as an error here instead
            // of a SIGPIPE that would kill the program.
            const ssize_t n = ::send(connection, pattern.constData() + at, count, MSG_NOSIGNAL);
            // A partial send adds just the part taken, so the next one continues at the right
            // byte. A full buffer or an interrupted call is retried; other errors end the thread.
            if (n > 0)
                written += n;
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;
        }
    }

    std::atomic_bool stop{false};
    QByteArray pattern;
    double rate;
    int listener = -1;
    int connection = -1;
    std::thread writer;
};

// Returns 0 only when all lines came, none cut and none out of order. The gap and speed figures
// are printed but do not affect the result.
int serverTab(int clientCount, double megabytesEach)
{
    // Turns the megabytes into a whole number of lines, using the length of one sample line and
    // dropping the remainder.
    const int lineCount = int(megabytesEach * 1e6 / numberedLine(0, 0).size());
    std::vector<std::unique_ptr<StreamPeer>> peers;
    NetWidget page;
    page.resize(1168, 717);
    page.show();
    child<QTabWidget>(&page, "tabWidget")->setCurrentIndex(0);
    child<QSpinBox>(&page, "tcp_SpB_threadNum")->setValue(clientCount);
    const quint16 port = listenOnPage(&page);
    auto* clients = child<QComboBox>(&page, "tcp_CB_recvClient");
    // One at a time: the connects block, and the page accepts only while its event loop runs.
    for (int i = 0; i < clientCount; ++i) {
        peers.push_back(std::make_unique<StreamPeer>());
        if (!peers.back()->connectTo(port)) {
            std::fprintf(stderr, "bench_netpage: client %d cannot connect to 127.0.0.1:%u\n", i, unsigned(port));
            return 1;
        }
        // Waiting for the list to grow by one before the next connect also keeps the page's list
        // in step with the peers.
        if (!waitFor([&] { return clients->count() == i + 1; }, connectWaitMs)) {
            std::fprintf(stderr, "bench_netpage: the server tab lists %d of %d clients\n", clients->count(), i + 1);
            return 1;
        }
    }
    // The streams are built before the clock starts, so making the text does not count as transfer
    // time.
    QList<QByteArray> streams;
    for (int i = 0; i < clientCount; ++i)
        streams << numberedLines(i, 1, lineCount);
    NumberedLinesShown shown(child<QTextBrowser>(&page, "tcp_TextB_recv")->document(), clientCount);

    LoopWatch watch;
    QElapsedTimer clock;
    clock.start();
    shown.restartClock();
    const double cpuStart = threadCpuSeconds();
    for (int i = 0; i < clientCount; ++i)
        peers.at(size_t(i))->send(streams.at(i));
    const qint64 total = qint64(lineCount) * clientCount;
    // Cut lines count as arrived, so a damaged line does not hold the wait until its limit of 600
    // s. It settles for one line short of the total; the full count is checked only after
    // finish().
    waitFor([&] { return shown.wholeLines + shown.cutCount >= total - 1; }, drainWaitMs * 5);
    shown.finish();
    const bool allShown = shown.wholeLines + shown.cutCount >= total;
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double cpuShare = (threadCpuSeconds() - cpuStart) / seconds;

    int slowest = 0;
    for (int i = 0; i < clientCount; ++i) {
        // The strict comparison keeps the lowest client number when several share the longest gap.
        if (shown.clients[size_t(i)].longestGapMs > shown.clients[size_t(slowest)].longestGapMs)
            slowest = i;
    }
    std::printf("server tab, %d clients x %d lines (%.1f MB each): %lld lines shown whole of %lld, %s after %.1f s "
                "(%.2f MB/s)\n",
                clientCount, lineCount, megabytesEach, (long long)shown.wholeLines, (long long)total,
                allShown ? "all came" : "NOT all came", seconds, total * numberedLine(0, 0).size() / seconds / 1e6);
    std::printf("lines cut %lld, out of order %lld%s%s\n", (long long)shown.cutCount, (long long)shown.outOfOrder(),
                shown.cut.isEmpty() ? "" : ", e.g. ", qPrintable(shown.cut.join(" | ")));
    std::printf("longest time a client with data waiting showed nothing: %lld ms (client %02d; goal about 1000 ms)\n",
                (long long)shown.clients[size_t(slowest)].longestGapMs, slowest);
    std::printf("per client:");
    for (const NumberedLinesShown::Client& client : shown.clients)
        std::printf(" %lld", (long long)client.longestGapMs);
    std::printf(" ms\n");
    std::printf("worst event-loop gap %lld ms (goal < %.0f ms); GUI thread CPU share %.0f %%\n",
                (long long)watch.worstGapMs(), goalGapMs, cpuShare * 100);
    return allShown && shown.cutCount == 0 && shown.outOfOrder() == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    qRegisterMetaType<Status>("Status");
    // Checked first, because the other mode would read this argument as a number of seconds. The
    // client count is held to 1 to 64, so text that is no number gives 1.
    if (argc > 1 && std::strcmp(argv[1], "server") == 0)
        return serverTab(argc > 2 ? qBound(1, atoi(argv[2]), 64) : 10, argc > 3 ? atof(argv[3]) : 3);
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 30;
    const double megabytesPerSecond = argc > 2 ? atof(argv[2]) : 10;
    // A "-" leaves the path empty, which means no screenshot is taken.
    const QString shotPath = argc > 3 && QString(argv[3]) != "-" ? QString(argv[3]) : QString();

    QByteArray pattern(patternBytes, Qt::Uninitialized);
    QRandomGenerator random(42);
    // Letters alone let the time prefixes and line breaks be stripped from the view later without
    // touching payload, and random ones make a lost or shifted stretch show up in the comparison.
    for (char& c : pattern)
        c = char('a' + random.bounded(26));
    Peer peer(pattern, megabytesPerSecond * 1e6);
    const quint16 port = peer.listen();
    if (port == 0) {
        std::fprintf(stderr, "bench_netpage: cannot listen on loopback\n");
        return 1;
    }

    NetWidget page;
    page.resize(1168, 717);
    page.show();
    page.findChild<QTabWidget*>("tabWidget")->setCurrentIndex(1);
    auto* view = page.findChild<QTextBrowser*>("clnt_TextB_recv");
    auto* connectButton = page.findChild<QPushButton*>("clnt_btn_connSrv");
    page.findChild<QLineEdit*>("clnt_LnE_srvIP")->setText("127.0.0.1");
    page.findChild<QLineEdit*>("clnt_LnE_srvPort")->setText(QString::number(port));
    connectButton->click();
    // The button's text, "disconnect" in Chinese, is the sign of a connection here; a change to
    // that label in the page must be made here too.
    if (!waitFor([&] { return connectButton->text() == QStringLiteral("断开连接"); }, connectWaitMs)) {
        std::fprintf(stderr, "bench_netpage: the client tab did not connect to 127.0.0.1:%u\n", unsigned(port));
        return 1;
    }

    // Shown bytes: payload letters the view gained; the time prefixes hold none.
    ShownLetters shownLetters(view->document());
    // A reference, so that the wait further down sees the count grow.
    const qint64& shown = shownLetters.count;

    LoopWatch watch;
    const long rssStart = residentKiB();
    long rssPeak = rssStart;
    QTimer memory;
    // Sampled by a timer on the GUI thread, so a peak reached and gone while the event loop is
    // blocked is not seen.
    QObject::connect(&memory, &QTimer::timeout, [&] { rssPeak = qMax(rssPeak, residentKiB()); });
    memory.start(100);
    // Fires halfway through the sending, at 15 s of 30. Grabbing and saving run on the GUI thread
    // and so add to its processor share.
    if (!shotPath.isEmpty())
        QTimer::singleShot(seconds * 500, [&] { page.grab().save(shotPath); });

    QElapsedTimer clock;
    clock.start();
    const double cpuStart = threadCpuSeconds();
    // Set only after the clock and the processor time were read, so that both cover the sending
    // from its first byte.
    peer.go = true;
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    // Must come before `written` is read, since the thread may still be adding to it until it is
    // joined.
    peer.finish();
    const double sendSeconds = clock.nsecsElapsed() / 1e9;
    const double cpuShare = (threadCpuSeconds() - cpuStart) / sendSeconds;
    const qint64 sent = peer.written;
    const qint64 shownBySendEnd = shown;
    // Read before the drain, so that the later reading, which covers both, can be set beside it.
    const qint64 worstWhileSending = watch.worstGapMs();

    QElapsedTimer drain;
    drain.start();
    const bool allShown = waitFor([&] { return shown >= sent; }, drainWaitMs);
    const double drainSeconds = drain.nsecsElapsed() / 1e9;
    // What the view still holds must be the stream's own end.
    static const QRegularExpression prefix("\\d\\d:\\d\\d:\\d\\d-->");
    QString end = view->document()->toPlainText();
    end.remove(prefix);
    end.remove(u'\n');
    QString tail;
    // Rebuilds as many of the last sent bytes as the view still holds: with 300,000,000 sent and
    // 1,000 letters in view, i starts at 299,999,000. The qMin keeps the start from going below
    // zero if the view holds more than was sent; the comparison then fails on length.
    for (qint64 i = sent - qMin<qint64>(sent, end.size()); i < sent; ++i)
        tail += QChar(pattern.at(i % pattern.size()));
    // An empty view would equal an empty tail, so it is ruled out first.
    const bool tailShown = !end.isEmpty() && end == tail;

    const double sentRate = sent / sendSeconds / 1e6;
    std::printf("peer: %lld bytes of unbroken text in %.1f s = %.2f MB/s (asked %.1f MB/s, ratio %.2f)\n",
                (long long)sent, sendSeconds, sentRate, megabytesPerSecond, sentRate / megabytesPerSecond);
    std::printf("page: %lld bytes shown by the end of sending (ratio %.3f to sent); all shown %s after %.1f s more; "
                "view ends with the last bytes sent: %s\n",
                (long long)shownBySendEnd, sent ? double(shownBySendEnd) / sent : 0.0, allShown ? "yes" : "NO",
                drainSeconds, tailShown ? "yes" : "NO");
    const qint64 worstGapMs = watch.worstGapMs();
    std::printf("worst event-loop gap %lld ms while sending, %lld ms in all (goal < %.0f ms, ratio %.2f)\n",
                (long long)worstWhileSending, (long long)worstGapMs, goalGapMs, worstGapMs / goalGapMs);
    std::printf("GUI thread CPU share while sending %.0f %%\n", cpuShare * 100);
    std::printf("resident memory %ld KiB at start, peak %ld KiB, %ld KiB at end\n", rssStart, rssPeak, residentKiB());
    return allShown && tailShown ? 0 : 1;
}
