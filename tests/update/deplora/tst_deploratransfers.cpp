// Deplora's downloads: bodies cut, wrong, endless, too long or encoded, and
// writes that fail, each leaving the old files as they were.
#include "boundedbody.h"
#include "deplorafixture.h"
#include "signaturecheck.h"

#include <QDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {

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

} // namespace

class TestDeploraTransfers : public QObject, public DeploraFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpKeys(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void failuresLeaveOldFiles_data();
    void failuresLeaveOldFiles();
    void boundedManifestBodies_data();
    void boundedManifestBodies();
    void fileBodyLimits_data();
    void fileBodyLimits();
    void encodedBodies_data();
    void encodedBodies();
    void failedWriteEndsTheDownload_data();
    void failedWriteEndsTheDownload();
};

void TestDeploraTransfers::failuresLeaveOldFiles_data()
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

void TestDeploraTransfers::failuresLeaveOldFiles()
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

void TestDeploraTransfers::boundedManifestBodies_data()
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

void TestDeploraTransfers::boundedManifestBodies()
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

void TestDeploraTransfers::fileBodyLimits_data()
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

void TestDeploraTransfers::fileBodyLimits()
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

void TestDeploraTransfers::encodedBodies_data()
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

void TestDeploraTransfers::encodedBodies()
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

void TestDeploraTransfers::failedWriteEndsTheDownload_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("staging file blocked by a folder") << "blocked";
    // Already the first file's write fails, before its download ends.
    QTest::newRow("no byte can be written") << "nothing";
    QTest::newRow("the disk fills part way") << "part way";
}

void TestDeploraTransfers::failedWriteEndsTheDownload()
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

QTEST_MAIN(TestDeploraTransfers)
#include "tst_deploratransfers.moc"
