#ifndef STAGEDINSTALL_H
#define STAGEDINSTALL_H

#include "folderhandle.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Puts verified downloads from the staging folder in place, with the manifest
// last, as one change that is either whole or undone. Before the first change
// to the program folder a journal in the staging folder, synced to disk, lists
// every step; the replaced files wait beside it until the manifest is in place.
// A run that stops part way (killed, power lost) is undone by `recover` at the
// next start: the old files and the old manifest come back, and the user is
// offered the update again. Once the journal is gone the new version counts.
// Every file is moved relative to folders held open, none entered through a
// link, and a journal is trusted only in the shape a run writes it. A staged
// file goes in place only while it is still the very file written, its one name.
class StagedInstall
{
public:
    // Every change to the disk, in the order a run makes them; the last two
    // belong only to undoing one.
    enum class Step {
        WriteManifest,
        WriteJournal,
        MakeFolder,
        SetAside,
        PutInPlace,
        Commit,
        Clean,
        Restore,
        RemoveNew
    };
    enum class StepAction { Go, Fail, Stop };
    // Asked before each step with the path it changes: lets a test make the
    // step fail, or stop there as if the process had been killed.
    using StepHook = std::function<StepAction(Step step, const QString& path)>;

    // The most a journal may hold: a run's entries and folders fit many times
    // over, and a run writes none larger, so it reads back every one it wrote.
    static constexpr qint64 journalLimit = qint64(4) << 20;

    enum class Outcome {
        Installed,
        RolledBack,    // the old version is whole again
        OriginalsKept, // undoing could not finish: the staging folder holds the originals
        NothingToUndo,
        Refused,       // the staging folder or its replaced/ is no real folder, or no longer
                       // the one the downloads went into: nothing was done
        // At start-up, with nothing done and the staging folder kept:
        JournalNotAFile, // a FIFO, folder, link or the like stands at the journal's place
        ForeignJournal,  // a journal in a shape no run writes
        Stopped
    };
    struct KeptFile
    {
        QString original; // where the replaced file waits
        QString target;   // where it belongs
    };
    struct Result
    {
        Outcome outcome = Outcome::RolledBack;
        QString why;
        QList<KeptFile> kept;
    };

    StagedInstall(const QString& programDir, const QString& stagingDir);

    // `written`: the file as the writer made it; only that very file is installed.
    void addFile(const QString& stagedPath, const QString& target, const FileIdentity& written);
    void setManifest(const QString& path, const QByteArray& bytes);
    void setStepHook(const StepHook& hook);
    // The folder the downloads were written into; without it the staging
    // folder is opened by its path.
    void setStagingFolder(FolderHandle folder);

    Result install();
    // At start-up: undoes a run the journal says was stopped part way, then
    // clears the staging folder. Nothing is cleared while originals remain in it.
    Result recover();

    // Removes the staging folder unless a journal in it still needs it.
    static void discardStaging(const QString& stagingDir);
    static bool holdsJournal(const QString& stagingDir);
    static QString journalPath(const QString& stagingDir);
    // An empty staging folder of our own, held open: whatever stood at its
    // place goes first, a link as a link, never followed.
    static FolderHandle makeStagingFolder(const QString& stagingDir, QString* why);
    static void removeStagingFolder(const QString& stagingDir);

private:
    struct Entry
    {
        QString staged; // a name in the staging folder
        QString target; // below the program folder
        QString aside;  // below the staging folder; empty when the target is new
        FileIdentity written; // the staged file as written; unknown in a journal
    };

    bool openFolders(QString* why);
    bool prepare(QString* why);
    bool prepareEntry(int index, QString* why);
    bool stagingIsReal(QString* why);
    bool makeFolders(QString* why);
    bool setAside(QString* why);
    bool putInPlace(QString* why);
    QString undo(const Entry& entry, QList<KeptFile>* kept);
    Result rollBack(const QString& why);
    bool allowed(Step kind, const QString& path);
    // False with `refusal` set to the outcome when the journal cannot be followed.
    bool readJournal(QString* why, Outcome* refusal);
    bool isJournalEntry(const Entry& entry, int index) const;
    bool isJournalFolder(const QString& folder) const;
    bool writeJournal(QString* why);
    bool writeStagedFile(const QString& name, const QByteArray& bytes, QString* why,
                         FileIdentity* identity = nullptr);
    // The folder `relative` below the program folder; invalid when a name is refused.
    FolderHandle programFolder(const QString& relative) const;
    QString relativeToProgram(const QString& path) const;
    QString inProgram(const QString& relative) const;
    QString inStaging(const QString& relative) const;

    QString programDir;
    QString canonicalProgramDir;
    QString stagingDir;
    FolderHandle program;
    FolderHandle stagingParent;
    FolderHandle staging;
    FolderHandle asideFolder;
    QList<Entry> entries;
    QStringList folders; // made by this run, outermost first
    QString manifestPath;
    QByteArray manifestBytes;
    StepHook hook;
    bool stopped = false;
    bool refused = false;
};

#endif // STAGEDINSTALL_H
