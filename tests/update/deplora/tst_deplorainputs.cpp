// What Deplora reads before it changes anything: the settings file, the local
// manifest and the journal, each held to what it can hold, and the folder part
// of every manifest path.
#include "deplorafixture.h"
#include "fifowatch.h"
#include "growthwatch.h"
#include "startupfiles.h"
#include "updatepaths.h"

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

namespace {

// How long a reader may wait on a FIFO before the test lets it go: far longer
// than a start-up takes on a busy machine, so only a reader that waits is caught.
const int fifoPatience = 20000;

} // namespace

class TestDeploraInputs : public QObject, public DeploraFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void settingsFile_data();
    void settingsFile();
    void settingsFifoInTheShippedProgram();
    void manifestSize_data();
    void manifestSize();
    void writeBackPastTheLimit();
    void journalSize_data();
    void journalSize();
    void journalTooLargeIsNeverWritten();
    void refusedServerFolder_data();
    void refusedServerFolder();
    void ordinaryServerFolder_data();
    void ordinaryServerFolder();

private:
    QString settingsPath() const { return config.filePath("Orvandel/Brevant.ini"); }
    QJsonObject localManifest() const;
    QJsonObject offeredManifest(const QJsonArray& files, const QString& author = "乙") const;
    void offer(const QJsonArray& files);
    // Deplora's window on the program folder, its manifest left unread here:
    // it may be 3 GiB.
    void openWindow();

    QTemporaryDir config; // the user's configuration folder
};

void TestDeploraInputs::initTestCase()
{
    setUpKeys();
    // Set once: QSettings takes the folder when it is first used.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QVERIFY(QDir(config.path()).mkpath("Orvandel"));
}

void TestDeploraInputs::init()
{
    setUp();
    QFile::remove(settingsPath());
    QDir().rmdir(settingsPath());
}

void TestDeploraInputs::cleanup()
{
    tearDown();
}

QJsonObject TestDeploraInputs::localManifest() const
{
    return {{"version", "3.0"}, {"toolName", "Brevant"}, {"urls", QJsonArray{server->url("/m/server2.kiv").toString()}}};
}

QJsonObject TestDeploraInputs::offeredManifest(const QJsonArray& files, const QString& author) const
{
    return {{"toolNames", QJsonArray{"Brevant"}},
            {"urls", QJsonArray{server->url("/b").toString()}},
            {"Brevant", QJsonObject{{"version", "3.1"}, {"author", author}, {"updateFiles", files}}}};
}

// A signed manifest offering `files`, and a program folder whose manifest points at it.
void TestDeploraInputs::offer(const QJsonArray& files)
{
    serveSigned(*server, "/m/server2.kiv", offeredManifest(files), keys);
    QVERIFY(writeDocumentFile(program->filePath("license2.kiv"), localManifest()));
}

void TestDeploraInputs::openWindow()
{
    window.reset(); // one Deplora at a time holds the folder
    window = std::make_unique<MainWindow>(settings);
}

void TestDeploraInputs::settingsFile_data()
{
    addSettingsFileRows();
}

void TestDeploraInputs::settingsFile()
{
    QFETCH(QString, kind);
    QFETCH(qint64, size);
    QFETCH(bool, isRead);
    const UpdateSettings builtIn = UpdateSettings::load(program->path());
    QVERIFY(builtIn.settingsIgnored.isEmpty());
    std::unique_ptr<FifoWatch> fifo;
    QVERIFY(placeSettingsFile(kind, size, settingsPath(), {{"publicKey", QString::fromLatin1(keys.publicKeyBase64)}},
                              fifoPatience, &fifo));
    const long atRest = residentKiB();
    const bool peakKept = resetPeakResident();
    settings = UpdateSettings::load(program->path());
    const long growth = (peakKept ? peakResidentKiB() : residentKiB()) - atRest;
    if (fifo) {
        fifo->stop();
        QVERIFY2(!fifo->hadWaiter(), "a reader waited on the FIFO");
    }
    QVERIFY2(growth <= residentBoundKiB, qPrintable(QStringLiteral("grew %1 KiB").arg(growth)));
    QCOMPARE(settings.publicKey, isRead ? keys.publicKeyBase64 : builtIn.publicKey);

    // Deplora starts as it does without settings, and says so where the key is needed.
    offer({});
    openWindow();
    const QString said = "未读取设置文件（不是可读的普通文件或过大），使用内置设置：" + settingsPath();
    if (isRead) {
        QVERIFY2(waitForStatus("请确认更新！"), qPrintable(status()));
        QVERIFY(!logText().contains(said));
    } else {
        // Whatever key is built in, it is not this maker's.
        QVERIFY2(waitForStatus("更新校验错误！"), qPrintable(status()));
        QVERIFY2(logText().contains(said), qPrintable(logText()));
    }
}

