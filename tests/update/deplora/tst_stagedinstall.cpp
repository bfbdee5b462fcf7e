/*
 * Runs StagedInstall on real files in a temporary program folder and compares the whole folder,
 * before and after, with a snapshot. Each test starts from makeFolder(), which builds the old
 * version, records it in oldTree and stages four new files; installer() then describes those files
 * to a StagedInstall. The step hook steers the runs: allSteps() lists the steps of an undisturbed
 * install, and later tests fail or stop a run at a step picked by its number in that list. Other
 * tests put links, FIFOs, forged journals or swapped files in the way and check that nothing is
 * lost and nothing outside changes. The order matters: installer() reads the identity of the
 * staged files when called, so a change made before it is recorded as genuine and one made after
 * it counts as a replacement.
 */
#include "filemodemask.h"
#include "foldertree.h"
#include "renamehook.h"
#include "stagedinstall.h"
#include "updatefixtures.h"

#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <memory>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Step = StagedInstall::Step;
using StepAction = StagedInstall::StepAction;
using Outcome = StagedInstall::Outcome;

// Relative to the program folder. The forged journals further down spell this name out, so a
// change here has to be made there as well.
const QString staging = QStringLiteral(".deplora-staging");

// Old and new bytes differ for each name, so reading a file back tells which version stands there.
const QByteArray oldBrevant = "old Brevant\n";
const QByteArray oldLibrary = "old libcontrolcan\n";
const QByteArray oldManifest = "old manifest";
// 70012 bytes, more than 64 KiB, while the other contents are a few bytes each.
const QByteArray newBrevant = QByteArray(70000, 'B') + "new Brevant\n";
const QByteArray newLibrary = "new libcontrolcan\n";
const QByteArray newNested = "nested\n";
const QByteArray newManifest = "new manifest";

// One question put to the step hook. For PutInPlace and Restore the path is the target in the
// program folder, not the staged or set-aside name, as the hooks below rely on.
struct StepSeen
{
    Step step;
    QString path;
};

// The staged file as it stands now, as the writer records it when it makes the file.
FileIdentity writtenAs(const QString& path)
{
    struct stat info;
    // lstat describes the entry itself, so a link at this name yields the link's own identity and
    // not that of the file it leads to. Only the last part of the path is treated so: a link
    // standing for the staging folder is still followed. When nothing can be read, the result is a
    // default FileIdentity.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? FileIdentity::of(info) : FileIdentity();
}

// A socket file at `path`, as a program listening there leaves it.
bool makeSocketFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // Zeroed as a whole, so the name copied into sun_path ends in a NUL without one being added.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal length is refused too, since the NUL needs a byte: where sun_path holds 108 bytes, a
    // name may have 107. A deep temporary folder can therefore make this return false, which the
    // caller's QVERIFY reports.
    if (size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind() is what makes the entry in the file system; nobody has to listen for it to exist.
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Closing the descriptor does not remove the name, so the socket file stays for the test.
    if (fd >= 0)
        ::close(fd);
    return bound;
}

QString describe(int index, const StepSeen& seen)
{
    // Indexed by the numeric value of Step, so the names must stand in the order of the
    // enumerators. A step added there needs its name here, or describe() reads the wrong entry or
    // past the end.
    static const char* const names[] = {"WriteManifest", "WriteJournal", "MakeFolder", "SetAside", "PutInPlace",
                                        "Commit",        "Clean",        "Restore",    "RemoveNew"};
    // The two texts are filled in by one call, so a path that happens to contain a marker such as
    // %3 is not filled in again.
    return QStringLiteral("step %1 (%2 %3)").arg(index).arg(QLatin1String(names[int(seen.step)]), seen.path);
}

// Answers `action` at the step numbered `at` (from 1) and goes on otherwise;
// records every step it is asked about.
StagedInstall::StepHook actAt(int at, StepAction action, QList<StepSeen>* seen)
{
    // The pointer is copied, not the list, so the list must outlive the installer holding this
    // hook.
    return [=](Step step, const QString& path) {
        // Appended before the count is compared, so the first call sees size 1 and matches at ==
        // 1, while at == 0 matches no call. The size equals `at` once only: after a Fail at step
        // 5, call 6 gets Go, and the rollback runs unhindered. The count is the list's own size,
        // so a new run needs an empty list.
        seen->append(StepSeen{step, path});
        return seen->size() == at ? action : StepAction::Go;
    };
}

} // namespace

// An old program folder with a new version staged, as Deplora leaves it once
// every download is verified.
class TestStagedInstall : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function, and again for each data row.
    void init();

    void installPutsTheNewVersionInPlace();
    void onlyARegularFileHandsOnItsMode_data();
    void onlyARegularFileHandsOnItsMode();
    void failureAtAnyStepLeavesTheOldVersion();
    void stopDuringRecoveryIsRecoveredNextTime();
    void rollbackThatCannotFinishKeepsTheOriginals();
    void unreadableJournalKeepsTheStagingFolder_data();
    void unreadableJournalKeepsTheStagingFolder();
    void linksAreNeverFollowed_data();
    void linksAreNeverFollowed();
    void journalsDeploraNeverWritesAreRefused_data();
    void journalsDeploraNeverWritesAreRefused();
    void stagedEntryThatIsNoFile_data();
    void stagedEntryThatIsNoFile();
    void stagedFileReplaced_data();
    void stagedFileReplaced();
    void stagedFileCopiedJustBeforeItsMove_data();
    void stagedFileCopiedJustBeforeItsMove();

