#include "stagedinstall.h"

#include "regularfile.h"
#include "updatepaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString journalName = QStringLiteral("journal");
const QString journalDraftName = QStringLiteral("journal.new");
const QString stagedManifestName = QStringLiteral("manifest");
const QString asideFolderName = QStringLiteral("replaced");

bool isPresent(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// A folder itself, not a link to one.
bool isRealFolder(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The name a run gives a staged download.
bool isNumberName(const QString& name)
{
    // Anchored at the very end: "$" would let a trailing newline through.
    static const QRegularExpression number(
        QRegularExpression::anchoredPattern(QStringLiteral("0|[1-9][0-9]{0,8}")));
    return number.match(name).hasMatch();
}

QString folderOf(const QString& relative)
{
    const int slash = relative.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relative.left(slash);
}

QString nameOf(const QString& relative)
{
    return relative.mid(relative.lastIndexOf(QLatin1Char('/')) + 1);
}

// What stands at a staged name instead of a file, for the log.
const char* kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "no regular file";
}

// What an open file is now; a mode of 0 when it cannot be told.
struct stat statusOf(int fd)
{
    struct stat info = {};
    if (fd < 0 || ::fstat(fd, &info) != 0)
        info.st_mode = 0;
    return info;
}

void closeKeepingErrno(int fd)
{
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    errno = error;
}

bool fail(QString* why, const char* what, const QString& path)
{
    const int error = errno;
    *why = QString::fromLatin1(what) + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
    return false;
}

bool notAFile(QString* why, const QString& path, mode_t mode)
{
    *why = QStringLiteral("no staged file at ") + path + QStringLiteral(": ") + QLatin1String(kindOf(mode))
        + QStringLiteral(" stands there");
    return false;
}

bool notTheStagedFile(QString* why, const QString& path)
{
    *why = QStringLiteral("no longer the file staged and verified: ") + path;
    return false;
}

} // namespace

StagedInstall::StagedInstall(const QString& programDir, const QString& stagingDir)
    : programDir(QDir::cleanPath(QFileInfo(programDir).absoluteFilePath())),
      canonicalProgramDir(QFileInfo(programDir).canonicalFilePath()),
      stagingDir(QDir::cleanPath(QFileInfo(stagingDir).absoluteFilePath()))
{
}

