#ifndef RUNNABLETIME_H
#define RUNNABLETIME_H

#include <algorithm>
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
// meanwhile. Only the longest wait of one thread is taken off, never their
// sum: threads waiting side by side would count one moment twice, and two
// threads that stay runnable (yielding in a loop instead of sleeping) would
// take off more than the wall time. So the result is never below zero.
// A thread that stays runnable through a pause still has that pause counted
// as a wait: a pace judged by this time must bound what it takes off.
class RunnableTime
{
public:
    explicit RunnableTime(std::vector<pid_t> watched = {currentThreadId()})
        : threads(std::move(watched)), lastWaitNs(threads.size(), 0), startWaitNs(threads.size(), 0)
    {
        restart();
    }

    void restart()
    {
        start = std::chrono::steady_clock::now();
        startWaitNs = waitsNs();
    }

    std::int64_t elapsedMs() const
    {
        const std::int64_t wallNs = wallNsSinceStart();
        return std::max<std::int64_t>(0, wallNs - std::min(wallNs, longestWaitNs())) / 1000000;
    }

    // The wall time since the start, in ms.
    std::int64_t wallMs() const { return wallNsSinceStart() / 1000000; }

    // The longest any one watched thread waited for a CPU since the start, in ms.
    std::int64_t waitedMs() const { return longestWaitNs() / 1000000; }

private:
    std::int64_t wallNsSinceStart() const
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    }

    std::int64_t longestWaitNs() const
    {
        const std::vector<std::int64_t> now = waitsNs();
        std::int64_t longest = 0;
        for (std::size_t i = 0; i < now.size(); ++i)
            longest = std::max(longest, now[i] - startWaitNs[i]);
        return longest;
    }

    // A thread gone since counts with the wait it had when last seen.
    std::vector<std::int64_t> waitsNs() const
    {
        for (std::size_t i = 0; i < threads.size(); ++i) {
            const std::int64_t waitNs = runQueueWaitNs(threads[i]);
            if (waitNs >= 0)
                lastWaitNs[i] = waitNs;
        }
        return lastWaitNs;
    }

    std::vector<pid_t> threads;
    mutable std::vector<std::int64_t> lastWaitNs;
    std::vector<std::int64_t> startWaitNs;
    std::chrono::steady_clock::time_point start;
};

#endif // RUNNABLETIME_H
