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
    const QMetaObject::Connection connection = QObject::connect(
        thread, &QThread::finished, thread,
        [thread, prepare] {
            if (!thread->property(startPendingKey).toBool())
                return;
            thread->wait();
            startWhenIdle(thread, prepare);
        },
        Qt::SingleShotConnection);
    // The run may have ended between the check above and the connection, and then
    // no finished reaches it. A single-shot connection is used up by its emission,
    // so only one of this and the queued call can win.
    if (!thread->isRunning() && QObject::disconnect(connection)) {
        thread->wait();
        thread->setProperty(startPendingKey, false);
        startWhenIdle(thread, prepare);
    }
}

void cancelPendingStart(QThread* thread)
{
    thread->setProperty(startPendingKey, false);
}
