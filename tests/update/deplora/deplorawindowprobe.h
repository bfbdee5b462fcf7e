#ifndef DEPLORAWINDOWPROBE_H
#define DEPLORAWINDOWPROBE_H

#include "foldertree.h"
#include "mainwindow.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

// What a test reads off Deplora's window (its status, its log and its buttons)
// and off its program folder.
inline QString deploraStatus(const MainWindow& window)
{
    return window.findChild<QLabel*>("label")->text();
}

inline QString deploraLog(const MainWindow& window)
{
    return window.findChild<QTextBrowser*>("textBrowser")->toPlainText();
}

inline QPushButton* deploraButton(const MainWindow& window, const char* name)
{
    return window.findChild<QPushButton*>(name);
}

inline bool waitForDeploraStatus(const MainWindow& window, const QString& text, int timeoutMs)
{
    return QTest::qWaitFor([&] { return deploraStatus(window) == text; }, timeoutMs);
}

// The program folder's tree without the lock a running Deplora holds.
inline FolderTree filesWithoutLock(const QString& programDir)
{
    FolderTree tree = folderTree(programDir);
    tree.remove(MainWindow::lockFileName);
    return tree;
}

#endif // DEPLORAWINDOWPROBE_H
