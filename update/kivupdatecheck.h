#ifndef KIVUPDATECHECK_H
#define KIVUPDATECHECK_H

#include <QObject>
#include <QString>

class MainWindow;

// The start-up update check. Placeholder until it is built: it checks
// nothing and its About text is empty.
class KivUpdateCheck : public QObject
{
    Q_OBJECT

public:
    explicit KivUpdateCheck(MainWindow* mainWindow);

    QString aboutText() const;
};

#endif // KIVUPDATECHECK_H
