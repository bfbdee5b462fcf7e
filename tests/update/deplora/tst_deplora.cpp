#include "boundedbody.h"
#include "fifowatch.h"
#include "filemodemask.h"
#include "foldertree.h"
#include "growthwatch.h"
#include "longpaths.h"
#include "loopbackport.h"
#include "mainwindow.h"
#include "renamehook.h"
#include "signaturecheck.h"
#include "updatefixtures.h"
#include "updatepaths.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include <atomic>
#include <csignal>
#include <signal.h>
#include <linux/capability.h>
#include <memory>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <tuple>
#include <unistd.h>

namespace {

// Putting files in place syncs them to disk, which takes seconds on a busy one.
const int generous = 60000;
// How long a reader may wait on a FIFO before the test lets it go: far longer
// than a start-up takes on a busy machine, so only a reader that waits is caught.
const int fifoPatience = 20000;

// Old program files, as a folder holds them before an update.
const QByteArray oldBrevant = "old Brevant\n";
const QByteArray oldLibrary = "old library\n";
const QByteArray sameFile = "unchanged\n";
const QByteArray ownFile = "the running updater\n";
const QByteArray newBrevant = QByteArray(300000, 'B') + "new Brevant\n";
const QByteArray newLibrary = "new library\n";
const QByteArray newNested = "nested\n";

using Step = StagedInstall::Step;
using StepAction = StagedInstall::StepAction;

// Limits the size of any file this process writes, as a full disk would, until
// it goes out of scope; a write past it fails with EFBIG instead of a signal.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &before);
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = before;
        limited.rlim_cur = bytes;
        isSet = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool isSet = false;

private:
    rlimit before{};
    void (*oldHandler)(int) = nullptr;
};

// While in scope, the calling thread obeys file permissions even as root: the
// capabilities that pass them leave its effective set and come back at the end.
class ObeyPermissions
{
public:
    ObeyPermissions()
    {
        isSet = ::syscall(SYS_capget, &header, before) == 0;
        __user_cap_data_struct reduced[2] = {before[0], before[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        isSet = isSet && ::syscall(SYS_capset, &header, reduced) == 0;
    }
    ~ObeyPermissions()
    {
        if (isSet)
            ::syscall(SYS_capset, &header, before);
    }
    ObeyPermissions(const ObeyPermissions&) = delete;
    ObeyPermissions& operator=(const ObeyPermissions&) = delete;
    bool isSet = false;

private:
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct before[2]{};
};

} // namespace

class TestDeplora : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sharedCodeUnderQt5_data();
    void sharedCodeUnderQt5();
    void toolMadeFixture();
    void fullUpdate_data();
    void fullUpdate();
    void failuresLeaveOldFiles_data();
    void failuresLeaveOldFiles();
    void refusedPathMakesNoRequest_data();
    void refusedPathMakesNoRequest();
    void pathRefusedWhenItsTurnComes();
    void ordinaryNamesAreInstalled_data();
    void ordinaryNamesAreInstalled();
    void fifoWhereAFileIsRead_data();
    void fifoWhereAFileIsRead();
    void stagedFileSwapped_data();
    void stagedFileSwapped();
    void cancelMidUpdate();
    void boundedManifestBodies_data();
    void boundedManifestBodies();
    void fileBodyLimits_data();
    void fileBodyLimits();
    void encodedBodies_data();
    void encodedBodies();
    void failedWriteEndsTheDownload_data();
    void failedWriteEndsTheDownload();
    void refusedManifest_data();
    void refusedManifest();
    void startFailures_data();
    void startFailures();
    void emptyUpdateFilesStillWritesBack();
    void unwritableProgramFolder();
    void lockFile_data();
    void lockFile();
    void killedRightAfterCreatingTheLock();
    void plantedJournal_data();
    void plantedJournal();
    void plantedJournalInTheShippedProgram_data() { plantedJournal_data(); }
    void plantedJournalInTheShippedProgram();
    void failureWhilePuttingInPlaceRestoresEveryFile();
    void stopWhilePuttingInPlace();
    void writeBackFailureRestoresOldFiles_data();
    void writeBackFailureRestoresOldFiles();
    void rollbackThatCannotFinishSaysWhereOriginalsAre();
    void killedWhilePuttingInPlace();
    void secondWindowKeptOut();
    void secondDeploraChangesNothing_data();
    void secondDeploraChangesNothing();
    void oldUpdatersAreRemoved();
    void staleStagingIsRemoved();
    void stagingLinkIsNeverFollowed_data();
    void stagingLinkIsNeverFollowed();
    void toolMadeManifest();
    void programFolderIsTheExecutablesParent();

private:
    void makeProgramFolder();
    void offerStandardUpdate();
    void startOver();
    QProcessEnvironment programEnvironment(const QTemporaryDir& config) const;
    // The program folder's tree without the updater's own file.
    FolderTree programTree() const;
    // The program folder's tree without the lock a running Deplora holds.
    FolderTree filesTree() const;
    // `path` relative to the program folder's parent.
    QString fromParent(const QString& path) const;
    // The next line `process` prints, without its end; empty when none came in time.
    static QByteArray nextLine(QProcess& process);
    QJsonObject serverManifest(const QStringList& bases, const QJsonArray& files) const;
    QJsonArray standardFiles() const;
    // The standard files, the second with this "fileSize" (none when undefined).
    QJsonArray standardFilesWithSecondSized(const QJsonValue& fileSize) const;
    void serveFiles(TestHttpServer& on, const QString& base);
    // The shipped program as the program folder's updater, started from there.
    bool startShipped(QProcess& deplora, const QProcessEnvironment& environment);
    // A journal in the staging folder with one new file, as a run stopped part way would leave.
    bool plantJournal(const QString& target);
    void startDeplora();
    QString status() const { return window->findChild<QLabel*>("label")->text(); }
    QString logText() const { return window->findChild<QTextBrowser*>("textBrowser")->toPlainText(); }
    QPushButton* button(const char* name) const { return window->findChild<QPushButton*>(name); }
    bool waitForStatus(const QString& text);
    // The held library's first half is on disk: the first Deplora then writes nothing until it is released.
    bool waitForHeldLibraryHalf();
    // The standard update under way, its library held half-way: the first file
    // is staged and verified by then, and nothing more is written until release.
    bool updateUntilLibraryHeld();
    // Waits for `text` while a hostile body streams in; the process may not grow past the bound.
    void waitForStatusStayingSmall(const QString& text);
    // Serves `files` from "/b" under a signed manifest and starts Deplora up to its offer.
    bool offerUpdate(const QJsonArray& files);
    // Waits until the update failed with `expectedStatus` before the process grew
    // past the bound; the old files must then stand as they were.
    void verifyFailsAtOnce(const QString& expectedStatus);
    void verifyOldFilesKept();

    MakerKeyPair keys;
    std::unique_ptr<QTemporaryDir> program;
    std::unique_ptr<TestHttpServer> server;
    UpdateSettings settings;
    std::unique_ptr<MainWindow> window;
    QByteArray manifestBefore;
    QSslConfiguration defaultTls;
};

void TestDeplora::initTestCase()
{
    keys = generateMakerKeyPair();
    QVERIFY(!keys.privatePem.isEmpty());
    defaultTls = QSslConfiguration::defaultConfiguration();
}

void TestDeplora::init()
{
    program = std::make_unique<QTemporaryDir>();
    server = std::make_unique<TestHttpServer>();
    QVERIFY(server->start());
    settings = UpdateSettings();
    settings.programDir = program->path();
    settings.publicKey = keys.publicKeyBase64;
    makeProgramFolder();
}

