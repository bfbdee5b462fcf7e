#ifndef UPDATEPATHS_H
#define UPDATEPATHS_H

#include <QString>

// The updater's own file, relative to the program folder; never replaced.
extern const QString updaterRelativePath;
// The updater's own entries in the program folder: never update targets.
extern const QString updaterStagingName;
extern const QString updaterLockName;

// The local file a manifest "filePath" names: the path without its first two
// components, below the program folder, as `localTargetPath` judges it.
QString updateTargetPath(const QString& filePath, const QString& programDir);

// `relative` below the program folder, as an update may write it; empty when
// refused: an empty, "." or ".." component, a backslash, colon or control
// character (NUL included), the updater's own staging folder or lock, a link
// on the way to it, a folder standing at it, or a link at it that leads
// outside the program folder.
QString localTargetPath(const QString& relative, const QString& programDir);

// True when `targetPath` is the updater's own file.
bool isUpdaterFile(const QString& targetPath, const QString& programDir);

// A name without any folder part, as "deploraName" must be.
bool isBareFileName(const QString& name);

#endif // UPDATEPATHS_H
