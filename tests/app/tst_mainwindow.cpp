/*
 * Drives real main windows through their menus, labels and pages and checks what a user would see.
 * Widgets are found by object name or by exact menu text, so changing either breaks the lookups.
 * The About box is modal and blocks the call that opens it, so the tests queue a timer first that
 * reads and accepts it from inside the box's own event loop. Separate tests cover the start
 * position as plain arithmetic, the update check reporting through the window, and a CAN frame
 * crossing threads, which needs the type registration done before the first test.
 */
#include "candbcwidget.h"
#include "canframes.h"
#include "canmswidget.h"
#include "kivupdatecheck.h"
#include "loopbackport.h"
#include "mainwindow.h"
#include "manifestformat.h"
#include "updatecheckstart.h"
#include "windowplacement.h"

#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cstring>

namespace {

// Searches all descendants and returns the first action whose text matches exactly, or null when
// there is none.
QAction* findAction(QWidget* window, const QString& text)
{
    for (QAction* action : window->findChildren<QAction*>()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Tool windows live for the whole run, so earlier windows' ones are still around:
// take the visible one.
template <typename T> T* visibleTopLevel()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<T*>(widget); found && found->isVisible())
            return found;
    }
    return nullptr;
}

// isVisible is true only when the parents are shown too, so the window must be shown before this
// count means anything.
int visiblePageCount(MainWindow& window)
{
    int visible = 0;
    for (int index = 0; index < 3; ++index)
        visible += window.pageAt(index)->isVisible() ? 1 : 0;
    return visible;
}

} // namespace

// Emits a frame from whatever thread it runs on.
class FrameSource : public QObject
{
    Q_OBJECT

signals:
    // The frame travels by value, so a queued connection can keep its own copy until the receiving
    // thread gets to it.
    void frame(VCI_CAN_OBJ frame);
};

// Qt Test runs these slots in the order declared here, not the order they are defined below. The
// test that quits the event loop is declared last.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void titleAndMenus();
    void switchingKeepsOnePageAndState();
    void placement_data();
    void placement();
    void clockShowsTimeAfterFirstTick();
    void statusAndAboutAreShownAsPlainText();
    void updateCheckSpeaksThroughTheWindow_data();
    void updateCheckSpeaksThroughTheWindow();
    void frameCrossesQueuedConnectionUnchanged();
    void closingMainWindowClosesToolWindowsAndQuits();
};

void TestMainWindow::initTestCase()
{
    // Queued connections copy their arguments through Qt's meta-type system, so the type is
    // registered under the name the signal uses.
    qRegisterMetaType<VCI_CAN_OBJ>("VCI_CAN_OBJ");
}

void TestMainWindow::titleAndMenus()
{
    MainWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Brevant"));
    QCOMPARE(window.size(), QSize(800, 800));

    QStringList menus;
    for (QAction* action : window.menuBar()->actions())
        menus << action->text();
    QCOMPARE(menus, QStringList({"功能", "工具", "帮助"}));

    // The order of these actions is also the page index: switchingKeepsOnePageAndState triggers
    // action n and expects pageAt(n) to show.
    const QList<QAction*> pages = window.menuBar()->actions().first()->menu()->actions();
    QCOMPARE(pages.size(), 3);
    QCOMPARE(pages[0]->text(), QStringLiteral("CAN"));
    QCOMPARE(pages[1]->text(), QStringLiteral("Serial"));
    QCOMPARE(pages[2]->text(), QStringLiteral("网络"));
    QVERIFY(findAction(&window, QStringLiteral("CAN多发")));
    QVERIFY(findAction(&window, QStringLiteral("DBC")));
    QVERIFY(findAction(&window, QStringLiteral("关于")));
    QCOMPARE(window.findChild<QLabel*>("linkLabel")->text(),
             QStringLiteral("<a href=\"%1\">Orvandel</a>").arg(MainWindow::makerSiteUrl));
}

void TestMainWindow::switchingKeepsOnePageAndState()
{
    MainWindow window;
    window.show();
    QVERIFY(window.pageAt(0)->isVisible());

    // State set on a page while hidden survives switching away and back.
    window.pageAt(2)->setProperty("K_marker", 7);

    const QList<QAction*> pages = window.menuBar()->actions().first()->menu()->actions();
    // Covers choosing the page already shown, at the start and again with 0, 0. It ends on page 2,
    // so page 1 has been shown once and hidden again.
    const int order[] = {0, 2, 1, 0, 0, 2};
    for (int index : order) {
        pages[index]->trigger();
        QCOMPARE(visiblePageCount(window), 1);
        QVERIFY(window.pageAt(index)->isVisible());
        QVERIFY(window.isAncestorOf(window.pageAt(index)));
    }
    // A page that was destroyed and rebuilt on a switch would have lost this dynamic property and
    // would read 0.
    QCOMPARE(window.pageAt(2)->property("K_marker").toInt(), 7);
    // Pages shown once stay children of the window, hidden.
    QVERIFY(window.isAncestorOf(window.pageAt(1)));
    QVERIFY(!window.pageAt(1)->isVisible());
}

