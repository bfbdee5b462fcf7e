// The start after a run that stopped part way: stopped at every step, killed at
// every step, and journals Deplora never wrote, which must move nothing.
#include "deplorafixture.h"

#include <QDir>
#include <QTest>

#include <atomic>

class TestDeploraRecovery : public QObject, public DeploraFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpKeys(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void plantedJournal_data();
    void plantedJournal();
    void plantedJournalInTheShippedProgram_data() { plantedJournal_data(); }
    void plantedJournalInTheShippedProgram();
    void stopWhilePuttingInPlace();
    void killedWhilePuttingInPlace();

private:
    // A journal in the staging folder with one new file, as a run stopped part way would leave.
    bool plantJournal(const QString& target);
};

void TestDeploraRecovery::plantedJournal_data()
{
    QTest::addColumn<QString>("target"); // of the journal's one entry, a new file put in place
    QTest::addColumn<bool>("isRefused");
    const QString nul(QChar(0));
    QTest::newRow("a file an earlier run added") << "lib/libx.so" << false;
    // No run stages the updater's own file, nor names a file with a NUL in it.
    QTest::newRow("the updater") << updaterRelativePath << true;
    QTest::newRow("the updater, NUL-ended") << updaterRelativePath + nul << true;
    QTest::newRow("the lock file, NUL-ended") << MainWindow::lockFileName + nul << true;
    // Encoded, a lone surrogate at the end of a name goes.
    const QString lone(QChar(0xd800));
    QTest::newRow("the updater's folder, lone surrogate") << "install" + lone + "/Deplorav3" << true;
    QTest::newRow("the lock file, lone surrogate") << MainWindow::lockFileName + lone << true;
    QTest::newRow("a file outside, lone surrogate") << ".." + lone + "/{outside}" << true;
}

void TestDeploraRecovery::plantedJournal()
{
    QFETCH(QString, target);
    QFETCH(bool, isRefused);
    offerStandardUpdate();
    const QString staging = program->filePath(MainWindow::stagingFolderName);
    QTemporaryDir beside;
    QVERIFY(writeBytes(beside.filePath("secret"), "secret"));
    target.replace("{outside}", fromParent(beside.filePath("secret")));
    const FolderTree besideBefore = folderTree(beside.path());
    QVERIFY(plantJournal(target));
    const FolderTree before = filesTree();
    server->clearRequests();
    startDeplora();
    // Its start-up recovery is over; it holds the folder, so a second one is kept out.
    QVERIFY(QFileInfo(program->filePath(MainWindow::lockFileName)).isFile());
    {
        MainWindow second(settings);
        QCOMPARE(second.findChild<QLabel*>("label")->text(), MainWindow::lockedOutStatus);
    }
    if (isRefused) {
        // Nothing moved, and the staging folder stays for the user.
        QCOMPARE(treeDifference(filesTree(), before), QString());
        QCOMPARE(status(), QStringLiteral("更新失败！"));
        QVERIFY2(logText().endsWith("已拒绝上次更新留下的日志 " + staging
                                    + "/journal：它不是本程序写下的日志。未做任何更改，暂存文件夹原样保留。"),
                 qPrintable(logText()));
        QVERIFY(!logText().contains("未能恢复全部原来的文件！"));
        QVERIFY(!button("btn_update")->isEnabled());
        QVERIFY(button("btn_cancel")->isEnabled());
        window.reset();
        QCOMPARE(server->requests(), QStringList());
        QCOMPARE(treeDifference(folderTree(program->path()), before), QString());
    } else {
        QVERIFY(!QFileInfo::exists(program->filePath(target)));
        QVERIFY(!QFileInfo::exists(staging));
        QVERIFY2(waitForStatus("请确认更新！"), qPrintable(status()));
        QVERIFY(logText().contains("上次更新未完成，已恢复原来的文件。"));
    }
    QCOMPARE(treeDifference(folderTree(beside.path()), besideBefore), QString());
}

