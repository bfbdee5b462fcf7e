#ifndef UPDATEPATHS_H
#define UPDATEPATHS_H

#include <QString>

// The updater's own file, relative to the program folder; never replaced.
extern const QString updaterRelativePath;

// The local file a manifest "filePath" names: the path without its first two
// components, below the program folder. Empty when the path is refused: fewer
// than three components, an empty, "." or ".." component, a backslash or colon,
// or a target that, symlinks resolved, lies outside the program folder.
QString updateTargetPath(const QString& filePath, const QString& programDir);

// True when `targetPath` is the updater's own file.
bool isUpdaterFile(const QString& targetPath, const QString& programDir);

// A name without any folder part, as "deploraName" must be.
bool isBareFileName(const QString& name);

#endif // UPDATEPATHS_H
