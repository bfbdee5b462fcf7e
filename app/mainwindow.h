/*
 * Declares the shell window, which keeps one pointer per tool page beside its status label, clock
 * and About text, and hands pages out by index. The page classes are only forward-declared, so
 * code that calls into a page must include that page's own header.
 */
#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QMainWindow>
#include <QString>

class CANTool;
class NetWidget;
class SerialWidget;
class CanMSWidget;
class CanDBCWidget;
class QLabel;
class QTimer;

QT_BEGIN_NAMESPACE
namespace Ui {
class MainWindow;
}
QT_END_NAMESPACE

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void setStatusText(QString text);
    void setAboutText(QString text);
    void switchTool(int index);
    QWidget* pageAt(int index) const;

    // Where the status bar's maker link points.
    static const QString makerSiteUrl;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    void buildStatusBar();
    void showAbout();

    // Unlike the pointers below it has no initialiser, so the constructor must set it before
    // anything reads it.
    Ui::MainWindow* ui;
    CANTool* canTool = nullptr;
    NetWidget* netWidget = nullptr;
    SerialWidget* serialWidget = nullptr;
    CanMSWidget* msWidget = nullptr;
    CanDBCWidget* dbcWidget = nullptr;
    QLabel* statusLabel = nullptr;
    QLabel* clockLabel = nullptr;
    QTimer* clockTimer = nullptr;
    int currentIndex = 0;
    QString aboutText;
};

#endif // MAINWINDOW_H
