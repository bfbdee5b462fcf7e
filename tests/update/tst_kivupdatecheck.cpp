/*
 * Runs KivUpdateCheck against a local HTTP server and a temporary program folder, and compares
 * what the user sees with what reaches the server and the disk. A typical case puts a scrambled
 * license2.kiv in the folder, registers the server's answers, adjusts the settings and then calls
 * startCheck(), after which the check proceeds on the event loop. waitForFetch() takes the fetch
 * outcomes in the order they came, and the case then looks at the status texts, the dialog, the
 * request list and the files. init() and cleanup() renew folder, server and settings around every
 * data row, while the key pair and the configuration folder last for the whole run.
 */
#include "boundedbody.h"
#include "fifowatch.h"
#include "growthwatch.h"
#include "kivupdatecheck.h"
#include "loopbackport.h"
#include "signaturecheck.h"
#include "startupfiles.h"
#include "signedmanifestfetch.h"
#include "updatefixtures.h"

#include "../can/modalwatcher.h"

#include <QDesktopServices>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QStringList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Upper bound in milliseconds for waits that end as soon as their condition holds. A passing run
// does not spend it, so it can be long enough for a loaded machine.
const int generous = 20000;
// The transfer time-out for the cases about time-outs; every other case keeps
// the built-in one, so a slow answer under load never reads as a failure.
const int shortTimeoutMs = 3000;

// Records the local files the check hands to the desktop.
class FileOpener : public QObject
{
    Q_OBJECT

public:
    // In the order they were handed over; an empty list means nothing was opened.
    QList<QUrl> opened;

public slots:
    // QDesktopServices finds the handler by the name given to setUrlHandler(), so this must stay a
    // slot called openUrl that takes one QUrl.
    void openUrl(const QUrl& url) { opened << url; }
};

// Searches the whole tree below the parent and compares the full text, so a longer caption
// containing the words does not match. Returns null when no button has the text.
QPushButton* buttonIn(QWidget* parent, const QString& text)
{
    for (QPushButton* button : parent->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

} // namespace

// The fixture for all cases. Qt Test calls the private slots by name, and a slot X takes its rows
// from X_data where that exists; the members below carry the state from init() through the case to
// cleanup().
class TestKivUpdateCheck : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all cases, whereas init() and cleanup() run around each row of each case.
    void initTestCase();
    void init();
    void cleanup();

    void unreadableManifest_data();
    void unreadableManifest();
    void manifestSize_data();
    void manifestSize();
    void settingsFile_data();
    void settingsFile();
    void failingAddressesThenServerList();
    void serverListFailureEndsTheCheck();
    void offer_data();
    void offer();
    void refusedManifests_data();
    void refusedManifests();
    void noPublicKeyRefusesEverything();
    void stalledServerTimesOut();
    void boundedBodies_data();
    void boundedBodies();
    void emptyUrls_data();
    void emptyUrls();
    void https_data();
    void https();
    void logPage_data();
    void logPage();
    void startUpdater_data();
    void startUpdater();
    void toolMadeManifest();
    void noStatusCallable_data();
    void noStatusCallable();

private:
    void writeManifest(const QJsonObject& object);
    void startCheck();
    QString status() const;
    QDialog* dialog() const;
    // Waits for the next finished manifest fetch not yet looked at and returns its outcome.
    int waitForFetch();
    QString programUrl(const QString& path) const { return server->url(path).toString(); }

    // Made once for the run. Answers are signed with the private half, and init() puts the public
    // half into the settings, so a case gets an accepted manifest unless it changes one of the
    // two.
    MakerKeyPair keys;
    std::unique_ptr<QTemporaryDir> program;
    std::unique_ptr<TestHttpServer> server;
    // Its port serves the addresses that are meant to fail to connect. Requests sent there cannot
    // appear in the request list of the server above.
    LoopbackPort refusing;
    // Passed to the check by startCheck(), so a case makes its changes before that call.
    UpdateSettings settings;
    std::unique_ptr<QWidget> window;
    QStringList statusTexts; // in the order the check said them
    // A raw pointer, deleted by cleanup() before the window that was passed to its constructor.
    KivUpdateCheck* check = nullptr;
    // Records the outcome of each manifest fetch, the server list's own download not being one of
    // them.
    std::unique_ptr<QSignalSpy> fetchSpy;
    // Index in fetchSpy of the next outcome to look at. It must go back to 0 whenever the spy is
    // replaced.
    int fetchesSeen = 0;
    // The process-wide configuration as it was before any case; https() changes it and cleanup()
    // puts it back.
    QSslConfiguration defaultTls;
    QTemporaryDir config; // the user's configuration folder
};

void TestKivUpdateCheck::initTestCase()
{
    keys = generateMakerKeyPair();
    QVERIFY(!keys.privatePem.isEmpty());
    defaultTls = QSslConfiguration::defaultConfiguration();
    // Set once: QSettings takes the folder when it is first used.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    // settingsFile() places Brevant.ini in this folder, so it must exist before the first row.
    QVERIFY(QDir(config.path()).mkpath("Orvandel"));
}

// Gives each row an empty program folder and a server with an empty request list, which is why the
// cases can compare the list of requests exactly.
void TestKivUpdateCheck::init()
{
    program = std::make_unique<QTemporaryDir>();
    server = std::make_unique<TestHttpServer>();
    QVERIFY(server->start());
    settings = UpdateSettings();
    settings.programDir = program->path();
    // By default the server list cannot be reached. A case that is not about the list then sees no
    // extra request on its server; one that needs the list sets the address itself.
    settings.serverListUrl = QUrl(QStringLiteral("http://127.0.0.1:%1/list.kiv").arg(refusing.port()));
    settings.defaultLogLink = server->url("/default/updateLogs.html");
    settings.publicKey = keys.publicKeyBase64;
}

// Runs after a failed row too, so what a case leaves behind when it returns early is undone here.
void TestKivUpdateCheck::cleanup()
{
    // The spy watches an object below the check, and the check was given the window, so they go in
    // the reverse order of their making. The server goes after the check so that no running
    // transfer loses its other end first.
    fetchSpy.reset();
    delete check;
    check = nullptr;
    window.reset();
    server.reset();
    program.reset();
    QSslConfiguration::setDefaultConfiguration(defaultTls);
    // The registered opener is a local variable of the case and is already gone, so the handler
    // must not stay registered for the next row.
    QDesktopServices::unsetUrlHandler("file");
}

// Writes the file the check reads when it starts, so it has to be called before startCheck(). A
// failure here marks the case as failed but returns only from this helper.
void TestKivUpdateCheck::writeManifest(const QJsonObject& object)
{
    QVERIFY(writeDocumentFile(program->filePath("license2.kiv"), object));
}