private:
    // Throws the present program folder away and builds a fresh one at another path. Paths worked
    // out earlier then lead nowhere, and an installer made earlier must not be used any more.
    void makeFolder();
    StagedInstall installer() const;
    QString path(const QString& relative) const { return program->filePath(relative); }
    // Runs one full install only to learn its steps, then rebuilds the folder. The paths in the
    // list belong to the folder that is gone, so they serve for messages; the step kinds and their
    // order are what the tests use.
    QList<StepSeen> allSteps();

    // Owns the folder on disk: replacing or destroying the QTemporaryDir deletes it with its
    // contents.
    std::unique_ptr<QTemporaryDir> program;
    // The program folder before any install, without the staging folder: what a completed rollback
    // has to give back.
    FolderTree oldTree;
};

void TestStagedInstall::init()
{
    makeFolder();
}

void TestStagedInstall::makeFolder()
{
    // The new folder is made before the assignment drops the old one, so the two cannot share a
    // name.
    program = std::make_unique<QTemporaryDir>();
    QDir dir(program->path());
    QVERIFY(dir.mkpath("install") && dir.mkpath(staging));
    QVERIFY(writeBytes(path("Brevant"), oldBrevant));
    QVERIFY(writeBytes(path("libcontrolcan.so"), oldLibrary));
    // No installer names this file, so it must come through an install as well as a rollback
    // unchanged.
    QVERIFY(writeBytes(path("same.txt"), "unchanged\n"));
    QVERIFY(writeBytes(path("install/Deplorav3"), "the updater\n"));
    QVERIFY(writeBytes(path("license2.kiv"), oldManifest));
    // Modes no default would give, so a file that loses its own shows.
    QVERIFY(::chmod(QFile::encodeName(path("Brevant")).constData(), 0751) == 0);
    // Differs from the modes of the other two files, so a mode handed to the wrong file shows as
    // well.
    QVERIFY(::chmod(QFile::encodeName(path("libcontrolcan.so")).constData(), 0604) == 0);
    QVERIFY(::chmod(QFile::encodeName(path("license2.kiv")).constData(), 0600) == 0);
    // Taken before the downloads are written, but the staging folder exists already and has an
    // entry of its own. That entry has to go, because a finished rollback leaves no staging folder
    // behind.
    oldTree = folderTree(program->path());
    for (const QString& key : oldTree.keys()) {
        if (key.startsWith(staging))
            oldTree.remove(key);
    }
    QVERIFY(writeBytes(path(staging + "/0"), newBrevant));
    QVERIFY(writeBytes(path(staging + "/1"), newLibrary));
    QVERIFY(writeBytes(path(staging + "/2"), newNested));
    // A download of zero bytes is still a file that has to arrive.
    QVERIFY(writeBytes(path(staging + "/3"), QByteArray()));
}

StagedInstall TestStagedInstall::installer() const
{
    // Must run after makeFolder() and after whatever the test wants recorded as genuine. The
    // number in each staged name ties the line to what makeFolder() wrote there.
    StagedInstall install(program->path(), path(staging));
    install.addFile(path(staging + "/0"), path("Brevant"), writtenAs(path(staging + "/0")));
    install.addFile(path(staging + "/1"), path("libcontrolcan.so"), writtenAs(path(staging + "/1")));
    // Neither new nor new/dir exists yet, so the install has folders to make and a rollback has
    // folders to remove.
    install.addFile(path(staging + "/2"), path("new/dir/file"), writtenAs(path(staging + "/2")));
    install.addFile(path(staging + "/3"), path("empty"), writtenAs(path(staging + "/3")));
    // Given as bytes, not as a staged file: the install writes it into the staging folder itself,
    // under the name manifest, and moves it last.
    install.setManifest(path("license2.kiv"), newManifest);
    return install;
}

QList<StepSeen> TestStagedInstall::allSteps()
{
    QList<StepSeen> seen;
    StagedInstall install = installer();
    // Number 0 matches no call, so this hook only records.
    install.setStepHook(actAt(0, StepAction::Go, &seen));
    // An empty list makes both callers stop at their size checks instead of looping over an
    // incomplete list and passing.
    if (install.install().outcome != Outcome::Installed)
        seen.clear();
    // The install used up the staged files, so the caller needs a new set.
    makeFolder();
    return seen;
}

void TestStagedInstall::installPutsTheNewVersionInPlace()
{
    StagedInstall install = installer();
    const StagedInstall::Result result = install.install();
    // Compared as numbers, so a mismatch prints both values.
    QCOMPARE(int(result.outcome), int(Outcome::Installed));
    QCOMPARE(readBytes(path("Brevant")), newBrevant);
    QCOMPARE(readBytes(path("libcontrolcan.so")), newLibrary);
    QCOMPARE(readBytes(path("new/dir/file")), newNested);
    // There are no bytes to compare, so its presence as a file is what counts.
    QVERIFY(QFileInfo(path("empty")).isFile());
    QCOMPARE(readBytes(path("license2.kiv")), newManifest);
    QCOMPARE(readBytes(path("same.txt")), QByteArray("unchanged\n"));
    // Each replaced file keeps the mode of the one it replaced.
    const FolderTree tree = folderTree(program->path());
    // An entry for a file begins with its kind and octal mode, so this checks that Brevant is a
    // plain file as well as its mode; the comma ends the number.
    QVERIFY2(tree.value("Brevant").startsWith("file 751,"), qPrintable(tree.value("Brevant")));
    QVERIFY2(tree.value("libcontrolcan.so").startsWith("file 604,"), qPrintable(tree.value("libcontrolcan.so")));
    QVERIFY2(tree.value("license2.kiv").startsWith("file 600,"), qPrintable(tree.value("license2.kiv")));
    QVERIFY(!QFileInfo::exists(path(staging)));
}

