#ifndef DEPLORA_MAINWINDOW_H
#define DEPLORA_MAINWINDOW_H

#include "filedigest.h"
#include "folderhandle.h"
#include "stagedinstall.h"
#include "updatepaths.h"
#include "updatesettings.h"

#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonObject>
#include <QMainWindow>
#include <QPointer>
#include <QThread>

#include <memory>

QT_BEGIN_NAMESPACE
namespace Ui {
class MainWindow;
}
QT_END_NAMESPACE

class BoundedBody;
class FolderLock;
class QNetworkAccessManager;
class QNetworkReply;
class SignedManifestFetch;
class StagingWriter;

// Deplora's window: fetches the signed server manifest, downloads every listed
// file whose local copy differs into a staging folder, verifies it as it
// arrives, and only once all are staged puts them in place and writes the
// manifest back. Anything short of that leaves the old program as it was.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    explicit MainWindow(const UpdateSettings& settings, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The folder Deplora updates: the parent of its own folder.
    static QString programDirOfExecutable();
    static const QString ownName;
    static const QString& stagingFolderName;
    // Beside the staging folder: held for the whole run, so one Deplora at a
    // time changes the program folder.
    static const QString& lockFileName;
    // The status of a Deplora that another one keeps out.
    static const QString lockedOutStatus;

    // Lets a test stop or fail putting the files in place at a chosen step.
    void setInstallHook(const StagedInstall::StepHook& hook);

private slots:
    void on_btn_update_clicked();
    void on_btn_finished_clicked();
    void on_btn_cancel_clicked();

private:
    struct StagedFile
    {
        QString stagingPath;
        QString target;
        FileIdentity written;
    };

    void start();
    bool lockFolder();
    bool recoverStaging();
    bool loadManifest();
    void removeOldUpdaters();
    void requestManifest();
    void onManifestFetched(int outcome, const QJsonObject& manifest);
    bool checkout();
    bool acceptsEveryPath();
    // Ends the update before `path` is asked for: the log says what and why.
    void refusePath(const QString& what, const QString& path, PathRefusal why);
    void nextFile();
    void onCurrentChecked();
    void requestFile();
    void pumpFile();
    void onWritten(int serial, qint64 bytes);
    void onWriteFailed(int serial);
    void onStaged(int serial, bool writeOk, const FileIdentity& written);
    void downloadFailed();
    void onDownloadProgress(qint64 received, qint64 total);
    void installStaged();
    void onInstalled();
    QJsonObject updatedManifest() const;
    void reportKeptOriginals(const StagedInstall::Result& result);
    void reportNotAFolder(const StagedInstall::Result& result);
    void showFailure();
    void updateFailed(const QString& why);
    void stopDownload();
    void clearStaging();
    void log(const QString& line);
    QString stagingDir() const;
    QJsonObject currentEntry() const;

    Ui::MainWindow* ui;
    UpdateSettings settings;
    QString manifestPath;
    QNetworkAccessManager* networkManager;
    SignedManifestFetch* manifestFetch;
    QJsonObject localManifest;
    QJsonObject serverManifest;
    QJsonArray manifestUrls;
    int urlIndex = 0;
    int state = 0;
    bool lastRefused = false;
    QJsonArray updateFiles;
    QJsonArray fileUrls;
    int fileUrlIndex = 0;
    int fileIndex = -1;

    // The file in hand: its target, where it is staged, and its running digest.
    QString currentTarget;
    PathRefusal currentRefusal = PathRefusal::None; // why currentTarget is empty
    ExpectedDigest expected;
    QFutureWatcher<bool> currentCheck;
    QPointer<QNetworkReply> fileReply;
    QPointer<BoundedBody> fileBody; // reads fileReply, holding it to the file's size
    QString stagingPath;
    // Made fresh by "更新" and held open: downloads go into this folder, wherever its path leads.
    FolderHandle stagingFolder;
    std::unique_ptr<FileDigest> digest;
    QThread writerThread;
    StagingWriter* writer;
    int fileSerial = 0;
    qint64 pendingBytes = 0; // handed to the writer, not yet written
    bool endRequested = false;
    bool replyOk = false;
    QList<StagedFile> staged;
    QFutureWatcher<StagedInstall::Result> installing;
    StagedInstall::StepHook installHook;
    // Held from the start to the end of the run; without it nothing is changed.
    std::unique_ptr<FolderLock> folderLock;
};

#endif // DEPLORA_MAINWINDOW_H
