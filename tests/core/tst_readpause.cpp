#include "readpause.h"

#include <QObject>
#include <QTest>

class TestReadPause : public QObject
{
    Q_OBJECT

private slots:
    void goingOnReadsWhatWaitedOnceFromTheLoop();
};

// What waited is read once per resume, after the caller returned, and not at
// all when reading was paused again before the event loop came round.
void TestReadPause::goingOnReadsWhatWaitedOnceFromTheLoop()
{
    QObject context;
    int reads = 0;
    ReadPause pause(&context, [&reads] { ++reads; });
    QVERIFY(!pause.isPaused());
    pause.setPaused(false);
    pause.setPaused(true);
    QVERIFY(pause.isPaused());
    QCoreApplication::processEvents();
    QCOMPARE(reads, 0);

    pause.setPaused(false);
    pause.setPaused(false);
    QCOMPARE(reads, 0);
    QCoreApplication::processEvents();
    QCOMPARE(reads, 1);

    pause.setPaused(true);
    pause.setPaused(false);
    pause.setPaused(true);
    QCoreApplication::processEvents();
    QCOMPARE(reads, 1);
    QVERIFY(pause.isPaused());
}

QTEST_GUILESS_MAIN(TestReadPause)
#include "tst_readpause.moc"
