// Deplora's download of 100 MB from a local server (hashed with SHA-256 as it
// arrives, staged, put in place) against a plain QNetworkAccessManager copy of
// the same file into the same folder. Run by hand:
//   QT_QPA_PLATFORM=offscreen bench_deplora_download [megabytes]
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

#include <cstdio>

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

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const int megabytes = argc > 1 ? QByteArray(argv[1]).toInt() : 100;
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
    serveSigned(*server, "/m/server2.kiv",
                QJsonObject{{"toolNames", QJsonArray{"Brevant"}},
                            {"urls", QJsonArray{server->url("/b").toString()}},
                            {"Brevant", QJsonObject{{"version", "9"},
                                                    {"updateFiles", QJsonArray{QJsonObject{
                                                                        {"filePath", "/v3/big.bin"},
                                                                        {"fileSHA256", sha256Hex(payload)}}}}}}},
                keys);

    QTemporaryDir program(QDir::currentPath() + "/bench-deplora-XXXXXX");
    QDir(program.path()).mkpath("install");
    writeDocumentFile(program.filePath("license2.kiv"),
                      {{"toolName", "Brevant"}, {"urls", QJsonArray{server->url("/m/server2.kiv").toString()}}});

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
    const Run plain = copyOnce(0);
    const Run bounded = copyOnce(1 << 20);

    UpdateSettings settings;
    settings.programDir = program.path();
    settings.publicKey = keys.publicKeyBase64;
    MainWindow window(settings);
    if (qEnvironmentVariableIsEmpty("BENCH_HIDDEN")) window.show();
    auto* status = window.findChild<QLabel*>("label");
    while (status->text() != QStringLiteral("请确认更新！"))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const Run deplora = measure([&] { window.findChild<QPushButton*>("btn_update")->click(); },
                                [&] {
                                    return status->text() == QStringLiteral("更新完成！")
                                        || status->text().contains(QStringLiteral("失败"));
                                });
    const bool intact = status->text() == QStringLiteral("更新完成！")
        && readBytes(program.filePath("big.bin")) == payload;

    const double mb = payload.size() / 1e6;
    std::printf("payload: %.1f MB, result %s\n", mb, intact ? "verified" : "WRONG");
    std::printf("loopback copy : %.3f s, %.0f MB/s, worst loop latency %.1f ms, GUI thread CPU %.0f%%\n",
                plain.seconds, mb / plain.seconds, plain.worstLatencyMs, plain.guiCpuShare * 100);
    std::printf("copy, 1 MB buf: %.3f s, %.0f MB/s, worst loop latency %.1f ms, GUI thread CPU %.0f%%\n",
                bounded.seconds, mb / bounded.seconds, bounded.worstLatencyMs, bounded.guiCpuShare * 100);
    std::printf("Deplora update: %.3f s, %.0f MB/s, worst loop latency %.1f ms, GUI thread CPU %.0f%%\n",
                deplora.seconds, mb / deplora.seconds, deplora.worstLatencyMs, deplora.guiCpuShare * 100);
    std::printf("throughput ratio (goal >= 0.8): %.2f against the default copy, %.2f against the "
                "1 MB-buffer copy; worst latency goal < 50 ms\n",
                plain.seconds / deplora.seconds, bounded.seconds / deplora.seconds);

    QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return intact ? 0 : 1;
}
