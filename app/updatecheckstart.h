#ifndef UPDATECHECKSTART_H
#define UPDATECHECKSTART_H

class KivUpdateCheck;
class MainWindow;
struct UpdateSettings;

// Starts the update check for the shell: its status texts go to the window's
// status bar and what it read of the manifest to the window's About box. The
// window is its parent; main deletes it before the window.
KivUpdateCheck* startUpdateCheck(MainWindow* window);
KivUpdateCheck* startUpdateCheck(MainWindow* window, const UpdateSettings& settings);

#endif // UPDATECHECKSTART_H