void TestDeplora::cleanup()
{
    window.reset();
    server.reset();
    if (program)
        QFile::setPermissions(program->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    program.reset();
    QSslConfiguration::setDefaultConfiguration(defaultTls);
}

void TestDeplora::makeProgramFolder()
{
    QDir dir(program->path());
    QVERIFY(dir.mkpath("install") && dir.mkpath("lib"));
    QVERIFY(writeBytes(program->filePath("Brevant"), oldBrevant));
    QVERIFY(QFile::setPermissions(program->filePath("Brevant"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                      | QFile::ExeOther));
    QVERIFY(writeBytes(program->filePath("lib/libx.so"), oldLibrary));
    QVERIFY(writeBytes(program->filePath("same.txt"), sameFile));
    QVERIFY(writeBytes(program->filePath("install/Deplorav3"), ownFile));
}

// The standard files offered by this test's server, with the program folder's
// manifest pointing at it.
void TestDeplora::offerStandardUpdate()
{
    serveFiles(*server, "/b");
    serveSigned(*server, "/m/server2.kiv", serverManifest({server->url("/b").toString()}, standardFiles()), keys);
    QVERIFY(writeDocumentFile(program->filePath("license2.kiv"),
                              {{"version", "3.0"}, {"toolName", "Brevant"},
                               {"urls", QJsonArray{server->url("/m/server2.kiv").toString()}}}));
}

// A fresh program folder, as the test started with.
void TestDeplora::startOver()
{
    window.reset();
    program = std::make_unique<QTemporaryDir>();
    settings.programDir = program->path();
    makeProgramFolder();
    offerStandardUpdate();
}

// Deplora started as a process from its own install/ folder, with the test's key.
QProcessEnvironment TestDeplora::programEnvironment(const QTemporaryDir& config) const
{
    QDir(config.path()).mkpath("Orvandel");
    writeBytes(config.filePath("Orvandel/Brevant.ini"), "[update]\npublicKey=" + keys.publicKeyBase64 + "\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_CONFIG_HOME", config.path());
    return environment;
}

FolderTree TestDeplora::programTree() const
{
    FolderTree tree = folderTree(program->path());
    tree.remove(updaterRelativePath);
    return tree;
}

FolderTree TestDeplora::filesTree() const
{
    FolderTree tree = folderTree(program->path());
    tree.remove(MainWindow::lockFileName);
    return tree;
}

QString TestDeplora::fromParent(const QString& path) const
{
    return QFileInfo(program->path()).dir().relativeFilePath(path);
}

QByteArray TestDeplora::nextLine(QProcess& process)
{
    QTest::qWaitFor([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }, generous);
    return process.readLine().trimmed();
}

QJsonArray TestDeplora::standardFilesWithSecondSized(const QJsonValue& fileSize) const
{
    QJsonArray files = standardFiles();
    QJsonObject second = files.at(1).toObject();
    if (!fileSize.isUndefined())
        second.insert("fileSize", fileSize);
    files.replace(1, second);
    return files;
}

QJsonArray TestDeplora::standardFiles() const
{
    return QJsonArray{
        QJsonObject{{"filePath", "/v3/Brevant"},
                    {"fileSHA256", sha256Hex(newBrevant)},
                    {"fileMD5", "0"},
                    {"fileSize", newBrevant.size()}},
        QJsonObject{{"filePath", "/v3/lib/libx.so"}, {"fileMD5", md5Hex(newLibrary).toUpper()}},
        QJsonObject{{"filePath", "/v3/same.txt"}, {"fileMD5", md5Hex(sameFile)}},
        QJsonObject{{"filePath", "/v3/install/Deplorav3"}, {"fileMD5", md5Hex("other")}},
        QJsonObject{{"filePath", "/v3/new/dir/file"}, {"fileSHA256", sha256Hex(newNested)}},
        QJsonObject{{"filePath", "/v3/empty"}, {"fileSHA256", sha256Hex(QByteArray())}, {"fileSize", 0}},
    };
}

QJsonObject TestDeplora::serverManifest(const QStringList& bases, const QJsonArray& files) const
{
    return QJsonObject{{"toolNames", QJsonArray{"Other", "Brevant"}},
                       {"urls", QJsonArray::fromStringList(bases)},
                       {"Brevant", QJsonObject{{"version", "3.1"}, {"author", "乙"}, {"updateFiles", files}}}};
}

void TestDeplora::serveFiles(TestHttpServer& on, const QString& base)
{
    on.serve(base + "/v3/Brevant", newBrevant);
    on.serve(base + "/v3/lib/libx.so", newLibrary);
    on.serve(base + "/v3/new/dir/file", newNested);
    on.serve(base + "/v3/empty", QByteArray());
}

bool TestDeplora::startShipped(QProcess& deplora, const QProcessEnvironment& environment)
{
    const QString updater = program->filePath(updaterRelativePath);
    if (!QFile::remove(updater) || !QFile::copy(QStringLiteral(DEPLORA_BINARY), updater))
        return false;
    deplora.setProcessEnvironment(environment);
    deplora.start(updater, QStringList());
    return deplora.waitForStarted(generous);
}

void TestDeplora::startDeplora()
{
    window.reset(); // one Deplora at a time holds the folder
    manifestBefore = readBytes(program->filePath("license2.kiv"));
    window = std::make_unique<MainWindow>(settings);
}

bool TestDeplora::waitForStatus(const QString& text)
{
    return QTest::qWaitFor([&] { return status() == text; }, generous);
}

bool TestDeplora::waitForHeldLibraryHalf()
{
    const QString staged = program->filePath(MainWindow::stagingFolderName + "/1");
    return QTest::qWaitFor([&] { return QFileInfo(staged).size() == newLibrary.size() / 2; }, generous);
}

bool TestDeplora::updateUntilLibraryHeld()
{
    offerStandardUpdate();
    server->serveHeld("/b/v3/lib/libx.so", newLibrary);
    startDeplora();
    if (!waitForStatus("请确认更新！"))
        return false;
    button("btn_update")->click();
    return waitForHeldLibraryHalf();
}

bool TestDeplora::offerUpdate(const QJsonArray& files)
{
    serveSigned(*server, "/m/server2.kiv", serverManifest({server->url("/b").toString()}, files), keys);
    if (!writeDocumentFile(program->filePath("license2.kiv"),
                           {{"version", "3.0"}, {"toolName", "Brevant"},
                            {"urls", QJsonArray{server->url("/m/server2.kiv").toString()}}}))
        return false;
    startDeplora();
    return waitForStatus("请确认更新！");
}

void TestDeplora::verifyFailsAtOnce(const QString& expectedStatus)
{
    waitForStatusStayingSmall(expectedStatus);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(logText().endsWith("下载失败！"));
    QVERIFY(!button("btn_update")->isEnabled());
    QVERIFY(button("btn_cancel")->isEnabled());
    verifyOldFilesKept();
}

void TestDeplora::waitForStatusStayingSmall(const QString& text)
{
    const long growth = waitWatchingGrowth([&] { return status() == text; }, generous);
    QVERIFY2(status() == text,
             qPrintable(QStringLiteral("still \"%1\" after growing %2 KiB").arg(status()).arg(growth)));
    QVERIFY2(growth <= residentBoundKiB, qPrintable(QStringLiteral("grew %1 KiB").arg(growth)));
}

void TestDeplora::verifyOldFilesKept()
{
    QCOMPARE(readBytes(program->filePath("Brevant")), oldBrevant);
    QCOMPARE(readBytes(program->filePath("lib/libx.so")), oldLibrary);
    QCOMPARE(readBytes(program->filePath("install/Deplorav3")), ownFile);
    QVERIFY(!QFile::exists(program->filePath("new/dir/file")));
    QCOMPARE(readBytes(program->filePath("license2.kiv")), manifestBefore);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(program->filePath(MainWindow::stagingFolderName)), generous);
}

void TestDeplora::sharedCodeUnderQt5_data()
{
    QTest::addColumn<int>("length");
    for (int length : {0, 1, 255, 256, 257, 4096})
        QTest::newRow(qPrintable(QString::number(length))) << length;
}

void TestDeplora::sharedCodeUnderQt5()
{
    // The same scrambler and signature check as the main program's, built against Qt 5.
    QFETCH(int, length);
    QByteArray plain(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        plain[i] = char(i * 29 + 3);
    QCOMPARE(descrambleBytes(scrambleBytes(plain, manifestKey), manifestKey), plain);
    const QByteArray signature = signWithMakerKey(keys.privatePem, plain);
    QVERIFY(verifySignature(plain, signature, keys.publicKeyBase64));
    QVERIFY(!verifySignature(plain + 'x', signature, keys.publicKeyBase64));
    QVERIFY(!verifySignature(plain, signature.left(63), keys.publicKeyBase64));
    QVERIFY(!verifySignature(plain, signature, generateMakerKeyPair().publicKeyBase64));
}

void TestDeplora::toolMadeFixture()
{
    QJsonObject fixture;
    QVERIFY(readDocumentFile(QStringLiteral(TEST_DATA_DIR "/fixture.kiv"), &fixture));
    QCOMPARE(fixture.value("author").toString(), QStringLiteral("维护组"));
    QCOMPARE(fixture.value("version").toString(), QStringLiteral("3.0.1"));
}

void TestDeplora::fullUpdate_data()
{
    QTest::addColumn<bool>("https");
    QTest::newRow("http") << false;
    QTest::newRow("https") << true;
}

void TestDeplora::fullUpdate()
{
    QFETCH(bool, https);
    TestCertificate certificate;
    if (https) {
        certificate = TestCertificate::make();
        server = std::make_unique<TestHttpServer>();
        QVERIFY(server->startTls(certificate.certificate, certificate.key));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificate(certificate.certificate);
        QSslConfiguration::setDefaultConfiguration(tls);
    }
    // The first download address lacks the first file: it and every later file come from the second.
    serveFiles(*server, "/second");
    server->serve("/first/v3/lib/libx.so", newLibrary);
    const QString first = server->url("/first").toString();
    const QString second = server->url("/second").toString();
    serveSigned(*server, "/m/server2.kiv", serverManifest({first, second}, standardFiles()), keys);
    QVERIFY(writeDocumentFile(program->filePath("license2.kiv"),
                              {{"version", "3.0"}, {"author", "甲"}, {"toolName", "Brevant"}, {"future", true},
                               {"urls", QJsonArray{server->url("/m/server2.kiv").toString()}}}));
    startDeplora();
    QCOMPARE(window->findChild<QLineEdit*>("lnE_installPath")->text(), program->filePath("license2.kiv"));
    QVERIFY(!button("btn_update")->isEnabled());
    QVERIFY(!button("btn_finished")->isEnabled());
    QVERIFY(button("btn_cancel")->isEnabled());
    QVERIFY(waitForStatus("请确认更新！"));
    QVERIFY(button("btn_update")->isEnabled());
    QVERIFY(logText().startsWith("---load localLicense success!\nold version:3.0\n获取服务器校验...\n"));
    QVERIFY(logText().contains("---checkout success\nnew version:3.1"));

    button("btn_update")->click();
    QVERIFY(waitForStatus("更新完成！"));
    QCOMPARE(readBytes(program->filePath("Brevant")), newBrevant);
    // The replaced file keeps its mode: owner, group and others as before.
    QCOMPARE(QFileInfo(program->filePath("Brevant")).permissions() & QFile::Permissions(0x7077),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    QCOMPARE(readBytes(program->filePath("lib/libx.so")), newLibrary);
    QCOMPARE(readBytes(program->filePath("same.txt")), sameFile);
    QCOMPARE(readBytes(program->filePath("install/Deplorav3")), ownFile);
    QCOMPARE(readBytes(program->filePath("new/dir/file")), newNested);
    QVERIFY(QFile::exists(program->filePath("empty")));
    QVERIFY(!QFile::exists(program->filePath(MainWindow::stagingFolderName)));
    QCOMPARE(server->requests(), (QStringList{"/m/server2.kiv", "/m/server2.kiv.sig", "/first/v3/Brevant",
                                              "/second/v3/Brevant", "/second/v3/lib/libx.so",
                                              "/second/v3/new/dir/file", "/second/v3/empty"}));
    QJsonObject written;
    QVERIFY(readDocumentFile(program->filePath("license2.kiv"), &written));
    QCOMPARE(written.value("version").toString(), QStringLiteral("3.1"));
    QCOMPARE(written.value("author").toString(), QStringLiteral("乙"));
    QCOMPARE(written.value("deploraName").toString(), QStringLiteral("Deplorav3"));
    QCOMPARE(written.value("future").toBool(), true);
    QCOMPARE(window->findChild<QProgressBar*>("progressBar")->value(), 100);
    QCOMPARE(window->findChild<QLabel*>("total_label")->text(), QStringLiteral("6/6"));
    QVERIFY(button("btn_finished")->isEnabled());
    QVERIFY(!button("btn_cancel")->isEnabled());
    QVERIFY(!button("btn_update")->isEnabled());
    const QString log = logText();
    QVERIFY(log.contains("---(3/6)---检查文件:/v3/same.txt\n本地文件路径：" + program->filePath("same.txt")
                         + "\n已经存在此文件！"));
    QVERIFY(log.contains("---(4/6)---检查文件:/v3/install/Deplorav3"));
    QVERIFY(!log.contains("下载文件:/v3/install/Deplorav3"));
    QCOMPARE(log.count("下载成功！"), 4);
    for (const QString& path : server->requests())
        QVERIFY2(asksForIdentity(server->requestHead(path)), qPrintable(path));
}

void TestDeplora::failuresLeaveOldFiles_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("expectedStatus");
    QTest::newRow("cut body") << "cut" << "下载文件失败！";
    QTest::newRow("wrong digest") << "digest" << "下载文件失败！";
    QTest::newRow("404 with the right body") << "404" << "下载文件失败！";
    QTest::newRow("203 with the right body") << "203" << "下载文件失败！";
    QTest::newRow("server stopped") << "stopped" << "下载文件失败！";
    QTest::newRow("stalled") << "stall" << "下载文件失败！";
    QTest::newRow("path leaves the folder") << "path" << "下载文件失败！";
    QTest::newRow("no digest") << "nodigest" << "下载文件失败！";
}

void TestDeplora::failuresLeaveOldFiles()
{
    QFETCH(QString, failure);
    QFETCH(QString, expectedStatus);
    serveFiles(*server, "/b");
    // The second file fails after the first was fetched and staged.
    QJsonArray files = standardFiles();
    QJsonObject second = files.at(1).toObject();
    if (failure == "cut")
        server->serveCut("/b/v3/lib/libx.so", newLibrary + QByteArray(1000, 'x'));
    else if (failure == "digest")
        server->serve("/b/v3/lib/libx.so", "tampered\n");
    else if (failure == "404")
        server->serve("/b/v3/lib/libx.so", newLibrary, 404);
    else if (failure == "203")
        server->serve("/b/v3/lib/libx.so", newLibrary, 203);
    else if (failure == "stall") {
        server->serveStall("/b/v3/lib/libx.so");
        // The one case that waits for the time-out. It applies to every transfer,
        // so it stays far above a pause a busy machine gives a healthy one.
        settings.transferTimeoutMs = 3000;
    } else if (failure == "stopped") {
        server->serveHeld("/b/v3/Brevant", newBrevant);
    } else if (failure == "path")
        second.insert("filePath", "/v3/../escape");
    else if (failure == "nodigest")
        second.remove("fileMD5");
    files.replace(1, second);
    serveSigned(*server, "/m/server2.kiv", serverManifest({server->url("/b").toString()}, files), keys);
    QVERIFY(writeDocumentFile(program->filePath("license2.kiv"),
                              {{"version", "3.0"}, {"toolName", "Brevant"},
                               {"urls", QJsonArray{server->url("/m/server2.kiv").toString()}}}));
    startDeplora();
    QVERIFY(waitForStatus("请确认更新！"));
    if (failure == "stopped") {
        // The server goes away while the first file is on its way, which then
        // arrives whole; every answer closes its connection, so the second
        // file's request finds nobody listening.
        button("btn_update")->click();
        QTRY_VERIFY_WITH_TIMEOUT(server->requests().contains("/b/v3/Brevant"), generous);
        server->close();
        server->remove("/b/v3/lib/libx.so");
        server->release("/b/v3/Brevant");
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains("下载成功！"), generous);
    } else {
        button("btn_update")->click();
    }
    QVERIFY(waitForStatus(expectedStatus));
    // A refused path is never downloaded: the log says so, not that a download failed.
    if (failure == "path")
        QVERIFY(logText().endsWith("：/v3/../escape（含有不允许的名称：空名、“.”、“..”、反斜杠、冒号、控制字符、超过 255 字节或不能原样编码）"));
    else
        QVERIFY(logText().endsWith("下载失败！"));
    QVERIFY(!button("btn_update")->isEnabled());
    QVERIFY(!button("btn_finished")->isEnabled());
    QVERIFY(button("btn_cancel")->isEnabled());
    verifyOldFilesKept();
    QVERIFY(!QFile::exists(QDir(program->path()).filePath("../escape")) || failure != "path");
}

void TestDeplora::refusedPathMakesNoRequest_data()
{
    QTest::addColumn<QString>("filePath");
    QTest::addColumn<int>("position"); // where it stands among the standard files
    QTest::addColumn<QString>("reason"); // as the log gives it
    const QString high(QChar(0xd800));
    const QString low(QChar(0xdc00));
    const QString name = QStringLiteral("不允许的名称");
    const QString link = QStringLiteral("途经符号链接");
    const QString own = QStringLiteral("更新程序自己的暂存文件夹或锁文件");
    const QString folder = QStringLiteral("该处是文件夹");
    const QList<std::tuple<const char*, QString, QString>> paths{
        {"parent folder", "/v3/../escape", name},
        {"current folder", "/v3/./lib/libx.so", name},
        {"empty component", "/v3//lib/libx.so", name},
        {"backslash", "/v3/lib\\libx.so", name},
        {"colon", "/v3/c:libx.so", name},
        {"too few components", "/libx.so", QStringLiteral("前两段之后没有文件名")},
        {"through a link out of the folder", "/v3/outside/evil", link},
        {"through a link to a folder inside", "/v3/inside/libx.so", link},
        {"the staging folder's journal", "/v3/.deplora-staging/journal", own},
        {"a file in the staging folder", "/v3/.deplora-staging/x", own},
        {"a set-aside original", "/v3/.deplora-staging/replaced/0", own},
        {"the staging folder", "/v3/.deplora-staging", own},
        {"the lock file", "/v3/.deplora-staging.lock", own},
        {"an existing folder", "/v3/lib", folder},
        {"the updater's folder", "/v3/install", folder},
        // Cut at the NUL, as the system would take them, these are the updater's own entries.
        {"the updater, NUL-ended", "/v3/install/Deplorav3" + QString(QChar(0)), name},
        {"the lock file, NUL-ended", "/v3/.deplora-staging.lock" + QString(QChar(0)), name},
        {"the staging folder's journal, NUL-ended", "/v3/.deplora-staging" + QString(QChar(0)) + "/journal", name},
        {"a newline in a folder", "/v3/lib\n/libx.so", name},
        {"a DEL in a name", "/v3/libx\x7f.so", name},
        {"a C1 control in a name", QString("/v3/a\u0085b.txt"), name},
        {"a C1 control in a folder", QString("/v3/lib\u0080/libx.so"), name},
        // Encoded as the file calls get them, these would be the parent folder and the updater's own entries.
        {"the parent, lone high surrogate", "/v3/.." + high + "/{escaped}", name},
        {"the parent, lone low surrogate", "/v3/.." + low + "/{outside}", name},
        {"the updater's folder, lone surrogate", "/v3/install" + high + "/Deplorav3", name},
        {"the lock file, lone surrogate", "/v3/.deplora-staging.lock" + high, name},
        {"the staging folder's journal, lone surrogate", "/v3/.deplora-staging" + high + "/journal", name},
        {"a name, lone surrogate at the end", "/v3/lib/libx.so" + low, name},
        {"a name, lone surrogate in the middle", "/v3/lib/lib" + high + "x.so", name},
        {"a lone surrogate as the whole name", "/v3/lib/" + low, name},
        {"a name of 256 bytes", "/v3/" + QString(256, 'n'), name},
        {"a path of 4096 bytes", "/v3/{4096 bytes}", QStringLiteral("完整路径超过 4095 字节")},
    };
    const int count = standardFiles().size();
    for (const auto& [row, path, reason] : paths) {
        for (int position : {0, 2, count})
            QTest::addRow("%s, at %d", row, position) << path << position << reason;
    }
}

void TestDeplora::refusedPathMakesNoRequest()
{
    QFETCH(QString, filePath);
    QFETCH(int, position);
    QFETCH(QString, reason);
    QTemporaryDir outside;
    QVERIFY(QFile::link(outside.path(), program->filePath("outside")));
    QVERIFY(QFile::link(program->filePath("lib"), program->filePath("inside")));
    // A file beside the program folder, and the longest path but one.
    QTemporaryDir beside;
    QVERIFY(writeBytes(beside.filePath("secret"), "secret"));
    filePath.replace("{outside}", fromParent(beside.filePath("secret")))
        .replace("{4096 bytes}", relativePathMaking(program->path(), 4096));
    const FolderTree besideBefore = folderTree(beside.path());
    // Where a file escaping to the parent folder would land; gone again whatever the outcome.
    const QString escapedName = QFileInfo(program->path()).fileName() + "-escaped.txt";
    const QString escaped = QFileInfo(program->path()).dir().filePath(escapedName);
    const std::unique_ptr<const QString, void (*)(const QString*)> removeEscaped(
        &escaped, [](const QString* path) { QFile::remove(*path); });
    filePath.replace("{escaped}", escapedName);
    serveFiles(*server, "/b");
    server->serve("/b" + filePath, newLibrary);
    // Also as the request would name it, with its odd characters escaped.
    server->serve(QString::fromLatin1(QUrl("/b" + filePath).toEncoded()), newLibrary);
    QJsonArray files = standardFiles();
    files.insert(position, QJsonObject{{"filePath", filePath}, {"fileMD5", md5Hex(newLibrary)}});
    QVERIFY(offerUpdate(files));
    const FolderTree before = filesTree();
    server->clearRequests();
    button("btn_update")->click();
    QVERIFY2(waitForStatus("下载文件失败！"), qPrintable(status()));
    // The log names the path and why it was refused; no download failed.
    const QString log = logText();
    const QString said = log.mid(log.lastIndexOf("更新清单中的文件路径被拒绝，未下载任何文件："));
    QVERIFY2(said.startsWith("更新清单中的文件路径被拒绝，未下载任何文件：") && said.endsWith("）")
                 && said.contains(reason),
             qPrintable(log));
    QVERIFY2(!log.contains("下载失败！"), qPrintable(log));
    // A manifest with one refused path is refused whole, before anything is fetched.
    QCOMPARE(server->requests(), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(treeDifference(filesTree(), before), QString(), generous);
    QVERIFY(QDir(outside.path()).isEmpty());
    QCOMPARE(treeDifference(folderTree(beside.path()), besideBefore), QString());
    QVERIFY(!QFileInfo::exists(escaped));
}

void TestDeplora::pathRefusedWhenItsTurnComes()
{
    // Accepted at "更新", the library's folder becomes a link out while the first file downloads.
    QTemporaryDir outside;
    QTemporaryDir away;
    offerStandardUpdate();
    server->serveHeld("/b/v3/Brevant", newBrevant);
    startDeplora();
    QVERIFY(waitForStatus("请确认更新！"));
    button("btn_update")->click();
    QTRY_VERIFY_WITH_TIMEOUT(server->requests().contains("/b/v3/Brevant"), generous);
    QVERIFY(QDir().rename(program->filePath("lib"), away.filePath("lib")));
    QVERIFY(QFile::link(outside.path(), program->filePath("lib")));
    server->release("/b/v3/Brevant");
    QVERIFY2(waitForStatus("下载文件失败！"), qPrintable(status()));
    QVERIFY2(logText().endsWith("文件路径被拒绝，未下载此文件：/v3/lib/libx.so（途经符号链接）"), qPrintable(logText()));
    QVERIFY(!server->requests().contains("/b/v3/lib/libx.so"));
    QVERIFY(QDir(outside.path()).isEmpty());
    QCOMPARE(readBytes(program->filePath("Brevant")), oldBrevant);
}

void TestDeplora::ordinaryNamesAreInstalled_data()
{
    QTest::addColumn<QString>("filePath");
    QTest::addColumn<QString>("request"); // as the server is asked for it, below the download address
    QTest::addColumn<QString>("local");   // below the program folder
    QTest::newRow("Chinese") << "/v3/说明/文件.txt" << "/v3/%E8%AF%B4%E6%98%8E/%E6%96%87%E4%BB%B6.txt"
                             << "说明/文件.txt";
    QTest::newRow("a space") << "/v3/my file" << "/v3/my%20file" << "my file";
    QTest::newRow("a tilde") << "/v3/x~" << "/v3/x~" << "x~";
    QTest::newRow("a surrogate pair") << "/v3/😀.txt" << "/v3/%F0%9F%98%80.txt" << "😀.txt";
    QTest::newRow("a no-break space") << QString("/v3/a\u00a0b") << "/v3/a%C2%A0b" << QString("a\u00a0b");
    // The server is asked for exactly the file the manifest names.
    QTest::newRow("an escaped dot-dot as a name") << "/v3/docs/%2e%2e/x" << "/v3/docs/%252e%252e/x"
                                                  << "docs/%2e%2e/x";
    QTest::newRow("a question mark") << "/v3/x.txt?y" << "/v3/x.txt%3Fy" << "x.txt?y";
    QTest::newRow("a hash") << "/v3/x#y" << "/v3/x%23y" << "x#y";
    QTest::newRow("a percent sign") << "/v3/100%" << "/v3/100%25" << "100%";
    const QString longName(255, 'n');
    QTest::newRow("a name of 255 bytes") << "/v3/" + longName << "/v3/" + longName << longName;
    QTest::newRow("a path of 4095 bytes") << "/v3/{4095 bytes}" << "/v3/{4095 bytes}" << "{4095 bytes}";
}

void TestDeplora::ordinaryNamesAreInstalled()
{
    QFETCH(QString, filePath);
    QFETCH(QString, request);
    QFETCH(QString, local);
    const QString longest = relativePathMaking(program->path(), 4095);
    for (QString* text : {&filePath, &request, &local})
        text->replace("{4095 bytes}", longest);
    server->serve("/b" + request, newNested);
    QVERIFY(offerUpdate({QJsonObject{{"filePath", filePath}, {"fileSHA256", sha256Hex(newNested)}}}));
    server->clearRequests();
    button("btn_update")->click();
    QVERIFY2(waitForStatus("更新完成！"), qPrintable(status() + "\n" + server->requests().join('\n')));
    QCOMPARE(server->requests(), QStringList{"/b" + request});
    QCOMPARE(readBytes(program->filePath(local)), newNested);
}

void TestDeplora::fifoWhereAFileIsRead_data()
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

void TestDeplora::fifoWhereAFileIsRead()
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

void TestDeplora::stagedFileSwapped_data()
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

void TestDeplora::stagedFileSwapped()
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

void TestDeplora::cancelMidUpdate()
{
    serveFiles(*server, "/b");
    server->serveStall("/b/v3/lib/libx.so");
    settings.transferTimeoutMs = 60000;
    serveSigned(*server, "/m/server2.kiv", serverManifest({server->url("/b").toString()}, standardFiles()), keys);
    QVERIFY(writeDocumentFile(program->filePath("license2.kiv"),
                              {{"version", "3.0"}, {"toolName", "Brevant"},
                               {"urls", QJsonArray{server->url("/m/server2.kiv").toString()}}}));
    startDeplora();
    window->show();
    QVERIFY(waitForStatus("请确认更新！"));
    button("btn_update")->click();
    QTRY_VERIFY_WITH_TIMEOUT(server->requests().contains("/b/v3/lib/libx.so"), generous);
    QVERIFY(QFile::exists(program->filePath(MainWindow::stagingFolderName)));
    button("btn_cancel")->click();
    QVERIFY(!window->isVisible());
    verifyOldFilesKept();
}

void TestDeplora::boundedManifestBodies_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("endless"); // else a length past the limit is announced
    QTest::addColumn<QString>("expectedStatus");
    const QString manifest = "/m/server2.kiv";
    const QString signature = "/m/server2.kiv.sig";
    QTest::newRow("manifest endless") << manifest << true << "连接服务器失败！";
    QTest::newRow("manifest announced past the limit") << manifest << false << "连接服务器失败！";
    // As when the signature cannot be fetched at all.
    QTest::newRow("signature endless") << signature << true << "更新校验错误！";
    QTest::newRow("signature announced past the limit") << signature << false << "更新校验错误！";
}

void TestDeplora::boundedManifestBodies()
{
    QFETCH(QString, path);
    QFETCH(bool, endless);
    QFETCH(QString, expectedStatus);
    settings.transferTimeoutMs = 600000; // only the limit may end these transfers
    const QJsonObject manifest = serverManifest({server->url("/b").toString()}, standardFiles());
    serveSigned(*server, "/m/server2.kiv", manifest, keys);
    if (endless)
        server->serveEndless(path);
    else
        server->serveAnnounced(path, path.endsWith(".sig") ? signatureSize + 1 : documentBodyLimit + 1);
    QVERIFY(writeDocumentFile(program->filePath("license2.kiv"),
                              {{"version", "3.0"}, {"toolName", "Brevant"},
                               {"urls", QJsonArray{server->url("/m/server2.kiv").toString()}}}));
    startDeplora();
    waitForStatusStayingSmall(expectedStatus);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(logText().endsWith("获取服务器失败！结束。"));
    QVERIFY(!button("btn_update")->isEnabled());
}

void TestDeplora::fileBodyLimits_data()
{
    QTest::addColumn<QJsonValue>("fileSize"); // undefined: the entry has none
    QTest::addColumn<QString>("body");        // endless, announced (one byte past the limit), true
    const QJsonValue none(QJsonValue::Undefined);
    const int size = newLibrary.size();
    QTest::newRow("endless, fileSize given") << QJsonValue(size) << "endless";
    QTest::newRow("endless, no fileSize") << none << "endless";
    QTest::newRow("length announced past fileSize") << QJsonValue(size) << "announced";
    QTest::newRow("length announced past the limit, no fileSize") << none << "announced";
    QTest::newRow("true file one byte past fileSize") << QJsonValue(size - 1) << "true";
    QTest::newRow("fileSize no byte count") << QJsonValue(QString::number(size)) << "true";
    QTest::newRow("fileSize negative") << QJsonValue(-1) << "true";
    QTest::newRow("fileSize fractional") << QJsonValue(size + 0.5) << "true";
}

void TestDeplora::fileBodyLimits()
{
    QFETCH(QJsonValue, fileSize);
    QFETCH(QString, body);
    settings.transferTimeoutMs = 600000; // only the limit may end these transfers
    settings.unsizedFileLimit = 4 << 20;
    serveFiles(*server, "/b");
    // The second file goes wrong after the first was fetched and staged.
    const QJsonArray files = standardFilesWithSecondSized(fileSize);
    const qint64 limit = fileSize.isUndefined() ? settings.unsizedFileLimit : qint64(fileSize.toDouble());
    if (body == "endless")
        server->serveEndless("/b/v3/lib/libx.so");
    else if (body == "announced")
        server->serveAnnounced("/b/v3/lib/libx.so", limit + 1);
    QVERIFY(offerUpdate(files));
    button("btn_update")->click();
    verifyFailsAtOnce("下载文件失败！");
}

void TestDeplora::encodedBodies_data()
{
    QTest::addColumn<QString>("target"); // manifest, signature, file
    // bomb: gzip inflating to 1 GiB; gzip: the right bytes gzip-encoded; other: the
    // right bytes under an encoding Qt does not know; identity: the right bytes, so named
    QTest::addColumn<QString>("body");
    QTest::addColumn<QJsonValue>("fileSize"); // undefined: the entry has none
    QTest::addColumn<QString>("expectedStatus");
    const QJsonValue none(QJsonValue::Undefined);
    QTest::newRow("manifest inflating to 1 GiB") << "manifest" << "bomb" << none << "连接服务器失败！";
    QTest::newRow("manifest gzip-encoded") << "manifest" << "gzip" << none << "连接服务器失败！";
    QTest::newRow("signature inflating to 1 GiB") << "signature" << "bomb" << none << "更新校验错误！";
    QTest::newRow("signature gzip-encoded") << "signature" << "gzip" << none << "更新校验错误！";
    // Signed sizes above the packed length, so only the encoding can stop these.
    QTest::newRow("file inflating to 1 GiB, fileSize 8 MiB") << "file" << "bomb" << QJsonValue(8 << 20)
                                                             << "下载文件失败！";
    QTest::newRow("file inflating to 1 GiB, no fileSize") << "file" << "bomb" << none << "下载文件失败！";
    QTest::newRow("file gzip-encoded") << "file" << "gzip" << none << "下载文件失败！";
    QTest::newRow("file under an unknown encoding") << "file" << "other" << none << "下载文件失败！";
    QTest::newRow("manifest named identity") << "manifest" << "identity" << none << "请确认更新！";
    QTest::newRow("file named identity") << "file" << "identity" << none << "更新完成！";
}

void TestDeplora::encodedBodies()
{
    QFETCH(QString, target);
    QFETCH(QString, body);
    QFETCH(QJsonValue, fileSize);
    QFETCH(QString, expectedStatus);
    settings.transferTimeoutMs = 600000; // only the refusal may end these transfers
    settings.unsizedFileLimit = 4 << 20;
    serveFiles(*server, "/b");
    const QJsonArray files = standardFilesWithSecondSized(fileSize);
    const QByteArray manifest = writeDocument(serverManifest({server->url("/b").toString()}, files));
    const QString path = target == "manifest" ? "/m/server2.kiv"
        : target == "signature"               ? "/m/server2.kiv.sig"
                                              : "/b/v3/lib/libx.so";
    const QByteArray plain = target == "manifest" ? manifest
        : target == "signature"                   ? signWithMakerKey(keys.privatePem, manifest)
                                                  : newLibrary;
    QVERIFY(writeDocumentFile(program->filePath("license2.kiv"),
                              {{"version", "3.0"}, {"toolName", "Brevant"},
                               {"urls", QJsonArray{server->url("/m/server2.kiv").toString()}}}));
    server->serve("/m/server2.kiv", manifest);
    server->serve("/m/server2.kiv.sig", signWithMakerKey(keys.privatePem, manifest));
    if (body == "bomb")
        server->serveGzipBomb(path, 1024);
    else if (body == "gzip")
        server->serveEncoded(path, TestHttpServer::gzip(plain), "gzip");
    else if (body == "other")
        server->serveEncoded(path, plain, "x-packed");
    else
        server->serveEncoded(path, plain, "identity");
    startDeplora();
    if (target == "file") {
        QVERIFY(waitForStatus("请确认更新！"));
        button("btn_update")->click();
    }
    waitForStatusStayingSmall(expectedStatus);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(server->requests().contains(path));
    QVERIFY(asksForIdentity(server->requestHead(path)));
    if (expectedStatus == "下载文件失败！")
        verifyFailsAtOnce(expectedStatus);
    else if (expectedStatus == "更新完成！")
        QCOMPARE(readBytes(program->filePath("lib/libx.so")), newLibrary);
    else if (expectedStatus != "请确认更新！")
        QVERIFY(logText().endsWith("获取服务器失败！结束。"));
}

void TestDeplora::failedWriteEndsTheDownload_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("staging file blocked by a folder") << "blocked";
    // Already the first file's write fails, before its download ends.
    QTest::newRow("no byte can be written") << "nothing";
    QTest::newRow("the disk fills part way") << "part way";
}

