#include "readpause.h"

#include <QMetaObject>
#include <QObject>

ReadPause::ReadPause(QObject* context, std::function<void()> readWaiting)
    : context(context), readWaiting(std::move(readWaiting))
{
}

void ReadPause::setPaused(bool isPaused)
{
    if (isPaused == paused)
        return;
    paused = isPaused;
    if (paused)
        return;
    // Queued: the view that let reading go on is inside its own insert.
    QMetaObject::invokeMethod(context, [this] {
        if (!paused)
            readWaiting();
    }, Qt::QueuedConnection);
}
