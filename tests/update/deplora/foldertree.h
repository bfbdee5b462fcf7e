#ifndef FOLDERTREE_H
#define FOLDERTREE_H

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QStringList>

#include <sys/stat.h>

// Every entry below a folder, hidden ones included: its kind, its mode and,
// for a file, a digest of its bytes. Two equal trees hold the same files byte
// for byte with the same modes.
using FolderTree = QMap<QString, QString>;

inline FolderTree folderTree(const QString& root)
{
    FolderTree tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            continue;
        const QString mode = QString::number(info.st_mode & 07777, 8);
        QString entry;
        if (S_ISLNK(info.st_mode)) {
            entry = QStringLiteral("link to ") + QFile::symLinkTarget(path);
        } else if (S_ISDIR(info.st_mode)) {
            entry = QStringLiteral("folder ") + mode;
        } else if (!S_ISREG(info.st_mode)) {
            // Never opened: a FIFO would wait for a writer.
            entry = QStringLiteral("no regular file ") + mode;
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            entry = QStringLiteral("file %1, %2 bytes, sha256 %3")
                        .arg(mode)
                        .arg(info.st_size)
                        .arg(QString::fromLatin1(
                            QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex().left(16)));
        }
        tree.insert(QDir(root).relativeFilePath(path), entry);
    }
    return tree;
}

// The entries that differ, one a line; empty when the trees are equal.
inline QString treeDifference(const FolderTree& actual, const FolderTree& expected)
{
    QStringList lines;
    QStringList paths = actual.keys() + expected.keys();
    paths.removeDuplicates();
    paths.sort();
    for (const QString& path : paths) {
        const QString is = actual.value(path, QStringLiteral("(missing)"));
        const QString was = expected.value(path, QStringLiteral("(missing)"));
        if (is != was)
            lines.append(path + QStringLiteral(": ") + is + QStringLiteral(", expected ") + was);
    }
    return lines.join(QLatin1Char('\n'));
}

#endif // FOLDERTREE_H