void TestDeploraInputs::settingsFifoInTheShippedProgram()
{
    // The shipped program, started as the main program starts it, with a FIFO
    // where its settings file belongs.
    offer({});
    const QString updater = program->filePath(updaterRelativePath);
    QVERIFY(QFile::remove(updater) && QFile::copy(QStringLiteral(DEPLORA_BINARY), updater));
    FifoWatch fifo(settingsPath(), fifoPatience);
    QVERIFY(fifo.made());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess deplora;
    deplora.setProcessEnvironment(environment);
    deplora.start(updater, QStringList());
    QVERIFY(deplora.waitForStarted(generous));
    // Asking for the manifest means it is past reading its settings.
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += deplora.readAllStandardError()).contains("settings not read")
                                 || deplora.state() == QProcess::NotRunning,
                             generous);
    QTRY_VERIFY_WITH_TIMEOUT(server->requests().contains("/m/server2.kiv"), generous);
    fifo.stop();
    QVERIFY2(!fifo.hadWaiter(), "a reader waited on the FIFO");
    QVERIFY2(said.contains("settings not read"), said.constData());
    QCOMPARE(deplora.state(), QProcess::Running);
    deplora.kill();
    QVERIFY(deplora.waitForFinished(generous));
}

void TestDeploraInputs::manifestSize_data()
{
    addDocumentFileSizeRows();
}

void TestDeploraInputs::manifestSize()
{
    QFETCH(qint64, size);
    QFETCH(bool, isSparse);
    QFETCH(bool, isRead);
    serveSigned(*server, "/m/server2.kiv", offeredManifest({}), keys);
    const QString manifest = program->filePath("license2.kiv");
    if (isSparse)
        QVERIFY(writeSparse(manifest, writeDocument(localManifest()), size));
    else
        QVERIFY(writeBytes(manifest, writeDocument(paddedTo(localManifest(), size))));
    QCOMPARE(QFileInfo(manifest).size(), size);
    const long atRest = residentKiB();
    const bool peakKept = resetPeakResident();
    openWindow();
    const long growth = (peakKept ? peakResidentKiB() : residentKiB()) - atRest;
    QVERIFY2(growth <= residentBoundKiB, qPrintable(QStringLiteral("grew %1 KiB").arg(growth)));
    if (isRead) {
        QVERIFY2(waitForStatus("请确认更新！"), qPrintable(status()));
        return;
    }
    // Too large for a manifest, it is refused as a missing one.
    QCOMPARE(status(), QStringLiteral("本地更新文件不存在！"));
    QVERIFY(logText().endsWith("---license is not exist"));
    QVERIFY(!button("btn_update")->isEnabled());
    QVERIFY(button("btn_cancel")->isEnabled());
    QCOMPARE(server->requests(), QStringList());
    QCOMPARE(QFileInfo(manifest).size(), size);
}

void TestDeploraInputs::writeBackPastTheLimit()
{
    // A manifest just below the limit, to which the update would add an author
    // that takes it past: it is never written larger than it can be read back.
    serveSigned(*server, "/m/server2.kiv",
                offeredManifest({QJsonObject{{"filePath", "/v3/Brevant"}, {"fileSHA256", sha256Hex(newBrevant)}}},
                               QString(4096, QLatin1Char('a'))),
                keys);
    server->serve("/b/v3/Brevant", newBrevant);
    const QByteArray nearTheLimit = writeDocument(paddedTo(localManifest(), documentFileLimit - 100));
    QVERIFY(writeBytes(program->filePath("license2.kiv"), nearTheLimit));
    openWindow();
    QVERIFY2(waitForStatus("请确认更新！"), qPrintable(status()));
    button("btn_update")->click();
    QVERIFY2(waitForStatus("更新失败！"), qPrintable(status()));
    QCOMPARE(readBytes(program->filePath("Brevant")), oldBrevant);
    QCOMPARE(readBytes(program->filePath("license2.kiv")), nearTheLimit);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(program->filePath(MainWindow::stagingFolderName)), generous);
}