void TestDeplora::failedWriteEndsTheDownload()
{
    QFETCH(QString, failure);
    settings.transferTimeoutMs = 600000;
    // An endless second file: only a failed write can end its download.
    serveFiles(*server, "/b");
    server->serveEndless("/b/v3/lib/libx.so");
    QVERIFY(offerUpdate(standardFiles()));
    std::unique_ptr<FileSizeLimit> diskFull;
    if (failure == "nothing")
        diskFull = std::make_unique<FileSizeLimit>(0);
    else if (failure == "part way")
        diskFull = std::make_unique<FileSizeLimit>(2 << 20);
    QVERIFY(!diskFull || diskFull->isSet);
    button("btn_update")->click();
    // The staging folder exists now; its file for the second entry is made only
    // once the first entry was checked, after this returns to the event loop.
    if (failure == "blocked")
        QVERIFY(QDir(program->filePath(MainWindow::stagingFolderName)).mkpath("1/in the way"));
    verifyFailsAtOnce("下载文件失败！");
}

void TestDeplora::refusedManifest_data()
{
    QTest::addColumn<QString>("tamper");
    QTest::addColumn<bool>("goodSecond");
    QTest::addColumn<QString>("expectedStatus");
    QTest::newRow("manifest changed") << "manifest" << false << "更新校验错误！";
    QTest::newRow("other key") << "key" << false << "更新校验错误！";
    QTest::newRow("no signature") << "none" << false << "更新校验错误！";
    QTest::newRow("63 bytes") << "short" << false << "更新校验错误！";
    QTest::newRow("refused, then a good one") << "manifest" << true << "请确认更新！";
    QTest::newRow("not found") << "404" << false << "连接服务器失败！";
    QTest::newRow("status 203") << "203" << false << "连接服务器失败！";
}