// Each position is half of what the screen has beyond 1020 by 900, and 0 where it has less. Full
// HD gives (1920 - 1020) / 2 = 450 and (1080 - 900) / 2 = 90.
void TestMainWindow::placement_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QPoint>("position");

    QTest::newRow("full HD") << QSize(1920, 1080) << QPoint(450, 90);
    QTest::newRow("odd surplus truncates") << QSize(1921, 901) << QPoint(450, 0);
    QTest::newRow("exact") << QSize(1020, 900) << QPoint(0, 0);
    QTest::newRow("narrow screen") << QSize(1000, 1200) << QPoint(0, 150);
    // Without a lower limit, y would be (720 - 900) / 2 = -90. The one-short row cannot show this,
    // because -1 / 2 already truncates to 0.
    QTest::newRow("low screen") << QSize(1280, 720) << QPoint(130, 0);
    QTest::newRow("one short") << QSize(1019, 899) << QPoint(0, 0);
}

void TestMainWindow::placement()
{
    QFETCH(QSize, screen);
    QFETCH(QPoint, position);
    QCOMPARE(mainWindowPosition(screen), position);
}

void TestMainWindow::clockShowsTimeAfterFirstTick()
{
    MainWindow window;
    auto* clock = window.findChild<QLabel*>("clockLabel");
    QVERIFY(clock);
    // Checked before any event loop runs, so no timer can have fired yet; the wait below is what
    // lets the clock tick.
    QVERIFY(clock->text().isEmpty());

    QTRY_VERIFY_WITH_TIMEOUT(!clock->text().isEmpty(), 3000);
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{2}:\\d{2}:\\d{2}$"))
                 .match(clock->text())
                 .hasMatch(),
             qPrintable(clock->text()));
}

void TestMainWindow::statusAndAboutAreShownAsPlainText()
{
    MainWindow window;
    // Markup that a label left to detect the format itself would render, so showing it literally
    // depends on the plain-text setting.
    const QString hostile = QStringLiteral("<img src=x><b>v9</b>");
    window.setStatusText(hostile);
    auto* status = window.findChild<QLabel*>("statusLabel");
    QCOMPARE(status->textFormat(), Qt::PlainText);
    QCOMPARE(status->text(), hostile);

    window.setAboutText(hostile);
    QString shownText;
    // Starts at the wrong value, so the final comparison cannot pass if the timer code never
    // reached the box.
    Qt::TextFormat shownFormat = Qt::RichText;
    QString shownTitle;
    // Must be queued before the action is triggered: trigger returns only after the box closes,
    // and accept is what closes it.
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        shownText = box->text();
        shownFormat = box->textFormat();
        shownTitle = box->windowTitle();
        box->accept();
    });
    findAction(&window, QStringLiteral("关于"))->trigger();
    QCOMPARE(shownTitle, QStringLiteral("关于"));
    QCOMPARE(shownText, hostile);
    QCOMPARE(shownFormat, Qt::PlainText);
}

// Without a manifest the first status is already the final one, and the About fields stay empty.
void TestMainWindow::updateCheckSpeaksThroughTheWindow_data()
{
    QTest::addColumn<bool>("hasManifest");
    QTest::addColumn<QString>("firstStatus");
    QTest::addColumn<QString>("lastStatus");
    QTest::addColumn<QString>("about");
    QTest::newRow("no manifest") << false << "update error." << "update error."
                                 << QStringLiteral("版本：\n修改人：\n出品方：Orvandel");
    // The version has a v in the status bar but not in About, and About still shows the manifest's
    // values after the status has turned to the net error.
    QTest::newRow("a manifest, its server refusing") << true << "v4.2" << "net error."
                                                     << QStringLiteral("版本：4.2\n修改人：丙\n出品方：Orvandel");
}