void TestStagedInstall::onlyARegularFileHandsOnItsMode_data()
{
    QTest::addColumn<QString>("found"); // what stands at Brevant, made with mode 666 unless a file
    QTest::addColumn<QString>("mode");  // the new Brevant's
    // 0666 without the bits of 022 leaves 0644. That differs both from 751 and from the 666 given
    // to the FIFOs and the socket, so the mode found tells where it came from.
    const QString newFileMode = QStringLiteral("644"); // a new file's under the mask 022
    QTest::newRow("a regular file") << "a file" << "751";
    // The mode comes from the file the link leads to, yet what stands at Brevant afterwards must
    // be a regular file and no longer a link.
    QTest::newRow("a link to a regular file inside") << "a link to a file" << "751";
    QTest::newRow("a FIFO") << "a FIFO" << newFileMode;
    QTest::newRow("a socket") << "a socket" << newFileMode;
    QTest::newRow("a link to a FIFO inside") << "a link to a FIFO" << newFileMode;
}

void TestStagedInstall::onlyARegularFileHandsOnItsMode()
{
    QFETCH(QString, found);
    QFETCH(QString, mode);
    // The staged files made afresh under a mask that takes something off 666.
    FileModeMask mask(022);
    // init() has already built a folder, but before the mask was in force, so those staged files
    // may have other modes.
    makeFolder();
    const QByteArray brevant = QFile::encodeName(path("Brevant"));
    const QByteArray other = QFile::encodeName(path("other"));
    // In the plain case Brevant stays as makeFolder() left it, with mode 751. In the others its
    // name must be free first, since neither mkfifo, bind nor QFile::link replaces an existing
    // entry.
    if (found != "a file")
        QVERIFY(QFile::remove(path("Brevant")));
    if (found == "a link to a file") {
        QVERIFY(writeBytes(path("other"), oldBrevant));
        QVERIFY(::chmod(other.constData(), 0751) == 0);
    } else if (found == "a FIFO" || found == "a link to a FIFO") {
        QVERIFY(::mkfifo(found == "a FIFO" ? brevant.constData() : other.constData(), 0666) == 0);
    } else if (found == "a socket") {
        QVERIFY(makeSocketFile(path("Brevant")));
    }
    // The link text is relative, so it leads to `other` beside it and stays inside the program
    // folder.
    if (found.startsWith("a link"))
        QVERIFY(QFile::link("other", path("Brevant")));
    // The mask also cuts the mode given to mkfifo: 0666 would become 0644, just the mode expected
    // of the new file, and a FIFO's mode wrongly handed on would go unnoticed. chmod is not
    // subject to the mask.
    if (found == "a FIFO" || found == "a socket")
        QVERIFY(::chmod(brevant.constData(), 0666) == 0);
    // Set on the FIFO itself, for the same reason as above.
    if (found == "a link to a FIFO")
        QVERIFY(::chmod(other.constData(), 0666) == 0);
    StagedInstall install = installer();
    const StagedInstall::Result result = install.install();
    QCOMPARE(int(result.outcome), int(Outcome::Installed));
    QCOMPARE(readBytes(path("Brevant")), newBrevant);
    QVERIFY2(folderTree(program->path()).value("Brevant").startsWith("file " + mode + ","),
             qPrintable(folderTree(program->path()).value("Brevant")));
}

// Repeats the install once for each recorded step, failing at that step. The result must be the
// whole old version or, once only clearing up is left, the whole new one, never a mixture.
void TestStagedInstall::failureAtAnyStepLeavesTheOldVersion()
{
    const QList<StepSeen> steps = allSteps();
    // Guards against a loop over an empty or very short list, which would check next to nothing.
    QVERIFY(steps.size() > 10);
    // Snapshot of a finished install, then a fresh folder for the loop. It is what a failure in
    // the Clean step has to end in.
    const FolderTree newTree = [&] {
        StagedInstall install = installer();
        install.install();
        const FolderTree tree = folderTree(program->path());
        makeFolder();
        return tree;
    }();
    for (int at = 1; at <= steps.size(); ++at) {
        const QString step = describe(at, steps.at(at - 1));
        QList<StepSeen> seen;
        StagedInstall install = installer();
        // The numbering carries over because up to step `at` this run is the same as the recorded
        // one.
        install.setStepHook(actAt(at, StepAction::Fail, &seen));
        const StagedInstall::Result result = install.install();
        // Only clearing away the originals may fail once the new version counts.
        const bool late = steps.at(at - 1).step == Step::Clean;
        QVERIFY2(int(result.outcome) == int(late ? Outcome::Installed : Outcome::RolledBack), qPrintable(step));
        // The system's text for EIO: a Fail from the hook must reach the user with a reason, as a
        // failed system call would.
        QVERIFY2(late || result.why.contains("Input/output error"), qPrintable(step + ": " + result.why));
        // The next start finds nothing to undo.
        QCOMPARE(int(StagedInstall(program->path(), path(staging)).recover().outcome), int(Outcome::NothingToUndo));
        // Compared after recover(), so whatever a failed Clean step left in the staging folder has
        // to be gone by now too.
        const QString difference = treeDifference(folderTree(program->path()), late ? newTree : oldTree);
        QVERIFY2(difference.isEmpty(), qPrintable(step + ":\n" + difference));
        // A late failure leaves the new version in place and an early one has used up the staging
        // folder, so the next turn needs a new one.
        makeFolder();
    }
}