void TestDeplora::refusedManifest()
{
    QFETCH(QString, tamper);
    QFETCH(bool, goodSecond);
    QFETCH(QString, expectedStatus);
    QByteArray body = writeDocument(serverManifest({server->url("/b").toString()}, standardFiles()));
    QByteArray signature = signWithMakerKey(keys.privatePem, body);
    if (tamper == "manifest")
        body[20] = char(body.at(20) ^ 4);
    else if (tamper == "key")
        signature = signWithMakerKey(generateMakerKeyPair().privatePem, body);
    else if (tamper == "short")
        signature.chop(1);
    server->serve("/m/server2.kiv", body, tamper == "404" ? 404 : tamper == "203" ? 203 : 200);
    if (tamper != "none")
        server->serve("/m/server2.kiv.sig", signature);
    serveSigned(*server, "/g/server2.kiv", serverManifest({server->url("/b").toString()}, standardFiles()), keys);
    QJsonArray urls{server->url("/m/server2.kiv").toString()};
    if (goodSecond)
        urls.append(server->url("/g/server2.kiv").toString());
    QVERIFY(writeDocumentFile(program->filePath("license2.kiv"),
                              {{"version", "3.0"}, {"toolName", "Brevant"}, {"urls", urls}}));
    startDeplora();
    QVERIFY(waitForStatus(expectedStatus));
    QCOMPARE(logText().contains("服务器校验文件签名无效！"), tamper != "404" && tamper != "203");
    if (goodSecond) {
        QVERIFY(logText().contains("获取服务器失败！尝试更换服务器...\n更换服务器...\n获取服务器校验文件成功！"));
        QVERIFY(button("btn_update")->isEnabled());
    } else {
        QVERIFY(logText().endsWith("获取服务器失败！结束。"));
        QVERIFY(!button("btn_update")->isEnabled());
        QVERIFY(button("btn_cancel")->isEnabled());
    }
}