// Constructing the object is what starts the check: the first status text is already there when
// this returns, with no event loop run in between.
void TestKivUpdateCheck::startCheck()
{
    window = std::make_unique<QWidget>();
    statusTexts.clear();
    check = new KivUpdateCheck(window.get(), [this](const QString& text) { statusTexts << text; }, settings);
    // The fetcher is found as a child object of the check. The spy is attached only after
    // construction, so it relies on no fetch finishing inside the constructor; network answers
    // need the event loop, which has not run yet.
    fetchSpy = std::make_unique<QSignalSpy>(check->findChild<SignedManifestFetch*>(),
                                            &SignedManifestFetch::finished);
    fetchesSeen = 0;
}

// The text the user would see now, being the last one reported, or an empty string when none was.
QString TestKivUpdateCheck::status() const
{
    return statusTexts.isEmpty() ? QString() : statusTexts.last();
}

// Counts a dialog only while it is visible, so one that was closed but not yet destroyed reads as
// none. Only the first dialog found below the window is considered.
QDialog* TestKivUpdateCheck::dialog() const
{
    QDialog* found = window->findChild<QDialog*>();
    return found && found->isVisible() ? found : nullptr;
}

int TestKivUpdateCheck::waitForFetch()
{
    // Each call claims one position, even if it then times out. The first call waits for a count
    // above 0 and the second for a count above 1; an outcome that arrived earlier is returned at
    // once, so none is skipped or read twice.
    const int next = fetchesSeen++;
    if (!QTest::qWaitFor([&] { return fetchSpy->count() > next; }, generous))
        return -1;
    // The outcome is the signal's first argument. The cases compare it as an int with the
    // enumerators of SignedManifestFetch.
    return fetchSpy->at(next).at(0).toInt();
}

void TestKivUpdateCheck::unreadableManifest_data()
{
    QTest::addColumn<QByteArray>("scrambled"); // empty: no file at all
    QTest::addColumn<bool>("isFifo");          // a FIFO stands there instead
    QTest::newRow("missing") << QByteArray() << false;
    // Descrambles properly but has no fields, whereas the next row is JSON that was never
    // scrambled. Both must end as if the file were missing.
    QTest::newRow("empty object") << scrambleBytes("{}", manifestKey) << false;
    QTest::newRow("not scrambled") << QByteArray("{\"version\":\"1\"}") << false;
    // Opening it to read would wait for a writer.
    QTest::newRow("a FIFO") << QByteArray() << true;
}

void TestKivUpdateCheck::unreadableManifest()
{
    QFETCH(QByteArray, scrambled);
    QFETCH(bool, isFifo);
    // The missing and FIFO rows carry no bytes, so nothing is written for them here.
    if (!scrambled.isEmpty())
        QVERIFY(writeBytes(program->filePath("license2.kiv"), scrambled));
    // Far longer than a start takes on a busy machine: only a reader that waits is let go.
    std::unique_ptr<FifoWatch> fifo;
    if (isFifo) {
        fifo = std::make_unique<FifoWatch>(program->filePath("license2.kiv"), 20000);
        QVERIFY(fifo->made());
    }
    // Points the list at the live server, so that a request sent in spite of the unreadable
    // manifest would show up in its request list.
    settings.serverListUrl = server->url("/list.kiv");
    startCheck();
    // The watch is ended before it is asked, so its answer covers the whole start of the check.
    if (fifo) {
        fifo->stop();
        QVERIFY2(!fifo->hadWaiter(), "a reader waited on the FIFO");
    }
    QCOMPARE(status(), QStringLiteral("update error."));
    // With no manifest the version and the author stay blank, while the last line is fixed text
    // and is still shown.
    QCOMPARE(check->aboutText(), QStringLiteral("版本：\n修改人：\n出品方：Orvandel"));
    QTest::qWait(50); // a request would have been sent already; none may arrive
    QCOMPARE(server->requests(), QStringList());
}

void TestKivUpdateCheck::manifestSize_data()
{
    addDocumentFileSizeRows();
}

// Starts the check with manifests of various sizes and compares both the outcome and the growth of
// the process's memory while it reads them.
void TestKivUpdateCheck::manifestSize()
{
    QFETCH(qint64, size);
    QFETCH(bool, isSparse);
    QFETCH(bool, isRead);
    // The empty address list keeps manifest fetches out of the measurement, leaving the reading of
    // the file as the main work.
    const QJsonObject manifest{{"version", "3.0"}, {"toolName", "Brevant"}, {"urls", QJsonArray{}}};
    if (isSparse)
        QVERIFY(writeSparse(program->filePath("license2.kiv"), writeDocument(manifest), size));
    else
        QVERIFY(writeBytes(program->filePath("license2.kiv"), writeDocument(paddedTo(manifest, size))));
    // Both ways of writing must give exactly the size the row names, or the row would test another
    // size than it says.
    QCOMPARE(QFileInfo(program->filePath("license2.kiv")).size(), size);
    // Taken after the file is written, so that building a large padded manifest is not counted as
    // growth of the check.
    const long atRest = residentKiB();
    const bool peakKept = resetPeakResident();
    startCheck();
    // The peak also shows memory that was taken and given back during the start. Where the peak
    // cannot be reset, the present size is compared instead, which sees only what is still held.
    const long growth = (peakKept ? peakResidentKiB() : residentKiB()) - atRest;
    QVERIFY2(growth <= residentBoundKiB, qPrintable(QStringLiteral("grew %1 KiB").arg(growth)));
    // A manifest too large for one is refused as one that is missing.
    QCOMPARE(status(), isRead ? QStringLiteral("v3.0") : QStringLiteral("update error."));
    QCOMPARE(check->aboutText(), isRead ? QStringLiteral("版本：3.0\n修改人：\n出品方：Orvandel")
                                        : QStringLiteral("版本：\n修改人：\n出品方：Orvandel"));
}

void TestKivUpdateCheck::settingsFile_data()
{
    addSettingsFileRows();
}

