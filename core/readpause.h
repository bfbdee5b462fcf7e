#ifndef READPAUSE_H
#define READPAUSE_H

#include <functional>

class QObject;

// Reading held while a view has its bound of text still to show: the device's
// buffer fills and the system holds the rest back, so a reader that falls
// behind loses nothing. What waited brings no new readyRead, so going on
// reads it from the event loop.
class ReadPause
{
public:
    // `readWaiting` runs on `context`'s thread once reading may go on again.
    ReadPause(QObject* context, std::function<void()> readWaiting);

    void setPaused(bool paused);
    bool isPaused() const { return paused; }

private:
    QObject* context;
    std::function<void()> readWaiting;
    bool paused = false;
};

#endif // READPAUSE_H