void TestDeplora::startFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("expectedStatus");
    QTest::addColumn<QString>("lastLog");
    QTest::newRow("no manifest") << "missing" << "本地更新文件不存在！" << "---license is not exist";
    QTest::newRow("no urls") << "nourls" << "连接服务器失败！" << "获取服务器失败！尝试更换服务器...\n获取服务器失败！结束。";
    QTest::newRow("tool not listed") << "notlisted" << "更新校验错误！" << "---checkout fail";
    QTest::newRow("closed port") << "closed" << "连接服务器失败！" << "获取服务器失败！结束。";
}

void TestDeplora::startFailures()
{
    QFETCH(QString, setup);
    QFETCH(QString, expectedStatus);
    QFETCH(QString, lastLog);
    serveSigned(*server, "/m/server2.kiv", serverManifest({}, {}), keys);
    QJsonObject manifest{{"version", "3.0"}, {"toolName", setup == "notlisted" ? "Nobody" : "Brevant"},
                         {"urls", QJsonArray{server->url("/m/server2.kiv").toString()}}};
    if (setup == "nourls")
        manifest.insert("urls", QJsonArray{});
    LoopbackPort refusing;
    if (setup == "closed")
        manifest.insert("urls", QJsonArray{QStringLiteral("http://127.0.0.1:%1/m").arg(refusing.port())});
    if (setup != "missing")
        QVERIFY(writeDocumentFile(program->filePath("license2.kiv"), manifest));
    startDeplora();
    QVERIFY(waitForStatus(expectedStatus));
    QVERIFY(logText().endsWith(lastLog));
    QVERIFY(!button("btn_update")->isEnabled());
    QVERIFY(!button("btn_finished")->isEnabled());
    QVERIFY(button("btn_cancel")->isEnabled());
}