// The shell starts the update check: what it says shows in the window's status
// bar, and what it read in the window's About box.
void TestMainWindow::updateCheckSpeaksThroughTheWindow()
{
    QFETCH(bool, hasManifest);
    QFETCH(QString, firstStatus);
    QFETCH(QString, lastStatus);
    QFETCH(QString, about);
    QTemporaryDir program;
    LoopbackPort refusing;
    // The same address serves as the manifest's only URL and as the server list, so both routes
    // end at the local port.
    const QString closed = QStringLiteral("http://127.0.0.1:%1/server2.kiv").arg(refusing.port());
    if (hasManifest)
        QVERIFY(writeDocumentFile(program.filePath("license2.kiv"),
                                  QJsonObject{{"version", "4.2"}, {"author", "丙"}, {"toolName", "Brevant"},
                                              {"urls", QJsonArray{closed}}}));
    UpdateSettings settings;
    settings.programDir = program.path();
    settings.serverListUrl = QUrl(closed);
    // Declared after the temporary folder, so the window and the check it owns are destroyed
    // before the folder is removed.
    MainWindow window;
    auto* status = window.findChild<QLabel*>("statusLabel");
    KivUpdateCheck* check = startUpdateCheck(&window, settings);
    QCOMPARE(check->parent(), &window);
    // Compared before the event loop runs again, so startUpdateCheck has to set the first status
    // before it returns.
    QCOMPARE(status->text(), firstStatus);
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), lastStatus, 20000);

    QString shownText;
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        shownText = box->text();
        box->accept();
    });
    findAction(&window, QStringLiteral("关于"))->trigger();
    QCOMPARE(shownText, about);
}

void TestMainWindow::closingMainWindowClosesToolWindowsAndQuits()
{
    auto* window = new MainWindow;
    window->show();
    findAction(window, QStringLiteral("CAN多发"))->trigger();
    findAction(window, QStringLiteral("DBC"))->trigger();
    // Kept to be read after the close, which works because closing hides the tool windows and does
    // not delete them.
    auto* ms = visibleTopLevel<CanMSWidget>();
    auto* dbc = visibleTopLevel<CanDBCWidget>();
    QVERIFY(ms);
    QVERIFY(dbc);

    // Closing the main window must end the event loop, as it does for the program.
    bool timedOut = false;
    // The close waits in the queue until exec is running; closing earlier would leave no running
    // loop to end. The second timer turns a loop that never ends into a failed check after five
    // seconds.
    QTimer::singleShot(0, window, [window] { window->close(); });
    QTimer::singleShot(5000, qApp, [&timedOut] {
        timedOut = true;
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    QVERIFY(!timedOut);
    QVERIFY(!window->isVisible());
    QVERIFY(!ms->isVisible());
    QVERIFY(!dbc->isVisible());
    delete window;
}

void TestMainWindow::frameCrossesQueuedConnectionUnchanged()
{
    VCI_CAN_OBJ sent;
    // The final memcmp covers the whole structure, so bytes not set below need a known value. The
    // receiving side starts as 0xCC, so a byte that was not copied stands out.
    std::memset(&sent, 0, sizeof sent);
    sent.id = 0x1ABCDEF0;
    sent.timeStamp = 0xDEADBEEF;
    sent.timeFlag = 1;
    sent.sendType = 2;
    sent.remoteFlag = 1;
    sent.extendedFlag = 1;
    sent.dataLength = 8;
    for (int i = 0; i < 8; ++i)
        sent.data[i] = uchar(0xF0 + i);
    sent.reserved[1] = 0x55;

    QThread worker;
    FrameSource source;
    // From here on, work posted to source runs on the worker thread.
    source.moveToThread(&worker);
    worker.start();

    VCI_CAN_OBJ received;
    std::memset(&received, 0xCC, sizeof received);
    bool arrived = false;
    Qt::HANDLE arrivedOn = nullptr;
    // With this as the context object, the lambda runs on the test's own thread, so the locals it
    // writes need no lock.
    connect(
        &source, &FrameSource::frame, this,
        [&](VCI_CAN_OBJ frame) {
            received = frame;
            arrived = true;
            arrivedOn = QThread::currentThreadId();
        },
        Qt::QueuedConnection);
    // source belongs to the worker, so the call is posted there and the signal is emitted on that
    // thread.
    QMetaObject::invokeMethod(&source, [&] { emit source.frame(sent); });

    QTRY_VERIFY(arrived);
    worker.quit();
    // The thread must have finished before both locals go out of scope, because destroying a
    // running QThread aborts the program.
    worker.wait();
    QCOMPARE(arrivedOn, QThread::currentThreadId());
    QCOMPARE(std::memcmp(&received, &sent, sizeof sent), 0);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
