#include "canframes.h"
#include "kivupdatecheck.h"
#include "kivvideotool.h"
#include "mainwindow.h"
#include "serialportnativeeventfilter.h"
#include "updatecheckstart.h"

#include <QApplication>
#include <QTextBlock>
#include <QTextCursor>

#include <memory>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);

    // Types that travel through queued connections, resolved by these names.
    qRegisterMetaType<QTextBlock>("QTextBlock");
    qRegisterMetaType<QTextCursor>("QTextCursor");
    qRegisterMetaType<Status>("Status");
    qRegisterMetaType<VCI_CAN_OBJ>("VCI_CAN_OBJ");

    app.installNativeEventFilter(SerialPortNativeEventFilter::getInstance());

    MainWindow window;
    // Gone before the window whose status bar and dialogs it uses.
    const std::unique_ptr<KivUpdateCheck> updateCheck(startUpdateCheck(&window));
    window.show();
    return app.exec();
}