void TestDeplora::emptyUpdateFilesStillWritesBack()
{
    serveSigned(*server, "/m/server2.kiv", serverManifest({server->url("/b").toString()}, {}), keys);
    QVERIFY(writeDocumentFile(program->filePath("license2.kiv"),
                              {{"version", "3.1"}, {"toolName", "Brevant"},
                               {"urls", QJsonArray{server->url("/m/server2.kiv").toString()}}}));
    startDeplora();
    QVERIFY(waitForStatus("请确认更新！")); // equal versions are still offered
    button("btn_update")->click();
    QVERIFY(waitForStatus("更新完成！"));
    QJsonObject written;
    QVERIFY(readDocumentFile(program->filePath("license2.kiv"), &written));
    QCOMPARE(written.value("author").toString(), QStringLiteral("乙"));
    QCOMPARE(written.value("deploraName").toString(), QStringLiteral("Deplorav3"));
}

void TestDeplora::unwritableProgramFolder()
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

void TestDeplora::lockFile_data()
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

void TestDeplora::lockFile()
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

void TestDeplora::killedRightAfterCreatingTheLock()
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

void TestDeplora::plantedJournal_data()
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

void TestDeplora::plantedJournal()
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
void TestDeplora::plantedJournalInTheShippedProgram()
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