// Loads the settings from files of different kinds and sizes, then starts a check with the result
// to see which public key is in force.
void TestKivUpdateCheck::settingsFile()
{
    QFETCH(QString, kind);
    QFETCH(qint64, size);
    QFETCH(bool, isRead);
    const QString path = config.filePath("Orvandel/Brevant.ini");
    // The configuration folder outlives a row, and the previous one may have left a file or a
    // directory at this path. One call removes the first and the other the second; the one that
    // does not apply simply fails.
    QFile::remove(path);
    QDir().rmdir(path);
    // Loaded while no settings file exists, so it holds the values an ignored file must fall back
    // to.
    const UpdateSettings builtIn = UpdateSettings::load(program->path());
    std::unique_ptr<FifoWatch> fifo;
    // Far longer than a start takes on a busy machine: only a reader that waits is let go.
    QVERIFY(placeSettingsFile(kind, size, path,
                              {{"publicKey", QString::fromLatin1(keys.publicKeyBase64)},
                               {"serverListUrl", "https://list.example.invalid/s.kiv"},
                               {"defaultLogLink", "http://log.example.invalid/l.html"}},
                              20000, &fifo));
    const long atRest = residentKiB();
    const bool peakKept = resetPeakResident();
    UpdateSettings loaded = UpdateSettings::load(program->path());
    const long growth = (peakKept ? peakResidentKiB() : residentKiB()) - atRest;
    if (fifo) {
        fifo->stop();
        QVERIFY2(!fifo->hadWaiter(), "a reader waited on the FIFO");
    }
    QVERIFY2(growth <= residentBoundKiB, qPrintable(QStringLiteral("grew %1 KiB").arg(growth)));
    // A file that does not exist is no reason for a message; only one that is there and was passed
    // over leaves a text in settingsIgnored.
    QVERIFY(builtIn.settingsIgnored.isEmpty());
    if (isRead) {
        QCOMPARE(loaded.publicKey, keys.publicKeyBase64);
        QCOMPARE(loaded.serverListUrl, QUrl("https://list.example.invalid/s.kiv"));
        QCOMPARE(loaded.defaultLogLink, QUrl("http://log.example.invalid/l.html"));
        QCOMPARE(loaded.settingsIgnored, QString());
    } else {
        // As without a settings file, and the reason kept for where the key is needed.
        QCOMPARE(loaded.publicKey, builtIn.publicKey);
        QCOMPARE(loaded.serverListUrl, builtIn.serverListUrl);
        QCOMPARE(loaded.defaultLogLink, builtIn.defaultLogLink);
        // The reason starts with the path, so that the user can tell which file is meant.
        QVERIFY2(loaded.settingsIgnored.startsWith(path), qPrintable(loaded.settingsIgnored));
    }

    // The check goes on with what was read, and says so when the file was passed over.
    serveSigned(*server, "/m/server2.kiv", {{"toolNames", QJsonArray{"Brevant"}}, {"Brevant", QJsonObject{{"version", "3.0"}}}},
                keys);
    // The local version equals the one served, so the manifest's acceptance is tested here without
    // a dialog coming up.
    writeManifest({{"version", "3.0"}, {"toolName", "Brevant"}, {"urls", QJsonArray{programUrl("/m/server2.kiv")}}});
    // The address read from the file is an invalid host; the one from init() fails locally without
    // a name lookup.
    loaded.serverListUrl = settings.serverListUrl;
    if (!isRead)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("settings not read.*" + QRegularExpression::escape(path)));
    // Replaces the programDir from init() as well, which is why load() was given the same folder.
    settings = loaded;
    startCheck();
    QCOMPARE(status(), QStringLiteral("v3.0"));
    // The answer is signed with the key pair of this run. With the file read, its publicKey
    // matches and the manifest is accepted; with the file passed over, the built-in key is used
    // and the same signature is refused.
    QCOMPARE(waitForFetch(), isRead ? int(SignedManifestFetch::Accepted) : int(SignedManifestFetch::SignatureRefused));
}

// Walks through the whole chain: four manifest addresses fail in turn, the server list is fetched,
// and its first server answers with a newer version.
void TestKivUpdateCheck::failingAddressesThenServerList()
{
    const QString closed = QStringLiteral("http://127.0.0.1:%1/a/server2.kiv").arg(refusing.port());
    const QJsonObject offer{{"toolNames", QJsonArray{"Brevant"}},
                            {"Brevant", QJsonObject{{"version", "3.1"}}}};
    // These three answers carry a valid offer and a valid signature, so the HTTP status alone is
    // the reason to pass over them.
    serveSigned(*server, "/b/server2.kiv", offer, keys, 404);
    serveSigned(*server, "/c/server2.kiv", offer, keys, 500);
    serveSigned(*server, "/d/server2.kiv", offer, keys, 203); // no error, yet not 200
    serveSigned(*server, "/s1/server2.kiv", offer, keys);
    // The list holds base addresses; the check appends /server2.kiv itself, so /s1 is asked for as
    // /s1/server2.kiv.
    server->serve("/list.kiv", writeDocument(QJsonObject{
                                   {"urls", QJsonArray{programUrl("/s1"), programUrl("/s2")}}}));
    settings.serverListUrl = server->url("/list.kiv");
    // The field future is one the check does not know. It is there to show that rewriting the file
    // keeps such fields.
    writeManifest({{"version", "3.0"}, {"author", "甲"}, {"toolName", "Brevant"}, {"future", 7},
                   {"urls", QJsonArray{closed, programUrl("/b/server2.kiv"), programUrl("/c/server2.kiv"),
                                       programUrl("/d/server2.kiv")}}});
    startCheck();
    QCOMPARE(status(), QStringLiteral("v3.0"));
    QCOMPARE(check->aboutText(), QStringLiteral("版本：3.0\n修改人：甲\n出品方：Orvandel"));

    // Only the first failure is awaited one by one. The request list below proves that the others
    // were tried, and in which order.
    QCOMPARE(waitForFetch(), int(SignedManifestFetch::NetError));
    QCOMPARE(status(), QStringLiteral("net error."));
    QTRY_VERIFY_WITH_TIMEOUT(dialog(), generous);
    // The closed address is absent because its connection never reached this server. The three
    // failed manifests have no .sig request after them, so a signature is fetched only once its
    // manifest has arrived with status 200. /s2 is not asked because /s1 succeeded.
    QCOMPARE(server->requests(), (QStringList{"/b/server2.kiv", "/c/server2.kiv", "/d/server2.kiv", "/list.kiv",
                                              "/s1/server2.kiv", "/s1/server2.kiv.sig"}));
    // The dialog does not restore the version text.
    QCOMPARE(status(), QStringLiteral("net error."));
    QCOMPARE(dialog()->windowTitle(), QStringLiteral("检查更新"));
    QVERIFY(dialog()->findChild<QLabel*>());
    QCOMPARE(dialog()->findChild<QLabel*>()->text(),
             QStringLiteral("发现有新版本更新，是否更新。\n当前版本：3.0\n新版本：3.1"));

    // Every listed server becomes a manifest address for the next start.
    QJsonObject rewritten;
    QVERIFY(readDocumentFile(program->filePath("license2.kiv"), &rewritten));
    QCOMPARE(rewritten.value("urls").toArray(),
             (QJsonArray{programUrl("/s1") + "/server2.kiv", programUrl("/s2") + "/server2.kiv"}));
    // The log address is taken from the first server of the list: base /s1 gives
    // /s1/updateLogs.html.
    QCOMPARE(rewritten.value("logLink").toString(), programUrl("/s1") + "/updateLogs.html");
    QCOMPARE(rewritten.value("future").toInt(), 7);
    // Still the installed version; the offered 3.1 must not be written before an update has taken
    // place.
    QCOMPARE(rewritten.value("version").toString(), QStringLiteral("3.0"));
}

