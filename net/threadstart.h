#ifndef THREADSTART_H
#define THREADSTART_H

#include <QThread>

#include <functional>

// Starts the thread now, or once its current run has ended: QThread::start on
// a running thread does nothing, and a start the user asked for must not be
// lost. `prepare` runs on the caller's thread right before the start.
void startWhenIdle(QThread* thread, std::function<void()> prepare = {});

// Drops a start that is still waiting for the previous run to end.
void cancelPendingStart(QThread* thread);

#endif // THREADSTART_H
