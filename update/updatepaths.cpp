#include "updatepaths.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

const QString updaterRelativePath = QStringLiteral("install/Deplorav3");
const QString updaterStagingName = QStringLiteral(".deplora-staging");
const QString updaterLockName = QStringLiteral(".deplora-staging.lock");

namespace {

bool isControlCharacter(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

bool isSafeComponent(const QString& component)
{
    // The system takes a name only up to a NUL: "Deplorav3\0" would be the updater itself.
    return !component.isEmpty() && component != QLatin1String(".")
        && component != QLatin1String("..") && !component.contains(QLatin1Char('\\'))
        && !component.contains(QLatin1Char(':'))
        && std::none_of(component.cbegin(), component.cend(), isControlCharacter);
}

// What stands at `path` may be written over: no folder, and a link only when
// it leads to a file inside `root` (the link itself is replaced, not followed).
bool isReplaceable(const QString& path, const QString& root)
{
    const QFileInfo info(path);
    if (info.isDir())
        return false;
    if (!info.isSymLink())
        return true;
    const QString resolved = info.canonicalFilePath();
    return !resolved.isEmpty() && resolved.startsWith(root + QLatin1Char('/'));
}

// No entry of `relative` below `root` that exists is a symbolic link.
bool hasNoLinkOnTheWay(const QString& root, const QString& relative)
{
    QString path = root;
    for (const QString& component : relative.split(QLatin1Char('/'))) {
        path += QLatin1Char('/') + component;
        const QFileInfo entry(path);
        if (entry.isSymLink())
            return false;
        // Nothing can stand below what is missing or no folder.
        if (!entry.isDir())
            return true;
    }
    return true;
}

// Plain names below the program folder, none of them the updater's own entries.
bool isPlainRelativePath(const QString& relative)
{
    const QStringList components = relative.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    for (const QString& component : components) {
        if (!isSafeComponent(component))
            return false;
    }
    return components.first() != updaterStagingName && components.first() != updaterLockName;
}

} // namespace

QString localTargetPath(const QString& relative, const QString& programDir)
{
    if (!isPlainRelativePath(relative))
        return QString();
    const QString root = QFileInfo(programDir).canonicalFilePath();
    if (root.isEmpty())
        return QString();
    const qsizetype lastSlash = relative.lastIndexOf(QLatin1Char('/'));
    if (lastSlash >= 0 && !hasNoLinkOnTheWay(root, relative.left(lastSlash)))
        return QString();
    const QString target = root + QLatin1Char('/') + relative;
    return isReplaceable(target, root) ? target : QString();
}

QString updateTargetPath(const QString& filePath, const QString& programDir)
{
    const QStringList parts = filePath.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    if (parts.size() < 3)
        return QString();
    return localTargetPath(parts.mid(2).join(QLatin1Char('/')), programDir);
}

bool isUpdaterFile(const QString& targetPath, const QString& programDir)
{
    const QString root = QFileInfo(programDir).canonicalFilePath();
    const QString own = root + QLatin1Char('/') + updaterRelativePath;
    const QString ownResolved = QFileInfo(own).exists() ? QFileInfo(own).canonicalFilePath() : own;
    const QFileInfo target(targetPath);
    const QString targetResolved = target.exists() ? target.canonicalFilePath()
                                                   : QDir::cleanPath(target.absoluteFilePath());
    return targetResolved == ownResolved || QDir::cleanPath(targetPath) == own;
}

bool isBareFileName(const QString& name)
{
    return isSafeComponent(name) && !name.contains(QLatin1Char('/'));
}
