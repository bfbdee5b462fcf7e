#ifndef STARTUPFILES_H
#define STARTUPFILES_H

#include "fifowatch.h"
#include "updatefixtures.h"
#include "updatesettings.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QSettings>
#include <QTest>

#include <memory>

// Table rows and fixtures for the files both programs read at start-up.

// Sizes of a manifest file around what both programs read of one: at the
// limit it is read; past it, also as a 3 GiB sparse file, it reads as missing.
inline void addDocumentFileSizeRows()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("isSparse"); // the document, then a hole up to `size`
    QTest::addColumn<bool>("isRead");
    QTest::newRow("at the limit") << documentFileLimit << false << true;
    QTest::newRow("one byte past the limit") << documentFileLimit + 1 << false << false;
    QTest::newRow("3 GiB, sparse") << (qint64(3) << 30) << true << false;
}

// What may stand at the user's settings file, for both programs' tests: the
// rows name it, a size pads a file to it (0: as written), and whether the
// program reads its values.
inline void addSettingsFileRows()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("isRead");
    QTest::newRow("an ordinary file") << "file" << qint64(0) << true;
    // It quotes a value that holds "=", as a base64 key may.
    QTest::newRow("written by QSettings") << "qsettings" << qint64(0) << true;
    QTest::newRow("at the limit") << "file" << UpdateSettings::settingsFileLimit << true;
    QTest::newRow("one byte past the limit") << "file" << UpdateSettings::settingsFileLimit + 1 << false;
    QTest::newRow("3 GiB, sparse") << "sparse" << (qint64(3) << 30) << false;
    // Opening it to read would wait for a writer.
    QTest::newRow("a FIFO") << "fifo" << qint64(0) << false;
    QTest::newRow("a folder") << "folder" << qint64(0) << false;
}

using SettingsValues = QList<QPair<QString, QString>>; // keys of section [update]

// Puts `kind` of a row of addSettingsFileRows at `path`, holding `values`
// where it is a file; a FIFO comes with its watch, which lets a waiting
// reader go after `fifoPatienceMs`. False when it could not be made.
inline bool placeSettingsFile(const QString& kind, qint64 size, const QString& path, const SettingsValues& values,
                              int fifoPatienceMs, std::unique_ptr<FifoWatch>* fifo)
{
    QFile::remove(path);
    QDir().rmdir(path);
    QByteArray text = "[update]\n";
    for (const auto& value : values)
        text += value.first.toUtf8() + '=' + value.second.toUtf8() + '\n';
    bool isMade = false;
    if (kind == "file") {
        // Padded by a comment line.
        const QByteArray padded = text + ';' + QByteArray(int(size - text.size() - 2), 'x') + '\n';
        isMade = writeBytes(path, size > 0 ? padded : text);
    } else if (kind == "sparse") {
        isMade = writeSparse(path, text, size);
    } else if (kind == "qsettings") {
        QSettings written(path, QSettings::IniFormat);
        for (const auto& value : values)
            written.setValue("update/" + value.first, value.second);
        written.sync();
        isMade = written.status() == QSettings::NoError;
    } else if (kind == "fifo") {
        *fifo = std::make_unique<FifoWatch>(path, fifoPatienceMs);
        isMade = (*fifo)->made();
    } else {
        isMade = QDir().mkdir(path);
    }
    return isMade && (size == 0 || QFileInfo(path).size() == size);
}

#endif // STARTUPFILES_H