// Checks that recovery can itself be cut short at each of its steps and still be finished by the
// next start.
void TestStagedInstall::stopDuringRecoveryIsRecoveredNextTime()
{
    // Killed with every file in place, just before the journal goes; then
    // killed again at each step of the recovery.
    const QList<StepSeen> steps = allSteps();
    // The distance from the start counts from 0 and actAt() from 1, hence the 1 added. Without a
    // Commit step, or with an empty list, the result is size + 1, which the check below catches.
    const int commit = int(std::find_if(steps.cbegin(), steps.cend(),
                                        [](const StepSeen& seen) { return seen.step == Step::Commit; })
                           - steps.cbegin())
        + 1;
    QVERIFY(commit <= steps.size());
    // The number of recovery steps is not known beforehand, so the loop ends by itself: if
    // recovery asks about 12 steps, turns 1 to 12 each stop it and turn 13 runs through with no
    // stop.
    for (int at = 1;; ++at) {
        QList<StepSeen> seen;
        StagedInstall install = installer();
        install.setStepHook(actAt(commit, StepAction::Stop, &seen));
        QCOMPARE(int(install.install().outcome), int(Outcome::Stopped));
        // Shows that there is something to undo; otherwise the comparisons with oldTree below
        // would prove nothing.
        QCOMPARE(readBytes(path("Brevant")), newBrevant);

        QList<StepSeen> recoverySteps;
        // No files are added to it: as in a newly started program, all it knows comes from the
        // journal on disk.
        StagedInstall firstStart(program->path(), path(staging));
        firstStart.setStepHook(actAt(at, StepAction::Stop, &recoverySteps));
        const Outcome first = firstStart.recover().outcome;
        // A third object without a hook, so nothing holds this recovery up.
        const Outcome second = StagedInstall(program->path(), path(staging)).recover().outcome;
        // The list reaches length `at` only if the hook got to answer Stop.
        const bool stopped = at <= recoverySteps.size();
        const QString step = stopped ? describe(at, recoverySteps.at(at - 1)) : "no stop";
        // By the Clean step the journal is gone and the old files are back, so the second start
        // finds nothing to undo. Stopped any earlier, the journal still stands and the second
        // start does the rolling back.
        const bool journalGone = !stopped || recoverySteps.at(at - 1).step == Step::Clean;
        QVERIFY2(int(first) == int(stopped ? Outcome::Stopped : Outcome::RolledBack), qPrintable(step));
        QVERIFY2(int(second) == int(journalGone ? Outcome::NothingToUndo : Outcome::RolledBack), qPrintable(step));
        const QString difference = treeDifference(folderTree(program->path()), oldTree);
        QVERIFY2(difference.isEmpty(), qPrintable(step + ":\n" + difference));
        makeFolder();
        if (!stopped)
            break;
    }
}