// The program itself, started from the very file the journal names.
void TestDeploraRecovery::plantedJournalInTheShippedProgram()
{
    QFETCH(QString, target);
    QFETCH(bool, isRefused);
    offerStandardUpdate();
    QTemporaryDir beside;
    QVERIFY(writeBytes(beside.filePath("secret"), "secret"));
    target.replace("{outside}", fromParent(beside.filePath("secret")));
    const FolderTree besideBefore = folderTree(beside.path());
    QVERIFY(plantJournal(target));
    FolderTree before = programTree();
    before.remove(MainWindow::lockFileName);
    server->clearRequests();
    QTemporaryDir config;
    QProcess deplora;
    QVERIFY(startShipped(deplora, programEnvironment(config)));
    if (isRefused) {
        // It says why it moved nothing, and goes no further.
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += deplora.readAllStandardError()).contains("not an entry it writes")
                                     || deplora.state() == QProcess::NotRunning,
                                 generous);
        QVERIFY2(said.contains("not an entry it writes"), said.constData());
    } else {
        // Asking for the manifest means its start-up recovery is over.
        QTRY_VERIFY_WITH_TIMEOUT(server->requests().contains("/m/server2.kiv.sig"), generous);
    }
    QCOMPARE(deplora.state(), QProcess::Running);
    deplora.kill();
    QVERIFY(deplora.waitForFinished(generous));
    QCOMPARE(readBytes(program->filePath(updaterRelativePath)), readBytes(QStringLiteral(DEPLORA_BINARY)));
    FolderTree after = programTree();
    after.remove(MainWindow::lockFileName);
    if (isRefused) {
        QCOMPARE(treeDifference(after, before), QString());
        QCOMPARE(server->requests(), QStringList());
    } else {
        QVERIFY(!QFileInfo::exists(program->filePath(target)));
        QVERIFY(!QFileInfo::exists(program->filePath(MainWindow::stagingFolderName)));
    }
    QCOMPARE(treeDifference(folderTree(beside.path()), besideBefore), QString());
}

bool TestDeploraRecovery::plantJournal(const QString& target)
{
    const QString staging = program->filePath(MainWindow::stagingFolderName);
    const QJsonObject journal{{"files", QJsonArray{QJsonObject{{"staged", "7"}, {"target", target}}}},
                              {"folders", QJsonArray{}}};
    return QDir(program->path()).mkpath(MainWindow::stagingFolderName)
        && writeBytes(staging + "/journal", QJsonDocument(journal).toJson());
}

void TestDeploraRecovery::stopWhilePuttingInPlace()
{
    // Each run stops after one more step, as if killed there; the next start
    // must find one whole version, byte for byte, modes included.
    offerStandardUpdate();
    const FolderTree oldTree = filesTree();
    startDeplora();
    QVERIFY(waitForStatus("请确认更新！"));
    button("btn_update")->click();
    QVERIFY(waitForStatus("更新完成！"));
    const FolderTree newTree = filesTree();
    QVERIFY(!treeDifference(newTree, oldTree).isEmpty());

    int stopAt = 1;
    bool sawCommitted = false;
    for (;; ++stopAt) {
        startOver();
        QCOMPARE(treeDifference(filesTree(), oldTree), QString());
        startDeplora();
        QVERIFY(waitForStatus("请确认更新！"));
        auto stoppedBefore = std::make_shared<std::atomic<int>>(-1);
        window->setInstallHook([stopAt, stoppedBefore, seen = 0](Step step, const QString&) mutable {
            if (++seen != stopAt)
                return StepAction::Go;
            *stoppedBefore = int(step);
            return StepAction::Stop;
        });
        button("btn_update")->click();
        QTRY_VERIFY_WITH_TIMEOUT(*stoppedBefore >= 0 || status() == "更新完成！", generous);
        window.reset();
        if (*stoppedBefore < 0)
            break;

        startDeplora();
        const QString where = QStringLiteral("stopped before step %1 (%2)").arg(stopAt).arg(int(*stoppedBefore));
        // Once the manifest is in place and the journal gone, the new version counts.
        const bool committed = *stoppedBefore == int(Step::Clean);
        sawCommitted = sawCommitted || committed;
        const QString difference = treeDifference(filesTree(), committed ? newTree : oldTree);
        QVERIFY2(difference.isEmpty(), qPrintable(where + ":\n" + difference));
        const bool journalled = *stoppedBefore != int(Step::WriteManifest) && *stoppedBefore != int(Step::WriteJournal)
            && !committed;
        QVERIFY2(logText().contains("上次更新未完成，已恢复原来的文件。") == journalled, qPrintable(where));
        QVERIFY2(waitForStatus("请确认更新！"), qPrintable(where));
    }
    QVERIFY2(stopAt > 10, qPrintable(QString::number(stopAt)));
    QVERIFY(sawCommitted);
}

