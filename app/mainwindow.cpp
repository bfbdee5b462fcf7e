/*
 * Builds the main window around a central layout that holds one of three pages at a time, with
 * currentIndex telling which. The constructor creates the pages first, because buildMenus connects
 * the DBC window to canTool. Menu actions then call switchTool, which swaps the page in the
 * layout, while the multi-send and DBC windows open separately. Status text appears at once
 * through setStatusText, whereas the About text is stored until the dialog is opened.
 */
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "candbcwidget.h"
#include "canmswidget.h"
#include "cantool.h"
#include "netwidget.h"
#include "serialwidget.h"
#include "stylesheets.h"
#include "windowplacement.h"

#include <QCloseEvent>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTime>
#include <QTimer>

namespace {

// The pages and tool windows that have no parent live until the process ends,
// as a top-level window may. Made here so the leak checker's suppressions can
// name each kind (tests/leak-suppressions.txt).
template <typename Window> Window* processLifetimeWindow()
{
    return new Window(nullptr);
}

} // namespace

const QString MainWindow::makerSiteUrl = QStringLiteral("https://orvandel.example.com/");

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    ui->centralwidget->setStyleSheet(pageBackgroundStyle);
    setWindowTitle(QStringLiteral("Brevant"));
    ui->menu->setTitle(QStringLiteral("功能"));
    ui->menubar->setStyleSheet(menuBarStyle);

    canTool = new CANTool(nullptr);
    netWidget = processLifetimeWindow<NetWidget>();
    serialWidget = processLifetimeWindow<SerialWidget>();
    // Adding the page to the layout makes the central widget its parent, so this page is deleted
    // with the window although it was created without a parent.
    ui->centralwidget->layout()->addWidget(canTool);
    // Has to name the page just added, since switchTool looks up the widget to replace from it.
    currentIndex = 0;

    resize(800, 800);
    buildMenus();
    buildStatusBar();

    // The primary screen can be null when no display is attached; the window then keeps its
    // default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(mainWindowPosition(screen->size()));
    setFocusPolicy(Qt::ClickFocus);
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::buildMenus()
{
    // The form's menu must already hold at least three actions, because at() does not accept an
    // index beyond the list. Their positions match the page numbers used by pageAt.
    const QList<QAction*> pageActions = ui->menu->actions();
    pageActions.at(2)->setText(QStringLiteral("网络"));
    connect(pageActions.at(2), &QAction::triggered, this, [this] { switchTool(2); });
    connect(pageActions.at(1), &QAction::triggered, this, [this] { switchTool(1); });
    connect(pageActions.at(0), &QAction::triggered, this, [this] { switchTool(0); });

    msWidget = processLifetimeWindow<CanMSWidget>();
    QMenu* toolMenu = ui->menubar->addMenu(QStringLiteral("工具"));
    connect(toolMenu->addAction(QStringLiteral("CAN多发")), &QAction::triggered, msWidget,
            &QWidget::show);

    dbcWidget = processLifetimeWindow<CanDBCWidget>();
    // The connection does not depend on visibility, so a DBC change reaches the CAN page even
    // while another page is shown.
    connect(dbcWidget, &CanDBCWidget::sigChangeDBC, canTool, &CANTool::onChangeDBC);
    connect(toolMenu->addAction(QStringLiteral("DBC")), &QAction::triggered, dbcWidget,
            &QWidget::show);

    auto* helpMenu = new QMenu(QStringLiteral("帮助"), ui->menubar);
    ui->menubar->addMenu(helpMenu);
    connect(helpMenu->addAction(QStringLiteral("关于")), &QAction::triggered, this,
            &MainWindow::showAbout);

    auto* shadow = new QGraphicsDropShadowEffect(ui->menu);
    shadow->setBlurRadius(10);
    shadow->setColor(QColor(QStringLiteral("#000000")));
    shadow->setOffset(3, 3);
    ui->menu->setGraphicsEffect(shadow);
}

void MainWindow::buildStatusBar()
{
    clockLabel = new QLabel;
    statusLabel = new QLabel;
    // The update status comes from a server: never let it be read as markup.
    statusLabel->setTextFormat(Qt::PlainText);

    // The labels start without a parent. The layout hands them to this container and the status
    // bar takes the container, so all of them are deleted with the window.
    auto* container = new QWidget;
    auto* layout = new QHBoxLayout(container);
    layout->addWidget(statusLabel);
    layout->addStretch();
    layout->addWidget(clockLabel);

    auto* linkLabel = new QLabel;
    linkLabel->setObjectName(QStringLiteral("linkLabel"));
    linkLabel->setTextFormat(Qt::RichText);
    linkLabel->setText(QStringLiteral("<a href=\"%1\">Orvandel</a>").arg(makerSiteUrl));
    linkLabel->setOpenExternalLinks(true);

    ui->statusbar->addWidget(linkLabel);
    // A permanent widget sits at the right end and is not covered by temporary status bar
    // messages.
    ui->statusbar->addPermanentWidget(container);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    clockLabel->setObjectName(QStringLiteral("clockLabel"));

    clockTimer = new QTimer(this);
    clockTimer->setObjectName(QStringLiteral("clockTimer"));
    connect(clockTimer, &QTimer::timeout, this,
            [this] { clockLabel->setText(QTime::currentTime().toString(Qt::TextDate)); });
    clockTimer->start(1000);
}

void MainWindow::setStatusText(QString text)
{
    statusLabel->setText(text);
}

void MainWindow::setAboutText(QString text)
{
    // Read when the About box is built, so a box already open keeps its old text.
    aboutText = text;
}

QWidget* MainWindow::pageAt(int index) const
{
    switch (index) {
    case 0:
        return canTool;
    case 1:
        return serialWidget;
    // Any index other than 0 and 1 gives the network page, which the menu selects with 2.
    default:
        return netWidget;
    }
}

void MainWindow::switchTool(int index)
{
    if (index == currentIndex)
        return;
    QWidget* current = pageAt(currentIndex);
    QWidget* next = pageAt(index);
    // Leaving a layout does not hide a widget, so without this the old page would stay visible
    // along with the new one.
    current->hide();
    // The layout hands back the item that held the old page; the page itself stays.
    delete ui->centralwidget->layout()->replaceWidget(current, next, Qt::FindChildrenRecursively);
    next->show();
    currentIndex = index;
}

void MainWindow::showAbout()
{
    // The About text carries values read from the manifest file: plain text only.
    QMessageBox box(QMessageBox::Information, QStringLiteral("关于"), aboutText, QMessageBox::Ok,
                    this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // These windows have no parent, so closing the main window would leave them open, and a
    // visible one would keep the application running.
    msWidget->close();
    dbcWidget->close();
    event->accept();
}
