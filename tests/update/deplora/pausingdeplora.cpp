// Deplora as shipped, driven for a test that kills it: it clicks "更新" once
// offered and, given N, waits before step N + 1 of putting the files in place
// after printing "paused before <step number>", until it is killed. Without a
// pause in reach it prints "done" once the update is complete.
#include "mainwindow.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const int pauseAfter = argc > 1 ? QByteArray(argv[1]).toInt() : -1;
    MainWindow window;
    window.setInstallHook([pauseAfter, steps = 0](StagedInstall::Step step, const QString&) mutable {
        if (steps++ == pauseAfter) {
            std::printf("paused before %d\n", int(step));
            std::fflush(stdout);
            for (;;)
                ::pause();
        }
        return StagedInstall::StepAction::Go;
    });
    window.show();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* update = window.findChild<QPushButton*>("btn_update");
        if (update->isEnabled())
            update->click();
        const QString status = window.findChild<QLabel*>("label")->text();
        if (status == QStringLiteral("更新完成！")) {
            std::printf("done\n");
            app.quit();
        } else if (status.contains(QStringLiteral("失败")) || status.contains(QStringLiteral("错误"))) {
            std::printf("failed: %s\n", status.toUtf8().constData());
            app.exit(1);
        }
        std::fflush(stdout);
    });
    poll.start(20);
    return app.exec();
}
