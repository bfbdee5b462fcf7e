/*
 * Gives each test a temporary program folder and a local server, runs the updater against them as
 * a window or a process, and checks what became of the files. setUpKeys() has to come before
 * setUp(), which hands the public key to the settings. The offer methods put a signed manifest on
 * the server and a local license2.kiv in the folder that points to it; startDeplora() then notes
 * that local file and opens the window, and the wait and verify methods follow its status, log and
 * files.
 */
#include "deplorafixture.h"

#include "growthwatch.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

void DeploraFixture::setUpKeys()
{
    keys = generateMakerKeyPair();
    QVERIFY(!keys.privatePem.isEmpty());
    // Kept so that tearDown() can undo a test's change to this process-wide setting.
    defaultTls = QSslConfiguration::defaultConfiguration();
}

void DeploraFixture::setUp()
{
    program = std::make_unique<QTemporaryDir>();
    server = std::make_unique<TestHttpServer>();
    QVERIFY(server->start());
    // Starts from default settings, so nothing a previous test set carries over.
    settings = UpdateSettings();
    settings.programDir = program->path();
    settings.publicKey = keys.publicKeyBase64;
    makeProgramFolder();
}

// The window goes first, as it works with both the server and the folder.
void DeploraFixture::tearDown()
{
    window.reset();
    server.reset();
    // A folder without write permission could not be emptied, so the owner's rights are restored
    // before QTemporaryDir removes it.
    if (program)
        QFile::setPermissions(program->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    program.reset();
    QSslConfiguration::setDefaultConfiguration(defaultTls);
}

void DeploraFixture::makeProgramFolder()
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
void DeploraFixture::offerStandardUpdate()
{
    // The manifest's base "/b" and a file path such as "/v3/Brevant" together make
    // "/b/v3/Brevant", which is where serveFiles() puts the file.
    serveFiles(*server, "/b");
    serveSigned(*server, "/m/server2.kiv", serverManifest({server->url("/b").toString()}, standardFiles()), keys);
    // Version 3.0 here against 3.1 in serverManifest() is what makes an update due.
    QVERIFY(writeDocumentFile(program->filePath("license2.kiv"),
                              {{"version", "3.0"}, {"toolName", "Brevant"},
                               {"urls", QJsonArray{server->url("/m/server2.kiv").toString()}}}));
}

// A fresh program folder, as the test started with.
void DeploraFixture::startOver()
{
    // The window must be gone before its folder is replaced. The server stays, so its port and any
    // other responses a test has set remain.
    window.reset();
    program = std::make_unique<QTemporaryDir>();
    settings.programDir = program->path();
    makeProgramFolder();
    offerStandardUpdate();
}

// Deplora started as a process from its own install/ folder, with the test's key.
QProcessEnvironment DeploraFixture::programEnvironment(const QTemporaryDir& config) const
{
    // The settings file lies where XDG_CONFIG_HOME will point, keeping the user's own out of the
    // test. `config` must outlive the process that gets this environment.
    QDir(config.path()).mkpath("Orvandel");
    writeBytes(config.filePath("Orvandel/Brevant.ini"), "[update]\npublicKey=" + keys.publicKeyBase64 + "\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_CONFIG_HOME", config.path());
    return environment;
}

// Leaves out the updater, which startShipped() swaps for the built binary, so trees from before
// and after compare equal.
FolderTree DeploraFixture::programTree() const
{
    FolderTree tree = folderTree(program->path());
    tree.remove(updaterRelativePath);
    return tree;
}

FolderTree DeploraFixture::filesTree() const
{
    FolderTree tree = folderTree(program->path());
    tree.remove(MainWindow::lockFileName);
    return tree;
}

// For a program folder /tmp/a, the path /tmp/a/x becomes "a/x".
QString DeploraFixture::fromParent(const QString& path) const
{
    return QFileInfo(program->path()).dir().relativeFilePath(path);
}

QByteArray DeploraFixture::nextLine(QProcess& process)
{
    (void)QTest::qWaitFor([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }, generous);
    // The wait also ends when the process exits or time runs out, so an empty result may mean that
    // no line came.
    return process.readLine().trimmed();
}

// The second entry is the library, which has no "fileSize" of its own; an undefined value leaves
// it that way, while a JSON null is inserted like any other value.
QJsonArray DeploraFixture::standardFilesWithSecondSized(const QJsonValue& fileSize) const
{
    QJsonArray files = standardFiles();
    QJsonObject second = files.at(1).toObject();
    if (!fileSize.isUndefined())
        second.insert("fileSize", fileSize);
    // `second` is a copy, so the change has to be put back into the array.
    files.replace(1, second);
    return files;
}

// The entries differ on purpose: a SHA-256 beside an MD5 of "0", an MD5 in upper case, a file the
// folder already has, one whose hash differs from the copy in install/, one in folders yet to be
// made, and an empty one. The order counts, since other methods rely on the library being entry 1,
// counted from 0.
QJsonArray DeploraFixture::standardFiles() const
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

QJsonObject DeploraFixture::serverManifest(const QStringList& bases, const QJsonArray& files) const
{
    return QJsonObject{{"toolNames", QJsonArray{"Other", "Brevant"}},
                       {"urls", QJsonArray::fromStringList(bases)},
                       {"Brevant", QJsonObject{{"version", "3.1"}, {"author", "乙"}, {"updateFiles", files}}}};
}

// Neither same.txt nor install/Deplorav3 is served, so asking for either gets a 404.
void DeploraFixture::serveFiles(TestHttpServer& on, const QString& base)
{
    on.serve(base + "/v3/Brevant", newBrevant);
    on.serve(base + "/v3/lib/libx.so", newLibrary);
    on.serve(base + "/v3/new/dir/file", newNested);
    on.serve(base + "/v3/empty", QByteArray());
}

bool DeploraFixture::startShipped(QProcess& deplora, const QProcessEnvironment& environment)
{
    const QString updater = program->filePath(updaterRelativePath);
    // QFile::copy() does not overwrite, so the file in the way must be removed first.
    if (!QFile::remove(updater) || !QFile::copy(QStringLiteral(DEPLORA_BINARY), updater))
        return false;
    deplora.setProcessEnvironment(environment);
    deplora.start(updater, QStringList());
    return deplora.waitForStarted(generous);
}

void DeploraFixture::startDeplora()
{
    window.reset(); // one Deplora at a time holds the folder
    // Read before the window exists, so verifyOldFilesKept() compares with the file as it was
    // before the updater ran.
    manifestBefore = readBytes(program->filePath("license2.kiv"));
    window = std::make_unique<MainWindow>(settings);
}

bool DeploraFixture::waitForStatus(const QString& text)
{
    return QTest::qWaitFor([&] { return status() == text; }, generous);
}

bool DeploraFixture::waitForHeldLibraryHalf()
{
    // The staged file is named by its place in the list, 1 for the library. The server holds back
    // after size / 2 bytes, so reaching that size means the whole first half is on disk.
    const QString staged = program->filePath(MainWindow::stagingFolderName + "/1");
    return QTest::qWaitFor([&] { return QFileInfo(staged).size() == newLibrary.size() / 2; }, generous);
}

bool DeploraFixture::updateUntilLibraryHeld()
{
    offerStandardUpdate();
    // Must follow offerStandardUpdate(), which would otherwise replace the held response with an
    // ordinary one.
    server->serveHeld("/b/v3/lib/libx.so", newLibrary);
    startDeplora();
    if (!waitForStatus("请确认更新！"))
        return false;
    button("btn_update")->click();
    return waitForHeldLibraryHalf();
}

// Serves the manifest but not the files it lists; a test that goes on to download must serve those
// itself.
bool DeploraFixture::offerUpdate(const QJsonArray& files)
{
    serveSigned(*server, "/m/server2.kiv", serverManifest({server->url("/b").toString()}, files), keys);
    if (!writeDocumentFile(program->filePath("license2.kiv"),
                           {{"version", "3.0"}, {"toolName", "Brevant"},
                            {"urls", QJsonArray{server->url("/m/server2.kiv").toString()}}}))
        return false;
    startDeplora();
    return waitForStatus("请确认更新！");
}

void DeploraFixture::verifyFailsAtOnce(const QString& expectedStatus)
{
    waitForStatusStayingSmall(expectedStatus);
    // A failed QVERIFY leaves only the method it stands in, so the failure has to be asked for
    // here.
    if (QTest::currentTestFailed())
        return;
    QVERIFY(logText().endsWith("下载失败！"));
    QVERIFY(!button("btn_update")->isEnabled());
    QVERIFY(button("btn_cancel")->isEnabled());
    verifyOldFilesKept();
}

void DeploraFixture::waitForStatusStayingSmall(const QString& text)
{
    const long growth = waitWatchingGrowth([&] { return status() == text; }, generous);
    // The wait may also end through growth or time, so the status is checked again, and the growth
    // on its own after it.
    QVERIFY2(status() == text,
             qPrintable(QStringLiteral("still \"%1\" after growing %2 KiB").arg(status()).arg(growth)));
    QVERIFY2(growth <= residentBoundKiB, qPrintable(QStringLiteral("grew %1 KiB").arg(growth)));
}

// Needs an earlier startDeplora(), which sets `manifestBefore`.
void DeploraFixture::verifyOldFilesKept()
{
    QCOMPARE(readBytes(program->filePath("Brevant")), oldBrevant);
    QCOMPARE(readBytes(program->filePath("lib/libx.so")), oldLibrary);
    QCOMPARE(readBytes(program->filePath("install/Deplorav3")), ownFile);
    QVERIFY(!QFile::exists(program->filePath("new/dir/file")));
    QCOMPARE(readBytes(program->filePath("license2.kiv")), manifestBefore);
    // Polled rather than checked once, as the staging folder may go a little after the status
    // changes.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(program->filePath(MainWindow::stagingFolderName)), generous);
}
