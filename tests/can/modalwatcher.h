#ifndef MODALWATCHER_H
#define MODALWATCHER_H

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>

// Answers the modal windows the page opens: records each warning's text and
// presses OK; hands any other modal window to `action`.
class ModalWatcher : public QObject
{
public:
    ModalWatcher()
    {
        connect(&timer, &QTimer::timeout, this, &ModalWatcher::check);
        timer.start(5);
    }
    QStringList warnings;
    std::function<void(QWidget*)> action;

private:
    void check()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            warnings << box->windowTitle() + "|" + box->text();
            box->button(QMessageBox::Ok)->click();
        } else if (action) {
            action(modal);
        }
    }
    QTimer timer;
};

#endif // MODALWATCHER_H
