// Deplora's download of 100 MB from a local server (hashed with SHA-256 and held
// to its size as it arrives, staged, put in place) against a plain
// QNetworkAccessManager copy of the same file into the same folder. Run by hand:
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

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

struct Run
{
    double seconds = 0;
    double worstLatencyMs = 0;
    double guiCpuShare = 0;
};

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
    run.seconds = wall.nsecsElapsed() / 1e9;
    watch.stop();
    run.worstLatencyMs = watch.worstMs();
    run.guiCpuShare = (threadCpuSeconds() - cpuBefore) / run.seconds;
    return run;
}

Run medianRun(QVector<Run> runs)
{
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    return runs.at(runs.size() / 2);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const int megabytes = argc > 1 ? QByteArray(argv[1]).toInt() : 100;
    const int rounds = argc > 2 ? qMax(1, QByteArray(argv[2]).toInt()) : 5;
    QByteArray payload(megabytes * 1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < payload.size(); ++i)
        payload[i] = char((i * 131) >> 3);

    QThread serverThread;
    serverThread.start();
    auto* server = new TestHttpServer;
    server->moveToThread(&serverThread);
    bool listening = false;
    QMetaObject::invokeMethod(server, [&] { listening = server->start(); }, Qt::BlockingQueuedConnection);
    if (!listening)
        return 1;
    const MakerKeyPair keys = generateMakerKeyPair();
    server->serve("/b/v3/big.bin", payload);
    // Once with the file's size in its entry, once without, as older manifests are.
    for (const bool sized : {true, false}) {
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

    QTemporaryDir program(QDir::currentPath() + "/bench-deplora-XXXXXX");
    QDir(program.path()).mkpath("install");

    // The loopback copy: fetched into the same folder, nothing else done; once
    // as QNetworkAccessManager does by default, once with Deplora's read buffer.
    QNetworkAccessManager manager;
    auto copyOnce = [&](qint64 readBuffer) {
        QFile copy(program.filePath("copy.bin"));
        copy.open(QIODevice::WriteOnly | QIODevice::Truncate);
        QNetworkReply* reply = nullptr;
        const Run run = measure(
            [&] {
                reply = manager.get(QNetworkRequest(server->url("/b/v3/big.bin")));
                reply->setReadBufferSize(readBuffer);
                QObject::connect(reply, &QNetworkReply::readyRead, [&] { copy.write(reply->readAll()); });
            },
            [&] { return reply->isFinished(); });
        copy.write(reply->readAll());
        copy.close();
        delete reply;
        QFile::remove(copy.fileName());
        return run;
    };

    // Deplora's whole update of the one file, from a manifest at `manifestPath`.
    bool intact = true;
    auto updateOnce = [&](const QString& manifestPath) {
        QFile::remove(program.filePath("big.bin"));
        writeDocumentFile(program.filePath("license2.kiv"),
                          {{"toolName", "Brevant"},
                           {"urls", QJsonArray{server->url(manifestPath).toString()}}});
        UpdateSettings settings;
        settings.programDir = program.path();
        settings.publicKey = keys.publicKeyBase64;
        MainWindow window(settings);
        if (qEnvironmentVariableIsEmpty("BENCH_HIDDEN"))
            window.show();
        auto* status = window.findChild<QLabel*>("label");
        while (status->text() != QStringLiteral("请确认更新！"))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const Run run = measure([&] { window.findChild<QPushButton*>("btn_update")->click(); },
                                [&] {
                                    return status->text() == QStringLiteral("更新完成！")
                                        || status->text().contains(QStringLiteral("失败"));
                                });
        intact = intact && status->text() == QStringLiteral("更新完成！")
            && readBytes(program.filePath("big.bin")) == payload;
        return run;
    };
    QVector<Run> plains, boundeds, sizeds, unsizeds;
    for (int round = 0; round < rounds; ++round) {
        plains << copyOnce(0);
        boundeds << copyOnce(1 << 20);
        sizeds << updateOnce("/sized/server2.kiv");
        unsizeds << updateOnce("/unsized/server2.kiv");
    }
    const Run plain = medianRun(plains);
    const Run bounded = medianRun(boundeds);
    const Run sized = medianRun(sizeds);
    const Run unsized = medianRun(unsizeds);

    const double mb = payload.size() / 1e6;
    std::printf("payload: %.1f MB, result %s, median of %d rounds\n", mb,
                intact ? "verified" : "WRONG", rounds);
    const auto line = [mb](const char* what, const Run& run) {
        std::printf("%-26s: %.3f s, %.0f MB/s, worst loop latency %.1f ms, GUI thread CPU %.0f%%\n", what,
                    run.seconds, mb / run.seconds, run.worstLatencyMs, run.guiCpuShare * 100);
    };
    line("loopback copy", plain);
    line("copy, 1 MB buf", bounded);
    line("Deplora, fileSize given", sized);
    line("Deplora, no fileSize", unsized);
    for (const auto& [what, run] : {std::pair<const char*, const Run&>{"fileSize given", sized},
                                    std::pair<const char*, const Run&>{"no fileSize", unsized}})
        std::printf("throughput ratio, %s (goal >= 0.8): %.2f against the default copy, %.2f against the "
                    "1 MB-buffer copy\n",
                    what, plain.seconds / run.seconds, bounded.seconds / run.seconds);
    std::printf("worst latency goal < 50 ms\n");

    QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return intact ? 0 : 1;
}
