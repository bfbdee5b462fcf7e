#include "updatecheckstart.h"

#include "kivupdatecheck.h"
#include "mainwindow.h"


namespace {

KivUpdateCheck::StatusSink statusBarOf(MainWindow* window)
{
    return [window](const QString& text) { window->setStatusText(text); };
}

// Sets the window's About text to the one the check built, and hands the check on.
KivUpdateCheck* aboutFrom(MainWindow* window, KivUpdateCheck* check)
{
    window->setAboutText(check->aboutText());
    return check;
}

} // namespace

KivUpdateCheck* startUpdateCheck(MainWindow* window)
{
    return aboutFrom(window, new KivUpdateCheck(window, statusBarOf(window)));
}

KivUpdateCheck* startUpdateCheck(MainWindow* window, const UpdateSettings& settings)
{
    return aboutFrom(window, new KivUpdateCheck(window, statusBarOf(window), settings));
}
