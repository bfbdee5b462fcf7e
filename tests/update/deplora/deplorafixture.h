#ifndef DEPLORAFIXTURE_H
#define DEPLORAFIXTURE_H

#include "foldertree.h"
#include "mainwindow.h"
#include "testhttpserver.h"
#include "updatefixtures.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <memory>

// Putting files in place syncs them to disk, which takes seconds on a busy one.
const int generous = 60000;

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

// What Deplora's tests share: a program folder with old files, a server
// offering a signed update of them, and Deplora's window on that folder, or
// the shipped program started from it. A test class inherits it beside
// QObject and calls setUpKeys, setUp and tearDown from its initTestCase, init
// and cleanup.
class DeploraFixture
{
protected:
    void setUpKeys();
    void setUp();
    void tearDown();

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

#endif // DEPLORAFIXTURE_H
