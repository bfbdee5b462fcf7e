#include "threadstart.h"

#include <QVariant>

namespace {
const char* const startPendingKey = "K_startPending";
}

void startWhenIdle(QThread* thread, std::function<void()> prepare)
{
    if (!thread->isRunning()) {
        thread->setProperty(startPendingKey, false);
        if (prepare)
            prepare();
        thread->start();
        return;
    }
    bool alreadyPending = thread->property(startPendingKey).toBool();
    thread->setProperty(startPendingKey, true);
    if (alreadyPending)
        return;
    // finished comes from the ending thread; the start runs on the owner's thread.
    QObject::connect(
        thread, &QThread::finished, thread,
        [thread, prepare] {
            if (!thread->property(startPendingKey).toBool())
                return;
            thread->wait();
            startWhenIdle(thread, prepare);
        },
        Qt::SingleShotConnection);
}

void cancelPendingStart(QThread* thread)
{
    thread->setProperty(startPendingKey, false);
}
