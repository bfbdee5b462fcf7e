#ifndef STREAMPEER_H
#define STREAMPEER_H

#include "runnabletime.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Unbroken text: letters only, no blank, no line break, never repeating in a
// way that would let a wrong part of the stream pass for its end.
inline QByteArray unbrokenText(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray text(size, Qt::Uninitialized);
    for (char& c : text)
        c = char('a' + random.bounded(26));
    return text;
}

inline QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// A TCP peer on a thread of its own over loopback: it writes its bytes as fast
// as the kernel takes them, so a page that reads slowly slows it down, and
// keeps the connection open afterwards.
class StreamPeer
{
public:
    StreamPeer() = default;
    StreamPeer(const StreamPeer&) = delete;
    StreamPeer& operator=(const StreamPeer&) = delete;
    ~StreamPeer()
    {
        stopping = true;
        if (writer.joinable())
            writer.join();
        for (int fd : {connection, listener})
            if (fd >= 0)
                ::close(fd);
    }

    // Listens on a free loopback port for the page's client; 0 on failure.
    quint16 listen()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address = loopback(0);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener, 1) != 0)
            return 0;
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    // Connects to the page's server.
    bool connectTo(quint16 port)
    {
        connection = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(port);
        if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return false;
        ::fcntl(connection, F_SETFL, O_NONBLOCK);
        return true;
    }
    // Sends in the background: after the listener's first connection, or at once.
    void send(QByteArray bytes)
    {
        data = std::move(bytes);
        writer = std::thread([this] { run(); });
    }
    bool isDone() const { return done; }
    qint64 sent() const { return written; }

private:
    static sockaddr_in loopback(quint16 port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }
    void run()
    {
        while (connection < 0 && !stopping) {
            pollfd waiting{listener, POLLIN, 0};
            if (::poll(&waiting, 1, 50) > 0)
                connection = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
        }
        while (written < data.size() && !stopping) {
            pollfd writable{connection, POLLOUT, 0};
            if (::poll(&writable, 1, 50) <= 0)
                continue;
            const ssize_t n = ::send(connection, data.constData() + written, size_t(data.size() - written),
                                     MSG_NOSIGNAL);
            if (n > 0)
                written += n;
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;
        }
        done = written == data.size();
    }

    QByteArray data;
    int listener = -1;
    int connection = -1;
    std::thread writer;
    std::atomic_bool stopping{false};
    std::atomic_bool done{false};
    std::atomic<qint64> written{0};
};

// The event loop's worst lateness, from a GUI-thread timer that should fire every 10 ms.
class LoopWatch
{
public:
    LoopWatch()
    {
        clock.start();
        lastWaitNs = runQueueWaitNs(thread);
        QObject::connect(&tick, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            const qint64 waitNs = runQueueWaitNs(thread);
            worst = std::max(worst, now - last);
            worstHeld = std::max(worstHeld, now - last - (waitNs - lastWaitNs) / 1000000);
            last = now;
            lastWaitNs = waitNs;
        });
        tick.start(10);
    }
    qint64 worstGapMs() const { return std::max(worst, clock.elapsed() - last); }
    // The longest the loop went without a pass in time the GUI thread could
    // have run: what the page held it for, working, sleeping or blocked,
    // without what a busy machine kept it waiting for a CPU. Read it on the
    // GUI thread.
    qint64 worstHeldMs() const
    {
        return std::max(worstHeld, clock.elapsed() - last - (runQueueWaitNs(thread) - lastWaitNs) / 1000000);
    }

private:
    const pid_t thread = currentThreadId();
    QTimer tick;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
    qint64 lastWaitNs = 0;
    qint64 worstHeld = 0;
};

#endif // STREAMPEER_H