// Follows one original that cannot be put back through three stages: the failed install, a start
// that fails likewise, and a start that succeeds. At each stage its bytes must still exist
// somewhere.
void TestStagedInstall::rollbackThatCannotFinishKeepsTheOriginals()
{
    // The manifest cannot go in place, and the library cannot go back.
    StagedInstall install = installer();
    install.setStepHook([&](Step step, const QString& at) {
        if (step == Step::PutInPlace && at == path("license2.kiv"))
            return StepAction::Fail;
        if (step == Step::Restore && at == path("libcontrolcan.so"))
            return StepAction::Fail;
        return StepAction::Go;
    });
    const StagedInstall::Result result = install.install();
    QCOMPARE(int(result.outcome), int(Outcome::OriginalsKept));
    // The reason has to name both troubles: what made the install fail and what then held up the
    // rollback.
    QVERIFY2(result.why.contains("cannot replace " + path("license2.kiv")), qPrintable(result.why));
    QVERIFY2(result.why.contains("cannot put back " + path("libcontrolcan.so")), qPrintable(result.why));
    // Only the file whose Restore failed is listed, not the ones already back.
    QCOMPARE(result.kept.size(), 1);
    QCOMPARE(result.kept.first().target, path("libcontrolcan.so"));
    QVERIFY(result.kept.first().original.startsWith(path(staging) + '/'));
    QCOMPARE(readBytes(result.kept.first().original), oldLibrary);
    // Everything else is back already; nothing clears the folder holding the original.
    QCOMPARE(readBytes(path("Brevant")), oldBrevant);
    QCOMPARE(readBytes(path("license2.kiv")), oldManifest);
    // The journal must outlast the failed rollback: it tells the next start what is missing, and
    // it keeps discardStaging() from deleting the only copy of the old library.
    QVERIFY(StagedInstall::holdsJournal(path(staging)));
    StagedInstall::discardStaging(path(staging));
    QCOMPARE(readBytes(result.kept.first().original), oldLibrary);

    // A start that still cannot put it back says so again and keeps it.
    StagedInstall blocked(program->path(), path(staging));
    blocked.setStepHook([&](Step step, const QString& at) {
        return step == Step::Restore && at == path("libcontrolcan.so") ? StepAction::Fail : StepAction::Go;
    });
    const StagedInstall::Result again = blocked.recover();
    QCOMPARE(int(again.outcome), int(Outcome::OriginalsKept));
    QCOMPARE(again.kept.size(), 1);
    // The same path as before: a further failed attempt leaves the original where the user was
    // told it is.
    QCOMPARE(again.kept.first().original, result.kept.first().original);

    // The next start that can, does.
    QCOMPARE(int(StagedInstall(program->path(), path(staging)).recover().outcome), int(Outcome::RolledBack));
    const QString difference = treeDifference(folderTree(program->path()), oldTree);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestStagedInstall::unreadableJournalKeepsTheStagingFolder_data()
{
    QTest::addColumn<QString>("journal"); // what stands at its place
    QTest::addColumn<int>("outcome");
    // A regular file with the wrong contents has its own outcome, apart from entries that are no
    // regular file at all.
    QTest::newRow("not a journal") << "not a journal" << int(Outcome::ForeignJournal);
    QTest::newRow("a FIFO") << "a FIFO" << int(Outcome::JournalNotAFile);
    QTest::newRow("a folder") << "a folder" << int(Outcome::JournalNotAFile);
    QTest::newRow("a link to a journal") << "a link" << int(Outcome::JournalNotAFile);
}

void TestStagedInstall::unreadableJournalKeepsTheStagingFolder()
{
    QFETCH(QString, journal);
    QFETCH(int, outcome);
    QVERIFY(QDir(path(staging)).mkpath("replaced"));
    // Stands for an original set aside by an earlier run. With no journal to say where it belongs,
    // deleting it could lose the user's only copy.
    QVERIFY(writeBytes(path(staging + "/replaced/0"), oldBrevant));
    const QString at = path(staging + "/journal");
    if (journal == "not a journal") {
        // Well-formed JSON, but `files` is a number where a journal has a list, so parsing alone
        // is not enough to accept it.
        QVERIFY(writeBytes(at, "{\"files\": 3}"));
    } else if (journal == "a FIFO") {
        // Opening a FIFO to read waits for a writer, so code that opened it without checking its
        // kind would hang here.
        QVERIFY(::mkfifo(QFile::encodeName(at).constData(), 0600) == 0);
    } else if (journal == "a folder") {
        QVERIFY(QDir().mkdir(at));
    } else {
        // A journal as a run writes it, but reached through a link.
        QVERIFY(writeBytes(path(staging + "/other"),
                           "{\"files\": [{\"staged\": \"0\", \"target\": \"Brevant\", \"aside\": \"replaced/0\"}],"
                           " \"folders\": []}"));
        QVERIFY(QFile::link("other", at));
    }
    // Includes the staging folder, unlike oldTree, because here that folder has to stay untouched
    // as well.
    const FolderTree before = folderTree(program->path());
    const StagedInstall::Result result = StagedInstall(program->path(), path(staging)).recover();
    QCOMPARE(int(result.outcome), outcome);
    QVERIFY2(result.why.contains(path(staging + "/journal")), qPrintable(result.why));
    QCOMPARE(treeDifference(folderTree(program->path()), before), QString());
    QCOMPARE(readBytes(path(staging + "/replaced/0")), oldBrevant);
    // An entry at the journal's name is enough to keep the folder, even one that cannot be read as
    // a journal.
    StagedInstall::discardStaging(path(staging));
    QCOMPARE(readBytes(path(staging + "/replaced/0")), oldBrevant);
}

void TestStagedInstall::linksAreNeverFollowed_data()
{
    QTest::addColumn<QString>("link");   // staging, staging to a file, replaced, replaced with a journal
    QTest::addColumn<QString>("action"); // recover, install, discard
    // Four places for a link times three calls, 12 rows; the row names are put together from both.
    for (const char* link : {"staging", "staging to a file", "replaced", "replaced with a journal"})
        for (const char* action : {"recover", "install", "discard"})
            QTest::addRow("%s links out, %s", link, action) << link << action;
}

void TestStagedInstall::linksAreNeverFollowed()
{
    QFETCH(QString, link);
    QFETCH(QString, action);
    // Outside the program folder: a canary, a file as the staged ones are
    // named, and a journal where a linked staging folder would show one.
    QTemporaryDir outside;
    QVERIFY(writeBytes(outside.filePath("canary"), "alive"));
    QVERIFY(writeBytes(outside.filePath("0"), "outside 0"));
    QVERIFY(writeBytes(outside.filePath("journal"), "{\"files\": []}"));
    // The link leads either to a file or to a whole folder, as code may treat the two differently
    // when it deletes or lists what it finds.
    const QString target = link == "staging to a file" ? outside.filePath("canary") : outside.path();
    const QString linkPath = link.startsWith("staging") ? path(staging) : path(staging + "/replaced");
    // The real folder has to go before a link can take its name. For `replaced` nothing needs
    // removing, as makeFolder() makes no such entry.
    if (link.startsWith("staging"))
        QVERIFY(QDir(path(staging)).removeRecursively());
    QVERIFY(QFile::link(target, linkPath));
    if (link == "replaced with a journal") {
        // As a run killed while putting files in place would leave it, but with
        // the set-aside original's place leading out of the folder.
        QVERIFY(writeBytes(path(staging + "/journal"),
                           "{\"files\": [{\"staged\": \"0\", \"target\": \"Brevant\", \"aside\": \"replaced/0\"}],"
                           " \"folders\": []}"));
    }
    const FolderTree outsideBefore = folderTree(outside.path());
    const FolderTree programBefore = folderTree(program->path());

    // With the staging folder linked out, lstat still follows that link on the way to `0`, so the
    // identity recorded is that of the outside file. The identity check cannot catch this case;
    // the refusal has to come from the link itself.
    StagedInstall install = installer();
    StagedInstall::Result result;
    if (action == "recover")
        result = install.recover();
    else if (action == "install")
        result = install.install();
    else
        StagedInstall::discardStaging(path(staging));

    // Holds for all the rows, whatever the outcome inside the program folder.
    QCOMPARE(treeDifference(folderTree(outside.path()), outsideBefore), QString());
    const bool journalled = link == "replaced with a journal";
    if (journalled && action == "recover") {
        // The originals' place leads out of the folder: refused, and nothing moves.
        QCOMPARE(int(result.outcome), int(Outcome::Refused));
        QVERIFY2(result.why.contains(linkPath), qPrintable(result.why));
        QCOMPARE(treeDifference(folderTree(program->path()), programBefore), QString());
    } else if (action == "install" && link.startsWith("replaced")) {
        // The link goes; the originals wait in a folder of the staging folder's own.
        QCOMPARE(int(result.outcome), int(Outcome::Installed));
        QCOMPARE(readBytes(path("Brevant")), newBrevant);
        QVERIFY(!QFileInfo::exists(path(staging)));
    } else if (journalled) {
        // A journal keeps the staging folder as it is.
        QCOMPARE(treeDifference(folderTree(program->path()), programBefore), QString());
    } else {
        if (action == "recover")
            QCOMPARE(int(result.outcome), int(Outcome::NothingToUndo));
        if (action == "install")
            QCOMPARE(int(result.outcome), int(Outcome::Refused));
        // lstat finds the link itself, even one that leads nowhere, so a failure here means the
        // link is gone and not just its target.
        struct stat info;
        QVERIFY(::lstat(QFile::encodeName(linkPath).constData(), &info) != 0);
        // Removing the link must leave the old version whole, whether the call refused, found
        // nothing or only discarded.
        QCOMPARE(treeDifference(folderTree(program->path()), oldTree), QString());
    }
}

void TestStagedInstall::journalsDeploraNeverWritesAreRefused_data()
{
    // In the journals: {away} is the path from the program folder to a file
    // outside, {absolute} that file's absolute path without its first slash,
    // {outsideFolder} the path to an empty folder outside. The staging folder
    // holds "out", a link to the outside folder; the program folder "lnk".
    QTest::addColumn<QString>("journal");
    // Wraps a single entry in an otherwise valid journal with no folders, so the entry is the one
    // thing that can be refused.
    const auto files = [](const char* entry) {
        return QStringLiteral("{\"files\": [%1], \"folders\": []}").arg(QLatin1String(entry));
    };
    // Nothing is staged as 9, so such an entry looks like a new file that was already moved to its
    // target and replaced nothing. Undoing it would mean removing the target.
    QTest::newRow("target leaves the folder") << files(R"({"staged": "9", "target": "{away}"})");
    QTest::newRow("absolute target") << files(R"({"staged": "9", "target": "/{absolute}"})");
    // An aside is relative to the staging folder, one level below the program folder, so it takes
    // one more `../` than {away} to get out.
    QTest::newRow("aside leaves the folder")
        << files(R"({"staged": "0", "target": "Brevant", "aside": "../{away}"})");
    QTest::newRow("folder outside") << R"({"files": [], "folders": ["{outsideFolder}"]})";
    QTest::newRow("aside through a link in the staging folder")
        << files(R"({"staged": "0", "target": "a.bin", "aside": "out/secret"})");
    // There is no `gone` outside, so through the link this too looks like a finished move, with
    // keep.txt as the file to remove.
    QTest::newRow("staged through a link in the staging folder")
        << files(R"({"staged": "out/gone", "target": "keep.txt"})");
    QTest::newRow("target through a link") << files(R"({"staged": "9", "target": "lnk/victim"})");
    // Here an original does wait in replaced/0, so undoing would write through the link over the
    // file outside instead of removing it.
    QTest::newRow("target through a link, put back")
        << files(R"({"staged": "0", "target": "lnk/victim", "aside": "replaced/0"})");
    QTest::newRow("folder through a link") << R"({"files": [], "folders": ["lnk/sub"]})";
    QTest::newRow("target in the staging folder")
        << files(R"({"staged": "9", "target": ".deplora-staging/replaced/0"})");
    QTest::newRow("target the lock file") << files(R"({"staged": "9", "target": ".deplora-staging.lock"})");
    // The file `1` exists, but it is a new download: taken for an original, it would be put at
    // Brevant as the old version.
    QTest::newRow("aside outside replaced/") << files(R"({"staged": "1", "target": "Brevant", "aside": "1"})");
    // No run stages the updater's own file.
    QTest::newRow("target the updater") << files(R"({"staged": "9", "target": "install/Deplorav3"})");
    // The system takes a name only up to a NUL.
    QTest::newRow("target the updater, NUL-ended")
        << files(R"({"staged": "9", "target": "install/Deplorav3\u0000"})");
    QTest::newRow("target the lock file, NUL-ended")
        << files(R"({"staged": "9", "target": ".deplora-staging.lock\u0000"})");
    QTest::newRow("target with a control character") << files(R"({"staged": "9", "target": "keep.txt\u0001"})");
    QTest::newRow("staged name with a newline") << files(R"({"staged": "9\n", "target": "keep.txt"})");
    QTest::newRow("target with a C1 control") << files(R"({"staged": "9", "target": "keep\u0085.txt"})");
    // Encoded, a lone surrogate at the end of a name goes: these are the updater, the lock and outside.
    QTest::newRow("target the updater's folder, lone surrogate")
        << files(R"({"staged": "9", "target": "install\ud800/Deplorav3"})");
    QTest::newRow("target the updater's folder, lone surrogate, put back")
        << files(R"({"staged": "0", "target": "install\udc00/Deplorav3", "aside": "replaced/0"})");
    QTest::newRow("target the lock file, lone surrogate")
        << files(R"({"staged": "9", "target": ".deplora-staging.lock\ud800"})");
    QTest::newRow("target in the staging folder, lone surrogate")
        << files(R"({"staged": "9", "target": ".deplora-staging\ud800/replaced/0"})");
    QTest::newRow("target leaves the folder, lone surrogate") << files(R"({"staged": "9", "target": "{awayLone}"})");
}

void TestStagedInstall::journalsDeploraNeverWritesAreRefused()
{
    QFETCH(QString, journal);
    QTemporaryDir outside;
    QVERIFY(writeBytes(outside.filePath("secret"), "secret"));
    QVERIFY(writeBytes(outside.filePath("victim"), "alive"));
    // Left empty on purpose, since a plain removal of a folder succeeds only on an empty one and
    // would then show in the snapshot.
    QVERIFY(QDir(outside.path()).mkdir("sub"));
    QVERIFY(QFile::link(outside.path(), path("lnk")));
    QVERIFY(QFile::link(outside.path(), path(staging + "/out")));
    // With the lock file and replaced/0 below, this gives the entries real files to hit: a journal
    // wrongly obeyed changes a snapshot instead of failing unnoticed on a missing name.
    QVERIFY(writeBytes(path("keep.txt"), "kept"));
    QVERIFY(writeBytes(path(".deplora-staging.lock"), "4242\n"));
    QVERIFY(QDir(path(staging)).mkdir("replaced"));
    QVERIFY(writeBytes(path(staging + "/replaced/0"), "an original"));
    const QString away = QDir(program->path()).relativeFilePath(outside.filePath("victim"));
    // Makes sure that the path really climbs out of the program folder, or the rows built on it
    // would test nothing.
    QVERIFY(away.startsWith("../"));
    // A JSON escape: the first ".." with a lone surrogate after it.
    const QString awayLone = QString(away).replace(0, 2, QStringLiteral("..\\ud800"));
    // The closing brace is part of each marker, so {away} does not match within {awayLone}. The
    // first slash of {absolute} is cut because its row writes one itself.
    journal.replace("{awayLone}", awayLone)
        .replace("{away}", away)
        .replace("{absolute}", outside.filePath("victim").mid(1))
        .replace("{outsideFolder}", QDir(program->path()).relativeFilePath(outside.filePath("sub")));
    QVERIFY(writeBytes(path(staging + "/journal"), journal.toUtf8()));
    const FolderTree programBefore = folderTree(program->path());
    const FolderTree outsideBefore = folderTree(outside.path());

    // No files are added, so the forged journal is the only source of what to undo.
    const StagedInstall::Result result = StagedInstall(program->path(), path(staging)).recover();
    // Nothing moved, inside or out, and the staging folder stays for the user.
    QCOMPARE(treeDifference(folderTree(outside.path()), outsideBefore), QString());
    QCOMPARE(treeDifference(folderTree(program->path()), programBefore), QString());
    QVERIFY2(result.outcome == Outcome::ForeignJournal, qPrintable(QString::number(int(result.outcome))));
    QVERIFY(!result.why.isEmpty());
    StagedInstall::discardStaging(path(staging));
    QCOMPARE(treeDifference(folderTree(program->path()), programBefore), QString());
}

void TestStagedInstall::stagedEntryThatIsNoFile_data()
{
    // The text is used twice: to choose what to make and, word for word, in the message expected
    // from the install.
    QTest::addColumn<QString>("found"); // what stands where the second download was staged
    QTest::newRow("a folder") << "a folder";
    QTest::newRow("a symbolic link") << "a symbolic link";
    // Opening it to read would wait for a writer.
    QTest::newRow("a FIFO") << "a FIFO";
}

void TestStagedInstall::stagedEntryThatIsNoFile()
{
    QFETCH(QString, found);
    QTemporaryDir outside;
    QVERIFY(writeBytes(outside.filePath("canary"), "alive"));
    const QString staged = path(staging + "/1");
    QVERIFY(QFile::remove(staged));
    if (found == "a folder")
        QVERIFY(QDir().mkdir(staged));
    else if (found == "a symbolic link")
        QVERIFY(QFile::link(outside.filePath("canary"), staged));
    else
        QVERIFY(::mkfifo(QFile::encodeName(staged).constData(), 0600) == 0);
    // Called after the swap, so the recorded identity is that of the folder, link or FIFO itself.
    // It matches what stands there, and the install has to refuse the entry for its kind.
    StagedInstall install = installer();
    const StagedInstall::Result result = install.install();
    QCOMPARE(int(result.outcome), int(Outcome::RolledBack));
    QCOMPARE(result.why, "no staged file at " + staged + ": " + found + " stands there");
    QVERIFY(!QFileInfo::exists(path(staging)));
    QCOMPARE(treeDifference(folderTree(program->path()), oldTree), QString());
    // The link must be neither followed nor its target changed while the staging folder is
    // cleared.
    QCOMPARE(readBytes(outside.filePath("canary")), QByteArray("alive"));
}

void TestStagedInstall::stagedFileReplaced_data()
{
    QTest::addColumn<QString>("swap"); // what takes the second staged file's name
    QTest::addColumn<bool>("whilePuttingInPlace"); // else before the install starts
    // Each of the three swaps is tried at both moments, 6 rows.
    for (const bool late : {false, true}) {
        const char* when = late ? "while putting in place" : "before the install";
        QTest::addRow("a hard link to a file outside, %s", when) << "hard link" << late;
        QTest::addRow("a copy of it, %s", when) << "copy" << late;
        QTest::addRow("itself, with a second link outside, %s", when) << "second link" << late;
    }
}

void TestStagedInstall::stagedFileReplaced()
{
    QFETCH(QString, swap);
    QFETCH(bool, whilePuttingInPlace);
    QTemporaryDir outside;
    const QString secret = outside.filePath("secret");
    QVERIFY(writeBytes(secret, "outside\n"));
    // Differs from the library's 604. The new file takes over the old one's mode, so a chmod
    // reaching this file through a hard link would turn 640 into 604.
    QVERIFY(::chmod(QFile::encodeName(secret).constData(), 0640) == 0);
    const QString staged = path(staging + "/1");
    const QByteArray stagedName = QFile::encodeName(staged);
    const QByteArray outsideName = QFile::encodeName(secret);
    struct stat before = {};
    QByteArray outsideBytes;
    // Set inside the hook and checked after the install, so it also shows that the hook reached
    // the library at all.
    bool swapped = false;
    const auto replace = [&] {
        // The staged name now leads to the very file outside, so any change of mode or contents
        // under it would be a change outside.
        if (swap == "hard link")
            swapped = ::unlink(stagedName.constData()) == 0 && ::link(outsideName.constData(), stagedName.constData()) == 0;
        else if (swap == "copy") {
            // Held open, so the copy cannot take over its inode number.
            const int original = ::open(stagedName.constData(), O_RDONLY | O_CLOEXEC);
            // The same bytes as the genuine download, so comparing contents could not tell the
            // copy apart; only the file's identity can.
            swapped = original >= 0 && ::unlink(stagedName.constData()) == 0 && writeBytes(staged, newLibrary);
            ::close(original);
        }
        else
            swapped = ::unlink(outsideName.constData()) == 0 && ::link(stagedName.constData(), outsideName.constData()) == 0;
        // Taken after the swap, because with the second link the outside name now stands for
        // another file than the one made above.
        swapped = swapped && ::stat(outsideName.constData(), &before) == 0;
        outsideBytes = readBytes(secret);
    };
    // Made before either kind of swap, so the recorded identities are those of the genuine files.
    StagedInstall install = installer();
    if (whilePuttingInPlace) {
        // Just before the library's turn, the files before it already in place.
        install.setStepHook([&](Step step, const QString& target) {
            if (step == Step::PutInPlace && target == path("libcontrolcan.so"))
                replace();
            return StepAction::Go;
        });
    } else {
        replace();
    }
    const StagedInstall::Result result = install.install();
    QVERIFY(swapped);
    QCOMPARE(int(result.outcome), int(Outcome::RolledBack));
    // The same message at both moments, naming the staged path because the swap is noticed before
    // the file moves.
    QCOMPARE(result.why, "no longer the file staged and verified: " + staged);
    QVERIFY(!QFileInfo::exists(path(staging)));
    // With the late swap Brevant was already replaced, so this also checks that it was put back.
    QCOMPARE(treeDifference(folderTree(program->path()), oldTree), QString());
    // Nothing outside was changed: neither its mode nor its bytes.
    struct stat after;
    QVERIFY(::stat(outsideName.constData(), &after) == 0);
    // Permission, set-ID and sticky bits without the file type, written in octal so that a
    // mismatch reads as a mode.
    QCOMPARE(QString::number(after.st_mode & 07777, 8), QString::number(before.st_mode & 07777, 8));
    QCOMPARE(readBytes(secret), outsideBytes);
}

void TestStagedInstall::stagedFileCopiedJustBeforeItsMove_data()
{
    // These rows cover an original to put back, a folder to remove again, and the manifest, whose
    // move comes after all the others and so leaves the most to undo.
    QTest::addColumn<QString>("staged"); // the name in the staging folder
    QTest::addColumn<QString>("target"); // below the program folder
    QTest::newRow("the first file, replacing one") << "0" << "Brevant";
    QTest::newRow("a file replacing one") << "1" << "libcontrolcan.so";
    QTest::newRow("a new file in a new folder") << "2" << "new/dir/file";
    QTest::newRow("the manifest, last") << "manifest" << "license2.kiv";
}

void TestStagedInstall::stagedFileCopiedJustBeforeItsMove()
{
    QFETCH(QString, staged);
    QFETCH(QString, target);
    // Set up before the install, as the swap has to happen during it. It is told the target's last
    // name only: for new/dir/file that is `file`.
    CopyBeforeMove swap(staged, QFileInfo(target).fileName(), "foreign\n");
    StagedInstall install = installer();
    const StagedInstall::Result result = install.install();
    swap.stop();
    // Shows that the swap took place, so a hook that missed its move is reported as such and not
    // as an unexpected outcome below.
    QVERIFY(swap.isDone());
    // A file system may give a freed inode number to the next file made, so either answer is
    // possible. It is only logged: the copy has to be found out in both cases.
    qInfo("the copy %s the staged file's inode number", swap.tookItsInode() ? "took" : "did not take");
    QCOMPARE(int(result.outcome), int(Outcome::RolledBack));
    // Names the target, where stagedFileReplaced() expects the staged path: this swap comes to
    // light only once the file has moved.
    QCOMPARE(result.why, "no longer the file staged and verified: " + path(target));
    QVERIFY(!QFileInfo::exists(path(staging)));
    // The foreign copy must not stay at the target, and folders made for it must be gone again.
    QCOMPARE(treeDifference(folderTree(program->path()), oldTree), QString());
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestStagedInstall)
#include "tst_stagedinstall.moc"
