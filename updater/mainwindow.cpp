/*
 * Runs the updater window from lock to installed files. The constructor takes the folder lock,
 * undoes a run left part way, loads the local manifest and asks its addresses for the server's
 * one; then it waits for the update button. After the click the files go through in turn: the
 * present copy is hashed on a pool thread, and if it differs a download is hashed here while the
 * writer's thread stages it. Once the last file is through, the staged ones are installed together
 * on a pool thread. Slots run on the GUI thread, and fileSerial tells answers for the current
 * attempt from late ones.
 */
#include "mainwindow.h"

#include "boundedbody.h"
#include "folderlock.h"
#include "manifestformat.h"
#include "regularfile.h"
#include "signedmanifestfetch.h"
#include "stagedinstall.h"
#include "stagingwriter.h"
#include "ui_mainwindow.h"
#include "updatepaths.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QtConcurrent>

#include <cstring>
#include <unistd.h>

// Written as deploraName into the updated manifest; removeOldUpdaters spares the file of this name
// in the install folder.
const QString MainWindow::ownName = QStringLiteral("Deplorav3");
const QString& MainWindow::stagingFolderName = updaterStagingName;
const QString& MainWindow::lockFileName = updaterLockName;
const QString MainWindow::lockedOutStatus = QStringLiteral("无法更新：另一个更新程序正在运行！");

namespace {

// Bytes the writer may have in hand before the download waits for it.
const qint64 writerBacklog = 32 << 20;

// Why a file path was refused, as the log says it.
QString refusalText(PathRefusal why)
{
    // Each refusal returns its own text; None breaks out to the general sentence at the end.
    switch (why) {
    case PathRefusal::NoPlace:
        return QStringLiteral("前两段之后没有文件名");
    case PathRefusal::Name:
        return QStringLiteral("含有不允许的名称：空名、“.”、“..”、反斜杠、冒号、控制字符、超过 255 字节或不能原样编码");
    case PathRefusal::TooLong:
        return QStringLiteral("完整路径超过 %1 字节").arg(maxPathBytes);
    case PathRefusal::UpdaterEntry:
        return QStringLiteral("指向更新程序自己的暂存文件夹或锁文件");
    case PathRefusal::LinkOnTheWay:
        return QStringLiteral("途经符号链接");
    case PathRefusal::Folder:
        return QStringLiteral("该处是文件夹");
    case PathRefusal::LinkOutside:
        return QStringLiteral("该处的符号链接指向程序目录之外");
    case PathRefusal::NoProgramFolder:
        return QStringLiteral("找不到程序目录");
    case PathRefusal::None:
        break;
    }
    return QStringLiteral("不符合路径规则");
}

} // namespace

// Takes the settings of the program folder the executable belongs to; the other constructor does
// the work.
MainWindow::MainWindow(QWidget* parent)
    : MainWindow(UpdateSettings::load(programDirOfExecutable()), parent)
{
}

MainWindow::MainWindow(const UpdateSettings& updateSettings, QWidget* parent)
    : QMainWindow(parent), ui(new Ui::MainWindow), settings(updateSettings),
      networkManager(new QNetworkAccessManager(this)),
      manifestFetch(new SignedManifestFetch(networkManager, settings.publicKey,
                                            settings.transferTimeoutMs, this)),
      writer(new StagingWriter)
{
    // The connections below lead to slots that use the widgets, and start() may already report a
    // failure in them, so the widgets are built first and start() comes last.
    ui->setupUi(this);
    // The writer's final answer carries a FileIdentity from its thread to this one; a queued
    // delivery has to copy it, which needs the type registered.
    qRegisterMetaType<FileIdentity>();
    // The writer has no parent, since an object with one cannot be moved to another thread; the
    // destructor therefore deletes it by hand.
    writer->moveToThread(&writerThread);
    connect(writer, &StagingWriter::written, this, &MainWindow::onWritten);
    connect(writer, &StagingWriter::failed, this, &MainWindow::onWriteFailed);
    connect(writer, &StagingWriter::ended, this, &MainWindow::onStaged);
    writerThread.start();
    // Made absolute before other paths are built on it, so the manifest, lock and staging paths do
    // not depend on the working directory.
    settings.programDir = QFileInfo(settings.programDir).absoluteFilePath();
    manifestPath = settings.programDir + QStringLiteral("/license2.kiv");
    // Redirects are followed, except from https down to http.
    networkManager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    connect(manifestFetch, &SignedManifestFetch::finished, this, &MainWindow::onManifestFetched);
    connect(&currentCheck, &QFutureWatcher<bool>::finished, this, &MainWindow::onCurrentChecked);
    connect(&installing, &QFutureWatcher<StagedInstall::Result>::finished, this, &MainWindow::onInstalled);
    ui->btn_update->setEnabled(false);
    ui->btn_finished->setEnabled(false);
    ui->oneFile_progress->setValue(0);
    ui->progressBar->setValue(0);
    start();
}