void TestKivUpdateCheck::serverListFailureEndsTheCheck()
{
    // The server list's first server fails too: the check ends, showing the failure.
    server->serve("/list.kiv", writeDocument(QJsonObject{{"urls", QJsonArray{programUrl("/gone")}}}));
    // This time the list itself arrives, and only the server it names has nothing to give.
    settings.serverListUrl = server->url("/list.kiv");
    writeManifest({{"version", "3.0"}, {"toolName", "Brevant"},
                   {"urls", QJsonArray{programUrl("/a/server2.kiv")}}});
    startCheck();
    // Two outcomes are expected: one for the manifest's own address and one for the server from
    // the list. Fetching the list in between adds none.
    QCOMPARE(waitForFetch(), int(SignedManifestFetch::NetError));
    QCOMPARE(waitForFetch(), int(SignedManifestFetch::NetError));
    QCOMPARE(status(), QStringLiteral("net error."));
    QCOMPARE(server->requests(), (QStringList{"/a/server2.kiv", "/list.kiv", "/gone/server2.kiv"}));
    QTest::qWait(50);
    // Still three after the wait, so the check does not fetch the list again and go round in a
    // circle.
    QCOMPARE(server->requests().size(), 3);
}

void TestKivUpdateCheck::offer_data()
{
    // The expected offer is given as the ending of the dialog's text, which lets one column cover
    // both the new version and the absence of a dialog.
    QTest::addColumn<QString>("localVersion");
    QTest::addColumn<QJsonObject>("serverManifest");
    QTest::addColumn<QString>("offeredLine"); // empty: no dialog
    const QJsonArray listed{"Other", "Brevant"};
    QTest::newRow("equal version")
        << "3.0" << QJsonObject{{"toolNames", listed}, {"Brevant", QJsonObject{{"version", "3.0"}}}} << "";
    // The versions are compared for being different, not for being newer: 2.9 is offered to an
    // installed 3.0. The next row shows that letter case counts as a difference.
    QTest::newRow("older version offered")
        << "3.0" << QJsonObject{{"toolNames", listed}, {"Brevant", QJsonObject{{"version", "2.9"}}}}
        << "\n新版本：2.9";
    QTest::newRow("letter case differs")
        << "3.0a" << QJsonObject{{"toolNames", listed}, {"Brevant", QJsonObject{{"version", "3.0A"}}}}
        << "\n新版本：3.0A";
    // The entry has version 4, but the tool's name is not in toolNames, and that list decides.
    QTest::newRow("tool not listed")
        << "3.0" << QJsonObject{{"toolNames", QJsonArray{"Other"}}, {"Brevant", QJsonObject{{"version", "4"}}}}
        << "";
    QTest::newRow("no toolNames") << "3.0" << QJsonObject{{"Brevant", QJsonObject{{"version", "4"}}}} << "";
    // A missing version reads as an empty text. That differs from 3.0, so an offer is made whose
    // last line ends after the colon.
    QTest::newRow("tool without version")
        << "3.0" << QJsonObject{{"toolNames", listed}, {"Brevant", QJsonObject{{"author", "x"}}}}
        << "\n新版本：";
}

void TestKivUpdateCheck::offer()
{
    QFETCH(QString, localVersion);
    QFETCH(QJsonObject, serverManifest);
    QFETCH(QString, offeredLine);
    serveSigned(*server, "/m/server2.kiv", serverManifest, keys);
    writeManifest({{"version", localVersion}, {"toolName", "Brevant"},
                   {"urls", QJsonArray{programUrl("/m/server2.kiv")}}});
    startCheck();
    // Accepted speaks of transfer and signature only, so it is the outcome even in the rows whose
    // content leads to no offer.
    QCOMPARE(waitForFetch(), int(SignedManifestFetch::Accepted));
    QCOMPARE(status(), "v" + localVersion);
    if (offeredLine.isEmpty()) {
        // There is no further wait: the check has to decide about the dialog by the time
        // waitForFetch() returns.
        QVERIFY(!dialog());
        return;
    }
    QVERIFY(dialog());
    QVERIFY(dialog()->findChild<QLabel*>()->text().endsWith(offeredLine));
    QVERIFY(dialog()->isModal());
    QCOMPARE(dialog()->size(), QSize(300, 250));
    QVERIFY(buttonIn(dialog(), "点击查看更新内容") && buttonIn(dialog(), "更新"));
    buttonIn(dialog(), "取消")->click();
    // True whether cancelling hides the dialog or destroys it, since dialog() returns null in both
    // cases.
    QVERIFY(!dialog());
}

void TestKivUpdateCheck::refusedManifests_data()
{
    QTest::addColumn<QString>("tamper");
    QTest::newRow("manifest byte changed") << "manifest";
    QTest::newRow("signature byte changed") << "signature";
    QTest::newRow("other key") << "key";
    QTest::newRow("no signature") << "none";
    // One byte less than a whole signature of 64 bytes.
    QTest::newRow("63-byte signature") << "short";
}

// Changes one thing at a time in an otherwise valid pair of manifest and signature; each change
// must lead to the same refusal.
void TestKivUpdateCheck::refusedManifests()
{
    QFETCH(QString, tamper);
    const QJsonObject offer{{"toolNames", QJsonArray{"Brevant"}}, {"Brevant", QJsonObject{{"version", "9"}}}};
    QByteArray body = writeDocument(offer);
    QByteArray signature = signWithMakerKey(keys.privatePem, body);
    // The signature is made before this point, over the unchanged body, so raising the byte at
    // index 10 by one makes the two disagree. The other branches leave the body alone and flip one
    // bit of the signature, sign with a fresh key, or cut the signature from 64 to 63 bytes.
    if (tamper == "manifest")
        body[10] = char(body.at(10) + 1);
    else if (tamper == "signature")
        signature[0] = char(signature.at(0) ^ 1);
    else if (tamper == "key")
        signature = signWithMakerKey(generateMakerKeyPair().privatePem, body);
    else if (tamper == "short")
        signature.chop(1);
    server->serve("/m/server2.kiv", body);
    // In the row without a signature nothing is registered at this address, yet the request for it
    // still appears in the list below.
    if (tamper != "none")
        server->serve("/m/server2.kiv.sig", signature);
    writeManifest({{"version", "3.0"}, {"toolName", "Brevant"},
                   {"urls", QJsonArray{programUrl("/m/server2.kiv")}}});
    startCheck();
    QCOMPARE(waitForFetch(), int(SignedManifestFetch::SignatureRefused));
    QCOMPARE(status(), QStringLiteral("signature error."));
    QVERIFY(!dialog());
    QCOMPARE(server->requests(), (QStringList{"/m/server2.kiv", "/m/server2.kiv.sig"}));
}

