#ifndef SLEEPER_H
#define SLEEPER_H

#include <condition_variable>
#include <mutex>

// A sleep that another thread can cut short, so a stop never waits out a pause.
class Sleeper
{
public:
    // Returns false when woken before the time was up.
    bool sleep(int ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        bool timedOut = !condition.wait_for(lock, std::chrono::milliseconds(ms), [this] { return woken; });
        woken = false;
        return timedOut;
    }
    void wake()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            woken = true;
        }
        condition.notify_all();
    }
    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        woken = false;
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    bool woken = false;
};

#endif // SLEEPER_H
