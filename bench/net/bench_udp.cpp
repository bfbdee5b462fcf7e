// UDP receive through KivUDP alone and through the network page, with 64-byte
// datagrams paced by a separate sender process. Per rate: loss, the event
// loop's worst lateness and the GUI thread's processor share.
//   bench_udp [seconds per rate]        (the sender is this program with --send)

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>
#include <QUdpSocket>

#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "../benchprobes.h"
#include "kivudp.h"
#include "netwidget.h"

namespace {

constexpr double goalRate = 50000;   // datagrams per second, no loss
constexpr double linkRate = 96000;   // a 100 Mbit/s link full of 64-byte datagrams
constexpr int datagramSize = 64;

// Datagrams the kernel dropped on the socket bound to this loopback port.
qint64 kernelDrops(quint16 port)
{
    QFile table("/proc/net/udp");
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    QByteArray local = ":" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : table.readAll().split('\n')) {
        QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 12 && fields.at(1).endsWith(local))
            return fields.last().toLongLong();
    }
    return -1;
}

// Sends `count` numbered datagrams at `rate` per second, in 1 ms steps.
int sendPaced(quint16 port, double rate, qint64 count)
{
    QUdpSocket socket;
    QByteArray datagram(datagramSize, 'x');
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    qint64 sent = 0;
    double due = 0;
    while (sent < count) {
        due += rate / 1000.0;
        while (sent < count && sent < qint64(due)) {
            std::snprintf(datagram.data(), 11, "%010lld", sent);
            datagram[10] = 'x';
            socket.writeDatagram(datagram, QHostAddress::LocalHost, port);
            ++sent;
        }
        next.tv_nsec += 1000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    return 0;
}

struct Result
{
    qint64 received = 0;
    double worstLateMs = 0;
    double guiShare = 0;
};

// Runs the sender and the event loop until the sender is done and the
// hand-over has had time to deliver the rest.
Result runRate(quint16 port, double rate, double seconds, const std::function<qint64()>& received)
{
    Result result;
    qint64 count = qint64(rate * seconds);
    QElapsedTimer wall;
    QElapsedTimer tick;
    double cpuStart = threadCpuSeconds();
    wall.start();
    tick.start();
    QTimer lateness;
    lateness.setTimerType(Qt::PreciseTimer);
    QObject::connect(&lateness, &QTimer::timeout, [&] {
        double late = tick.nsecsElapsed() / 1e6 - 5.0;
        result.worstLateMs = std::max(result.worstLateMs, late);
        tick.restart();
    });
    lateness.start(5);
    // The event loop waits as the program's own does; the sender's end starts the drain.
    QEventLoop loop;
    QTimer drain;
    drain.setSingleShot(true);
    QObject::connect(&drain, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Drained when everything came or nothing more came for a second.
    QTimer poll;
    qint64 before = -1;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!drain.isActive())
            return;
        if (received() >= count)
            loop.quit();
        if (received() != before)
            drain.start(1000);
        before = received();
    });
    poll.start(20);
    QProcess sender;
    QObject::connect(&sender, &QProcess::finished, &loop, [&] { drain.start(1000); });
    sender.start(QCoreApplication::applicationFilePath(),
                 {"--send", QString::number(port), QString::number(rate), QString::number(count)});
    loop.exec();
    result.guiShare = (threadCpuSeconds() - cpuStart) / (wall.nsecsElapsed() / 1e9);
    result.received = received();
    return result;
}

void report(const char* where, double rate, qint64 count, const Result& r)
{
    std::printf("%-6s %8.0f/s  sent %8lld  lost %7lld (%.2f%%)  worst loop lateness %6.1f ms  GUI thread %4.0f%%  RSS %ld KiB\n",
                where, rate, qint64(count), qint64(count - r.received), 100.0 * (count - r.received) / count,
                r.worstLateMs, 100 * r.guiShare, residentKiB());
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc == 5 && std::strcmp(argv[1], "--send") == 0)
        return sendPaced(quint16(std::atoi(argv[2])), std::atof(argv[3]), std::atoll(argv[4]));
    QApplication app(argc, argv);
    qRegisterMetaType<Status>("Status");
    double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const std::vector<double> rates{10000, 20000, 50000, 80000, 96000, 150000};

    std::printf("goal: %.0f/s without loss (%.2f of %.0f/s, a 100 Mbit/s link of 64-byte datagrams), lateness < 50 ms\n",
                goalRate, goalRate / linkRate, linkRate);
    // The worker alone: count what it hands over.
    {
        KivUDP udp;
        qint64 got = 0;
        QObject::connect(&udp, &KivUDP::udpSocketMsg, [&](QByteArray, int) { ++got; });
        QUdpSocket probe;
        probe.bind(QHostAddress::LocalHost, 0);
        quint16 port = probe.localPort();
        probe.close();
        udp.bindSocket("127.0.0.1", port);
        udp.startHandover();
        double best = 0;
        for (double rate : rates) {
            got = 0;
            Result r = runRate(port, rate, seconds, [&] { return got; });
            report("worker", rate, qint64(rate * seconds), r);
            if (r.received == qint64(rate * seconds))
                best = std::max(best, rate);
        }
        std::printf("worker: highest loss-free rate tried %.0f/s (goal ratio %.2f)\n", best, best / goalRate);
        udp.stopHandover();
    }
    // The page: datagrams shown in its receive view, counted by their numbers.
    {
        NetWidget page;
        page.resize(1168, 717);
        page.show();
        auto* view = page.findChild<QTextBrowser*>("udp_TextB_recv");
        // The page shows all it reads; what it failed to read the kernel dropped.
        // The drain waits for the view to settle, as the worker's run waits for its count.
        qint64 edits = 0;
        QObject::connect(view->document(), &QTextDocument::contentsChanged, [&] { ++edits; });
        QUdpSocket probe;
        probe.bind(QHostAddress::LocalHost, 0);
        quint16 port = probe.localPort();
        probe.close();
        page.findChild<QComboBox*>("udp_CmB_localIp")->setEditText("127.0.0.1");
        page.findChild<QLineEdit*>("udp_LnE_localPort")->setText(QString::number(port));
        page.findChild<QPushButton*>("udp_btn_binding")->click();
        double best = 0;
        for (double rate : rates) {
            view->clear();
            QCoreApplication::processEvents();
            qint64 dropsBefore = kernelDrops(port);
            qint64 count = qint64(rate * seconds);
            Result r = runRate(port, rate, seconds, [&] { return -edits; });
            const qint64 dropsAfter = kernelDrops(port);
            if (dropsBefore < 0 || dropsAfter < 0) {
                std::printf("page: %.0f/s: loss not measurable (no /proc/net/udp entry for port %u)\n", rate,
                            unsigned(port));
                continue;
            }
            r.received = count - (dropsAfter - dropsBefore);
            report("page", rate, qint64(rate * seconds), r);
            if (r.received == qint64(rate * seconds))
                best = std::max(best, rate);
        }
        std::printf("page: highest loss-free rate tried %.0f/s (goal ratio %.2f)\n", best, best / goalRate);
        page.findChild<QPushButton*>("udp_btn_binding")->click();
    }
    return 0;
}