MainWindow::~MainWindow()
{
    // The order matters. The download and the manifest fetch stop first, then the pool tasks are
    // waited for, so closing the window during an install blocks here until it is done. The writer
    // is deleted only after its thread has ended, when nothing can run in it any more.
    stopDownload();
    manifestFetch->abort();
    currentCheck.waitForFinished();
    installing.waitForFinished();
    writerThread.quit();
    writerThread.wait();
    delete writer;
    // Whatever was staged and not put in place goes; the old files stay. The
    // staging folder of a Deplora that kept this one out is its own.
    if (folderLock)
        StagedInstall::discardStaging(stagingDir());
    // Released after the staging folder is gone, so the next updater to get the lock does not find
    // it being removed under its hands.
    folderLock.reset();
    delete ui;
}

QString MainWindow::programDirOfExecutable()
{
    // The executable sits one folder below the program folder: /opt/app/install gives
    // /opt/app/install/.. and, cleaned, /opt/app. The cleaning works on the text alone and
    // resolves no links.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
}

QString MainWindow::stagingDir() const
{
    return settings.programDir + QLatin1Char('/') + stagingFolderName;
}

QJsonObject MainWindow::currentEntry() const
{
    // An entry that is no JSON object comes back as an empty one, so callers find its fields
    // missing rather than fail here.
    return updateFiles.at(fileIndex).toObject();
}