void TestDeploraInputs::journalSize_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("isSparse"); // the journal, then a hole up to `size`
    QTest::addColumn<bool>("isRead");
    QTest::newRow("at the limit") << StagedInstall::journalLimit << false << true;
    QTest::newRow("one byte past the limit") << StagedInstall::journalLimit + 1 << false << false;
    QTest::newRow("3 GiB, sparse") << (qint64(3) << 30) << true << false;
}

void TestDeploraInputs::journalSize()
{
    QFETCH(qint64, size);
    QFETCH(bool, isSparse);
    QFETCH(bool, isRead);
    offer({});
    // A run stopped after putting one new file in place, as Deplora writes its journal.
    const QByteArray text = QJsonDocument(QJsonObject{{"files", QJsonArray{QJsonObject{{"staged", "7"},
                                                                                       {"target", "lib/libx.so"}}}},
                                                      {"folders", QJsonArray{}}})
                                .toJson();
    const QString journal = program->filePath(MainWindow::stagingFolderName + "/journal");
    QVERIFY(QDir(program->path()).mkpath(MainWindow::stagingFolderName));
    // Padded with the white space JSON allows after the document.
    QVERIFY(isSparse ? writeSparse(journal, text, size) : writeBytes(journal, text + QByteArray(int(size - text.size()), ' ')));
    QCOMPARE(QFileInfo(journal).size(), size);
    const long atRest = residentKiB();
    const bool peakKept = resetPeakResident();
    openWindow();
    const long growth = (peakKept ? peakResidentKiB() : residentKiB()) - atRest;
    QVERIFY2(growth <= residentBoundKiB, qPrintable(QStringLiteral("grew %1 KiB").arg(growth)));
    if (isRead) {
        // Undone: the file the stopped run put in place is gone.
        QVERIFY(logText().contains("上次更新未完成，已恢复原来的文件。"));
        QVERIFY(!QFileInfo::exists(program->filePath("lib/libx.so")));
        QVERIFY(!QFileInfo::exists(program->filePath(MainWindow::stagingFolderName)));
        QVERIFY2(waitForStatus("请确认更新！"), qPrintable(status()));
        return;
    }
    // Larger than any Deplora writes, it is refused as a foreign one: nothing
    // moves, and the log says so rather than speak of originals kept.
    QCOMPARE(status(), QStringLiteral("更新失败！"));
    QVERIFY2(logText().contains("它不是本程序写下的日志"), qPrintable(logText()));
    QVERIFY2(!logText().contains("未能恢复全部原来的文件"), qPrintable(logText()));
    QVERIFY(!button("btn_update")->isEnabled());
    QVERIFY(button("btn_cancel")->isEnabled());
    window.reset();
    QCOMPARE(readBytes(program->filePath("lib/libx.so")), oldLibrary);
    QCOMPARE(readBytes(program->filePath("Brevant")), oldBrevant);
    QCOMPARE(QFileInfo(journal).size(), size);
    QCOMPARE(server->requests(), QStringList());
}

void TestDeploraInputs::journalTooLargeIsNeverWritten()
{
    // Two files, each deep in folders still to be made: the journal lists every
    // one of them, more than a journal may hold. Written, it could never be read back.
    const QString staging = program->filePath(MainWindow::stagingFolderName);
    QVERIFY(QDir(program->path()).mkpath(MainWindow::stagingFolderName));
    const int rootBytes = int(QFile::encodeName(QFileInfo(program->path()).canonicalFilePath()).size());
    const int depth = (maxPathBytes - rootBytes - 8) / 2;
    StagedInstall install(program->path(), staging);
    for (const QString& top : {QStringLiteral("a"), QStringLiteral("b")}) {
        QVERIFY(writeBytes(staging + "/" + top, newBrevant));
        QString target = top;
        for (int i = 1; i < depth; ++i)
            target += "/d";
        target += "/x";
        QVERIFY(!localTargetPath(target, program->path()).isEmpty());
        struct stat info;
        QVERIFY(::lstat(QFile::encodeName(staging + "/" + top).constData(), &info) == 0);
        install.addFile(staging + "/" + top, program->filePath(target), FileIdentity::of(info));
    }
    const FolderTree before = filesTree();
    const StagedInstall::Result result = install.install();
    QCOMPARE(int(result.outcome), int(StagedInstall::Outcome::RolledBack));
    QVERIFY2(result.why.contains("larger than"), qPrintable(result.why));
    FolderTree after = filesTree();
    for (const QString& path : before.keys()) {
        if (path.startsWith(MainWindow::stagingFolderName))
            after.insert(path, before.value(path));
    }
    QCOMPARE(treeDifference(after, before), QString());
    QVERIFY(!QFileInfo::exists(program->filePath("a")));
}

