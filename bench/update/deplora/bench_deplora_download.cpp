// Deplora's download of 100 MB from a local server (hashed with SHA-256 and held
// to its size as it arrives, staged, put in place) against a plain
// QNetworkAccessManager copy of the same file into the same folder. Putting the
// file in place syncs it to disk, which a plain copy never does: the download
// alone (until the file is staged) is compared with the plain copy, the whole
// update with a copy that is synced too. Run by hand:
//   QT_QPA_PLATFORM=offscreen bench_deplora_download [megabytes] [rounds]
// Each way runs `rounds` times (5), interleaved; the run of median time counts.
#include "benchloop.h"
#include "mainwindow.h"
#include "updatefixtures.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QVector>

#include <QTextBrowser>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <tuple>
#include <utility>

namespace {

// One run's figures. stagedSeconds stays 0 for the plain copies, which have no staging step, and
// for an update that never reported its file as staged.
struct Run
{
    double seconds = 0;
    double stagedSeconds = 0; // Deplora: until the file was downloaded and staged
    double worstLatencyMs = 0;
    // A fraction, not a percentage: threadCpuSeconds() used per wall second, so 0.5 s of CPU over
    // a 2 s run gives 0.25, printed as 25%.
    double guiCpuShare = 0;
};

// Times one asynchronous job on the calling thread. start() launches it, then this function turns
// the event loop itself and asks done() between rounds of events. done() is a predicate that may
// also finish the job's work, because nothing calls it again once it has returned true.
template <typename Start, typename Done> Run measure(Start start, Done done)
{
    LoopWatch watch;
    QElapsedTimer wall;
    const double cpuBefore = threadCpuSeconds();
    watch.start();
    wall.start();
    start();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    Run run;
    // Read after done() has returned true, so whatever its last call did, such as the copy's flush
    // and fsync, is part of the time.
    run.seconds = wall.nsecsElapsed() / 1e9;
    watch.stop();
    run.worstLatencyMs = watch.worstMs();
    // Needs run.seconds, so it has to follow the wall time above.
    run.guiCpuShare = (threadCpuSeconds() - cpuBefore) / run.seconds;
    return run;
}

// Takes the list by value, so sorting leaves the caller's rounds in their order. Index size / 2 is
// the third of 5 runs and, of 4, the slower of the middle two. The whole Run is returned, so
// latency and CPU share come from the same round as the time. The list must not be empty.
Run medianRun(QVector<Run> runs, double Run::*by = &Run::seconds)
{
    std::sort(runs.begin(), runs.end(), [by](const Run& a, const Run& b) { return a.*by < b.*by; });
    return runs.at(runs.size() / 2);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const int megabytes = argc > 1 ? QByteArray(argv[1]).toInt() : 100;
    // At least one round, since medianRun() needs a run to pick; text that is not a number turns
    // into 0 and is lifted to 1.
    const int rounds = argc > 2 ? qMax(1, QByteArray(argv[2]).toInt()) : 5;
    QByteArray payload(megabytes * 1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < payload.size(); ++i)
        payload[i] = char((i * 131) >> 3);

    // The server gets a thread of its own so that its work neither delays the GUI loop being
    // watched nor counts as GUI thread CPU.
    QThread serverThread;
    serverThread.start();
    auto* server = new TestHttpServer;
    server->moveToThread(&serverThread);
    bool listening = false;
    // Started through its own event loop, because sockets belong to the thread that creates them.
    // The blocking call makes it valid to capture `listening` by reference and to read it on the
    // next line.
    QMetaObject::invokeMethod(server, [&] { listening = server->start(); }, Qt::BlockingQueuedConnection);
    if (!listening)
        return 1;
    const MakerKeyPair keys = generateMakerKeyPair();
    server->serve("/b/v3/big.bin", payload);
    // Once with the file's size in its entry, once without, as older manifests are.
    for (const bool sized : {true, false}) {
        // The base /b and this path together spell /b/v3/big.bin, the address the plain copies
        // fetch as well, so every way transfers the same bytes.
        QJsonObject entry{{"filePath", "/v3/big.bin"}, {"fileSHA256", sha256Hex(payload)}};
        if (sized)
            entry.insert("fileSize", payload.size());
        serveSigned(*server, sized ? "/sized/server2.kiv" : "/unsized/server2.kiv",
                    QJsonObject{{"toolNames", QJsonArray{"Brevant"}},
                                {"urls", QJsonArray{server->url("/b").toString()}},
                                {"Brevant",
                                 QJsonObject{{"version", "9"}, {"updateFiles", QJsonArray{entry}}}}},
                    keys);
    }

    // Made below the current directory rather than the system's temporary one, so run this from
    // the disk that is to be measured. The folder goes when `program` is destroyed.
    QTemporaryDir program(QDir::currentPath() + "/bench-deplora-XXXXXX");
    QDir(program.path()).mkpath("install");

    // The loopback copy: fetched into the same folder, nothing else done; once
    // as QNetworkAccessManager does by default, once with Deplora's read buffer.
    QNetworkAccessManager manager;
    // One plain copy. A readBuffer of 0 leaves the reply's buffer unlimited, and `synced` adds the
    // fsync that makes it comparable with a whole update. The file is removed afterwards, so each
    // round creates it anew.
    auto copyOnce = [&](qint64 readBuffer, bool synced) {
        QFile copy(program.filePath("copy.bin"));
        copy.open(QIODevice::WriteOnly | QIODevice::Truncate);
        QNetworkReply* reply = nullptr;
        const Run run = measure(
            [&] {
                reply = manager.get(QNetworkRequest(server->url("/b/v3/big.bin")));
                reply->setReadBufferSize(readBuffer);
                QObject::connect(reply, &QNetworkReply::readyRead, [&] { copy.write(reply->readAll()); });
            },
            [&] {
                if (!reply->isFinished())
                    return false;
                // Bytes may still wait in the reply when it finishes, so they are drained before
                // the file is flushed.
                copy.write(reply->readAll());
                // fsync only covers what the system has been given, so QFile's own buffer must be
                // emptied first.
                copy.flush();
                if (synced)
                    ::fsync(copy.handle());
                return true;
            });
        copy.close();
        delete reply;
        QFile::remove(copy.fileName());
        return run;
    };

    // Deplora's whole update of the one file, from a manifest at `manifestPath`.
    bool intact = true;
    // One update in a fresh window: prepare the folder, wait for the prompt to confirm, then time
    // from the click to the final status. Creating the window and reading the manifest stay
    // outside the time.
    auto updateOnce = [&](const QString& manifestPath) {
        // The previous round left its file here; it would give this round a finished state to
        // start from and could let the check for `intact` pass without a download.
        QFile::remove(program.filePath("big.bin"));
        writeDocumentFile(program.filePath("license2.kiv"),
                          {{"toolName", "Brevant"},
                           {"urls", QJsonArray{server->url(manifestPath).toString()}}});
        UpdateSettings settings;
        settings.programDir = program.path();
        settings.publicKey = keys.publicKeyBase64;
        MainWindow window(settings);
        // Any non-empty BENCH_HIDDEN keeps the window unshown, which leaves its painting out of
        // the figures.
        if (qEnvironmentVariableIsEmpty("BENCH_HIDDEN"))
            window.show();
        auto* status = window.findChild<QLabel*>("label");
        auto* log = window.findChild<QTextBrowser*>("textBrowser");
        QElapsedTimer sinceClick;
        double stagedSeconds = 0;
        // Connected before the click so that the message can't be missed. The log changes many
        // times; the test for 0 keeps the first moment the text appears.
        QObject::connect(log, &QTextBrowser::textChanged, [&] {
            if (stagedSeconds == 0 && log->toPlainText().contains(QStringLiteral("下载成功！")))
                stagedSeconds = sinceClick.nsecsElapsed() / 1e9;
        });
        while (status->text() != QStringLiteral("请确认更新！"))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        Run run = measure(
            [&] {
                sinceClick.start();
                window.findChild<QPushButton*>("btn_update")->click();
            },
                                [&] {
                                    // A status that reports failure ends the run too; otherwise a
                                    // failed update would keep measure() looping.
                                    return status->text() == QStringLiteral("更新完成！")
                                        || status->text().contains(QStringLiteral("失败"));
                                });
        run.stagedSeconds = stagedSeconds;
        // Once false it stays false, so one bad round marks the whole result. The byte comparison
        // comes after measure() and costs no measured time.
        intact = intact && stagedSeconds > 0 && status->text() == QStringLiteral("更新完成！")
            && readBytes(program.filePath("big.bin")) == payload;
        return run;
    };
    QVector<Run> plains, boundeds, synceds, sizeds, unsizeds;
    for (int round = 0; round < rounds; ++round) {
        plains << copyOnce(0, false);
        boundeds << copyOnce(1 << 20, false);
        synceds << copyOnce(0, true);
        sizeds << updateOnce("/sized/server2.kiv");
        unsizeds << updateOnce("/unsized/server2.kiv");
    }
    const Run plain = medianRun(plains);
    const Run bounded = medianRun(boundeds);
    const Run synced = medianRun(synceds);
    const Run sized = medianRun(sizeds);
    const Run unsized = medianRun(unsizeds);
    // Sorted by staging time, this may be another round than `sized`, so only its stagedSeconds is
    // used.
    const Run sizedStaged = medianRun(sizeds, &Run::stagedSeconds);
    const Run unsizedStaged = medianRun(unsizeds, &Run::stagedSeconds);

    const double mb = payload.size() / 1e6;
    std::printf("payload: %.1f MB, result %s, median of %d rounds\n", mb,
                intact ? "verified" : "WRONG", rounds);
    const auto line = [mb](const char* what, const Run& run) {
        std::printf("%-26s: %.3f s, %.0f MB/s, worst loop latency %.1f ms, GUI thread CPU %.0f%%\n", what,
                    run.seconds, mb / run.seconds, run.worstLatencyMs, run.guiCpuShare * 100);
    };
    line("loopback copy", plain);
    line("copy, 1 MB buf", bounded);
    line("copy, synced", synced);
    line("Deplora, fileSize given", sized);
    line("Deplora, no fileSize", unsized);
    std::printf("Deplora until staged: %.3f s with fileSize, %.3f s without\n", sizedStaged.stagedSeconds,
                unsizedStaged.stagedSeconds);
    // The tuples hold references to the medians above, not copies. Each ratio is the copy's time
    // over Deplora's: 0.40 s against 0.50 s gives 0.80, just at the goal.
    for (const auto& [what, staged, whole] :
         {std::tuple<const char*, const Run&, const Run&>{"fileSize given", sizedStaged, sized},
          std::tuple<const char*, const Run&, const Run&>{"no fileSize", unsizedStaged, unsized}})
        std::printf("throughput ratio, %s (goal >= 0.8): download %.2f against the default copy, %.2f against "
                    "the 1 MB-buffer copy; whole update %.2f against the synced copy\n",
                    what, plain.seconds / staged.stagedSeconds, bounded.seconds / staged.stagedSeconds,
                    synced.seconds / whole.seconds);
    std::printf("worst latency goal < 50 ms\n");

    // The server must be destroyed in the thread it lives in, while that thread still runs its
    // event loop; hence the blocking call before quit(). wait() then lets the thread end before
    // its QThread object is destroyed.
    QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return intact ? 0 : 1;
}