void MainWindow::log(const QString& line)
{
    // Lines carry paths and versions from the server's manifest: plain text only.
    QTextDocument* document = ui->textBrowser->document();
    // Inserted through a cursor, because the browser's own append() would take a line that looks
    // like markup for HTML.
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    // An empty document already has one block, which the first line fills; a new block there would
    // leave a blank line on top.
    if (!document->isEmpty())
        cursor.insertBlock();
    cursor.insertText(line);
    QScrollBar* bar = ui->textBrowser->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void MainWindow::setInstallHook(const StagedInstall::StepHook& hook)
{
    installHook = hook;
}

void MainWindow::start()
{
    // The lock comes before the recovery: without it, the recovery could undo an install that
    // another updater is in the middle of. Both report their own failure.
    if (!lockFolder() || !recoverStaging())
        return;
    if (!loadManifest()) {
        ui->label->setText(QStringLiteral("本地更新文件不存在！"));
        log(QStringLiteral("---license is not exist"));
        showFailure();
        return;
    }
    // Needs the local manifest, which names the updater installed before.
    removeOldUpdaters();
    if (!settings.settingsIgnored.isEmpty()) {
        qWarning() << "Deplora: settings not read:" << settings.settingsIgnored;
        log(QStringLiteral("未读取设置文件（不是可读的普通文件或过大），使用内置设置：")
            + UpdateSettings::settingsFilePath());
    }
    // State 1 lasts while a server manifest is sought, state 2 begins once one is accepted.
    // showFailure clears the staging folder in state 2 alone.
    state = 1;
    manifestUrls = localManifest.value(QStringLiteral("urls")).toArray();
    requestManifest();
    if (!manifestUrls.isEmpty())
        log(QStringLiteral("获取服务器校验..."));
}

bool MainWindow::lockFolder()
{
    const QString path = settings.programDir + QLatin1Char('/') + lockFileName;
    auto lock = std::make_unique<FolderLock>(path);
    if (lock->isLocked()) {
        // Kept only when the lock is really held: clearStaging and the destructor read an empty
        // folderLock as a staging folder that is not ours to touch.
        folderLock = std::move(lock);
        return true;
    }
    if (lock->isHeldElsewhere()) {
        ui->label->setText(lockedOutStatus);
        log(QStringLiteral("另一个更新程序（进程号 %1）正在更新此程序目录，本程序不做任何更改。请等它结束后再试。")
                .arg(lock->holderPid()));
    } else {
        qWarning() << "Deplora: cannot lock" << path << ":" << std::strerror(lock->error());
        ui->label->setText(QStringLiteral("无法更新：不能锁定程序目录！"));
        log(QStringLiteral("无法在程序目录中建立锁文件，本程序不做任何更改：") + settings.programDir);
    }
    showFailure();
    return false;
}

bool MainWindow::recoverStaging()
{
    // A run stopped part way (or killed) may have left staged files behind, or
    // files half put in place: the old version comes back before anything else.
    StagedInstall install(settings.programDir, stagingDir());
    // Runs on the GUI thread, inside the constructor, so no download or install can start before
    // the old files are back.
    const StagedInstall::Result result = install.recover();
    const QString journal = StagedInstall::journalPath(stagingDir());
    switch (result.outcome) {
    case StagedInstall::Outcome::RolledBack:
        log(QStringLiteral("上次更新未完成，已恢复原来的文件。"));
        return true;
    case StagedInstall::Outcome::OriginalsKept:
        reportKeptOriginals(result);
        break;
    case StagedInstall::Outcome::Refused:
        reportNotAFolder(result);
        break;
    // Nothing was touched: the log says so rather than speak of originals.
    case StagedInstall::Outcome::JournalNotAFile:
        qWarning() << "Deplora:" << result.why;
        log(QStringLiteral("已拒绝上次更新留下的日志 %1：它不是普通文件（FIFO、文件夹、链接等）。未做任何更改，暂存文件夹原样保留。")
                .arg(journal));
        break;
    case StagedInstall::Outcome::ForeignJournal:
        qWarning() << "Deplora:" << result.why;
        log(QStringLiteral("已拒绝上次更新留下的日志 %1：它不是本程序写下的日志。未做任何更改，暂存文件夹原样保留。")
                .arg(journal));
        break;
    // Nothing to report and nothing in the way: the start goes on, as it does after a rollback.
    // The cases that broke out above end it instead and leave the staging folder as it is.
    case StagedInstall::Outcome::Installed:
    case StagedInstall::Outcome::NothingToUndo:
    case StagedInstall::Outcome::Stopped:
        return true;
    }
    ui->label->setText(QStringLiteral("更新失败！"));
    showFailure();
    return false;
}

bool MainWindow::loadManifest()
{
    // Anything but a regular file (a FIFO would keep us waiting), or one too
    // large for a manifest, counts as missing.
    QByteArray bytes;
    // Only an unreadable file fails here. One that is no JSON passes with an empty object, has no
    // addresses, and ends in requestManifest as a failed connection.
    if (!readRegularFile(manifestPath, documentFileLimit, &bytes))
        return false;
    // A local manifest that is no JSON leaves an empty object, as before.
    localManifest = readDocument(bytes).object();
    log(QStringLiteral("---load localLicense success!"));
    log(QStringLiteral("old version:") + localManifest.value(QStringLiteral("version")).toString());
    ui->lnE_installPath->setText(manifestPath);
    return true;
}

void MainWindow::removeOldUpdaters()
{
    // Earlier updaters that stood in the program folder itself. A removal that fails is passed
    // over; it does not stop the update.
    for (const QString& old : {QStringLiteral("Deplora"), QStringLiteral("Deplorav1")}) {
        const QString path = settings.programDir + QLatin1Char('/') + old;
        if (QFileInfo::exists(path))
            QFile::remove(path);
    }
    const QString installed = localManifest.value(QStringLiteral("deploraName")).toString();
    // The name comes from a file, so it must be a bare file name before it is joined to the
    // install folder. A manifest without deploraName names nothing to remove, and our own name is
    // left alone.
    if (localManifest.contains(QStringLiteral("deploraName")) && installed != ownName
        && isBareFileName(installed)) {
        const QString path = settings.programDir + QStringLiteral("/install/") + installed;
        if (QFileInfo::exists(path) && !isUpdaterFile(path, settings.programDir))
            QFile::remove(path);
    }
}

void MainWindow::requestManifest()
{
    // Past the end only when the manifest has no addresses: onManifestFetched checks the index
    // itself before it asks for the next one.
    if (urlIndex < manifestUrls.size()) {
        manifestFetch->start(QUrl(manifestUrls.at(urlIndex).toString()));
        return;
    }
    // No address at all: the search fails at once.
    log(QStringLiteral("获取服务器失败！尝试更换服务器..."));
    log(QStringLiteral("获取服务器失败！结束。"));
    ui->label->setText(QStringLiteral("连接服务器失败！"));
    showFailure();
}

void MainWindow::onManifestFetched(int outcome, const QJsonObject& manifest)
{
    if (outcome != SignedManifestFetch::Accepted) {
        // Holds for the latest address only, and so decides the final message. With two addresses,
        // a bad signature from the first and no answer from the second end as a failed connection,
        // not as a failed check.
        lastRefused = outcome == SignedManifestFetch::SignatureRefused;
        if (lastRefused)
            log(QStringLiteral("服务器校验文件签名无效！"));
        log(QStringLiteral("获取服务器失败！尝试更换服务器..."));
        ++urlIndex;
        if (urlIndex < manifestUrls.size()) {
            requestManifest();
            log(QStringLiteral("更换服务器..."));
        } else {
            log(QStringLiteral("获取服务器失败！结束。"));
            ui->label->setText(lastRefused ? QStringLiteral("更新校验错误！")
                                           : QStringLiteral("连接服务器失败！"));
            showFailure();
        }
        return;
    }
    serverManifest = manifest;
    log(QStringLiteral("获取服务器校验文件成功！"));
    // Still state 1 here, so a manifest that does not fit leaves the update button off and no
    // staging to clear.
    if (!checkout()) {
        showFailure();
        return;
    }
    state = 2;
    ui->label->setText(QStringLiteral("请确认更新！"));
    ui->btn_update->setEnabled(true);
}

bool MainWindow::checkout()
{
    // The local toolName has two uses: it must be listed in the server's toolNames, and it is the
    // key under which the server's manifest keeps the version and files of this tool.
    const QJsonValue toolName = localManifest.value(QStringLiteral("toolName"));
    if (!serverManifest.value(QStringLiteral("toolNames")).toArray().contains(toolName)) {
        ui->label->setText(QStringLiteral("更新校验错误！"));
        log(QStringLiteral("---checkout fail"));
        return false;
    }
    log(QStringLiteral("---checkout success"));
    log(QStringLiteral("new version:")
        + serverManifest.value(toolName.toString()).toObject().value(QStringLiteral("version")).toString());
    return true;
}

void MainWindow::on_btn_update_clicked()
{
    ui->label->setText(QStringLiteral("正在更新中..."));
    const QJsonObject tool =
        serverManifest.value(localManifest.value(QStringLiteral("toolName")).toString()).toObject();
    fileUrls = serverManifest.value(QStringLiteral("urls")).toArray();
    updateFiles = tool.value(QStringLiteral("updateFiles")).toArray();
    // Turned off before the work starts, so a second click cannot start a second run over the same
    // indexes and staging folder.
    ui->btn_update->setEnabled(false);
    // The paths are judged before the staging folder is made, so a refused manifest leaves nothing
    // on disk. With no files listed the check passes, and nextFile goes straight to an install of
    // the manifest alone.
    if (!acceptsEveryPath())
        return;
    QString why;
    stagingFolder = StagedInstall::makeStagingFolder(stagingDir(), &why);
    if (!stagingFolder.isValid()) {
        updateFailed(why);
        return;
    }
    nextFile();
}

bool MainWindow::acceptsEveryPath()
{
    // One path the rule refuses makes the whole manifest suspect: nothing is fetched.
    for (int i = 0; i < updateFiles.size(); ++i) {
        const QString path = updateFiles.at(i).toObject().value(QStringLiteral("filePath")).toString();
        PathRefusal why = PathRefusal::None;
        // An empty target means refused, with the reason in `why`. An accepted target is not kept:
        // nextFile works it out again when the file's turn comes, so a link put on the way
        // meanwhile is still seen.
        if (!updateTargetPath(path, settings.programDir, &why).isEmpty())
            continue;
        log(QStringLiteral("---(%1/%2)---%3:%4").arg(i + 1).arg(updateFiles.size()).arg(QStringLiteral("检查文件"), path));
        log(QStringLiteral("本地文件路径：") + path);
        refusePath(QStringLiteral("更新清单中的文件路径被拒绝，未下载任何文件："), path, why);
        return false;
    }
    return true;
}

void MainWindow::refusePath(const QString& what, const QString& path, PathRefusal why)
{
    qWarning() << "Deplora: refused file path" << path;
    log(what + path + QStringLiteral("（") + refusalText(why) + QStringLiteral("）"));
    ui->label->setText(QStringLiteral("下载文件失败！"));
    showFailure();
}

void MainWindow::nextFile()
{
    // Moves on before it looks, so this is called once per finished file: after a check that found
    // it current, or after it was staged.
    ++fileIndex;
    const int count = updateFiles.size();
    if (fileIndex < count) {
        const QJsonObject entry = currentEntry();
        const QString path = entry.value(QStringLiteral("filePath")).toString();
        log(QStringLiteral("---(%1/%2)---%3:%4").arg(fileIndex + 1).arg(count).arg(QStringLiteral("检查文件"), path));
        ui->total_label->setText(QString::number(fileIndex + 1) + QLatin1Char('/') + QString::number(count));
        // Counts the files already done, not the one now starting: the third of eight has index 2
        // and shows 25. The bar reaches 100 in onInstalled.
        ui->progressBar->setValue(int(double(fileIndex) / count * 100));
        // A refusal is not reported here; currentRefusal keeps the reason until the check below
        // has answered.
        currentTarget = updateTargetPath(path, settings.programDir, &currentRefusal);
        expected = ExpectedDigest::fromEntry(entry);
        log(QStringLiteral("本地文件路径：") + (currentTarget.isEmpty() ? path : currentTarget));
        // Existing files are hashed off the GUI thread; the window stays live.
        const QString target = currentTarget;
        // Copies for the pool thread, which must not read members that this thread may change
        // meanwhile.
        const QString programDir = settings.programDir;
        const ExpectedDigest wanted = expected;
        currentCheck.setFuture(QtConcurrent::run([target, programDir, wanted] {
            if (target.isEmpty())
                return false;
            // True means "nothing to do", so the updater's own files are passed over as if
            // current. An empty, refused target gives false above and is turned away in
            // onCurrentChecked.
            if (isUpdaterFile(target, programDir))
                return true;
            // What is no regular file (a FIFO, a device) is missing: it is replaced.
            if (!QFileInfo(target).isFile())
                return false;
            return wanted.matches(hashFile(target, wanted.algorithm));
        }));
        return;
    }
    // Reached when the index has passed the last file; each one is then either current or staged.
    installStaged();
}

void MainWindow::onCurrentChecked()
{
    // A cancelled check may hold no result, so result() must not be asked for one.
    if (currentCheck.isCanceled())
        return;
    if (currentCheck.result()) {
        log(QStringLiteral("已经存在此文件！"));
        nextFile();
        return;
    }
    const QString path = currentEntry().value(QStringLiteral("filePath")).toString();
    if (currentTarget.isEmpty()) {
        // No address can make a refused path acceptable: it is never asked for.
        refusePath(QStringLiteral("文件路径被拒绝，未下载此文件："), path, currentRefusal);
        return;
    }
    log(QStringLiteral("---(%1/%2)---%3:%4")
            .arg(fileIndex + 1)
            .arg(updateFiles.size())
            .arg(QStringLiteral("下载文件"), path));
    ui->oneFile_progress->setValue(0);
    requestFile();
}

void MainWindow::requestFile()
{
    // fileUrlIndex is not set back for a new file: the address that served the last one is tried
    // first, and those that failed earlier are not asked again.
    if (fileUrlIndex >= fileUrls.size()) {
        downloadFailed();
        return;
    }
    // Each attempt gets its own number, even for the same file, so what the writer still says
    // about an earlier attempt is told apart and dropped.
    ++fileSerial;
    // The staged file is named by its index, so the first is "0". Paths from the manifest play no
    // part in the name, and a retry uses the same one.
    stagingPath = stagingDir() + QLatin1Char('/') + QString::number(fileIndex);
    // Queued calls reach the writer in the order sent: begin, the appends, then end or discard.
    // They go by name, so a renamed slot or changed argument type fails only at run time. The
    // descriptor is merely lent; stagingFolder has to stay open while the writer uses it.
    QMetaObject::invokeMethod(writer, "begin", Qt::QueuedConnection, Q_ARG(int, fileSerial),
                              Q_ARG(int, stagingFolder.fd()), Q_ARG(QString, QString::number(fileIndex)));
    digest = std::make_unique<FileDigest>(expected.algorithm);
    // Counters and flags of the attempt before must be cleared before the reply can signal, or
    // pumpFile would take the new download for ended or its backlog for full.
    pendingBytes = 0;
    endRequested = false;
    replyOk = false;
    const QUrl address = updateFileUrl(fileUrls.at(fileUrlIndex).toString(),
                                       currentEntry().value(QStringLiteral("filePath")).toString());
    fileReply = networkManager->get(updateRequest(address, settings.transferTimeoutMs));
    // A body longer than the entry says, or than any program file without a
    // size, is cut off as it passes that length; it then fails like a cut transfer.
    fileBody = new BoundedBody(fileReply, expected.size >= 0 ? expected.size : settings.unsizedFileLimit,
                               BoundedBody::CallerReads);
    connect(fileReply, &QNetworkReply::readyRead, this, &MainWindow::pumpFile);
    // The end goes through pumpFile too, since bytes may still wait unread when the reply
    // finishes.
    connect(fileReply, &QNetworkReply::finished, this, &MainWindow::pumpFile);
    connect(fileReply, &QNetworkReply::downloadProgress, this, &MainWindow::onDownloadProgress);
}

void MainWindow::pumpFile()
{
    // Also called from onWritten, which may come after the download was given up or its end was
    // already sent.
    if (!fileReply || endRequested)
        return;
    // Hashing here and writing on the writer's thread run side by side; the
    // writer's backlog stays bounded.
    while (pendingBytes < writerBacklog && fileReply->bytesAvailable() > 0) {
        // At most 1 MiB a turn. The loop may start a turn with just under 32 MiB pending, so the
        // writer has less than 33 MiB in hand; the rest waits in the reply.
        const QByteArray chunk = fileBody->read(1 << 20);
        digest->addData(chunk.constData(), chunk.size());
        pendingBytes += chunk.size();
        QMetaObject::invokeMethod(writer, "append", Qt::QueuedConnection, Q_ARG(int, fileSerial),
                                  Q_ARG(QByteArray, chunk));
    }
    // Both are needed: a finished reply may hold bytes back because the backlog is full. Then
    // onWritten calls again until they are read, and the end is sent once.
    if (fileReply->isFinished() && fileReply->bytesAvailable() == 0) {
        endRequested = true;
        // Only noted here. The file is judged in onStaged, when the writer has answered as well.
        replyOk = replySucceeded(fileReply);
        QMetaObject::invokeMethod(writer, "end", Qt::QueuedConnection, Q_ARG(int, fileSerial));
    }
}

void MainWindow::onWritten(int serial, qint64 bytes)
{
    // A late answer for an earlier attempt would otherwise lower the count of the present one and
    // let its backlog grow past the limit.
    if (serial != fileSerial)
        return;
    // Room in the backlog restarts the reading. With the whole body received no further readyRead
    // may come, so the download would stand still without this call.
    pendingBytes -= bytes;
    pumpFile();
}

void MainWindow::onWriteFailed(int serial)
{
    if (serial != fileSerial)
        return;
    // Another address cannot help: the download ends here.
    qWarning() << "Deplora: cannot write" << stagingPath;
    stopDownload();
    downloadFailed();
}

void MainWindow::onDownloadProgress(qint64 received, qint64 total)
{
    ui->oneFile_label->setText(QString::number(received) + QLatin1Char('/') + QString::number(total));
    // The total is -1 while the server gives no length; the bar then keeps its value. With a known
    // one, 50 of 200 bytes show 25.
    if (total <= 0)
        return;
    const int percent = int(double(received) / double(total) * 100);
    if (percent >= 0 && percent <= 100)
        ui->oneFile_progress->setValue(percent);
}

void MainWindow::onStaged(int serial, bool writeOk, const FileIdentity& written)
{
    // With no reply the download was stopped, and its late answer must not stage anything.
    if (serial != fileSerial || !fileReply)
        return;
    fileReply->deleteLater();
    // Cleared before the outcome is looked at: the failure path must not abort a finished reply,
    // and a retry puts its own reply here.
    fileReply = nullptr;
    if (!writeOk) {
        onWriteFailed(serial);
        return;
    }
    // The digest was taken from the bytes as they arrived, not read back from disk. The identity
    // reported by the writer is therefore kept with the staged file and handed to the install.
    const bool verified = replyOk && expected.matches(digest->hexResult()) && !currentTarget.isEmpty()
        && !isUpdaterFile(currentTarget, settings.programDir);
    if (verified) {
        staged.append(StagedFile{stagingPath, currentTarget, written});
        log(QStringLiteral("下载成功！"));
        nextFile();
        return;
    }
    ::unlinkat(stagingFolder.fd(), NativeName::of(QString::number(fileIndex)).constData(), 0);
    // The next address stages under the same name, which is why the rejected file was unlinked
    // first, before a new begin is queued.
    ++fileUrlIndex;
    requestFile();
}

void MainWindow::downloadFailed()
{
    // One file that cannot be had ends the whole update: files staged so far are dropped by
    // showFailure, and none of them is installed.
    log(QStringLiteral("下载失败！"));
    ui->label->setText(QStringLiteral("下载文件失败！"));
    showFailure();
}

void MainWindow::installStaged()
{
    // Shared with the pool task, which outlives this function; the copy in the lambda keeps the
    // object alive until the install returns.
    auto install = std::make_shared<StagedInstall>(settings.programDir, stagingDir());
    for (const StagedFile& file : qAsConst(staged))
        install->addFile(file.stagingPath, file.target, file.written);
    staged.clear();
    const QByteArray manifestBytes = writeDocument(updatedManifest());
    // Never written larger than it is read back.
    if (manifestBytes.size() > documentFileLimit) {
        updateFailed(QStringLiteral("the new manifest would be larger than %1 bytes").arg(documentFileLimit));
        return;
    }
    install->setManifest(manifestPath, manifestBytes);
    install->setStepHook(installHook);
    // A descriptor of its own for the same folder, so the install does not depend on how long the
    // window keeps stagingFolder open.
    install->setStagingFolder(stagingFolder.duplicate());
    // Syncing the files to disk may take a while: off this thread, and nothing
    // may clear the staging folder meanwhile.
    ui->btn_cancel->setEnabled(false);
    installing.setFuture(QtConcurrent::run([install] { return install->install(); }));
}

void MainWindow::onInstalled()
{
    const StagedInstall::Result result = installing.result();
    switch (result.outcome) {
    case StagedInstall::Outcome::Installed:
        // Neither manifest has changed since installStaged, so this builds the same content that
        // was installed, and memory agrees with the file again.
        localManifest = updatedManifest();
        ui->label->setText(QStringLiteral("更新完成！"));
        ui->progressBar->setValue(100);
        ui->btn_finished->setEnabled(true);
        ui->btn_update->setEnabled(false);
        break;
    // Does not go through updateFailed, yet showFailure still calls clearStaging. The journal
    // check there is what keeps the originals, so it must stay.
    case StagedInstall::Outcome::OriginalsKept:
        ui->label->setText(QStringLiteral("更新失败！"));
        reportKeptOriginals(result);
        showFailure();
        break;
    case StagedInstall::Outcome::Refused:
        reportNotAFolder(result);
        updateFailed(result.why);
        break;
    // No message and no change to the buttons; cancel stays off as installStaged left it.
    case StagedInstall::Outcome::Stopped:
        break;
    case StagedInstall::Outcome::RolledBack:
    case StagedInstall::Outcome::NothingToUndo:
    case StagedInstall::Outcome::JournalNotAFile:
    case StagedInstall::Outcome::ForeignJournal:
        updateFailed(result.why);
        break;
    }
}

QJsonObject MainWindow::updatedManifest() const
{
    const QJsonObject tool =
        serverManifest.value(localManifest.value(QStringLiteral("toolName")).toString()).toObject();
    // Starts from the local manifest, so its addresses, toolName and other keys carry over. A
    // version or author the server's tool lacks is removed instead, as inserting an undefined
    // value drops the key.
    QJsonObject manifest = localManifest;
    manifest.insert(QStringLiteral("version"), tool.value(QStringLiteral("version")));
    manifest.insert(QStringLiteral("author"), tool.value(QStringLiteral("author")));
    manifest.insert(QStringLiteral("deploraName"), ownName);
    return manifest;
}

void MainWindow::reportKeptOriginals(const StagedInstall::Result& result)
{
    qWarning() << "Deplora:" << result.why;
    // Names both ends of each move, so the files can be put back by hand. Used after a failed
    // recovery at start and after a failed install alike.
    log(QStringLiteral("未能恢复全部原来的文件！原文件保存在：") + stagingDir());
    for (const StagedInstall::KeptFile& file : result.kept)
        log(QStringLiteral("原文件：") + file.original + QStringLiteral(" 应放回：") + file.target);
}

void MainWindow::reportNotAFolder(const StagedInstall::Result& result)
{
    qWarning() << "Deplora:" << result.why;
    log(QStringLiteral("更新暂存文件夹或其中的 replaced 不是真实的文件夹（可能是指向别处的链接），为安全起见未做任何更改：")
        + stagingDir());
}

void MainWindow::updateFailed(const QString& why)
{
    qWarning() << "Deplora:" << why;
    // Stopped before the clearing: the writer gets its discard first, and removes the folder when
    // it no longer writes there.
    stopDownload();
    clearStaging();
    ui->label->setText(QStringLiteral("更新失败！"));
    showFailure();
}

void MainWindow::clearStaging()
{
    staged.clear();
    if (!folderLock)
        return;
    // Originals that could not be put back stay where the log says they are.
    if (StagedInstall::holdsJournal(stagingDir()))
        return;
    // Done on the writer's thread, behind the calls already queued, so no begin or append sent
    // earlier can run after the folder is gone.
    QMetaObject::invokeMethod(writer, "removeFolder", Qt::QueuedConnection, Q_ARG(QString, stagingDir()));
}

void MainWindow::stopDownload()
{
    if (fileReply) {
        QNetworkReply* reply = fileReply;
        // Cleared and disconnected before abort(), which emits finished at once and would
        // otherwise lead back into pumpFile in the middle of the stop.
        fileReply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        // Sent with the number of the attempt being given up, so it has to come before the number
        // is raised below.
        QMetaObject::invokeMethod(writer, "discard", Qt::QueuedConnection, Q_ARG(int, fileSerial));
    }
    // Answers still on their way belong to a file given up.
    ++fileSerial;
}

void MainWindow::showFailure()
{
    // Before the first file's turn there is nothing staged by this run, and failures at start must
    // leave an earlier run's folder as recoverStaging reported it.
    if (state == 2 && fileIndex >= 0)
        clearStaging();
    ui->btn_update->setEnabled(false);
    ui->btn_finished->setEnabled(false);
    // installStaged turned it off; after a failure it is the way out of the window.
    ui->btn_cancel->setEnabled(true);
}

void MainWindow::on_btn_finished_clicked()
{
    close();
}

void MainWindow::on_btn_cancel_clicked()
{
    stopDownload();
    // Does not interrupt a hash already running. It marks the result as unwanted, so
    // onCurrentChecked starts no further file; the destructor still waits for the task.
    currentCheck.cancel();
    clearStaging();
    close();
}