void TestKivUpdateCheck::noPublicKeyRefusesEverything()
{
    serveSigned(*server, "/m/server2.kiv",
                {{"toolNames", QJsonArray{"Brevant"}}, {"Brevant", QJsonObject{{"version", "9"}}}}, keys);
    writeManifest({{"version", "3.0"}, {"toolName", "Brevant"},
                   {"urls", QJsonArray{programUrl("/m/server2.kiv")}}});
    // The served manifest is signed correctly and would be accepted with the key from init().
    // Without any key to check against, it must be refused rather than let through.
    settings.publicKey.clear();
    startCheck();
    QCOMPARE(waitForFetch(), int(SignedManifestFetch::SignatureRefused));
    QCOMPARE(status(), QStringLiteral("signature error."));
    QVERIFY(!dialog());
}

// The first address takes the request and never completes an answer, so only the transfer time-out
// can move the check on to the second.
void TestKivUpdateCheck::stalledServerTimesOut()
{
    // Must stay well below the limit of waitForFetch(): 3000 ms against 20000 ms leaves time for
    // the time-out to be reported.
    settings.transferTimeoutMs = shortTimeoutMs;
    server->serveStall("/stall/server2.kiv");
    serveSigned(*server, "/m/server2.kiv",
                {{"toolNames", QJsonArray{"Brevant"}}, {"Brevant", QJsonObject{{"version", "9"}}}}, keys);
    writeManifest({{"version", "3.0"}, {"toolName", "Brevant"},
                   {"urls", QJsonArray{programUrl("/stall/server2.kiv"), programUrl("/m/server2.kiv")}}});
    startCheck();
    QCOMPARE(waitForFetch(), int(SignedManifestFetch::NetError));
    QCOMPARE(waitForFetch(), int(SignedManifestFetch::Accepted));
    QVERIFY(dialog());
}

// Crosses the four downloads of the check with seven kinds of answer. The signature leaves out two
// of them, which makes 26 rows.
void TestKivUpdateCheck::boundedBodies_data()
{
    QTest::addColumn<QString>("target"); // the request whose answer is hostile or at the limit
    // endless, announced (a length past the limit), past, at; bomb (gzip inflating
    // to 1 GiB), gzip (the right body, gzip-encoded), identity (the right body, so named)
    QTest::addColumn<QString>("body");
    for (const char* target : {"manifest", "signature", "server list", "log page"}) {
        QTest::addRow("%s endless", target) << target << "endless";
        QTest::addRow("%s announced past the limit", target) << target << "announced";
        // A signature is checked whole: 64 bytes or refused, as any failed transfer.
        if (QByteArray(target) != "signature") {
            QTest::addRow("%s one byte past the limit", target) << target << "past";
            QTest::addRow("%s at the limit", target) << target << "at";
        }
        QTest::addRow("%s gzip inflating far past the limit", target) << target << "bomb";
        // The body is the right one and small when unpacked, but it still counts as a failure,
        // because the check asks for unencoded answers and accepts no other.
        QTest::addRow("%s gzip-encoded", target) << target << "gzip";
        QTest::addRow("%s named identity", target) << target << "identity";
    }
}