bool TestDeplora::plantJournal(const QString& target)
{
    const QString staging = program->filePath(MainWindow::stagingFolderName);
    const QJsonObject journal{{"files", QJsonArray{QJsonObject{{"staged", "7"}, {"target", target}}}},
                              {"folders", QJsonArray{}}};
    return QDir(program->path()).mkpath(MainWindow::stagingFolderName)
        && writeBytes(staging + "/journal", QJsonDocument(journal).toJson());
}

void TestDeplora::failureWhilePuttingInPlaceRestoresEveryFile()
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

void TestDeplora::stopWhilePuttingInPlace()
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

void TestDeplora::writeBackFailureRestoresOldFiles_data()
{
    QTest::addColumn<int>("failingStep");
    QTest::addColumn<QString>("failingPath");
    QTest::newRow("manifest not written") << int(Step::WriteManifest) << QString();
    QTest::newRow("manifest not put in place") << int(Step::PutInPlace) << QStringLiteral("license2.kiv");
}

void TestDeplora::writeBackFailureRestoresOldFiles()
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

void TestDeplora::rollbackThatCannotFinishSaysWhereOriginalsAre()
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

void TestDeplora::killedWhilePuttingInPlace()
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

void TestDeplora::secondWindowKeptOut()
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

void TestDeplora::secondDeploraChangesNothing_data()
{
    QTest::addColumn<int>("pauseAfter"); // -1: the first is held in its download instead
    QTest::newRow("while the first downloads") << -1;
    QTest::newRow("while the first puts files in place") << 5;
}

void TestDeplora::secondDeploraChangesNothing()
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

void TestDeplora::oldUpdatersAreRemoved()
{
    for (const char* name : {"Deplora", "Deplorav1", "install/Deplorav2", "keep"})
        QVERIFY(writeBytes(program->filePath(name), "old"));
    QJsonObject manifest{{"version", "3.0"}, {"toolName", "Brevant"}, {"deploraName", "Deplorav2"},
                         {"urls", QJsonArray{server->url("/m/server2.kiv").toString()}}};
    QVERIFY(writeDocumentFile(program->filePath("license2.kiv"), manifest));
    startDeplora();
    QVERIFY(!QFile::exists(program->filePath("Deplora")));
    QVERIFY(!QFile::exists(program->filePath("Deplorav1")));
    QVERIFY(!QFile::exists(program->filePath("install/Deplorav2")));
    QVERIFY(QFile::exists(program->filePath("keep")));
    window.reset();

    // A "deploraName" that is no bare file name deletes nothing.
    for (const char* escape : {"../Brevant", "../keep", "..", "Deplorav3"}) {
        manifest.insert("deploraName", escape);
        QVERIFY(writeDocumentFile(program->filePath("license2.kiv"), manifest));
        startDeplora();
        window.reset();
    }
    QCOMPARE(readBytes(program->filePath("Brevant")), oldBrevant);
    QVERIFY(QFile::exists(program->filePath("keep")));
    QCOMPARE(readBytes(program->filePath("install/Deplorav3")), ownFile);
}

void TestDeplora::staleStagingIsRemoved()
{
    QVERIFY(QDir(program->path()).mkpath(MainWindow::stagingFolderName + "/sub"));
    QVERIFY(writeBytes(program->filePath(MainWindow::stagingFolderName + "/0"), "half"));
    QVERIFY(writeDocumentFile(program->filePath("license2.kiv"), {{"toolName", "Brevant"}, {"urls", QJsonArray{}}}));
    startDeplora();
    QVERIFY(!QFile::exists(program->filePath(MainWindow::stagingFolderName)));
}

