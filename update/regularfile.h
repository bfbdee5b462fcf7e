#ifndef REGULARFILE_H
#define REGULARFILE_H

#include "updatepaths.h"

#include <QByteArray>
#include <QString>

#include <functional>

// Files both programs read from their own folder: opened without waiting, so
// a FIFO or a device standing there never blocks a start, and only a regular
// file counts; anything else reads as missing.

// A descriptor for reading the regular file at `path` (a link followed); -1
// with errno when there is none (EINVAL: something else stands there).
int openRegularFile(const QString& path);
// The same for `name` in the folder open as `folder`, never through a link.
int openRegularFileAt(int folder, const NativeName& name);

// The whole regular file when it holds at most `limit` bytes; false when it is
// missing, no regular file (errno EINVAL), larger (EFBIG) or unreadable. Each
// caller's limit fits what its file holds, so no file can fill the memory.
bool readRegularFile(const QString& path, qint64 limit, QByteArray* bytes);
bool readRegularFileAt(int folder, const NativeName& name, qint64 limit, QByteArray* bytes);
// Everything left to read from `fd` when it is at most `limit` bytes; false on
// a read error or with EFBIG when there is more. `bytes` is set only on success.
bool readToEnd(int fd, qint64 limit, QByteArray* bytes);
// The same a piece at a time, for files too large to hold; `take` returns
// false to stop, and readPieces then returns false with the errno it set.
bool readPieces(int fd, const std::function<bool(const char* data, qsizetype size)>& take);

#endif // REGULARFILE_H
