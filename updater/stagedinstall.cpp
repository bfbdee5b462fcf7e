#include "stagedinstall.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString journalName = QStringLiteral("journal");
const QString stagedManifestName = QStringLiteral("manifest");
const QString asideFolderName = QStringLiteral("replaced");

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

bool isPresent(const QString& path)
{
    struct stat info;
    return ::lstat(native(path).constData(), &info) == 0;
}

bool isLink(const QString& path)
{
    struct stat info;
    return ::lstat(native(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// A folder itself, not a link to one.
bool isRealFolder(const QString& path)
{
    struct stat info;
    return ::lstat(native(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A path a journal names, relative to its folder: it must stay below it.
bool staysBelow(const QString& relative)
{
    return !relative.startsWith(QLatin1Char('/'))
        && !relative.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

bool fail(QString* why, const char* what, const QString& path)
{
    const int error = errno;
    *why = QString::fromLatin1(what) + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
    return false;
}

bool sync(const QString& path, int flags)
{
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0)
        return false;
    // Some file systems cannot sync a folder; their renames are as safe as they get.
    const bool ok = ::fsync(fd) == 0 || (errno == EINVAL && (flags & O_DIRECTORY));
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

bool syncFile(const QString& path)
{
    return sync(path, 0);
}

bool syncFolder(const QString& path)
{
    return sync(path, O_DIRECTORY);
}

bool syncFolderOf(const QString& path)
{
    return syncFolder(QFileInfo(path).absolutePath());
}

} // namespace

StagedInstall::StagedInstall(const QString& programDir, const QString& stagingDir)
    : programDir(QDir::cleanPath(QFileInfo(programDir).absoluteFilePath())),
      canonicalProgramDir(QFileInfo(programDir).canonicalFilePath()),
      stagingDir(QDir::cleanPath(QFileInfo(stagingDir).absoluteFilePath()))
{
}

void StagedInstall::addFile(const QString& stagedPath, const QString& target)
{
    entries.append(Entry{QDir(stagingDir).relativeFilePath(stagedPath), relativeToProgram(target), QString()});
}

void StagedInstall::setManifest(const QString& path, const QByteArray& bytes)
{
    manifestPath = path;
    manifestBytes = bytes;
}

void StagedInstall::setStepHook(const StepHook& stepHook)
{
    hook = stepHook;
}

bool StagedInstall::holdsJournal(const QString& stagingDir)
{
    return isRealFolder(stagingDir) && isPresent(QDir(stagingDir).filePath(journalName));
}

void StagedInstall::discardStaging(const QString& stagingDir)
{
    if (!holdsJournal(stagingDir))
        removeStagingFolder(stagingDir);
}

void StagedInstall::removeStagingFolder(const QString& stagingDir)
{
    // Removing the contents of a linked folder would empty whatever it points to.
    if (isLink(stagingDir))
        ::unlink(native(stagingDir).constData());
    else if (isRealFolder(stagingDir))
        QDir(stagingDir).removeRecursively(); // it never follows the links inside
}

bool StagedInstall::makeStagingFolder(const QString& stagingDir, QString* why)
{
    if (isLink(stagingDir) && ::unlink(native(stagingDir).constData()) != 0)
        return fail(why, "cannot remove the link ", stagingDir);
    if (::mkdir(native(stagingDir).constData(), 0777) == 0 || (errno == EEXIST && isRealFolder(stagingDir)))
        return true;
    return fail(why, "cannot create ", stagingDir);
}

QString StagedInstall::relativeToProgram(const QString& path) const
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (const QString& root : {canonicalProgramDir, programDir}) {
        if (!root.isEmpty() && absolute.startsWith(root + QLatin1Char('/')))
            return absolute.mid(root.size() + 1);
    }
    return QString();
}

QString StagedInstall::inProgram(const QString& relative) const
{
    return programDir + QLatin1Char('/') + relative;
}

QString StagedInstall::inStaging(const QString& relative) const
{
    return stagingDir + QLatin1Char('/') + relative;
}

bool StagedInstall::allowed(Step kind, const QString& path)
{
    if (!hook)
        return true;
    switch (hook(kind, path)) {
    case StepAction::Go:
        return true;
    case StepAction::Fail:
        errno = EIO;
        return false;
    case StepAction::Stop:
        stopped = true;
        return false;
    }
    return true;
}

StagedInstall::Result StagedInstall::install()
{
    QString why;
    if (!prepare(&why) || !writeJournal(&why)) {
        if (stopped)
            return Result{Outcome::Stopped, QString(), {}};
        if (refused) {
            removeStagingFolder(stagingDir);
            return Result{Outcome::Refused, why, {}};
        }
        if (holdsJournal(stagingDir))
            return rollBack(why);
        // Nothing in the program folder was touched yet.
        removeStagingFolder(stagingDir);
        return Result{Outcome::RolledBack, why, {}};
    }
    bool ok = makeFolders(&why) && setAside(&why) && putInPlace(&why);
    // The journal's removal is the moment the new version counts. Should it
    // not reach the disk before a power loss, the journal brings back the old one.
    const QString journal = inStaging(journalName);
    ok = ok
        && ((allowed(Step::Commit, journal) && ::unlink(native(journal).constData()) == 0)
            || fail(&why, "cannot remove ", journal));
    if (stopped)
        return Result{Outcome::Stopped, QString(), {}};
    if (!ok)
        return rollBack(why);
    syncFolder(stagingDir);
    if (allowed(Step::Clean, stagingDir))
        removeStagingFolder(stagingDir);
    if (stopped)
        return Result{Outcome::Stopped, QString(), {}};
    return Result{Outcome::Installed, QString(), {}};
}

bool StagedInstall::stagingIsReal(QString* why)
{
    for (const QString& folder : {stagingDir, inStaging(asideFolderName)}) {
        if (isPresent(folder) && !isRealFolder(folder)) {
            refused = true;
            *why = QStringLiteral("not a real folder: ") + folder;
            return false;
        }
    }
    return true;
}

bool StagedInstall::prepare(QString* why)
{
    // Downloads and the originals set aside go nowhere but into folders of our own.
    const QString asideFolder = inStaging(asideFolderName);
    if (!isRealFolder(stagingDir)) {
        refused = true;
        *why = QStringLiteral("not a real folder: ") + stagingDir;
        return false;
    }
    if (!makeStagingFolder(asideFolder, why))
        return false;
    for (const Entry& entry : qAsConst(entries)) {
        if (entry.target.isEmpty()) {
            *why = QStringLiteral("not below the program folder: ") + inStaging(entry.staged);
            return false;
        }
    }
    if (!manifestPath.isEmpty()) {
        const QString staged = inStaging(stagedManifestName);
        QFile file(staged);
        if (!allowed(Step::WriteManifest, staged))
            return fail(why, "cannot write ", staged);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(manifestBytes) != manifestBytes.size()
            || !file.flush()) {
            *why = QStringLiteral("cannot write ") + staged + QStringLiteral(": ") + file.errorString();
            return false;
        }
        const QString target = relativeToProgram(manifestPath);
        if (target.isEmpty()) {
            *why = QStringLiteral("not below the program folder: ") + manifestPath;
            return false;
        }
        entries.append(Entry{stagedManifestName, target, QString()});
    }
    folders.clear();
    for (int i = 0; i < entries.size(); ++i) {
        Entry& entry = entries[i];
        const QString target = inProgram(entry.target);
        const QString staged = inStaging(entry.staged);
        if (QFileInfo(target).isDir()) {
            *why = QStringLiteral("a folder stands at ") + target;
            return false;
        }
        const QStringList parts = entry.target.split(QLatin1Char('/'));
        for (int depth = 1; depth < parts.size(); ++depth) {
            const QString folder = parts.mid(0, depth).join(QLatin1Char('/'));
            if (!isPresent(inProgram(folder)) && !folders.contains(folder))
                folders.append(folder);
        }
        struct stat old;
        if (isPresent(target)) {
            entry.aside = asideFolderName + QLatin1Char('/') + QString::number(i);
            // The new file takes the old one's mode, set-id bits included.
            if (::stat(native(target).constData(), &old) == 0
                && ::chmod(native(staged).constData(), old.st_mode & 07777) != 0)
                return fail(why, "cannot set the mode of ", staged);
        }
        if (!syncFile(staged))
            return fail(why, "cannot sync ", staged);
    }
    return true;
}

bool StagedInstall::writeJournal(QString* why)
{
    QJsonArray files;
    for (const Entry& entry : qAsConst(entries)) {
        QJsonObject file{{QStringLiteral("staged"), entry.staged}, {QStringLiteral("target"), entry.target}};
        if (!entry.aside.isEmpty())
            file.insert(QStringLiteral("aside"), entry.aside);
        files.append(file);
    }
    const QByteArray text = QJsonDocument(QJsonObject{{QStringLiteral("files"), files},
                                                      {QStringLiteral("folders"), QJsonArray::fromStringList(folders)}})
                                .toJson();
    const QString journal = inStaging(journalName);
    if (!allowed(Step::WriteJournal, journal))
        return fail(why, "cannot write ", journal);
    // Written whole or not at all; the staging folder itself must survive a power loss too.
    QSaveFile file(journal);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        *why = QStringLiteral("cannot write ") + journal + QStringLiteral(": ") + file.errorString();
        return false;
    }
    if (!syncFolder(stagingDir) || !syncFolderOf(stagingDir))
        return fail(why, "cannot sync ", stagingDir);
    return true;
}

bool StagedInstall::makeFolders(QString* why)
{
    for (const QString& relative : qAsConst(folders)) {
        const QString folder = inProgram(relative);
        if (!allowed(Step::MakeFolder, folder) || ::mkdir(native(folder).constData(), 0777) != 0
            || !syncFolderOf(folder))
            return fail(why, "cannot create ", folder);
    }
    return true;
}

bool StagedInstall::setAside(QString* why)
{
    for (const Entry& entry : qAsConst(entries)) {
        if (entry.aside.isEmpty())
            continue;
        const QString target = inProgram(entry.target);
        // Same file system, so each move is one step.
        if (!allowed(Step::SetAside, target)
            || ::rename(native(target).constData(), native(inStaging(entry.aside)).constData()) != 0)
            return fail(why, "cannot set aside ", target);
    }
    // Every original has its place in the staging folder on disk before any
    // new file takes its name.
    const QString asideFolder = inStaging(asideFolderName);
    return syncFolder(asideFolder) || fail(why, "cannot sync ", asideFolder);
}

bool StagedInstall::putInPlace(QString* why)
{
    QStringList touched{stagingDir};
    for (const Entry& entry : qAsConst(entries)) {
        const QString target = inProgram(entry.target);
        if (!allowed(Step::PutInPlace, target)
            || ::rename(native(inStaging(entry.staged)).constData(), native(target).constData()) != 0)
            return fail(why, "cannot replace ", target);
        const QString folder = QFileInfo(target).absolutePath();
        if (!touched.contains(folder))
            touched.append(folder);
    }
    // Every new file is on disk before the journal goes.
    for (const QString& folder : qAsConst(touched)) {
        if (!syncFolder(folder))
            return fail(why, "cannot sync ", folder);
    }
    return true;
}

QString StagedInstall::undo(const Entry& entry, QList<KeptFile>* kept)
{
    const QString target = inProgram(entry.target);
    QString error;
    if (!entry.aside.isEmpty()) {
        const QString aside = inStaging(entry.aside);
        if (isPresent(aside)
            && (!allowed(Step::Restore, target)
                || ::rename(native(aside).constData(), native(target).constData()) != 0)) {
            kept->append(KeptFile{aside, target});
            fail(&error, "cannot put back ", target);
        }
    } else if (!isPresent(inStaging(entry.staged)) && isPresent(target)) {
        // A new file that is already in place goes again.
        if (!allowed(Step::RemoveNew, target) || ::unlink(native(target).constData()) != 0)
            fail(&error, "cannot remove ", target);
    }
    return error;
}

StagedInstall::Result StagedInstall::rollBack(const QString& why)
{
    // Each step below is safe to repeat, so a rollback stopped part way is
    // simply done again at the next start.
    QStringList errors;
    QList<KeptFile> kept;
    QStringList touched;
    for (int i = entries.size() - 1; i >= 0; --i) {
        const QString error = undo(entries.at(i), &kept);
        if (stopped)
            return Result{Outcome::Stopped, QString(), {}};
        if (!error.isEmpty())
            errors.append(error);
        const QString folder = QFileInfo(inProgram(entries.at(i).target)).absolutePath();
        if (!touched.contains(folder))
            touched.append(folder);
    }
    for (int i = folders.size() - 1; i >= 0; --i)
        ::rmdir(native(inProgram(folders.at(i))).constData());
    // The old files are on disk again before the journal goes.
    for (const QString& folder : qAsConst(touched)) {
        if (isPresent(folder) && !syncFolder(folder)) {
            errors.append(QString());
            fail(&errors.last(), "cannot sync ", folder);
        }
    }
    const QString journal = inStaging(journalName);
    if (errors.isEmpty()
        && (!allowed(Step::Commit, journal) || (::unlink(native(journal).constData()) != 0 && errno != ENOENT))) {
        errors.append(QString());
        fail(&errors.last(), "cannot remove ", journal);
    }
    if (stopped)
        return Result{Outcome::Stopped, QString(), {}};
    if (!errors.isEmpty()) {
        if (!why.isEmpty())
            errors.prepend(why);
        return Result{Outcome::OriginalsKept, errors.join(QStringLiteral("; ")), kept};
    }
    syncFolder(stagingDir);
    if (allowed(Step::Clean, stagingDir))
        removeStagingFolder(stagingDir);
    if (stopped)
        return Result{Outcome::Stopped, QString(), {}};
    return Result{Outcome::RolledBack, why, {}};
}

StagedInstall::Result StagedInstall::recover()
{
    if (!holdsJournal(stagingDir)) {
        // Only downloads, the originals of an update already complete, or a
        // link planted in the staging folder's place.
        removeStagingFolder(stagingDir);
        return Result{Outcome::NothingToUndo, QString(), {}};
    }
    QString why;
    if (!stagingIsReal(&why))
        return Result{Outcome::Refused, why, {}};
    if (!readJournal(&why))
        return Result{Outcome::OriginalsKept, why, {}};
    return rollBack(QString());
}

bool StagedInstall::readJournal(QString* why)
{
    const QString journal = inStaging(journalName);
    QFile file(journal);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read ") + journal + QStringLiteral(": ") + file.errorString();
        return false;
    }
    const QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonValue files = document.value(QStringLiteral("files"));
    if (!files.isArray()) {
        *why = QStringLiteral("cannot read ") + journal + QStringLiteral(": not a journal");
        return false;
    }
    entries.clear();
    for (const QJsonValue& value : files.toArray()) {
        const QJsonObject file = value.toObject();
        const Entry entry{file.value(QStringLiteral("staged")).toString(),
                          file.value(QStringLiteral("target")).toString(),
                          file.value(QStringLiteral("aside")).toString()};
        if (entry.staged.isEmpty() || entry.target.isEmpty()) {
            *why = QStringLiteral("cannot read ") + journal + QStringLiteral(": an entry without a path");
            return false;
        }
        if (!staysBelow(entry.staged) || !staysBelow(entry.target) || !staysBelow(entry.aside)) {
            *why = QStringLiteral("cannot read ") + journal + QStringLiteral(": a path leaves its folder");
            return false;
        }
        entries.append(entry);
    }
    folders.clear();
    for (const QJsonValue& folder : document.value(QStringLiteral("folders")).toArray()) {
        if (folder.toString().isEmpty() || !staysBelow(folder.toString())) {
            *why = QStringLiteral("cannot read ") + journal + QStringLiteral(": a folder outside the program folder");
            return false;
        }
        folders.append(folder.toString());
    }
    return true;
}
