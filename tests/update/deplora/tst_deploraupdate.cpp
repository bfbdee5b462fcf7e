// Deplora's main road as the user sees it: the offer, the update, the manifest
// written back, the failures before any download, and the shipped program.
#include "deplorafixture.h"
#include "loopbackport.h"
#include "signaturecheck.h"

#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>

// QObject has to stay the first base, because moc requires it. The tests share one pattern: serve
// a manifest, write license2.kiv with its address, call startDeplora, then wait for a status text.
// The server must be set up before startDeplora, since the start already asks for the manifest.
class TestDeploraUpdate : public QObject, public DeploraFixture
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test, while init and cleanup run around every data
    // row, so both rows of fullUpdate begin with a fresh setUp.
    void initTestCase() { setUpKeys(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void sharedCodeUnderQt5_data();
    void sharedCodeUnderQt5();
    void toolMadeFixture();
    void fullUpdate_data();
    void fullUpdate();
    void cancelMidUpdate();
    void refusedManifest_data();
    void refusedManifest();
    void startFailures_data();
    void startFailures();
    void emptyUpdateFilesStillWritesBack();
    void oldUpdatersAreRemoved();
    void toolMadeManifest();
    void programFolderIsTheExecutablesParent();
};

void TestDeploraUpdate::sharedCodeUnderQt5_data()
{
    QTest::addColumn<int>("length");
    // The lengths cover the empty input, a single byte, both sides of 256 and a longer run.
    for (int length : {0, 1, 255, 256, 257, 4096})
        QTest::newRow(qPrintable(QString::number(length))) << length;
}

void TestDeploraUpdate::sharedCodeUnderQt5()
{
    // The same scrambler and signature check as the main program's, built against Qt 5.
    QFETCH(int, length);
    QByteArray plain(length, Qt::Uninitialized);
    // 29 is odd, so any 256 neighbouring bytes hold every byte value once, zero included; i = 9
    // gives 264, which is stored as 8.
    for (int i = 0; i < length; ++i)
        plain[i] = char(i * 29 + 3);
    // This proves only that descrambling undoes scrambling under the same key, not what the
    // scrambled bytes look like.
    QCOMPARE(descrambleBytes(scrambleBytes(plain, manifestKey), manifestKey), plain);
    const QByteArray signature = signWithMakerKey(keys.privatePem, plain);
    QVERIFY(verifySignature(plain, signature, keys.publicKeyBase64));
    // Appending a byte changes the message even in the row of length 0, where there is no byte to
    // alter.
    QVERIFY(!verifySignature(plain + 'x', signature, keys.publicKeyBase64));
    // A whole signature has 64 bytes, so this one is short by its last byte and must be refused,
    // not read past its end.
    QVERIFY(!verifySignature(plain, signature.left(63), keys.publicKeyBase64));
    QVERIFY(!verifySignature(plain, signature, generateMakerKeyPair().publicKeyBase64));
}

void TestDeploraUpdate::toolMadeFixture()
{
    QJsonObject fixture;
    // Unlike the manifests the other tests write themselves, this one comes ready-made from disk.
    // The author's name also shows that text outside ASCII survives the reading.
    QVERIFY(readDocumentFile(QStringLiteral(TEST_DATA_DIR "/fixture.kiv"), &fixture));
    QCOMPARE(fixture.value("author").toString(), QStringLiteral("维护组"));
    QCOMPARE(fixture.value("version").toString(), QStringLiteral("3.0.1"));
}

void TestDeploraUpdate::fullUpdate_data()
{
    QTest::addColumn<bool>("https");
    QTest::newRow("http") << false;
    QTest::newRow("https") << true;
}

// Walks the whole road once per scheme: offer, click, downloads, files put in place, manifest
// written back. Only the server and its certificate differ between the rows, so every check below
// holds for both.
void TestDeploraUpdate::fullUpdate()
{
    QFETCH(bool, https);
    TestCertificate certificate;
    if (https) {
        certificate = TestCertificate::make();
        // The server is replaced before the first url() call below, so the addresses put into both
        // manifests belong to the TLS server.
        server = std::make_unique<TestHttpServer>();
        QVERIFY(server->startTls(certificate.certificate, certificate.key));
        // The default configuration is process-wide, so Deplora's connections can accept the test
        // certificate without the test reaching into its network code. It has to be set before
        // startDeplora.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificate(certificate.certificate);
        QSslConfiguration::setDefaultConfiguration(tls);
    }
    // The first download address lacks the first file: it and every later file come from the second.
    serveFiles(*server, "/second");
    // Served although nothing may ask for it: were the first address tried again for the second
    // file, the request list checked below would show /first/v3/lib/libx.so.
    server->serve("/first/v3/lib/libx.so", newLibrary);
    const QString first = server->url("/first").toString();
    const QString second = server->url("/second").toString();
    serveSigned(*server, "/m/server2.kiv", serverManifest({first, second}, standardFiles()), keys);
    // "future" is a key with no meaning to the update, there to show that the write-back keeps it,
    // while "author" is there to be replaced.
    QVERIFY(writeDocumentFile(program->filePath("license2.kiv"),
                              {{"version", "3.0"}, {"author", "甲"}, {"toolName", "Brevant"}, {"future", true},
                               {"urls", QJsonArray{server->url("/m/server2.kiv").toString()}}}));
    startDeplora();
    QCOMPARE(window->findChild<QLineEdit*>("lnE_installPath")->text(), program->filePath("license2.kiv"));
    // The offer has not been made yet, so only cancelling is possible; btn_update opens once the
    // signed manifest was accepted.
    QVERIFY(!button("btn_update")->isEnabled());
    QVERIFY(!button("btn_finished")->isEnabled());
    QVERIFY(button("btn_cancel")->isEnabled());
    QVERIFY(waitForStatus("请确认更新！"));
    QVERIFY(button("btn_update")->isEnabled());
    QVERIFY(logText().startsWith("---load localLicense success!\nold version:3.0\n获取服务器校验...\n"));
    QVERIFY(logText().contains("---checkout success\nnew version:3.1"));

    button("btn_update")->click();
    QVERIFY(waitForStatus("更新完成！"));
    // The mode check that follows masks with 0x7077 to drop Qt's "User" bits (0x0700), which speak
    // of whoever runs the test. The owner, group and other bits left over must read rwx, none and
    // r-x, or 0705.
    QCOMPARE(readBytes(program->filePath("Brevant")), newBrevant);
    // The replaced file keeps its mode: owner, group and others as before.
    QCOMPARE(QFileInfo(program->filePath("Brevant")).permissions() & QFile::Permissions(0x7077),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    QCOMPARE(readBytes(program->filePath("lib/libx.so")), newLibrary);
    QCOMPARE(readBytes(program->filePath("same.txt")), sameFile);
    // The manifest lists the updater itself, yet its file must keep its old bytes; the log checks
    // below show that it was looked at but not downloaded.
    QCOMPARE(readBytes(program->filePath("install/Deplorav3")), ownFile);
    QCOMPARE(readBytes(program->filePath("new/dir/file")), newNested);
    QVERIFY(QFile::exists(program->filePath("empty")));
    QVERIFY(!QFile::exists(program->filePath(MainWindow::stagingFolderName)));
    // The order counts too: manifest, signature, then one file after another. Brevant is asked for
    // twice, since the first address lacks it, and same.txt and install/Deplorav3 are missing from
    // the list because neither is downloaded.
    QCOMPARE(server->requests(), (QStringList{"/m/server2.kiv", "/m/server2.kiv.sig", "/first/v3/Brevant",
                                              "/second/v3/Brevant", "/second/v3/lib/libx.so",
                                              "/second/v3/new/dir/file", "/second/v3/empty"}));
    QJsonObject written;
    QVERIFY(readDocumentFile(program->filePath("license2.kiv"), &written));
    // The written manifest is a merge: version, author and deploraName are new, and the local key
    // "future" is still there.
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
    // Six entries less the unchanged same.txt and the updater's own file leave four downloads,
    // although the label counts all six as done.
    QCOMPARE(log.count("下载成功！"), 4);
    // The manifest, its signature and the files must all be asked for without encoding, because an
    // encoded answer is refused, as encodedBodies in tst_deploratransfers.cpp checks.
    for (const QString& path : server->requests())
        QVERIFY2(asksForIdentity(server->requestHead(path)), qPrintable(path));
}

void TestDeploraUpdate::cancelMidUpdate()
{
    serveFiles(*server, "/b");
    // The second file never arrives, so the first is already staged when the user cancels. The
    // long time-out keeps the stall from ending the update by itself before the click.
    server->serveStall("/b/v3/lib/libx.so");
    settings.transferTimeoutMs = 60000;
    serveSigned(*server, "/m/server2.kiv", serverManifest({server->url("/b").toString()}, standardFiles()), keys);
    QVERIFY(writeDocumentFile(program->filePath("license2.kiv"),
                              {{"version", "3.0"}, {"toolName", "Brevant"},
                               {"urls", QJsonArray{server->url("/m/server2.kiv").toString()}}}));
    startDeplora();
    // The window is shown so that its being hidden after the click means something.
    window->show();
    QVERIFY(waitForStatus("请确认更新！"));
    button("btn_update")->click();
    QTRY_VERIFY_WITH_TIMEOUT(server->requests().contains("/b/v3/lib/libx.so"), generous);
    QVERIFY(QFile::exists(program->filePath(MainWindow::stagingFolderName)));
    // Nothing waits after this click, so closing the window and leaving the old files in place
    // must both be done by the time it returns.
    button("btn_cancel")->click();
    QVERIFY(!window->isVisible());
    verifyOldFilesKept();
}

void TestDeploraUpdate::refusedManifest_data()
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

void TestDeploraUpdate::refusedManifest()
{
    QFETCH(QString, tamper);
    QFETCH(bool, goodSecond);
    QFETCH(QString, expectedStatus);
    QByteArray body = writeDocument(serverManifest({server->url("/b").toString()}, standardFiles()));
    // Signed before the tampering below, so flipping one bit of byte 20 leaves a signature that no
    // longer fits, while the length stays the same.
    QByteArray signature = signWithMakerKey(keys.privatePem, body);
    if (tamper == "manifest")
        body[20] = char(body.at(20) ^ 4);
    else if (tamper == "key")
        signature = signWithMakerKey(generateMakerKeyPair().privatePem, body);
    else if (tamper == "short")
        signature.chop(1);
    // The 404 and 203 answers carry the right body, and a valid signature is served as well, so
    // the status alone can be the cause of the refusal.
    server->serve("/m/server2.kiv", body, tamper == "404" ? 404 : tamper == "203" ? 203 : 200);
    if (tamper != "none")
        server->serve("/m/server2.kiv.sig", signature);
    // Served in every row but listed in license2.kiv only when goodSecond is set.
    serveSigned(*server, "/g/server2.kiv", serverManifest({server->url("/b").toString()}, standardFiles()), keys);
    QJsonArray urls{server->url("/m/server2.kiv").toString()};
    if (goodSecond)
        urls.append(server->url("/g/server2.kiv").toString());
    QVERIFY(writeDocumentFile(program->filePath("license2.kiv"),
                              {{"version", "3.0"}, {"toolName", "Brevant"}, {"urls", urls}}));
    startDeplora();
    QVERIFY(waitForStatus(expectedStatus));
    // A missing signature is logged like a wrong one. With status 404 or 203 the manifest itself
    // was not accepted, so no signature is judged.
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

void TestDeploraUpdate::startFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("expectedStatus");
    QTest::addColumn<QString>("lastLog");
    QTest::newRow("no manifest") << "missing" << "本地更新文件不存在！" << "---license is not exist";
    QTest::newRow("no urls") << "nourls" << "连接服务器失败！" << "获取服务器失败！尝试更换服务器...\n获取服务器失败！结束。";
    QTest::newRow("tool not listed") << "notlisted" << "更新校验错误！" << "---checkout fail";
    QTest::newRow("closed port") << "closed" << "连接服务器失败！" << "获取服务器失败！结束。";
}

void TestDeploraUpdate::startFailures()
{
    QFETCH(QString, setup);
    QFETCH(QString, expectedStatus);
    QFETCH(QString, lastLog);
    // The server's manifest is properly signed in every row, so "tool not listed" fails on the
    // name Nobody and not on the signature.
    serveSigned(*server, "/m/server2.kiv", serverManifest({}, {}), keys);
    QJsonObject manifest{{"version", "3.0"}, {"toolName", setup == "notlisted" ? "Nobody" : "Brevant"},
                         {"urls", QJsonArray{server->url("/m/server2.kiv").toString()}}};
    if (setup == "nourls")
        manifest.insert("urls", QJsonArray{});
    // Declared outside the if so that it lives until the start against its port has failed.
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

void TestDeploraUpdate::emptyUpdateFilesStillWritesBack()
{
    // With no files to fetch, the click leads straight to the write-back. The local manifest has
    // neither author nor deploraName, so finding both afterwards proves that it was rewritten.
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

void TestDeploraUpdate::oldUpdatersAreRemoved()
{
    for (const char* name : {"Deplora", "Deplorav1", "install/Deplorav2", "keep"})
        QVERIFY(writeBytes(program->filePath(name), "old"));
    // deploraName is the bare name of an updater in install/, which is how install/Deplorav2 gets
    // removed; the other two lie in the program folder itself.
    QJsonObject manifest{{"version", "3.0"}, {"toolName", "Brevant"}, {"deploraName", "Deplorav2"},
                         {"urls", QJsonArray{server->url("/m/server2.kiv").toString()}}};
    QVERIFY(writeDocumentFile(program->filePath("license2.kiv"), manifest));
    startDeplora();
    // Checked right after the start, with no wait for the server: the removal does not depend on
    // an answer.
    QVERIFY(!QFile::exists(program->filePath("Deplora")));
    QVERIFY(!QFile::exists(program->filePath("Deplorav1")));
    QVERIFY(!QFile::exists(program->filePath("install/Deplorav2")));
    QVERIFY(QFile::exists(program->filePath("keep")));
    // A running window holds the folder's lock and keeps a second one out, so each has to go
    // before the next start.
    window.reset();

    // A "deploraName" that is no bare file name deletes nothing.
    for (const char* escape : {"../Brevant", "../keep", "..", "Deplorav3"}) {
        // Taken from install/, "../Brevant" and "../keep" would reach files of the program folder,
        // and ".." the folder itself. "Deplorav3" is a bare name, but it is the current updater,
        // which must stay as well.
        manifest.insert("deploraName", escape);
        QVERIFY(writeDocumentFile(program->filePath("license2.kiv"), manifest));
        startDeplora();
        window.reset();
    }
    QCOMPARE(readBytes(program->filePath("Brevant")), oldBrevant);
    QVERIFY(QFile::exists(program->filePath("keep")));
    QCOMPARE(readBytes(program->filePath("install/Deplorav3")), ownFile);
}

void TestDeploraUpdate::toolMadeManifest()
{
    const QString tool = QStringLiteral(UPDATETOOL_PATH);
    if (tool.isEmpty() || !QFile::exists(tool))
        QSKIP("the maker's tool is built by the main project");
    QTemporaryDir work;
    // Runs the maker's tool with the given arguments; the callers wrap it in QVERIFY, so a failed
    // step ends the test at once.
    auto run = [&](const QStringList& arguments, QByteArray* output = nullptr) {
        return runUpdateTool(tool, arguments, generous, output);
    };
    QByteArray publicKey;
    // keygen writes the private key to maker.pem and prints the public one, which becomes the key
    // Deplora checks against further down.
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
    // The edited manifest goes out with the signature of the unedited one. It is scrambled
    // correctly, so only the signature check can turn it away.
    server->serve("/e/server2.kiv.sig", readBytes(work.filePath("server2.kiv.sig")));

    // Set before startDeplora, since the fixture's own key does not match what the tool signed.
    settings.publicKey = publicKey;
    QVERIFY(writeDocumentFile(program->filePath("license2.kiv"),
                              {{"toolName", "Brevant"}, {"urls", QJsonArray{server->url("/e/server2.kiv").toString()}}}));
    startDeplora();
    QVERIFY(waitForStatus("更新校验错误！"));
    window.reset();
    // The same folder and key with the untouched manifest must now be offered, which shows that
    // the refusal above came from the edit.
    QVERIFY(writeDocumentFile(program->filePath("license2.kiv"),
                              {{"toolName", "Brevant"}, {"urls", QJsonArray{server->url("/m/server2.kiv").toString()}}}));
    startDeplora();
    QVERIFY(waitForStatus("请确认更新！"));
}

void TestDeploraUpdate::programFolderIsTheExecutablesParent()
{
    // The shipped program, copied into install/ and started from elsewhere in the C locale.
    QVERIFY(QFile::remove(program->filePath("install/Deplorav3")));
    // QFile::copy does not overwrite, so the old file had to be removed first. It carries the
    // permissions over, which lets the copy be started.
    QVERIFY(QFile::copy(QStringLiteral(DEPLORA_BINARY), program->filePath("install/Deplorav3")));
    // This file lies in the folder above the executable, so its removal shows which folder the
    // program took for its own.
    QVERIFY(writeBytes(program->filePath("Deplorav1"), "old"));
    serveSigned(*server, "/m/server2.kiv", serverManifest({server->url("/b").toString()}, {}), keys);
    QVERIFY(writeDocumentFile(program->filePath("license2.kiv"),
                              {{"toolName", "Brevant"}, {"urls", QJsonArray{server->url("/m/server2.kiv").toString()}}}));
    QTemporaryDir elsewhere;
    QVERIFY(QDir(elsewhere.path()).mkpath("config/Orvandel"));
    // The program started below is a separate process that knows nothing of the fixture's
    // settings, so it gets the test's public key through this file, found by way of
    // XDG_CONFIG_HOME.
    QVERIFY(writeBytes(elsewhere.filePath("config/Orvandel/Brevant.ini"),
                       "[update]\npublicKey=" + keys.publicKeyBase64 + "\n"));
    QProcess deplora;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LC_ALL", "C");
    // The offscreen platform lets the window open on a machine without a display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_CONFIG_HOME", elsewhere.filePath("config"));
    deplora.setProcessEnvironment(environment);
    // The working directory holds no license2.kiv, so a program that looked there would never ask
    // the server for anything.
    deplora.setWorkingDirectory(elsewhere.path());
    deplora.start(program->filePath("install/Deplorav3"), QStringList());
    QVERIFY(deplora.waitForStarted(generous));
    // Reading the signature means it found the manifest and took the configured key.
    QTRY_VERIFY_WITH_TIMEOUT(server->requests().contains("/m/server2.kiv.sig"), generous);
    QVERIFY(!QFile::exists(program->filePath("Deplorav1")));
    // The program would go on waiting for the user to confirm, so it is killed, and waited for
    // before the temporary folders go.
    deplora.kill();
    deplora.waitForFinished(generous);
}

// QTEST_MAIN creates the application object before any test runs, which widgets need. The moc file
// is included because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestDeploraUpdate)
#include "tst_deploraupdate.moc"