// Starts a check in which one chosen download gets an unusual answer and all the others a normal
// one, then compares memory growth, the error of that reply and what the check made of it.
void TestKivUpdateCheck::boundedBodies()
{
    QFETCH(QString, target);
    QFETCH(QString, body);
    // Of the seven kinds, only a body exactly at the limit and one named identity are to go
    // through.
    const bool fails = body != "at" && body != "identity";
    // Only the limit may end these transfers.
    settings.transferTimeoutMs = 600000;
    FileOpener opener;
    QDesktopServices::setUrlHandler("file", &opener, "openUrl");
    const qint64 limit = target == "signature" ? qint64(signatureSize) : documentBodyLimit;
    // Only the row past the limit goes one byte over; for the rest the prepared body is exactly at
    // the limit.
    const qint64 size = body == "past" ? limit + 1 : limit;
    const QString path = target == "manifest"      ? "/m/server2.kiv"
        : target == "signature"                    ? "/m/server2.kiv.sig"
        : target == "server list"                  ? "/list.kiv"
                                                   : "/logs/updateLogs.html";
    const QJsonObject offer{{"toolNames", QJsonArray{"Brevant"}}, {"Brevant", QJsonObject{{"version", "9"}}}};
    // Padding keeps the offer valid while bringing the document to the wanted size, so a refusal
    // can come only from its length.
    const QJsonObject manifest = target == "manifest" ? paddedTo(offer, size) : offer;
    // Normal answers are registered for every path first. The answer for the chosen path is
    // replaced further down where the row asks for it.
    serveSigned(*server, "/m/server2.kiv", manifest, keys);
    serveSigned(*server, "/s/server2.kiv", offer, keys);
    const QByteArray list = writeDocument(paddedTo({{"urls", QJsonArray{programUrl("/s")}}}, size));
    server->serve("/list.kiv", list);
    const QByteArray page = QByteArray(size, 'x');
    server->serve("/logs/updateLogs.html", page);
    // What the server would send for `path`, as stored.
    const QByteArray plain = target == "manifest" ? writeDocument(manifest)
        : target == "signature"                   ? signWithMakerKey(keys.privatePem, writeDocument(manifest))
        : target == "server list"                 ? list
                                                  : page;
    // The kinds past and at have no branch here, because the normal answer registered above
    // already has the size they need.
    if (body == "endless")
        server->serveEndless(path);
    else if (body == "announced")
        server->serveAnnounced(path, limit + 1);
    else if (body == "bomb")
        server->serveGzipBomb(path, 1024);
    else if (body == "gzip")
        server->serveEncoded(path, TestHttpServer::gzip(plain), "gzip");
    else if (body == "identity")
        server->serveEncoded(path, plain, "identity");
    if (target == "server list")
        settings.serverListUrl = server->url(path);
    // An empty address list sends the check straight to the server list; otherwise the manifest
    // address is used first and the list is not needed.
    const QJsonArray urls = target == "server list" ? QJsonArray{} : QJsonArray{programUrl("/m/server2.kiv")};
    writeManifest({{"version", "3.0"}, {"toolName", "Brevant"},
                   {"logLink", programUrl("/logs/updateLogs.html")}, {"urls", urls}});
    const QByteArray manifestBefore = readBytes(program->filePath("license2.kiv"));
    startCheck();
    bool ended = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Manifest, signature, list and log page all finish through this one manager, so the replies
    // are told apart by path. The connection is made right after the start, before the event loop
    // can deliver a reply.
    connect(check->findChild<QNetworkAccessManager*>(), &QNetworkAccessManager::finished, this,
            [&](QNetworkReply* reply) {
                if (reply->url().path() == path) {
                    ended = true;
                    error = reply->error();
                }
            });
    // The log page is requested only when its button is clicked, which takes an accepted manifest
    // and an open dialog first.
    if (target == "log page") {
        QCOMPARE(waitForFetch(), int(SignedManifestFetch::Accepted));
        buttonIn(dialog(), "点击查看更新内容")->click();
    }
    const long growth = waitWatchingGrowth([&] { return ended; }, generous);
    // Tells a wait that ran out from a transfer that ended, since the growth alone does not show
    // which it was.
    QVERIFY2(ended, qPrintable(QStringLiteral("grew %1 KiB without the transfer ending").arg(growth)));
    QVERIFY2(growth <= residentBoundKiB, qPrintable(QStringLiteral("grew %1 KiB").arg(growth)));
    QCOMPARE(error != QNetworkReply::NoError, fails);
    // The request itself must ask for an unencoded body, whatever the server then sends.
    QVERIFY(asksForIdentity(server->requestHead(path)));

    const QString saved = program->filePath("updateLogs.html");
    if (target == "manifest") {
        // The fetch may have finished during the wait above; the spy has kept its outcome, so this
        // then returns at once.
        QCOMPARE(waitForFetch(), int(fails ? SignedManifestFetch::NetError : SignedManifestFetch::Accepted));
        QCOMPARE(status(), fails ? QStringLiteral("net error.") : QStringLiteral("v3.0"));
        QCOMPARE(!dialog(), fails);
    } else if (target == "signature") {
        // As when the signature cannot be fetched at all.
        QCOMPARE(waitForFetch(), int(fails ? SignedManifestFetch::SignatureRefused : SignedManifestFetch::Accepted));
        QCOMPARE(status(), fails ? QStringLiteral("signature error.") : QStringLiteral("v3.0"));
        QCOMPARE(!dialog(), fails);
    } else if (target == "server list" && fails) {
        QTest::qWait(50); // a request would have been sent already; none may arrive
        QCOMPARE(server->requests(), QStringList{path});
        // A list that failed must leave the local manifest byte for byte as it was. The failure is
        // not shown either: the version text stays.
        QCOMPARE(readBytes(program->filePath("license2.kiv")), manifestBefore);
        QCOMPARE(status(), QStringLiteral("v3.0"));
    } else if (target == "server list") {
        QCOMPARE(waitForFetch(), int(SignedManifestFetch::Accepted));
        QVERIFY(dialog());
    } else if (fails) {
        // A page that broke off leaves no partial file and opens nothing, and the offer remains on
        // the screen.
        QVERIFY(!QFile::exists(saved));
        QVERIFY(opener.opened.isEmpty());
        QVERIFY(dialog());
    } else {
        // The page is first saved in the program folder and the local copy is opened, not the
        // address on the server.
        QCOMPARE(opener.opened, QList<QUrl>{QUrl::fromLocalFile(saved)});
        QCOMPARE(readBytes(saved), page);
    }
}

void TestKivUpdateCheck::emptyUrls_data()
{
    QTest::addColumn<bool>("listHasUrls");
    QTest::newRow("list has servers") << true;
    QTest::newRow("list is empty too") << false;
}

// A manifest without addresses goes to the server list at once. What follows depends on whether
// the list names any server.
void TestKivUpdateCheck::emptyUrls()
{
    QFETCH(bool, listHasUrls);
    serveSigned(*server, "/s/server2.kiv",
                {{"toolNames", QJsonArray{"Brevant"}}, {"Brevant", QJsonObject{{"version", "9"}}}}, keys);
    server->serve("/list.kiv", writeDocument(QJsonObject{
                                   {"urls", listHasUrls ? QJsonArray{programUrl("/s")} : QJsonArray{}}}));
    settings.serverListUrl = server->url("/list.kiv");
    writeManifest({{"version", "3.0"}, {"toolName", "Brevant"}, {"urls", QJsonArray{}}});
    const QByteArray before = readBytes(program->filePath("license2.kiv"));
    startCheck();
    auto* manager = check->findChild<QNetworkAccessManager*>();
    // The list's reply is no manifest fetch and so does not reach fetchSpy; in the empty row this
    // spy is the only sign that it has arrived.
    QSignalSpy replies(manager, &QNetworkAccessManager::finished);
    if (listHasUrls) {
        QCOMPARE(waitForFetch(), int(SignedManifestFetch::Accepted));
        QVERIFY(dialog());
        QCOMPARE(server->requests(), (QStringList{"/list.kiv", "/s/server2.kiv", "/s/server2.kiv.sig"}));
        // The servers from the list have been written into the manifest for the next start.
        QVERIFY(readBytes(program->filePath("license2.kiv")) != before);
    } else {
        QVERIFY(replies.wait(generous));
        // Gives the check time to act on the reply, so that a wrong further request or a rewritten
        // file would be seen.
        QTest::qWait(50);
        QCOMPARE(server->requests(), QStringList{"/list.kiv"});
        QCOMPARE(readBytes(program->filePath("license2.kiv")), before);
        QCOMPARE(status(), QStringLiteral("v3.0"));
    }
}

void TestKivUpdateCheck::https_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::newRow("trusted") << true;
    QTest::newRow("not trusted") << false;
}

