#include "runnabletime.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <sched.h>
#include <thread>

class TestRunnableTime : public QObject
{
    Q_OBJECT
private slots:
    void sleepCountsInFull();
    void waitForACpuIsLeftOut();
    void threadsAreFoundByName();
    void threadsThatStayRunnableTakeOffOneWait();
};

namespace {

using namespace std::chrono_literals;

// Spins until `until`, on the calling thread.
void spinUntil(std::chrono::steady_clock::time_point until)
{
    while (std::chrono::steady_clock::now() < until) {
    }
}

// Keeps the calling thread, and the threads it starts meanwhile, on the CPU it
// runs on, so that they wait for each other; the old affinity comes back after.
class OnOneCpu
{
public:
    OnOneCpu()
    {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        isPinned = sched_getaffinity(0, sizeof before, &before) == 0 && sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OnOneCpu()
    {
        if (isPinned)
            sched_setaffinity(0, sizeof before, &before);
    }
    OnOneCpu(const OnOneCpu&) = delete;
    OnOneCpu& operator=(const OnOneCpu&) = delete;

    bool pinned() const { return isPinned; }

private:
    cpu_set_t before;
    bool isPinned = false;
};

} // namespace

// A thread that sleeps could run all along: a freeze is no busy machine.
void TestRunnableTime::sleepCountsInFull()
{
    RunnableTime time;
    std::this_thread::sleep_for(300ms);
    QVERIFY2(time.elapsedMs() >= 200, qPrintable(QString::number(time.elapsedMs())));
}

// Two threads spinning on one CPU take turns: each waits for it about half the
// time, and that half is not counted.
void TestRunnableTime::waitForACpuIsLeftOut()
{
    OnOneCpu cpu;
    QVERIFY(cpu.pinned());
    const auto until = std::chrono::steady_clock::now() + 600ms;
    std::thread rival([until] { spinUntil(until); });
    RunnableTime time;
    const auto start = std::chrono::steady_clock::now();
    spinUntil(until);
    const qint64 runnable = time.elapsedMs();
    const qint64 waited = time.waitedMs();
    const qint64 wall = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    rival.join();
    QVERIFY2(waited >= 100 && runnable <= wall - 100,
             qPrintable(QString("%1 ms wall, %2 ms waited, %3 ms runnable").arg(wall).arg(waited).arg(runnable)));
}

void TestRunnableTime::threadsAreFoundByName()
{
    std::atomic<pid_t> id{0};
    std::atomic_bool done{false};
    std::thread named([&] {
        pthread_setname_np(pthread_self(), "probe-named");
        id = currentThreadId();
        while (!done)
            std::this_thread::sleep_for(1ms);
    });
    QTRY_VERIFY(id != 0);
    const std::vector<pid_t> found = threadIdsNamed("probe-named");
    done = true;
    named.join();
    QCOMPARE(found.size(), size_t(1));
    QCOMPARE(found.front(), id.load());
    QVERIFY(runQueueWaitNs(currentThreadId()) >= 0);
}

// Two threads that yield in a loop share one CPU with a spinner: each waits
// for it most of the time, together far longer than the wall time. Only one
// thread's wait is taken off, so what is left never drops below zero.
void TestRunnableTime::threadsThatStayRunnableTakeOffOneWait()
{
    OnOneCpu cpu;
    QVERIFY(cpu.pinned());
    std::atomic_bool done{false};
    std::atomic<pid_t> ids[2] = {0, 0};
    const auto yieldLoop = [&done](std::atomic<pid_t>& id) {
        id = currentThreadId();
        while (!done)
            sched_yield();
    };
    std::thread first(yieldLoop, std::ref(ids[0]));
    std::thread second(yieldLoop, std::ref(ids[1]));
    std::thread rival([&done] {
        while (!done) {
        }
    });
    while (ids[0] == 0 || ids[1] == 0)
        std::this_thread::sleep_for(1ms);
    RunnableTime time({ids[0], ids[1]});
    std::this_thread::sleep_for(600ms);
    const qint64 runnable = time.elapsedMs();
    const qint64 waited = time.waitedMs();
    const qint64 wall = time.wallMs();
    done = true;
    first.join();
    second.join();
    rival.join();
    // A wait under way at the start counts in full once it ends: a few ms over the wall time.
    QVERIFY2(waited >= 100 && waited <= wall + 50 && runnable >= 0 && runnable <= wall - 100,
             qPrintable(QString("%1 ms wall, %2 ms waited, %3 ms runnable").arg(wall).arg(waited).arg(runnable)));
}

QTEST_GUILESS_MAIN(TestRunnableTime)
#include "tst_runnabletime.moc"