void TestDeploraInputs::refusedServerFolder_data()
{
    QTest::addColumn<QString>("filePath");
    QTest::addColumn<int>("position"); // where it stands among the manifest's files
    const QList<QPair<const char*, QString>> paths{
        {"dot-dot second", "/../lib/libx.so"},
        {"dot-dot first", "../v3/lib/libx.so"},
        {"dot-dot first and second", "../../lib/libx.so"},
        {"dot second", "/./lib/libx.so"},
        {"dot first", "./v3/lib/libx.so"},
        {"empty second", "//lib/libx.so"},
        {"backslash second", "/v3\\..\\/lib/libx.so"},
        {"colon first", "c:/v3/lib/libx.so"},
        {"dot-dot second, lone surrogate", "/.." + QString(QChar(0xd800)) + "/lib/libx.so"},
    };
    for (const auto& path : paths) {
        for (int position : {0, 1, 2})
            QTest::addRow("%s, at %d", path.first, position) << path.second << position;
    }
}

void TestDeploraInputs::refusedServerFolder()
{
    QFETCH(QString, filePath);
    QFETCH(int, position);
    server->serve("/b/v3/Brevant", newBrevant);
    server->serve("/b/v3/new", newBrevant);
    // Wherever a lax server would answer it.
    for (const QString& asked : QStringList{"/b" + filePath, "/lib/libx.so", "/b/lib/libx.so", "/b/v3/lib/libx.so"})
        server->serve(asked, newBrevant);
    QJsonArray files{QJsonObject{{"filePath", "/v3/Brevant"}, {"fileSHA256", sha256Hex(newBrevant)}},
                     QJsonObject{{"filePath", "/v3/new"}, {"fileSHA256", sha256Hex(newBrevant)}}};
    files.insert(position, QJsonObject{{"filePath", filePath}, {"fileSHA256", sha256Hex(newBrevant)}});
    offer(files);
    openWindow();
    QVERIFY2(waitForStatus("请确认更新！"), qPrintable(status()));
    const FolderTree before = filesTree();
    server->clearRequests();
    button("btn_update")->click();
    QVERIFY2(waitForStatus("下载文件失败！"), qPrintable(status()));
    // One refused path makes the whole manifest suspect: nothing is asked for.
    QCOMPARE(server->requests(), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(treeDifference(filesTree(), before), QString(), generous);
}

void TestDeploraInputs::ordinaryServerFolder_data()
{
    QTest::addColumn<QString>("filePath");
    QTest::addColumn<QString>("request"); // as the server is asked for it, below the download address
    QTest::newRow("a version folder") << "/v3/Brevant" << "/v3/Brevant";
    QTest::newRow("a dot in the folder") << "/v3.1/Brevant" << "/v3.1/Brevant";
    QTest::newRow("a name beginning with dots") << "/..v3/Brevant" << "/..v3/Brevant";
    QTest::newRow("a hidden folder") << "/.v3/Brevant" << "/.v3/Brevant";
    QTest::newRow("a hidden folder, no leading slash") << "x/.v3/Brevant" << "x/.v3/Brevant";
    // Asked for as it stands, not as a parent folder.
    QTest::newRow("an escaped dot-dot") << "/%2e%2e/Brevant" << "/%252e%252e/Brevant";
    QTest::newRow("Chinese") << "/版本/Brevant" << "/%E7%89%88%E6%9C%AC/Brevant";
}

void TestDeploraInputs::ordinaryServerFolder()
{
    QFETCH(QString, filePath);
    QFETCH(QString, request);
    server->serve("/b" + request, newBrevant);
    offer({QJsonObject{{"filePath", filePath}, {"fileSHA256", sha256Hex(newBrevant)}}});
    openWindow();
    QVERIFY2(waitForStatus("请确认更新！"), qPrintable(status()));
    server->clearRequests();
    button("btn_update")->click();
    QVERIFY2(waitForStatus("更新完成！"), qPrintable(status() + "\n" + server->requests().join('\n')));
    QCOMPARE(server->requests(), QStringList{"/b" + request});
    QCOMPARE(readBytes(program->filePath("Brevant")), newBrevant);
}

QTEST_MAIN(TestDeploraInputs)
#include "tst_deplorainputs.moc"