// Runs the chain through a TLS server with a certificate made for the test, once with that
// certificate added to the known authorities and once without.
void TestKivUpdateCheck::https()
{
    QFETCH(bool, trusted);
    const TestCertificate certificate = TestCertificate::make();
    QVERIFY(!certificate.certificate.isNull() && !certificate.key.isNull());
    TestHttpServer tlsServer;
    QVERIFY(tlsServer.startTls(certificate.certificate, certificate.key));
    // The default configuration applies to the whole process and must be extended before the check
    // makes its connections. cleanup() sets it back, so the next row starts without this
    // certificate.
    if (trusted) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificate(certificate.certificate);
        QSslConfiguration::setDefaultConfiguration(tls);
    }
    const QString base = tlsServer.url("/s").toString();
    tlsServer.serve("/list.kiv", writeDocument(QJsonObject{{"urls", QJsonArray{base}}}));
    serveSigned(tlsServer, "/s/server2.kiv",
                {{"toolNames", QJsonArray{"Brevant"}}, {"Brevant", QJsonObject{{"version", "9"}}}}, keys);
    settings.serverListUrl = tlsServer.url("/list.kiv");
    // Nothing is served at /m, so the first fetch fails in both rows: in one with an HTTP error,
    // in the other because the connection is never established.
    writeManifest({{"version", "3.0"}, {"toolName", "Brevant"},
                   {"urls", QJsonArray{tlsServer.url("/m/server2.kiv").toString()}}});
    startCheck();
    QCOMPARE(waitForFetch(), int(SignedManifestFetch::NetError));
    if (trusted) {
        QCOMPARE(waitForFetch(), int(SignedManifestFetch::Accepted));
        QVERIFY(dialog());
        QCOMPARE(tlsServer.requests(),
                 (QStringList{"/m/server2.kiv", "/list.kiv", "/s/server2.kiv", "/s/server2.kiv.sig"}));
    } else {
        // Created after the first manifest has failed, so the next reply it sees is the one for
        // the server list.
        QSignalSpy replies(check->findChild<QNetworkAccessManager*>(), &QNetworkAccessManager::finished);
        QVERIFY(replies.wait(generous)); // the server list's reply, refused
        QTest::qWait(50);
        // The handshake ends before any HTTP request is sent, so the server has none to record.
        QCOMPARE(tlsServer.requests(), QStringList());
        QVERIFY(!dialog());
        QCOMPARE(status(), QStringLiteral("net error."));
    }
}

void TestKivUpdateCheck::logPage_data()
{
    QTest::addColumn<bool>("hasLogLink");
    QTest::addColumn<int>("httpStatus");
    QTest::newRow("manifest's link") << true << 200;
    QTest::newRow("default link") << false << 200;
    QTest::newRow("404 page") << true << 404;
}

// Clicks the log button of an offer and follows the page from the server to the saved file and the
// desktop handler.
void TestKivUpdateCheck::logPage()
{
    QFETCH(bool, hasLogLink);
    QFETCH(int, httpStatus);
    FileOpener opener;
    QDesktopServices::setUrlHandler("file", &opener, "openUrl");
    const QByteArray page = "<html><body>更新内容</body></html>";
    // The page is registered at only one of the two addresses, so using the wrong link would find
    // nothing there and fail the comparison.
    server->serve(hasLogLink ? "/logs/updateLogs.html" : "/default/updateLogs.html", page, httpStatus);
    serveSigned(*server, "/m/server2.kiv",
                {{"toolNames", QJsonArray{"Brevant"}}, {"Brevant", QJsonObject{{"version", "9"}}}}, keys);
    QJsonObject manifest{{"version", "3.0"}, {"toolName", "Brevant"},
                         {"urls", QJsonArray{programUrl("/m/server2.kiv")}}};
    if (hasLogLink)
        manifest.insert("logLink", programUrl("/logs/updateLogs.html"));
    writeManifest(manifest);
    startCheck();
    QCOMPARE(waitForFetch(), int(SignedManifestFetch::Accepted));
    // The spy must be in place before the click, or it would have to rely on the reply being slow.
    QSignalSpy replies(check->findChild<QNetworkAccessManager*>(), &QNetworkAccessManager::finished);
    buttonIn(dialog(), "点击查看更新内容")->click();
    QVERIFY(replies.wait(generous));
    // The wait above ends with the signal itself; this leaves a moment for the saving and opening
    // that follow it.
    QTest::qWait(20);
    const QString saved = program->filePath("updateLogs.html");
    if (httpStatus == 200) {
        QCOMPARE(readBytes(saved), page);
        QCOMPARE(opener.opened, QList<QUrl>{QUrl::fromLocalFile(saved)});
    } else {
        // The body of a 404 answer is an error page, so it must not be kept as the log.
        QVERIFY(!QFile::exists(saved));
        QVERIFY(opener.opened.isEmpty());
    }
    QVERIFY(dialog()); // stays open
    QDesktopServices::unsetUrlHandler("file");
}

void TestKivUpdateCheck::startUpdater_data()
{
    QTest::addColumn<QString>("updater"); // "missing", "not executable", "stub"
    QTest::addColumn<QString>("warning");
    QTest::newRow("missing") << "missing" << "警告|未找到更新程序！";
    QTest::newRow("not executable") << "not executable" << "警告|更新程序启动失败！";
    QTest::newRow("stub") << "stub" << "";
}

