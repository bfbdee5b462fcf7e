// One Deplora at a time in a program folder: the lock file in every state it
// may be found in, and a second Deplora that must change nothing.
#include "deplorafixture.h"
#include "obeypermissions.h"

#include <QDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

class TestDeploraLock : public QObject, public DeploraFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpKeys(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void lockFile_data();
    void lockFile();
    void killedRightAfterCreatingTheLock();
    void secondWindowKeptOut();
    void secondDeploraChangesNothing_data();
    void secondDeploraChangesNothing();
};

void TestDeploraLock::lockFile_data()
{
    QTest::addColumn<QString>("lock"); // what the lock file holds, or who holds it
    QTest::addColumn<QString>("expectedStatus");
    const QString free = QStringLiteral("请确认更新！");
    const QString unlockable = QStringLiteral("无法更新：不能锁定程序目录！");
    QTest::newRow("empty") << "empty" << free;
    QTest::newRow("garbage") << "garbage" << free;
    QTest::newRow("other host") << "other host" << free;
    QTest::newRow("dead holder") << "dead holder" << free;
    QTest::newRow("live holder") << "live holder" << MainWindow::lockedOutStatus;
    QTest::newRow("read-only folder") << "read-only" << unlockable;
    QTest::newRow("link to an outside file") << "link" << unlockable;
    QTest::newRow("hard link to an outside file") << "hard link" << unlockable;
}

void TestDeploraLock::lockFile()
{
    QFETCH(QString, lock);
    QFETCH(QString, expectedStatus);
    offerStandardUpdate();
    const QString lockPath = program->filePath(MainWindow::lockFileName);
    const QString staging = program->filePath(MainWindow::stagingFolderName);
    QTemporaryDir outside;
    QVERIFY(writeBytes(outside.filePath("canary"), "alive"));
    QTemporaryDir config;
    QProcess holder;
    if (lock == "empty") {
        QVERIFY(writeBytes(lockPath, QByteArray()));
    } else if (lock == "garbage") {
        QVERIFY(writeBytes(lockPath, QByteArray("\xff\xfe\0lock?\n\x01", 10)));
    } else if (lock == "other host") {
        // A live process id, so only the host can tell it is no holder here.
        QVERIFY(writeBytes(lockPath, QByteArray::number(getpid()) + "\nDeplorav3\nanother-host.example\n"));
    } else if (lock == "dead holder") {
        QProcess gone;
        gone.start("true", QStringList());
        QVERIFY(gone.waitForStarted(generous));
        const qint64 pid = gone.processId();
        QVERIFY(gone.waitForFinished(generous));
        QVERIFY(writeBytes(lockPath, QByteArray::number(pid) + "\n"));
    } else if (lock == "live holder") {
        QVERIFY(startShipped(holder, programEnvironment(config)));
        // Asking for the manifest means its start-up, and so its lock, is done.
        QTRY_VERIFY_WITH_TIMEOUT(server->requests().contains("/m/server2.kiv.sig"), generous);
    } else if (lock == "link") {
        QVERIFY(QFile::link(outside.filePath("canary"), lockPath));
    } else if (lock == "hard link") {
        const QByteArray canary = QFile::encodeName(outside.filePath("canary"));
        QVERIFY(::link(canary.constData(), QFile::encodeName(lockPath).constData()) == 0);
    }
    // Left behind by an earlier run: only a Deplora that holds the lock clears it.
    QVERIFY(QDir(program->path()).mkpath(MainWindow::stagingFolderName));
    QVERIFY(writeBytes(staging + "/0", "half"));
    std::unique_ptr<ObeyPermissions> asUser;
    if (lock == "read-only") {
        asUser = std::make_unique<ObeyPermissions>();
        QVERIFY(asUser->isSet);
        QVERIFY(QFile::setPermissions(program->path(), QFile::ReadOwner | QFile::ExeOwner));
    }
    const FolderTree before = folderTree(program->path());
    server->clearRequests();
    startDeplora();
    QVERIFY2(waitForStatus(expectedStatus), qPrintable(status() + "\n" + logText()));
    if (expectedStatus == QStringLiteral("请确认更新！")) {
        QVERIFY(!QFileInfo::exists(staging));
        window.reset();
        // Ended, it leaves no lock behind.
        QVERIFY(!QFileInfo::exists(lockPath) && !QFileInfo(lockPath).isSymLink());
    } else {
        QVERIFY(!button("btn_update")->isEnabled());
        QVERIFY(button("btn_cancel")->isEnabled());
        if (lock == "live holder") {
            QVERIFY2(logText().startsWith(QStringLiteral("另一个更新程序（进程号 %1）").arg(holder.processId())),
                     qPrintable(logText()));
        }
        window.reset();
        QCOMPARE(treeDifference(folderTree(program->path()), before), QString());
        QCOMPARE(server->requests(), QStringList());
    }
    QCOMPARE(readBytes(outside.filePath("canary")), QByteArray("alive"));
    if (holder.state() != QProcess::NotRunning) {
        holder.kill();
        QVERIFY(holder.waitForFinished(generous));
    }
}

