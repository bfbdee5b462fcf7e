// Deplora as shipped, driven for a test that kills it: it clicks "更新" once
// offered and, given N, waits before step N + 1 of putting the files in place
// after printing "paused before <step number>", until it is killed or sent
// SIGUSR1, which lets it go on. Without a pause in reach it prints "done" once
// the update is complete. A run that fails or is refused prints "failed: " and
// the status, and ends as a user closing the window would.
#include "mainwindow.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t resumed = 0;

void resume(int)
{
    resumed = 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    std::signal(SIGUSR1, resume);
    const int pauseAfter = argc > 1 ? QByteArray(argv[1]).toInt() : -1;
    MainWindow window;
    window.setInstallHook([pauseAfter, steps = 0](StagedInstall::Step step, const QString&) mutable {
        if (steps++ == pauseAfter) {
            std::printf("paused before %d\n", int(step));
            std::fflush(stdout);
            // The signal may land on any thread: this one looks for it.
            while (!resumed)
                ::usleep(10000);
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
        } else if (status.contains(QStringLiteral("失败")) || status.contains(QStringLiteral("错误"))
                   || status.contains(QStringLiteral("无法"))) {
            std::printf("failed: %s\n", status.toUtf8().constData());
            app.exit(1);
        }
        std::fflush(stdout);
    });
    poll.start(20);
    return app.exec();
}