void TestDeplora::stagingLinkIsNeverFollowed_data()
{
    QTest::addColumn<QString>("planted"); // start, update, replaced, inside, swapped
    QTest::addColumn<QString>("expectedStatus");
    const QString done = QStringLiteral("更新完成！");
    QTest::newRow("staging linked out before the start") << "start" << done;
    QTest::newRow("staging linked out before the update") << "update" << done;
    QTest::newRow("replaced/ linked out during the download") << "replaced" << done;
    QTest::newRow("staging made before the update, links inside") << "inside" << done;
    // What was downloaded went into a folder that is no longer the staging folder.
    QTest::newRow("staging swapped for a link during the download") << "swapped" << "更新失败！";
}

void TestDeplora::stagingLinkIsNeverFollowed()
{
    QFETCH(QString, planted);
    QFETCH(QString, expectedStatus);
    // Canaries outside, named as the files Deplora keeps in its staging folder.
    QTemporaryDir outside;
    const QStringList stagedNames{"0", "1", "4", "5", "manifest", "journal"};
    QVERIFY(writeBytes(outside.filePath("canary"), "alive"));
    for (const QString& name : stagedNames)
        QVERIFY(writeBytes(outside.filePath(name), "outside " + name.toUtf8()));
    const FolderTree outsideBefore = folderTree(outside.path());
    const QString staging = program->filePath(MainWindow::stagingFolderName);
    offerStandardUpdate();
    if (planted == "swapped")
        server->serveHeld("/b/v3/Brevant", newBrevant);
    if (planted == "start")
        QVERIFY(QFile::link(outside.path(), staging));
    startDeplora();
    QVERIFY(waitForStatus("请确认更新！"));
    QCOMPARE(treeDifference(folderTree(outside.path()), outsideBefore), QString());
    if (planted == "update")
        QVERIFY(QFile::link(outside.path(), staging));
    if (planted == "inside") {
        QVERIFY(QDir(program->path()).mkpath(MainWindow::stagingFolderName));
        for (const QString& name : stagedNames)
            QVERIFY(QFile::link(outside.filePath(name), staging + "/" + name));
    }
    button("btn_update")->click();
    if (planted == "replaced")
        QVERIFY(QFile::link(outside.path(), staging + "/replaced"));
    QTemporaryDir away;
    if (planted == "swapped") {
        QTRY_VERIFY_WITH_TIMEOUT(server->requests().contains("/b/v3/Brevant"), generous);
        QVERIFY(QDir().rename(staging, away.filePath("staging")));
        QVERIFY(QFile::link(outside.path(), staging));
        server->release("/b/v3/Brevant");
    }
    QVERIFY2(waitForStatus(expectedStatus), qPrintable(status()));
    if (expectedStatus == QStringLiteral("更新完成！")) {
        QCOMPARE(readBytes(program->filePath("Brevant")), newBrevant);
        QCOMPARE(readBytes(program->filePath("lib/libx.so")), newLibrary);
        QVERIFY(!QFileInfo::exists(staging) && !QFileInfo(staging).isSymLink());
    } else {
        verifyOldFilesKept();
        QVERIFY(!QFileInfo(staging).isSymLink());
    }
    QCOMPARE(treeDifference(folderTree(outside.path()), outsideBefore), QString());
}

void TestDeplora::toolMadeManifest()
{
    const QString tool = QStringLiteral(UPDATETOOL_PATH);
    if (tool.isEmpty() || !QFile::exists(tool))
        QSKIP("the maker's tool is built by the main project");
    QTemporaryDir work;
    auto run = [&](const QStringList& arguments, QByteArray* output = nullptr) {
        QProcess process;
        process.start(tool, arguments);
        if (!process.waitForFinished(generous) || process.exitCode() != 0)
            return false;
        if (output)
            *output = process.readAllStandardOutput().trimmed();
        return true;
    };
    QByteArray publicKey;
    QVERIFY(run({"keygen", work.filePath("maker.pem")}, &publicKey));
    const QJsonObject manifest = serverManifest({server->url("/b").toString()}, {});
    QVERIFY(writeBytes(work.filePath("m.json"), QJsonDocument(manifest).toJson()));
    QVERIFY(run({"scramble", work.filePath("m.json"), work.filePath("server2.kiv")}));
    QVERIFY(run({"sign", work.filePath("maker.pem"), work.filePath("server2.kiv")}));
    server->serve("/m/server2.kiv", readBytes(work.filePath("server2.kiv")));
    server->serve("/m/server2.kiv.sig", readBytes(work.filePath("server2.kiv.sig")));
    // Edited and scrambled again, not signed again.
    QVERIFY(writeBytes(work.filePath("e.json"), QJsonDocument(serverManifest({"http://127.0.0.1:1"}, {})).toJson()));
    QVERIFY(run({"scramble", work.filePath("e.json"), work.filePath("edited.kiv")}));
    server->serve("/e/server2.kiv", readBytes(work.filePath("edited.kiv")));
    server->serve("/e/server2.kiv.sig", readBytes(work.filePath("server2.kiv.sig")));

    settings.publicKey = publicKey;
    QVERIFY(writeDocumentFile(program->filePath("license2.kiv"),
                              {{"toolName", "Brevant"}, {"urls", QJsonArray{server->url("/e/server2.kiv").toString()}}}));
    startDeplora();
    QVERIFY(waitForStatus("更新校验错误！"));
    window.reset();
    QVERIFY(writeDocumentFile(program->filePath("license2.kiv"),
                              {{"toolName", "Brevant"}, {"urls", QJsonArray{server->url("/m/server2.kiv").toString()}}}));
    startDeplora();
    QVERIFY(waitForStatus("请确认更新！"));
}

void TestDeplora::programFolderIsTheExecutablesParent()
{
    // The shipped program, copied into install/ and started from elsewhere in the C locale.
    QVERIFY(QFile::remove(program->filePath("install/Deplorav3")));
    QVERIFY(QFile::copy(QStringLiteral(DEPLORA_BINARY), program->filePath("install/Deplorav3")));
    QVERIFY(writeBytes(program->filePath("Deplorav1"), "old"));
    serveSigned(*server, "/m/server2.kiv", serverManifest({server->url("/b").toString()}, {}), keys);
    QVERIFY(writeDocumentFile(program->filePath("license2.kiv"),
                              {{"toolName", "Brevant"}, {"urls", QJsonArray{server->url("/m/server2.kiv").toString()}}}));
    QTemporaryDir elsewhere;
    QVERIFY(QDir(elsewhere.path()).mkpath("config/Orvandel"));
    QVERIFY(writeBytes(elsewhere.filePath("config/Orvandel/Brevant.ini"),
                       "[update]\npublicKey=" + keys.publicKeyBase64 + "\n"));
    QProcess deplora;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LC_ALL", "C");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_CONFIG_HOME", elsewhere.filePath("config"));
    deplora.setProcessEnvironment(environment);
    deplora.setWorkingDirectory(elsewhere.path());
    deplora.start(program->filePath("install/Deplorav3"), QStringList());
    QVERIFY(deplora.waitForStarted(generous));
    // Reading the signature means it found the manifest and took the configured key.
    QTRY_VERIFY_WITH_TIMEOUT(server->requests().contains("/m/server2.kiv.sig"), generous);
    QVERIFY(!QFile::exists(program->filePath("Deplorav1")));
    deplora.kill();
    deplora.waitForFinished(generous);
}

QTEST_MAIN(TestDeplora)
#include "tst_deplora.moc"
