// A full update check: a failing address, a 404, the server-list fallback and
// a signed manifest from the listed server, until the offer is shown; reports
// the worst event-loop latency on the way. Run by hand:
//   QT_QPA_PLATFORM=offscreen bench_update_check [rounds]
#include "benchloop.h"
#include "kivupdatecheck.h"
#include "loopbackport.h"
#include "mainwindow.h"
#include "updatefixtures.h"

#include <QApplication>
#include <QDialog>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 20;

    // The server gets its own thread so that answering requests does not hold up the GUI event
    // loop whose latency is measured.
    QThread serverThread;
    serverThread.start();
    auto* server = new TestHttpServer;
    server->moveToThread(&serverThread);
    bool listening = false;
    // Runs start() in the server's thread and blocks until it returns, so listening is set before
    // it is tested.
    QMetaObject::invokeMethod(server, [&] { listening = server->start(); }, Qt::BlockingQueuedConnection);
    if (!listening)
        return 1;
    const MakerKeyPair keys = generateMakerKeyPair();
    // A manifest of realistic size: a few hundred files.
    QJsonArray files;
    for (int i = 0; i < 300; ++i)
        files.append(QJsonObject{{"filePath", QStringLiteral("/v3/lib/file%1.so").arg(i)},
                                 {"fileSHA256", QString(64, 'a')}});
    // Version 9 is above the 3.0 written to license2.kiv below, so there is an update to offer.
    // The keys that sign it include the public key handed to the settings.
    serveSigned(*server, "/s/server2.kiv",
                {{"toolNames", QJsonArray{"Brevant"}},
                 {"Brevant", QJsonObject{{"version", "9"}, {"updateFiles", files}}}},
                keys);
    server->serve("/list.kiv", writeDocument(QJsonObject{{"urls", QJsonArray{server->url("/s").toString()}}}));

    MainWindow window;
    window.show();
    QTemporaryDir program;
    UpdateSettings settings;
    settings.programDir = program.path();
    settings.publicKey = keys.publicKeyBase64;
    settings.serverListUrl = server->url("/list.kiv");
    LoopbackPort refusing;
    const QString closed = QStringLiteral("http://127.0.0.1:%1/a/server2.kiv").arg(refusing.port());

    double worstMs = 0, firstWorstMs = 0, totalSeconds = 0, cpuSeconds = 0;
    for (int round = 0; round < rounds; ++round) {
        // Neither address yields a manifest: the first uses the refusing port and nothing is
        // served under /missing, which leaves the server list. Writing the file anew gives each
        // round the same start, whatever the previous check did to it.
        writeDocumentFile(program.filePath("license2.kiv"),
                          {{"version", "3.0"}, {"toolName", "Brevant"},
                           {"urls", QJsonArray{closed, server->url("/missing/server2.kiv").toString()}}});
        LoopWatch watch;
        QElapsedTimer wall;
        const double cpuBefore = threadCpuSeconds();
        // Started before the check is constructed, so the work done in its constructor counts too.
        watch.start();
        wall.start();
        auto* check = new KivUpdateCheck(
            &window, [&window](const QString& text) { window.setStatusText(text); }, settings);
        QDialog* offer = nullptr;
        // The check advances only while events are processed here. A dialog that exists but is not
        // yet visible does not end the round.
        while (!(offer = window.findChild<QDialog*>()) || !offer->isVisible())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // Taken before the deletions below, so tearing down the dialog and the check is not
        // counted.
        totalSeconds += wall.nsecsElapsed() / 1e9;
        cpuSeconds += threadCpuSeconds() - cpuBefore;
        watch.stop();
        // The first check also pays for loading the network stack.
        if (round == 0)
            firstWorstMs = watch.worstMs();
        else
            worstMs = qMax(worstMs, watch.worstMs());
        // The dialog has to go before the next round, or findChild would find it again and end
        // that round at once.
        delete offer;
        delete check;
    }
    // Averages over all rounds, the first included: 20 rounds in 5 s print 250.0 ms each.
    std::printf("%d full checks: %.1f ms each, GUI thread CPU %.0f%%\n", rounds,
                totalSeconds / rounds * 1000, cpuSeconds / totalSeconds * 100);
    std::printf("worst event-loop latency (goal < 50 ms): first check %.1f ms, later checks %.1f ms\n",
                firstWorstMs, worstMs);
    // The server is deleted in the thread it lives in, while that thread's event loop still runs.
    // After quit() nothing would carry out the call and the blocking wait would not return.
    QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return 0;
}