void TestDeploraLock::killedRightAfterCreatingTheLock()
{
    const QString preload = QStringLiteral(KILL_AFTER_OPEN);
    QVERIFY(QFile::exists(preload));
    offerStandardUpdate();
    QTemporaryDir config;
    QProcessEnvironment environment = programEnvironment(config);
    environment.insert("LD_PRELOAD", preload);
    environment.insert("KILL_AFTER_OPENING", MainWindow::lockFileName);
    // A sanitizer runtime wants to come first; the preloaded library is there before it.
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    QProcess killed;
    QVERIFY(startShipped(killed, environment));
    QVERIFY(killed.waitForFinished(generous));
    QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
    QVERIFY(QFileInfo::exists(program->filePath(MainWindow::lockFileName)));
    QCOMPARE(server->requests(), QStringList());

    // Every later start goes on as if it had never run.
    for (int start = 0; start < 2; ++start) {
        startDeplora();
        QVERIFY2(waitForStatus("请确认更新！"), qPrintable(status()));
        window.reset();
    }
}

void TestDeploraLock::secondWindowKeptOut()
{
    // The first is downloading when the user starts another and cancels it.
    QVERIFY(updateUntilLibraryHeld());
    const FolderTree during = folderTree(program->path());
    const QStringList requestsBefore = server->requests();

    auto second = std::make_unique<MainWindow>(settings);
    QCOMPARE(second->findChild<QLabel*>("label")->text(), MainWindow::lockedOutStatus);
    const QString secondLog = second->findChild<QTextBrowser*>("textBrowser")->toPlainText();
    QVERIFY2(secondLog.startsWith(QStringLiteral("另一个更新程序（进程号 %1）正在更新此程序目录").arg(getpid())),
             qPrintable(secondLog));
    QVERIFY(!second->findChild<QPushButton*>("btn_update")->isEnabled());
    QVERIFY(!second->findChild<QPushButton*>("btn_finished")->isEnabled());
    QPushButton* cancel = second->findChild<QPushButton*>("btn_cancel");
    QVERIFY(cancel->isEnabled());
    cancel->click();
    // Clearing goes through the writer's thread: time for it to have happened, were it asked.
    QTest::qWait(300);
    QCOMPARE(treeDifference(folderTree(program->path()), during), QString());
    second.reset();
    QCOMPARE(treeDifference(folderTree(program->path()), during), QString());
    QCOMPARE(server->requests(), requestsBefore);

    server->release("/b/v3/lib/libx.so");
    QVERIFY(waitForStatus("更新完成！"));
    QCOMPARE(readBytes(program->filePath("lib/libx.so")), newLibrary);
    window.reset();
    // Once the first is gone the folder is free again.
    QVERIFY(!QFile::exists(program->filePath(MainWindow::lockFileName)));
    startDeplora();
    QVERIFY(waitForStatus("请确认更新！"));
}

void TestDeploraLock::secondDeploraChangesNothing_data()
{
    QTest::addColumn<int>("pauseAfter"); // -1: the first is held in its download instead
    QTest::newRow("while the first downloads") << -1;
    QTest::newRow("while the first puts files in place") << 5;
}

void TestDeploraLock::secondDeploraChangesNothing()
{
    QFETCH(int, pauseAfter);
    const QString pausing = QStringLiteral(PAUSING_DEPLORA);
    QVERIFY(QFile::exists(pausing));
    QTemporaryDir config;
    const QProcessEnvironment environment = programEnvironment(config);
    // Each in the program folder of the moment, from its install/ folder.
    const auto start = [&](QProcess& deplora, int pause) {
        deplora.setProcessEnvironment(environment);
        deplora.start(program->filePath(updaterRelativePath), {QString::number(pause)});
        return deplora.waitForStarted(generous);
    };
    const auto putPausing = [&] {
        const QString updater = program->filePath(updaterRelativePath);
        return QFile::remove(updater) && QFile::copy(pausing, updater);
    };
    // What one whole update leaves.
    startOver();
    QVERIFY(putPausing());
    QProcess whole;
    QVERIFY(start(whole, -1));
    QCOMPARE(nextLine(whole), QByteArray("done"));
    QVERIFY(whole.waitForFinished(generous));
    const FolderTree newTree = programTree();

    startOver();
    QVERIFY(putPausing());
    const QString held = "/b/v3/lib/libx.so";
    server->clearRequests();
    if (pauseAfter < 0)
        server->serveHeld(held, newLibrary);
    QProcess first;
    QVERIFY(start(first, pauseAfter));
    if (pauseAfter < 0) {
        // The first file is staged, the second on its way.
        QVERIFY(waitForHeldLibraryHalf());
        QVERIFY(QFile::exists(program->filePath(MainWindow::stagingFolderName + "/0")));
    } else {
        QVERIFY(nextLine(first).startsWith("paused before "));
        QVERIFY(StagedInstall::holdsJournal(program->filePath(MainWindow::stagingFolderName)));
    }
    const FolderTree during = programTree();
    const QStringList requestsBefore = server->requests();

    QProcess second;
    QVERIFY(start(second, -1));
    QCOMPARE(nextLine(second), QByteArray("failed: ") + MainWindow::lockedOutStatus.toUtf8());
    QVERIFY(second.waitForFinished(generous));
    QCOMPARE(treeDifference(programTree(), during), QString());
    QCOMPARE(server->requests(), requestsBefore);

    if (pauseAfter < 0)
        server->release(held);
    else
        QVERIFY(::kill(pid_t(first.processId()), SIGUSR1) == 0);
    QCOMPARE(nextLine(first), QByteArray("done"));
    QVERIFY(first.waitForFinished(generous));
    QCOMPARE(treeDifference(programTree(), newTree), QString());
}

QTEST_MAIN(TestDeploraLock)
#include "tst_deploralock.moc"
