#ifndef FIFOWATCH_H
#define FIFOWATCH_H

#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A FIFO made where a program reads a file, watched from a thread of its own.
// Once `patienceMs` have passed, whoever still waits in opening it to read is
// let go: the watch opens the other end (which succeeds only while a reader
// has it open) and closes it, so the reader sees an end of file instead of
// hanging the test. `hadWaiter()` then says a reader had been waiting.
class FifoWatch
{
public:
    FifoWatch(const QString& path, int patienceMs) : name(QFile::encodeName(path))
    {
        isMade = ::mkfifo(name.constData(), 0600) == 0;
        if (isMade)
            watcher = std::thread([this, patienceMs] { watch(patienceMs); });
    }
    ~FifoWatch() { stop(); }
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;

    bool made() const { return isMade; }
    // Call once the program said what it says without the file.
    void stop()
    {
        isDone = true;
        if (watcher.joinable())
            watcher.join();
    }
    bool hadWaiter() const { return waited; }

private:
    void watch(int patienceMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
        while (!isDone && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        while (!isDone) {
            const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                waited = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    QByteArray name;
    bool isMade = false;
    std::atomic<bool> isDone{false};
    std::atomic<bool> waited{false};
    std::thread watcher;
};

#endif // FIFOWATCH_H
