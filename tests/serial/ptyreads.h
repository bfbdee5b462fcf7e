#ifndef PTYREADS_H
#define PTYREADS_H

#include "ptypair.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTest>

// What the code under test wrote into a pty, read from the master while the
// test's event loop runs.

// What arrives within `ms`: for what must not come.
inline QByteArray drain(PtyPair& pty, int ms)
{
    QByteArray all;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QTest::qWait(10);
        all += pty.readAvailable();
    }
    return all;
}

// Reads until what came satisfies `isDone`, however long a busy machine takes
// (up to 30 s); what came is returned.
template <typename Done> QByteArray readUntil(PtyPair& pty, Done isDone)
{
    QByteArray all;
    const QDeadlineTimer deadline(30000);
    while (!isDone(all) && !deadline.hasExpired()) {
        QTest::qWait(10);
        all += pty.readAvailable();
    }
    return all;
}

inline QByteArray readAtLeast(PtyPair& pty, qsizetype size)
{
    return readUntil(pty, [size](const QByteArray& all) { return all.size() >= size; });
}

#endif // PTYREADS_H
