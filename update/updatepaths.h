#ifndef UPDATEPATHS_H
#define UPDATEPATHS_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

// The updater's own file, relative to the program folder; never replaced.
extern const QString updaterRelativePath;
// The updater's own entries in the program folder: never update targets.
extern const QString updaterStagingName;
extern const QString updaterLockName;

// The system's limits, in bytes as the file calls take them.
constexpr int maxNameBytes = 255;
constexpr int maxPathBytes = 4095;

// One name in a folder, as the file calls get it. Only the name rule makes
// one, so no name from a manifest or a journal reaches the system unjudged.
class NativeName
{
public:
    // `name` judged and encoded; invalid when refused: empty, "." or "..", a
    // slash, backslash or colon, a control character (C0, DEL or C1), more
    // than `maxNameBytes`, or bytes that do not read back as `name` (a lone
    // surrogate, which the encoder drops or replaces).
    static NativeName of(const QString& name);

    bool isValid() const { return !encoded.isEmpty(); }
    const char* constData() const { return encoded.constData(); }

private:
    QByteArray encoded;
};

// A relative path as the names the file calls get, outermost first; empty
// when `relative` is empty or any of its names is refused.
using NativePath = QList<NativeName>;
NativePath nativePath(const QString& relative);

// Why a path is refused, for the user.
enum class PathRefusal {
    None,
    NoPlace,         // no name below a "filePath"'s first two components
    Name,            // a name `NativeName` refuses
    TooLong,         // longer than `maxPathBytes` in all
    UpdaterEntry,    // the updater's own staging folder or lock
    LinkOnTheWay,    // a symbolic link on the way to it
    Folder,          // a folder stands at it
    LinkOutside,     // a link at it leads outside the program folder
    NoProgramFolder, // the program folder itself cannot be found
};

// The local file a manifest "filePath" names: the path without its first two
// components, below the program folder, as `localTargetPath` judges it. Empty
// also when either of those two is a name `NativeName` refuses (the first may
// be empty: a leading slash).
QString updateTargetPath(const QString& filePath, const QString& programDir, PathRefusal* why = nullptr);

// `relative` below the program folder, as an update may write it; empty when
// refused: a name `NativeName` refuses, a whole path longer than
// `maxPathBytes`, the updater's own staging folder or lock, a link on the way
// to it, a folder standing at it, or a link at it that leads outside the
// program folder. `why` says which.
QString localTargetPath(const QString& relative, const QString& programDir, PathRefusal* why = nullptr);

// Where a manifest "filePath" is downloaded from below `base`: each of its
// components percent-encoded, so the server is asked for exactly that file.
QUrl updateFileUrl(const QString& base, const QString& filePath);

// True when `targetPath` is the updater's own file.
bool isUpdaterFile(const QString& targetPath, const QString& programDir);

// A name without any folder part, as "deploraName" must be.
bool isBareFileName(const QString& name);

#endif // UPDATEPATHS_H
