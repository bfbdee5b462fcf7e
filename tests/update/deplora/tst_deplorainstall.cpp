// Deplora putting verified files in place: what stands at their places, staged
// files swapped behind its back, and failures part way that must undo it all.
#include "deplorafixture.h"
#include "fifowatch.h"
#include "filemodemask.h"
#include "obeypermissions.h"
#include "renamehook.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long a reader may wait on a FIFO before the test lets it go: far longer
// than a start-up takes on a busy machine, so only a reader that waits is caught.
const int fifoPatience = 20000;

} // namespace

class TestDeploraInstall : public QObject, public DeploraFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpKeys(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void fifoWhereAFileIsRead_data();
    void fifoWhereAFileIsRead();
    void stagedFileSwapped_data();
    void stagedFileSwapped();
    void unwritableProgramFolder();
    void failureWhilePuttingInPlaceRestoresEveryFile();
    void writeBackFailureRestoresOldFiles_data();
    void writeBackFailureRestoresOldFiles();
    void rollbackThatCannotFinishSaysWhereOriginalsAre();
};

void TestDeploraInstall::fifoWhereAFileIsRead_data()
{
    QTest::addColumn<QString>("fifo"); // below the program folder
    QTest::addColumn<QString>("expectedStatus");
    QTest::addColumn<QByteArray>("installed"); // what stands there after a complete update
    // A journal that is no file is refused as a foreign one.
    QTest::newRow("the journal") << MainWindow::stagingFolderName + "/journal" << "更新失败！" << QByteArray();
    QTest::newRow("the local manifest") << "license2.kiv" << "本地更新文件不存在！" << QByteArray();
    // A program file that is no file is missing, not current: it is replaced.
    QTest::newRow("a program file") << "lib/libx.so" << "更新完成！" << newLibrary;
    // Read as nothing, it would pass for the empty file the manifest lists.
    QTest::newRow("an empty program file") << "empty" << "更新完成！" << QByteArray();
}

void TestDeploraInstall::fifoWhereAFileIsRead()
{
    QFETCH(QString, fifo);
    QFETCH(QString, expectedStatus);
    QFETCH(QByteArray, installed);
    offerStandardUpdate();
    QVERIFY(QDir(program->path()).mkpath(QFileInfo(fifo).path()));
    QVERIFY(QFile::remove(program->filePath(fifo)) || !QFileInfo::exists(program->filePath(fifo)));
    // Staged files get a new file's mode, 644 under this mask.
    FileModeMask mask(022);
    FifoWatch watch(program->filePath(fifo), fifoPatience);
    QVERIFY(watch.made());
    QVERIFY(::chmod(QFile::encodeName(program->filePath(fifo)).constData(), 0666) == 0);
    const FolderTree before = filesTree();
    server->clearRequests();
    // Not through startDeplora(): it reads the manifest first.
    window = std::make_unique<MainWindow>(settings);
    if (expectedStatus == QStringLiteral("更新完成！")) {
        QVERIFY(waitForStatus("请确认更新！"));
        button("btn_update")->click();
    }
    QVERIFY2(waitForStatus(expectedStatus), qPrintable(status()));
    watch.stop();
    QVERIFY2(!watch.hadWaiter(), "a reader waited on the FIFO");
    if (expectedStatus == QStringLiteral("更新完成！")) {
        QVERIFY(QFileInfo(program->filePath(fifo)).isFile());
        QCOMPARE(readBytes(program->filePath(fifo)), installed);
        // The FIFO's mode is no program file's: the new file keeps its own.
        QCOMPARE(folderTree(program->path()).value(fifo).section(',', 0, 0), QStringLiteral("file 644"));
        return;
    }
    QVERIFY(!button("btn_update")->isEnabled());
    QVERIFY(button("btn_cancel")->isEnabled());
    if (fifo == QStringLiteral("license2.kiv")) {
        QVERIFY(logText().endsWith("---license is not exist"));
    } else {
        // Nothing was touched, and the log says what was refused.
        QVERIFY2(logText().endsWith("已拒绝上次更新留下的日志 " + program->filePath(fifo)
                                    + "：它不是普通文件（FIFO、文件夹、链接等）。未做任何更改，暂存文件夹原样保留。"),
                 qPrintable(logText()));
        QVERIFY(!logText().contains("未能恢复全部原来的文件！"));
    }
    window.reset();
    QCOMPARE(server->requests(), QStringList());
    QCOMPARE(treeDifference(filesTree(), before), QString());
}

