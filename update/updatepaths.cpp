#include "updatepaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

const QString updaterRelativePath = QStringLiteral("install/Deplorav3");
const QString updaterStagingName = QStringLiteral(".deplora-staging");
const QString updaterLockName = QStringLiteral(".deplora-staging.lock");

namespace {

bool isControlCharacter(QChar c)
{
    return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f);
}

bool isSafeText(const QString& name)
{
    // The system takes a name only up to a NUL: "Deplorav3\0" would be the updater itself.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !name.contains(QLatin1Char(':')) && std::none_of(name.cbegin(), name.cend(), isControlCharacter);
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

QString refused(PathRefusal* why, PathRefusal reason)
{
    if (why)
        *why = reason;
    return QString();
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
    const QString first = relative.section(QLatin1Char('/'), 0, 0);
    return !nativePath(relative).isEmpty() && first != updaterStagingName && first != updaterLockName;
}

} // namespace

NativeName NativeName::of(const QString& name)
{
    NativeName judged;
    if (!isSafeText(name))
        return judged;
    // Judged as the very bytes the file calls get, made by the same function.
    const QByteArray bytes = QFile::encodeName(name);
    if (bytes.size() <= maxNameBytes && QFile::decodeName(bytes) == name)
        judged.encoded = bytes;
    return judged;
}

NativePath nativePath(const QString& relative)
{
    NativePath path;
    if (relative.isEmpty())
        return path;
    for (const QString& component : relative.split(QLatin1Char('/'), Qt::KeepEmptyParts)) {
        const NativeName name = NativeName::of(component);
        if (!name.isValid())
            return NativePath();
        path.append(name);
    }
    return path;
}

QString localTargetPath(const QString& relative, const QString& programDir, PathRefusal* why)
{
    if (!isPlainRelativePath(relative))
        return refused(why, nativePath(relative).isEmpty() ? PathRefusal::Name : PathRefusal::UpdaterEntry);
    const QString root = QFileInfo(programDir).canonicalFilePath();
    if (root.isEmpty())
        return refused(why, PathRefusal::NoProgramFolder);
    if (QFile::encodeName(root + QLatin1Char('/') + relative).size() > maxPathBytes)
        return refused(why, PathRefusal::TooLong);
    const qsizetype lastSlash = relative.lastIndexOf(QLatin1Char('/'));
    if (lastSlash >= 0 && !hasNoLinkOnTheWay(root, relative.left(lastSlash)))
        return refused(why, PathRefusal::LinkOnTheWay);
    const QString target = root + QLatin1Char('/') + relative;
    if (!isReplaceable(target, root))
        return refused(why, QFileInfo(target).isDir() ? PathRefusal::Folder : PathRefusal::LinkOutside);
    if (why)
        *why = PathRefusal::None;
    return target;
}

QString updateTargetPath(const QString& filePath, const QString& programDir, PathRefusal* why)
{
    const QStringList parts = filePath.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    if (parts.size() < 3)
        return refused(why, PathRefusal::NoPlace);
    // The first two name the folder on the server and are asked for as they
    // stand, so they pass the one name rule too; only a leading slash is empty.
    const bool isFolderJudged = (parts.at(0).isEmpty() || NativeName::of(parts.at(0)).isValid())
        && NativeName::of(parts.at(1)).isValid();
    if (!isFolderJudged)
        return refused(why, PathRefusal::Name);
    return localTargetPath(parts.mid(2).join(QLatin1Char('/')), programDir, why);
}

QUrl updateFileUrl(const QString& base, const QString& filePath)
{
    QStringList encoded;
    for (const QString& component : filePath.split(QLatin1Char('/'), Qt::KeepEmptyParts))
        encoded.append(QString::fromLatin1(QUrl::toPercentEncoding(component)));
    return QUrl(base + encoded.join(QLatin1Char('/')));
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
    return NativeName::of(name).isValid();
}
