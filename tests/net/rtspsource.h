#ifndef RTSPSOURCE_H
#define RTSPSOURCE_H

#include <QByteArrayList>
#include <QCoreApplication>
#include <QProcess>

// The test RTSP server (brevant_rtspserver beside the test program) on the
// port the "100Base-T1" camera type uses.
class RtspSource
{
public:
    static constexpr quint16 port = 8554;

    explicit RtspSource(int width = 640, int height = 360, int frames = -1)
        : width(width), height(height), frames(frames)
    {
    }
    ~RtspSource() { stop(); }

    // False when the server cannot start (port taken, library missing).
    bool start()
    {
        stop();
        lines.clear();
        process.setProgram(QCoreApplication::applicationDirPath() + "/brevant_rtspserver");
        process.setArguments({QString::number(port), QString::number(width), QString::number(height),
                              QString::number(frames)});
        process.start();
        if (!process.waitForStarted(5000))
            return false;
        while (process.state() == QProcess::Running && !process.canReadLine())
            process.waitForReadyRead(5000);
        return process.readLine().startsWith("ready");
    }
    // How often the server printed `line` ("connected", "closed": a client's
    // connection began or ended) since it started; read as it comes in.
    int count(const QByteArray& line)
    {
        while (process.canReadLine())
            lines << process.readLine().trimmed();
        return int(lines.count(line));
    }
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(5000);
    }

private:
    QProcess process;
    QByteArrayList lines;
    int width;
    int height;
    int frames;
};

#endif // RTSPSOURCE_H