void StagedInstall::addFile(const QString& stagedPath, const QString& target, const FileIdentity& written)
{
    entries.append(
        Entry{QDir(stagingDir).relativeFilePath(stagedPath), relativeToProgram(target), QString(), written});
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

void StagedInstall::setStagingFolder(FolderHandle folder)
{
    staging = std::move(folder);
}

bool StagedInstall::holdsJournal(const QString& stagingDir)
{
    return isRealFolder(stagingDir) && isPresent(journalPath(stagingDir));
}

QString StagedInstall::journalPath(const QString& stagingDir)
{
    return QDir(stagingDir).filePath(journalName);
}

void StagedInstall::discardStaging(const QString& stagingDir)
{
    if (!holdsJournal(stagingDir))
        removeStagingFolder(stagingDir);
}

void StagedInstall::removeStagingFolder(const QString& stagingDir)
{
    // A link goes as a link: removing what it leads to would empty another folder.
    const QFileInfo info(stagingDir);
    FolderHandle::open(info.absolutePath()).remove(NativeName::of(info.fileName()));
}

FolderHandle StagedInstall::makeStagingFolder(const QString& stagingDir, QString* why)
{
    const QFileInfo info(stagingDir);
    FolderHandle folder = FolderHandle::open(info.absolutePath()).makeFresh(NativeName::of(info.fileName()));
    if (!folder.isValid())
        fail(why, "cannot create ", stagingDir);
    return folder;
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

FolderHandle StagedInstall::programFolder(const QString& relative) const
{
    if (relative.isEmpty())
        return program.duplicate();
    const NativePath path = nativePath(relative);
    if (path.isEmpty()) {
        errno = EINVAL;
        return FolderHandle();
    }
    return program.folder(path);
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
    if (!openFolders(&why) || !prepare(&why) || !writeJournal(&why)) {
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
        && ((allowed(Step::Commit, journal) && ::unlinkat(staging.fd(), NativeName::of(journalName).constData(), 0) == 0)
            || fail(&why, "cannot remove ", journal));
    if (stopped)
        return Result{Outcome::Stopped, QString(), {}};
    if (!ok)
        return rollBack(why);
    staging.sync();
    if (allowed(Step::Clean, stagingDir))
        removeStagingFolder(stagingDir);
    if (stopped)
        return Result{Outcome::Stopped, QString(), {}};
    return Result{Outcome::Installed, QString(), {}};
}

bool StagedInstall::openFolders(QString* why)
{
    program = FolderHandle::open(programDir);
    if (!program.isValid())
        return fail(why, "cannot open ", programDir);
    const QFileInfo info(stagingDir);
    stagingParent = FolderHandle::open(info.absolutePath());
    if (staging.isValid()) {
        // Downloads went into the folder held; a path that now leads elsewhere
        // was changed behind our back.
        if (!stagingParent.holdsFolder(NativeName::of(info.fileName()), staging)) {
            refused = true;
            *why = QStringLiteral("no longer the staging folder: ") + stagingDir;
            return false;
        }
    } else {
        staging = stagingParent.folder(NativeName::of(info.fileName()));
    }
    if (!staging.isValid()) {
        refused = true;
        *why = QStringLiteral("not a real folder: ") + stagingDir;
        return false;
    }
    return true;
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

bool StagedInstall::writeStagedFile(const QString& name, const QByteArray& bytes, QString* why,
                                    FileIdentity* identity)
{
    const QString path = inStaging(name);
    if (!staging.remove(NativeName::of(name)))
        return fail(why, "cannot remove ", path);
    const int fd = staging.createFile(NativeName::of(name));
    if (fd < 0)
        return fail(why, "cannot write ", path);
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    if (identity)
        *identity = identityOfDescriptor(fd);
    const int error = errno;
    ::close(fd);
    errno = error;
    return written || fail(why, "cannot write ", path);
}

bool StagedInstall::prepare(QString* why)
{
    // The originals set aside go nowhere but into a folder of our own.
    asideFolder = staging.makeFresh(NativeName::of(asideFolderName));
    if (!asideFolder.isValid())
        return fail(why, "cannot create ", inStaging(asideFolderName));
    for (const Entry& entry : qAsConst(entries)) {
        if (nativePath(entry.target).isEmpty() || !NativeName::of(entry.staged).isValid()) {
            *why = QStringLiteral("not below the program folder: ") + inStaging(entry.staged);
            return false;
        }
    }
    if (!manifestPath.isEmpty()) {
        if (!allowed(Step::WriteManifest, inStaging(stagedManifestName)))
            return fail(why, "cannot write ", inStaging(stagedManifestName));
        FileIdentity written;
        if (!writeStagedFile(stagedManifestName, manifestBytes, why, &written))
            return false;
        const QString target = relativeToProgram(manifestPath);
        if (nativePath(target).isEmpty()) {
            *why = QStringLiteral("not below the program folder: ") + manifestPath;
            return false;
        }
        entries.append(Entry{stagedManifestName, target, QString(), written});
    }
    folders.clear();
    for (int i = 0; i < entries.size(); ++i) {
        if (!prepareEntry(i, why))
            return false;
    }
    return true;
}

bool StagedInstall::prepareEntry(int index, QString* why)
{
    Entry& entry = entries[index];
    const QString target = inProgram(entry.target);
    // Walks down to the target's folder; what is missing on the way, this run makes.
    const QStringList parts = entry.target.split(QLatin1Char('/'));
    FolderHandle folder = program.duplicate();
    for (int depth = 1; depth < parts.size(); ++depth) {
        const QString relative = parts.mid(0, depth).join(QLatin1Char('/'));
        if (!folder.isValid() || !folder.holds(NativeName::of(parts.at(depth - 1)))) {
            if (!folders.contains(relative))
                folders.append(relative);
            folder = FolderHandle();
            continue;
        }
        folder = folder.folder(NativeName::of(parts.at(depth - 1)));
        if (!folder.isValid())
            return fail(why, "not a real folder: ", inProgram(relative));
    }
    struct stat old;
    bool hasOldMode = false;
    if (folder.isValid() && folder.status(NativeName::of(parts.last()), &old)) {
        if (S_ISDIR(old.st_mode)) {
            *why = QStringLiteral("a folder stands at ") + target;
            return false;
        }
        entry.aside = asideFolderName + QLatin1Char('/') + QString::number(index);
        // A link at the target is read through for the mode of the file it names, and only for that.
        // Only a regular file hands on its mode: a FIFO, socket or device keeps the mode of its
        // kind (often 666), which no program file should get; the new file keeps a new file's mode.
        hasOldMode = ::fstatat(folder.fd(), NativeName::of(parts.last()).constData(), &old, 0) == 0
            && S_ISREG(old.st_mode);
    }
    const QString staged = inStaging(entry.staged);
    struct stat file;
    if (!staging.status(NativeName::of(entry.staged), &file))
        return fail(why, "cannot find ", staged);
    if (!S_ISREG(file.st_mode))
        return notAFile(why, staged, file.st_mode);
    // What stands there may have changed since: never through a link, and never
    // waiting, as opening a FIFO would.
    const int fd = openRegularFileAt(staging.fd(), NativeName::of(entry.staged));
    if (fd < 0)
        return fail(why, "cannot open ", staged);
    if (::fstat(fd, &file) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return fail(why, "cannot read ", staged);
    }
    // A copy, or someone else's file linked in its place, is never changed or installed;
    // nor is the file once another name leads to it too.
    if (!entry.written.isUnchanged(file)) {
        ::close(fd);
        return notTheStagedFile(why, staged);
    }
    // The new file takes the old one's mode, set-id bits included.
    bool ok = !hasOldMode || ::fchmod(fd, old.st_mode & 07777) == 0 || fail(why, "cannot set the mode of ", staged);
    ok = ok && (::fsync(fd) == 0 || fail(why, "cannot sync ", staged));
    // Changed by us alone: what it is now is what goes in place.
    entry.written = identityOfDescriptor(fd);
    ::close(fd);
    return ok;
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
    if (text.size() > journalLimit) {
        *why = QStringLiteral("cannot write ") + journal + QStringLiteral(": larger than %1 bytes").arg(journalLimit);
        return false;
    }
    if (!allowed(Step::WriteJournal, journal))
        return fail(why, "cannot write ", journal);
    // Written whole or not at all; the staging folder itself must survive a power loss too.
    if (!writeStagedFile(journalDraftName, text, why))
        return false;
    if (::renameat(staging.fd(), NativeName::of(journalDraftName).constData(), staging.fd(),
                   NativeName::of(journalName).constData())
        != 0)
        return fail(why, "cannot write ", journal);
    if (!staging.sync() || !stagingParent.sync())
        return fail(why, "cannot sync ", stagingDir);
    return true;
}

bool StagedInstall::makeFolders(QString* why)
{
    for (const QString& relative : qAsConst(folders)) {
        const QString folder = inProgram(relative);
        const FolderHandle parent = programFolder(folderOf(relative));
        if (!allowed(Step::MakeFolder, folder) || !parent.isValid()
            || ::mkdirat(parent.fd(), NativeName::of(nameOf(relative)).constData(), 0777) != 0 || !parent.sync())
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
        const FolderHandle folder = programFolder(folderOf(entry.target));
        // Same file system, so each move is one step.
        if (!allowed(Step::SetAside, target) || !folder.isValid()
            || ::renameat(folder.fd(), NativeName::of(nameOf(entry.target)).constData(), asideFolder.fd(),
                          NativeName::of(nameOf(entry.aside)).constData())
                != 0)
            return fail(why, "cannot set aside ", target);
    }
    // Every original has its place in the staging folder on disk before any
    // new file takes its name.
    return asideFolder.sync() || fail(why, "cannot sync ", inStaging(asideFolderName));
}

bool StagedInstall::putInPlace(QString* why)
{
    QStringList touched;
    for (const Entry& entry : qAsConst(entries)) {
        const QString target = inProgram(entry.target);
        const FolderHandle folder = programFolder(folderOf(entry.target));
        const NativeName staged = NativeName::of(entry.staged);
        const NativeName name = NativeName::of(nameOf(entry.target));
        if (!allowed(Step::PutInPlace, target) || !folder.isValid())
            return fail(why, "cannot replace ", target);
        // Only the very file written and verified goes in place. Its name may
        // change hands before the move, and a copy made meanwhile may get the
        // inode number it frees: held open, it keeps its number, and what
        // stands at the target after the move must be this open file.
        const int verified = openRegularFileAt(staging.fd(), staged);
        if (verified < 0 || !entry.written.isUnchanged(statusOf(verified))) {
            closeKeepingErrno(verified);
            return notTheStagedFile(why, inStaging(entry.staged));
        }
        if (::renameat(staging.fd(), staged.constData(), folder.fd(), name.constData()) != 0) {
            closeKeepingErrno(verified);
            return fail(why, "cannot replace ", target);
        }
        struct stat file;
        const bool isMoved = folder.status(name, &file) && identityOfDescriptor(verified).isSameFile(file);
        ::close(verified);
        if (!isMoved)
            return notTheStagedFile(why, target);
        if (!touched.contains(folderOf(entry.target)))
            touched.append(folderOf(entry.target));
    }
    // Every new file is on disk before the journal goes.
    if (!staging.sync())
        return fail(why, "cannot sync ", stagingDir);
    for (const QString& relative : qAsConst(touched)) {
        if (!programFolder(relative).sync())
            return fail(why, "cannot sync ", inProgram(relative));
    }
    return true;
}

QString StagedInstall::undo(const Entry& entry, QList<KeptFile>* kept)
{
    const QString target = inProgram(entry.target);
    const NativeName name = NativeName::of(nameOf(entry.target));
    QString error;
    const FolderHandle folder = programFolder(folderOf(entry.target));
    const int folderError = errno;
    if (!entry.aside.isEmpty()) {
        const QString aside = inStaging(entry.aside);
        const NativeName asideName = NativeName::of(nameOf(entry.aside));
        if (asideFolder.isValid() && asideFolder.holds(asideName)) {
            errno = folderError;
            if (!allowed(Step::Restore, target) || !folder.isValid()
                || ::renameat(asideFolder.fd(), asideName.constData(), folder.fd(), name.constData()) != 0) {
                kept->append(KeptFile{aside, target});
                fail(&error, "cannot put back ", target);
            }
        }
    } else if (!staging.holds(NativeName::of(entry.staged)) && folder.isValid() && folder.holds(name)) {
        // A new file that is already in place goes again.
        if (!allowed(Step::RemoveNew, target) || ::unlinkat(folder.fd(), name.constData(), 0) != 0)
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
        if (!touched.contains(folderOf(entries.at(i).target)))
            touched.append(folderOf(entries.at(i).target));
    }
    for (int i = folders.size() - 1; i >= 0; --i) {
        const FolderHandle parent = programFolder(folderOf(folders.at(i)));
        const NativeName made = NativeName::of(nameOf(folders.at(i)));
        if (parent.isValid() && made.isValid())
            ::unlinkat(parent.fd(), made.constData(), AT_REMOVEDIR);
    }
    // The old files are on disk again before the journal goes.
    for (const QString& relative : qAsConst(touched)) {
        const FolderHandle folder = programFolder(relative);
        if (!folder.isValid() && errno == ENOENT)
            continue; // made by this run, and gone again
        if (!folder.isValid() || !folder.sync()) {
            errors.append(QString());
            fail(&errors.last(), "cannot sync ", inProgram(relative));
        }
    }
    const QString journal = inStaging(journalName);
    if (errors.isEmpty()
        && (!allowed(Step::Commit, journal)
            || (::unlinkat(staging.fd(), NativeName::of(journalName).constData(), 0) != 0 && errno != ENOENT))) {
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
    staging.sync();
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
    if (!stagingIsReal(&why) || !openFolders(&why))
        return Result{Outcome::Refused, why, {}};
    asideFolder = staging.folder(NativeName::of(asideFolderName));
    Outcome refusal = Outcome::OriginalsKept;
    if (!readJournal(&why, &refusal))
        return Result{refusal, why, {}};
    return rollBack(QString());
}

bool StagedInstall::readJournal(QString* why, Outcome* refusal)
{
    const QString journal = inStaging(journalName);
    QByteArray text;
    // Never waiting on a FIFO, never through a link: what is no file, or is
    // larger than any we write, is refused as a journal we never wrote. One
    // that cannot be read may yet be ours.
    *refusal = Outcome::OriginalsKept;
    if (!readRegularFileAt(staging.fd(), NativeName::of(journalName), journalLimit, &text)) {
        if (errno == EFBIG) {
            *refusal = Outcome::ForeignJournal;
            *why = QStringLiteral("cannot read ") + journal + QStringLiteral(": larger than %1 bytes").arg(journalLimit);
            return false;
        }
        if (errno != EINVAL && errno != ELOOP)
            return fail(why, "cannot read ", journal);
        *refusal = Outcome::JournalNotAFile;
        *why = QStringLiteral("cannot read ") + journal + QStringLiteral(": no regular file");
        return false;
    }
    *refusal = Outcome::ForeignJournal;
    const QJsonObject document = QJsonDocument::fromJson(text).object();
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
        // Undoing moves files by these paths: only what a run writes is trusted.
        if (!isJournalEntry(entry, entries.size())) {
            *why = QStringLiteral("cannot read ") + journal + QStringLiteral(": not an entry it writes: ")
                + QString::fromUtf8(QJsonDocument(file).toJson(QJsonDocument::Compact));
            return false;
        }
        entries.append(entry);
    }
    folders.clear();
    for (const QJsonValue& folder : document.value(QStringLiteral("folders")).toArray()) {
        if (!isJournalFolder(folder.toString())) {
            *why = QStringLiteral("cannot read ") + journal + QStringLiteral(": not a folder it makes: ")
                + folder.toString();
            return false;
        }
        folders.append(folder.toString());
    }
    return true;
}

bool StagedInstall::isJournalEntry(const Entry& entry, int index) const
{
    const bool isStagedName = isNumberName(entry.staged) || entry.staged == stagedManifestName;
    const bool isAsideName =
        entry.aside.isEmpty() || entry.aside == asideFolderName + QLatin1Char('/') + QString::number(index);
    // A run never stages the updater's own file, so a journal naming it is not one of ours.
    const QString target = localTargetPath(entry.target, programDir);
    return isStagedName && isAsideName && !target.isEmpty() && !isUpdaterFile(target, programDir);
}

bool StagedInstall::isJournalFolder(const QString& folder) const
{
    // A folder a run makes holds one of its files, whose target passed the
    // path rule: so the folder is plain names with no link on the way too.
    if (folder.isEmpty())
        return false;
    for (const Entry& entry : entries) {
        if (entry.target.startsWith(folder + QLatin1Char('/')))
            return true;
    }
    return false;
}
