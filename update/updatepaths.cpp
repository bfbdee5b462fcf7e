#include "updatepaths.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

const QString updaterRelativePath = QStringLiteral("install/Deplorav3");

namespace {

bool isSafeComponent(const QString& component)
{
    return !component.isEmpty() && component != QLatin1String(".")
        && component != QLatin1String("..") && !component.contains(QLatin1Char('\\'))
        && !component.contains(QLatin1Char(':'));
}

// The path with every symlink along it resolved, for the part that exists; empty
// when a link along it leads nowhere.
QString resolvedPath(const QString& root, const QStringList& components)
{
    QString resolved = root;
    for (int i = 0; i < components.size(); ++i) {
        const QString next = resolved + QLatin1Char('/') + components.at(i);
        const QFileInfo info(next);
        if (info.isSymLink() || info.exists()) {
            resolved = info.canonicalFilePath();
            if (resolved.isEmpty())
                return QString();
        } else {
            // Nothing below a missing entry exists yet: the rest is plain names.
            return next + (i + 1 < components.size()
                               ? QLatin1Char('/') + components.mid(i + 1).join(QLatin1Char('/'))
                               : QString());
        }
    }
    return resolved;
}

} // namespace

QString updateTargetPath(const QString& filePath, const QString& programDir)
{
    const QStringList parts = filePath.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    if (parts.size() < 3)
        return QString();
    const QStringList local = parts.mid(2);
    for (const QString& component : local) {
        if (!isSafeComponent(component))
            return QString();
    }
    const QString root = QFileInfo(programDir).canonicalFilePath();
    if (root.isEmpty())
        return QString();
    const QString resolved = resolvedPath(root, local);
    if (resolved.isEmpty() || !resolved.startsWith(root + QLatin1Char('/')))
        return QString();
    return root + QLatin1Char('/') + local.join(QLatin1Char('/'));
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
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !name.contains(QLatin1Char(':'));
}