void TestDeploraRecovery::killedWhilePuttingInPlace()
{
    // The real program, killed with SIGKILL at each step in turn, then started again.
    const QString pausing = QStringLiteral(PAUSING_DEPLORA);
    QVERIFY(QFile::exists(pausing));
    QTemporaryDir config;
    const QProcessEnvironment environment = programEnvironment(config);
    const QString updater = updaterRelativePath;
    FolderTree oldTree;
    FolderTree newTree;
    int pauseAfter = -1;
    bool sawCommitted = false;
    for (;; ++pauseAfter) {
        startOver();
        oldTree = folderTree(program->path());
        oldTree.remove(updater);
        QVERIFY(QFile::remove(program->filePath(updater)));
        QVERIFY(QFile::copy(pausing, program->filePath(updater)));
        QProcess deplora;
        deplora.setProcessEnvironment(environment);
        deplora.start(program->filePath(updater), {QString::number(pauseAfter)});
        QVERIFY(deplora.waitForStarted(generous));
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += deplora.readAllStandardOutput()).contains('\n')
                                     || deplora.state() == QProcess::NotRunning,
                                 generous);
        said += deplora.readAllStandardOutput();
        if (said.startsWith("done")) {
            QVERIFY(deplora.state() == QProcess::NotRunning || deplora.waitForFinished(generous));
            FolderTree tree = folderTree(program->path());
            tree.remove(updater);
            if (pauseAfter >= 0)
                break;
            newTree = tree;
            continue;
        }
        QVERIFY2(said.startsWith("paused before "), said.constData());
        const int pausedBefore = said.mid(14).trimmed().toInt();
        deplora.kill();
        QVERIFY(deplora.waitForFinished(generous));

        // The next start is the shipped program's.
        QVERIFY(QFile::remove(program->filePath(updater)));
        QVERIFY(QFile::copy(QStringLiteral(DEPLORA_BINARY), program->filePath(updater)));
        server->clearRequests();
        QProcess next;
        next.setProcessEnvironment(environment);
        next.start(program->filePath(updater), QStringList());
        QVERIFY(next.waitForStarted(generous));
        // Asking for the manifest means the start-up is over.
        QTRY_VERIFY_WITH_TIMEOUT(server->requests().contains("/m/server2.kiv.sig"), generous);
        next.kill();
        QVERIFY(next.waitForFinished(generous));
        FolderTree tree = folderTree(program->path());
        tree.remove(updater);
        // Killed, the last holder of the folder's lock leaves its file behind.
        tree.remove(MainWindow::lockFileName);
        const QString where = QStringLiteral("killed before step %1 (%2)").arg(pauseAfter + 1).arg(pausedBefore);
        const bool committed = pausedBefore == int(Step::Clean);
        sawCommitted = sawCommitted || committed;
        const QString difference = treeDifference(tree, committed ? newTree : oldTree);
        QVERIFY2(difference.isEmpty(), qPrintable(where + ":\n" + difference));
    }
    QVERIFY2(pauseAfter > 10, qPrintable(QString::number(pauseAfter)));
    QVERIFY(sawCommitted);
}

QTEST_MAIN(TestDeploraRecovery)
#include "tst_deplorarecovery.moc"
