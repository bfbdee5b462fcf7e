#ifndef RUNNABLETIME_H
#define RUNNABLETIME_H

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

// How long threads of this process could have run: wall-clock time minus the
// time they spent runnable but waiting for a CPU. A busy machine stretches the
// wall clock of a test; it does not stretch this. A thread that sleeps, blocks
// or works is not waiting for a CPU, so a freeze or a slow loop still counts.

// The calling thread's id, as the system names it.
inline pid_t currentThreadId()
{
    return gettid();
}

// Ids of this process's threads called `name` (what the system lists as their comm).
inline std::vector<pid_t> threadIdsNamed(const std::string& name)
{
    std::vector<pid_t> ids;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return ids;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            ids.push_back(pid_t(std::stol(entry->d_name)));
    }
    closedir(tasks);
    return ids;
}

// Nanoseconds thread `tid` of this process has waited for a CPU so far: the
// second field of its schedstat. The kernel adds a wait when it ends, so the
// thread reading its own is always up to date. -1 when the thread is gone.
inline std::int64_t runQueueWaitNs(pid_t tid)
{
    std::ifstream schedstat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    std::int64_t runNs = 0;
    std::int64_t waitNs = -1;
    if (!(schedstat >> runNs >> waitNs))
        return -1;
    return waitNs;
}

// Wall time since the start minus what the watched threads waited for a CPU
// meanwhile. With several threads their waits are added up, which may count a
// moment twice: the result errs towards less time, so a rate judged by it errs
// towards passing a machine that is merely busy.
class RunnableTime
{
public:
    explicit RunnableTime(std::vector<pid_t> watched = {currentThreadId()})
        : threads(std::move(watched)), lastWaitNs(threads.size(), 0)
    {
        restart();
    }

    void restart()
    {
        start = std::chrono::steady_clock::now();
        startWaitNs = totalWaitNs();
    }

    std::int64_t elapsedMs() const
    {
        const std::int64_t wallNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
        return (wallNs - (totalWaitNs() - startWaitNs)) / 1000000;
    }

    // What the watched threads waited for a CPU since the start, in ms.
    std::int64_t waitedMs() const { return (totalWaitNs() - startWaitNs) / 1000000; }

private:
    // A thread gone since counts with the wait it had when last seen.
    std::int64_t totalWaitNs() const
    {
        std::int64_t total = 0;
        for (std::size_t i = 0; i < threads.size(); ++i) {
            const std::int64_t waitNs = runQueueWaitNs(threads[i]);
            if (waitNs >= 0)
                lastWaitNs[i] = waitNs;
            total += lastWaitNs[i];
        }
        return total;
    }

    std::vector<pid_t> threads;
    mutable std::vector<std::int64_t> lastWaitNs;
    std::chrono::steady_clock::time_point start;
    std::int64_t startWaitNs = 0;
};

#endif // RUNNABLETIME_H
