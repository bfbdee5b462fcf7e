#ifndef RULELOADING_H
#define RULELOADING_H

#include "../benchprobes.h"
#include "solvecanwidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QTimer>

// Writes `rules` rule lines on ten identifiers from 0x100, with plain expressions.
inline void writeRuleFile(const QString& path, int rules)
{
    static const char* expressions[] = {"([1]*256+[0])*0.1", "[2]-40", "[3.7-3.4]*2+[3.3-3.0]",
                                        "([5]*256+[4])*0.01-100", "[6]/3", "[7]*[7]"};
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    for (int i = 0; i < rules; ++i)
        file.write(QStringLiteral("%1,%2,v%1,%3\n")
                       .arg(i)
                       .arg(0x100 + i % 10)
                       .arg(QLatin1String(expressions[i % std::size(expressions)]))
                       .toUtf8());
}

// Brings the window's layout and paint up to date at once: the work a click
// leaves for the event loop freezes the window as much as the click itself.
inline void settle(QWidget& window)
{
    QCoreApplication::sendPostedEvents();
    window.repaint();
}

// Loads a rule file through "load" and its file dialog, as a user does. Gives
// the nanoseconds from the dialog's acceptance until the window has taken the
// file and painted itself: the time it is frozen; `cpuSeconds`, when given,
// gets the GUI thread's processor time over the same span. Needs Qt's own
// file dialog (Qt::AA_DontUseNativeDialogs).
inline qint64 loadRules(SolveCanWidget& window, const QString& path, double* cpuSeconds = nullptr)
{
    QElapsedTimer clock;
    double cpuStart = 0;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        answer.stop();
        dialog->selectFile(path);
        clock.start();
        cpuStart = threadCpuSeconds();
        QMetaObject::invokeMethod(dialog, "accept");
    });
    answer.start(10);
    window.findChild<QPushButton*>("btn_load")->click();
    if (!clock.isValid())
        qFatal("the load dialog never came");
    settle(window);
    if (cpuSeconds)
        *cpuSeconds = threadCpuSeconds() - cpuStart;
    return clock.nsecsElapsed();
}

#endif // RULELOADING_H
