#include "kivupdatecheck.h"

#include "mainwindow.h"

KivUpdateCheck::KivUpdateCheck(MainWindow* mainWindow) : QObject(mainWindow) {}

QString KivUpdateCheck::aboutText() const
{
    return QString();
}
