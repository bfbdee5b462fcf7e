#ifndef LONGPATHS_H
#define LONGPATHS_H

#include <QFile>
#include <QFileInfo>
#include <QString>

// A relative path of this many bytes, in ASCII names of 200 bytes at most.
inline QString relativePathOfBytes(int bytes)
{
    QString path;
    for (; bytes > 201; bytes -= 201)
        path += QString(200, QLatin1Char('p')) + QLatin1Char('/');
    return path + QString(bytes, QLatin1Char('q'));
}

// A path below `folder` that makes the whole path, as the system gets it, this many bytes long.
inline QString relativePathMaking(const QString& folder, int bytes)
{
    const int folderBytes = int(QFile::encodeName(QFileInfo(folder).canonicalFilePath()).size());
    return relativePathOfBytes(bytes - folderBytes - 1);
}

#endif // LONGPATHS_H