void TestDeploraInstall::stagedFileSwapped_data()
{
    // What stands at the first staged file's name once it was verified.
    QTest::addColumn<QString>("swap");
    QTest::newRow("a hard link to a file outside") << "hard link";
    QTest::newRow("a copy of it") << "copy";
    // Its mode and bytes would be the outside name's too.
    QTest::newRow("itself, with a second link outside") << "second link";
    // Same file, same one name: only what changed in it tells.
    QTest::newRow("itself, written over in place") << "written over";
    // After the last look at it, in the moment before the move: only the file moved tells.
    QTest::newRow("a copy, just before its move") << "copy before its move";
}

void TestDeploraInstall::stagedFileSwapped()
{
    QFETCH(QString, swap);
    QTemporaryDir outside;
    const QString secret = outside.filePath("secret");
    QVERIFY(writeBytes(secret, "outside\n"));
    QVERIFY(::chmod(QFile::encodeName(secret).constData(), 0640) == 0);
    QVERIFY(updateUntilLibraryHeld());
    std::unique_ptr<CopyBeforeMove> copyBeforeMove;
    const QByteArray staged = QFile::encodeName(program->filePath(MainWindow::stagingFolderName + "/0"));
    const QByteArray outsideName = QFile::encodeName(secret);
    if (swap == "hard link") {
        QVERIFY(::unlink(staged.constData()) == 0);
        QVERIFY(::link(outsideName.constData(), staged.constData()) == 0);
    } else if (swap == "copy") {
        // Held open, so the copy cannot take over its inode number.
        const int original = ::open(staged.constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(original >= 0);
        const QByteArray bytes = readBytes(QFile::decodeName(staged));
        QCOMPARE(bytes, newBrevant);
        QVERIFY(::unlink(staged.constData()) == 0);
        QVERIFY(writeBytes(QFile::decodeName(staged), bytes));
        ::close(original);
    } else if (swap == "written over") {
        QVERIFY(writeBytes(QFile::decodeName(staged), "not what was verified\n"));
    } else if (swap == "copy before its move") {
        copyBeforeMove = std::make_unique<CopyBeforeMove>("0", "Brevant", "not what was verified\n");
    } else {
        QVERIFY(::unlink(outsideName.constData()) == 0);
        QVERIFY(::link(staged.constData(), outsideName.constData()) == 0);
    }
    struct stat before;
    QVERIFY(::stat(outsideName.constData(), &before) == 0);
    const QByteArray outsideBytes = readBytes(secret);
    server->release("/b/v3/lib/libx.so");
    QVERIFY2(QTest::qWaitFor([&] { return status() == "更新失败！" || status() == "更新完成！"; }, generous),
             qPrintable(status()));
    if (copyBeforeMove) {
        copyBeforeMove->stop();
        QVERIFY(copyBeforeMove->isDone());
    }
    QCOMPARE(status(), QStringLiteral("更新失败！"));
    QVERIFY(!logText().contains("更新完成"));
    QVERIFY(button("btn_cancel")->isEnabled());
    QVERIFY(!button("btn_finished")->isEnabled());
    verifyOldFilesKept();
    // Nothing outside was changed: neither its mode nor its bytes.
    struct stat after;
    QVERIFY(::stat(outsideName.constData(), &after) == 0);
    QCOMPARE(QString::number(after.st_mode & 07777, 8), QString::number(before.st_mode & 07777, 8));
    QCOMPARE(readBytes(secret), outsideBytes);
}

void TestDeploraInstall::unwritableProgramFolder()
{
    offerStandardUpdate();
    startDeplora();
    QVERIFY(waitForStatus("请确认更新！"));
    ObeyPermissions asUser;
    QVERIFY(asUser.isSet);
    QVERIFY(QFile::setPermissions(program->path(), QFile::ReadOwner | QFile::ExeOwner));
    manifestBefore = readBytes(program->filePath("license2.kiv"));
    button("btn_update")->click();
    QVERIFY(waitForStatus("更新失败！"));
    QVERIFY(!logText().contains("更新完成"));
    QVERIFY(button("btn_cancel")->isEnabled());
    QVERIFY(!button("btn_finished")->isEnabled());
    QCOMPARE(readBytes(program->filePath("Brevant")), oldBrevant);
    QCOMPARE(readBytes(program->filePath("license2.kiv")), manifestBefore);
}

void TestDeploraInstall::failureWhilePuttingInPlaceRestoresEveryFile()
{
    // Two files go in place before a folder where the fifth belongs stops the
    // step: it appears there only then, as another program could make it.
    const QFile::Permissions mode = QFile::permissions(program->filePath("Brevant"));
    offerStandardUpdate();
    startDeplora();
    QVERIFY(waitForStatus("请确认更新！"));
    const QString fifth = program->filePath("new/dir/file");
    window->setInstallHook([&](Step step, const QString& path) {
        if (step == Step::PutInPlace && path == fifth && QDir().mkpath(fifth))
            writeBytes(fifth + "/keep", "kept");
        return StepAction::Go;
    });
    button("btn_update")->click();
    QVERIFY(waitForStatus("更新失败！"));
    QVERIFY(!logText().contains("更新完成"));
    QCOMPARE(readBytes(program->filePath("Brevant")), oldBrevant);
    QCOMPARE(QFile::permissions(program->filePath("Brevant")), mode);
    QCOMPARE(readBytes(program->filePath("lib/libx.so")), oldLibrary);
    QCOMPARE(readBytes(program->filePath("new/dir/file/keep")), QByteArray("kept"));
    QVERIFY(!QFile::exists(program->filePath("empty")));
    QCOMPARE(readBytes(program->filePath("license2.kiv")), manifestBefore);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(program->filePath(MainWindow::stagingFolderName)), generous);
}

