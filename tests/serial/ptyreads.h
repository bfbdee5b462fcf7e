#ifndef PTYREADS_H
#define PTYREADS_H

#include "ptypair.h"
#include "runnabletime.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QString>
#include <QTest>

#include <vector>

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

// What came, how long it took, and the longest any one of the given threads
// waited for a CPU meanwhile: a busy machine stretches the wall clock by such waits.
struct PacedRead
{
    QByteArray bytes;
    qint64 wallMs = 0;
    qint64 waitedMs = 0;
};

inline PacedRead readAtLeastPaced(PtyPair& pty, qsizetype size, const std::vector<pid_t>& threads)
{
    RunnableTime time(threads);
    PacedRead read;
    read.bytes = readAtLeast(pty, size);
    read.wallMs = time.wallMs();
    read.waitedMs = time.waitedMs();
    return read;
}

// The wait a pace judgement takes off: at most one period a send, or a
// wake-up's wait where the period is shorter. A sender that keeps its pace
// sleeps through its periods and needs a CPU only at each send, where a busy
// machine holds it up for a scheduler slice or two; one that stays runnable
// through its pause (yielding in a loop instead of sleeping) has the whole
// pause counted as a wait, and must not pass for a sender held up by the machine.
inline qint64 excusedMs(const PacedRead& read, int sends, int periodMs)
{
    constexpr int wakeUpWaitMs = 5;
    return qMin(read.waitedMs, qint64(sends) * qMax(periodMs, wakeUpWaitMs));
}

// Whether `sends` writes of a send repeated every `periodMs` came at that
// pace: three periods each at the most, and a little for the first one and
// the reader's polling, in the time left once the machine's share is taken
// off. One that pauses far longer than asked does not.
inline bool isOnPace(const PacedRead& read, int sends, int periodMs)
{
    return read.wallMs - excusedMs(read, sends, periodMs) <= 3 * qint64(sends) * periodMs + 100;
}

inline QString paceText(const PacedRead& read, int sends, int periodMs)
{
    return QStringLiteral("%2 sends every %3 ms took %4 ms; a sender waited up to %5 ms for a CPU, "
                          "%6 ms of it taken off; %1 bytes read")
        .arg(read.bytes.size())
        .arg(sends)
        .arg(periodMs)
        .arg(read.wallMs)
        .arg(read.waitedMs)
        .arg(excusedMs(read, sends, periodMs));
}

#endif // PTYREADS_H