// Clicks the update button with the updater missing, present without the right to run, and
// runnable, and checks either the warning or the end of the program.
void TestKivUpdateCheck::startUpdater()
{
    QFETCH(QString, updater);
    QFETCH(QString, warning);
    // A current directory apart from the program folder, so that the record shows which of the two
    // the updater was started in.
    QTemporaryDir elsewhere;
    QVERIFY(QDir(program->path()).mkpath("install"));
    const QString stub = program->filePath("install/Deplorav3");
    const QString record = program->filePath("started-in");
    if (updater != "missing") {
        // The script writes its working directory to a temporary name and then renames it. The
        // record therefore appears only when complete, and the test may read it as soon as it
        // exists.
        QVERIFY(writeBytes(stub, QStringLiteral("#!/bin/sh\npwd > '%1.tmp' && mv '%1.tmp' '%1'\n").arg(record).toUtf8()));
        if (updater == "stub")
            QVERIFY(QFile::setPermissions(stub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        else
            QVERIFY(QFile::setPermissions(stub, QFile::ReadOwner | QFile::WriteOwner));
    }
    serveSigned(*server, "/m/server2.kiv",
                {{"toolNames", QJsonArray{"Brevant"}}, {"Brevant", QJsonObject{{"version", "9"}}}}, keys);
    writeManifest({{"version", "3.0"}, {"toolName", "Brevant"},
                   {"urls", QJsonArray{programUrl("/m/server2.kiv")}}});
    const QString oldDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    startCheck();
    QCOMPARE(waitForFetch(), int(SignedManifestFetch::Accepted));
    QVERIFY(dialog());

    ModalWatcher watcher;
    QPushButton* update = buttonIn(dialog(), "更新");
    // Clicking from a timer puts the click inside the event loop started below. Called directly, a
    // modal warning could hold up this function, and a request to quit would come before exec()
    // and be lost.
    QTimer::singleShot(0, update, &QPushButton::click);
    // A started updater ends the event loop; the guard only keeps a failure from hanging.
    QTimer guard;
    guard.setSingleShot(true);
    // Exit code 1 sets this end apart from the 0 that a successful start gives.
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    guard.start(generous);
    int exitCode = -1;
    if (warning.isEmpty()) {
        exitCode = QCoreApplication::exec();
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!watcher.warnings.isEmpty(), generous);
    }
    // Restored before the comparisons, because a failing one returns from the function at once.
    QDir::setCurrent(oldDir);
    if (warning.isEmpty()) {
        QCOMPARE(exitCode, 0);
        // The updater is a process of its own and may still be writing after the event loop here
        // has ended.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), generous);
        // The temporary folder may be reached through a symbolic link, so the canonical path is
        // compared; trimming removes the line end that pwd adds.
        QCOMPARE(readBytes(record).trimmed(), QFileInfo(elsewhere.path()).canonicalFilePath().toUtf8());
    } else {
        // The watcher joins title and text with a bar. After the warning the dialog is gone and
        // the window can be used again, so the program carries on.
        QCOMPARE(watcher.warnings, QStringList{warning});
        QVERIFY(!dialog());
        QVERIFY(window->isEnabled());
    }
}

// Checks that the command-line tool and the check agree on scrambling, signatures and key format,
// by serving files made by the tool alone.
void TestKivUpdateCheck::toolMadeManifest()
{
    const QString tool = QStringLiteral(UPDATETOOL_PATH);
    QTemporaryDir work;
    // Returns whether the tool succeeded, so a call that must fail is written with a negation.
    auto run = [&](const QStringList& arguments, QByteArray* output = nullptr) {
        return runUpdateTool(tool, arguments, generous, output);
    };
    QByteArray publicKey;
    QVERIFY(run({"keygen", work.filePath("maker.pem")}, &publicKey));
    // The mask keeps only the read rights of group and others, and none of them may be set on the
    // private key.
    QCOMPARE(QFileInfo(work.filePath("maker.pem")).permissions() & (QFile::ReadOther | QFile::ReadGroup),
             QFile::Permissions());
    QVERIFY(!run({"keygen", work.filePath("maker.pem")})); // never overwrites a key
    const QJsonObject offer{{"toolNames", QJsonArray{"Brevant"}}, {"Brevant", QJsonObject{{"version", "7"}}}};
    QVERIFY(writeBytes(work.filePath("server2.json"), QJsonDocument(offer).toJson()));
    QVERIFY(run({"scramble", work.filePath("server2.json"), work.filePath("server2.kiv")}));
    QVERIFY(run({"sign", work.filePath("maker.pem"), work.filePath("server2.kiv")}));
    QCOMPARE(readBytes(work.filePath("server2.kiv.sig")).size(), 64);
    QVERIFY(run({"descramble", work.filePath("server2.kiv"), work.filePath("back.json")}));
    // Scrambling and back gives the same bytes, not merely equal JSON, so layout and order of the
    // file are kept.
    QCOMPARE(readBytes(work.filePath("back.json")), readBytes(work.filePath("server2.json")));

    server->serve("/m/server2.kiv", readBytes(work.filePath("server2.kiv")));
    server->serve("/m/server2.kiv.sig", readBytes(work.filePath("server2.kiv.sig")));
    // An edit scrambled again but not signed again.
    QJsonObject edited = offer;
    edited.insert("Brevant", QJsonObject{{"version", "8"}});
    QVERIFY(writeBytes(work.filePath("edited.json"), QJsonDocument(edited).toJson()));
    QVERIFY(run({"scramble", work.filePath("edited.json"), work.filePath("edited.kiv")}));
    server->serve("/e/server2.kiv", readBytes(work.filePath("edited.kiv")));
    // The signature belongs to the unedited file, so it does not fit the edited one.
    server->serve("/e/server2.kiv.sig", readBytes(work.filePath("server2.kiv.sig")));

    // The key is taken just as keygen printed it, which is the form the settings must accept.
    settings.publicKey = publicKey;
    // The edited manifest comes first. Its refusal does not end the check: the next address is
    // tried and accepted, and the dialog offers version 7 rather than the edited 8.
    writeManifest({{"version", "3.0"}, {"toolName", "Brevant"},
                   {"urls", QJsonArray{programUrl("/e/server2.kiv"), programUrl("/m/server2.kiv")}}});
    startCheck();
    QCOMPARE(waitForFetch(), int(SignedManifestFetch::SignatureRefused));
    QCOMPARE(waitForFetch(), int(SignedManifestFetch::Accepted));
    QVERIFY(dialog());
    QVERIFY(dialog()->findChild<QLabel*>()->text().endsWith("\n新版本：7"));
}

// Given no callable for its status texts, the check says none and goes on.
void TestKivUpdateCheck::noStatusCallable_data()
{
    QTest::addColumn<bool>("hasManifest");
    QTest::newRow("no manifest") << false;
    QTest::newRow("a manifest whose server fails") << true;
}

void TestKivUpdateCheck::noStatusCallable()
{
    QFETCH(bool, hasManifest);
    if (hasManifest)
        writeManifest({{"version", "2.5"}, {"author", "乙"}, {"toolName", "Brevant"},
                       {"urls", QJsonArray{programUrl("/gone/server2.kiv")}}});
    // startCheck() is not used here because it passes a callable; window and spy are therefore set
    // up by hand.
    window = std::make_unique<QWidget>();
    // The first status text is due inside the constructor, so an exception from calling the empty
    // sink would show up here.
    QVERIFY_THROWS_NO_EXCEPTION(check = new KivUpdateCheck(window.get(), KivUpdateCheck::StatusSink(), settings));
    QVERIFY(check);
    QCOMPARE(check->aboutText(), hasManifest ? QStringLiteral("版本：2.5\n修改人：乙\n出品方：Orvandel")
                                             : QStringLiteral("版本：\n修改人：\n出品方：Orvandel"));
    if (hasManifest) {
        // Its "net error." goes nowhere, and the check carries on to the server list.
        fetchSpy = std::make_unique<QSignalSpy>(check->findChild<SignedManifestFetch*>(),
                                                &SignedManifestFetch::finished);
        fetchesSeen = 0;
        QCOMPARE(waitForFetch(), int(SignedManifestFetch::NetError));
        // The server list address from init() points at the other port, so the attempt to reach it
        // adds nothing to this list.
        QCOMPARE(server->requests(), QStringList{"/gone/server2.kiv"});
    }
}

// Supplies main() with an application object, which the widgets and the event loop need. The
// include after it is required because the Q_OBJECT classes are defined in a source file and not
// in a header.
QTEST_MAIN(TestKivUpdateCheck)
#include "tst_kivupdatecheck.moc"