void TestDeploraInstall::writeBackFailureRestoresOldFiles_data()
{
    QTest::addColumn<int>("failingStep");
    QTest::addColumn<QString>("failingPath");
    QTest::newRow("manifest not written") << int(Step::WriteManifest) << QString();
    QTest::newRow("manifest not put in place") << int(Step::PutInPlace) << QStringLiteral("license2.kiv");
}

void TestDeploraInstall::writeBackFailureRestoresOldFiles()
{
    QFETCH(int, failingStep);
    QFETCH(QString, failingPath);
    offerStandardUpdate();
    const FolderTree oldTree = filesTree();
    startDeplora();
    QVERIFY(waitForStatus("请确认更新！"));
    const QString target = failingPath.isEmpty() ? QString() : program->filePath(failingPath);
    window->setInstallHook([=](Step step, const QString& path) {
        return int(step) == failingStep && (target.isEmpty() || path == target) ? StepAction::Fail : StepAction::Go;
    });
    button("btn_update")->click();
    QVERIFY(waitForStatus("更新失败！"));
    QVERIFY(!logText().contains("更新完成"));
    QVERIFY(button("btn_cancel")->isEnabled());
    QVERIFY(!button("btn_finished")->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(treeDifference(filesTree(), oldTree), QString(), generous);
}

void TestDeploraInstall::rollbackThatCannotFinishSaysWhereOriginalsAre()
{
    offerStandardUpdate();
    const FolderTree oldTree = filesTree();
    const QString staging = program->filePath(MainWindow::stagingFolderName);
    startDeplora();
    QVERIFY(waitForStatus("请确认更新！"));
    // The last file cannot go in place, and by then the library's folder has
    // become a file, so the old library cannot go back either.
    QTemporaryDir away;
    const QString last = program->filePath("empty");
    window->setInstallHook([&](Step step, const QString& path) {
        if (step != Step::PutInPlace || path != last)
            return StepAction::Go;
        QDir().rename(program->filePath("lib"), away.filePath("lib"));
        writeBytes(program->filePath("lib"), "in the way");
        return StepAction::Fail;
    });
    button("btn_update")->click();
    QVERIFY(waitForStatus("更新失败！"));
    QVERIFY(button("btn_cancel")->isEnabled());
    QVERIFY(logText().contains("未能恢复全部原来的文件！原文件保存在：" + staging));
    const QRegularExpressionMatch kept =
        QRegularExpression("原文件：(.*) 应放回：" + QRegularExpression::escape(program->filePath("lib/libx.so")))
            .match(logText());
    QVERIFY2(kept.hasMatch(), qPrintable(logText()));
    QCOMPARE(readBytes(kept.captured(1)), oldLibrary);
    QCOMPARE(readBytes(program->filePath("Brevant")), oldBrevant);
    QCOMPARE(readBytes(program->filePath("license2.kiv")), manifestBefore);
    window.reset();
    QCOMPARE(readBytes(kept.captured(1)), oldLibrary);

    // A start that still cannot put it back says so, keeps it and goes no further.
    server->clearRequests();
    startDeplora();
    QCOMPARE(status(), QStringLiteral("更新失败！"));
    QVERIFY(logText().contains(kept.captured(0)));
    QVERIFY(!button("btn_update")->isEnabled());
    QVERIFY(button("btn_cancel")->isEnabled());
    window.reset();
    QVERIFY(server->requests().isEmpty());
    QCOMPARE(readBytes(kept.captured(1)), oldLibrary);

    // Once the folder is a folder again, the next start puts the old version back.
    QVERIFY(QFile::remove(program->filePath("lib")));
    QVERIFY(QDir(program->path()).mkdir("lib"));
    startDeplora();
    QVERIFY(logText().contains("上次更新未完成，已恢复原来的文件。"));
    QCOMPARE(treeDifference(filesTree(), oldTree), QString());
    QVERIFY(waitForStatus("请确认更新！"));
}

QTEST_MAIN(TestDeploraInstall)
#include "tst_deplorainstall.moc"
