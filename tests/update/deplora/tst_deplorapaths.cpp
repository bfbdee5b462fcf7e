// The places Deplora writes: which signed file paths it refuses before any
// request, which names it installs as they are, and links where its staging folder goes.
#include "deplorafixture.h"
#include "longpaths.h"

#include <QDir>
#include <QTest>

#include <tuple>

class TestDeploraPaths : public QObject, public DeploraFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpKeys(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void refusedPathMakesNoRequest_data();
    void refusedPathMakesNoRequest();
    void pathRefusedWhenItsTurnComes();
    void ordinaryNamesAreInstalled_data();
    void ordinaryNamesAreInstalled();
    void staleStagingIsRemoved();
    void stagingLinkIsNeverFollowed_data();
    void stagingLinkIsNeverFollowed();
};

void TestDeploraPaths::refusedPathMakesNoRequest_data()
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

void TestDeploraPaths::refusedPathMakesNoRequest()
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

void TestDeploraPaths::pathRefusedWhenItsTurnComes()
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

void TestDeploraPaths::ordinaryNamesAreInstalled_data()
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

void TestDeploraPaths::ordinaryNamesAreInstalled()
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

void TestDeploraPaths::staleStagingIsRemoved()
{
    QVERIFY(QDir(program->path()).mkpath(MainWindow::stagingFolderName + "/sub"));
    QVERIFY(writeBytes(program->filePath(MainWindow::stagingFolderName + "/0"), "half"));
    QVERIFY(writeDocumentFile(program->filePath("license2.kiv"), {{"toolName", "Brevant"}, {"urls", QJsonArray{}}}));
    startDeplora();
    QVERIFY(!QFile::exists(program->filePath(MainWindow::stagingFolderName)));
}

void TestDeploraPaths::stagingLinkIsNeverFollowed_data()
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

void TestDeploraPaths::stagingLinkIsNeverFollowed()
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

QTEST_MAIN(TestDeploraPaths)
#include "tst_deplorapaths.moc"
