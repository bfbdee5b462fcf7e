#ifndef PTYPAIR_H
#define PTYPAIR_H

#include <QByteArray>
#include <QString>

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

// A pseudo-terminal: the test holds the master end, the code under test opens
// the slave by its path as it would open a serial port.
class PtyPair
{
public:
    PtyPair()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            closeMaster();
            return;
        }
        slavePath = QString::fromLocal8Bit(ptsname(master));
    }
    ~PtyPair()
    {
        if (slaveWriter >= 0)
            ::close(slaveWriter);
        if (slaveReader >= 0)
            ::close(slaveReader);
        closeMaster();
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool isValid() const { return master >= 0; }
    QString path() const { return slavePath; }

    // Writes all of `data` unless the other side stops reading for seconds.
    bool write(const QByteArray& data)
    {
        qint64 done = 0;
        int stalls = 0;
        while (done < data.size()) {
            const ssize_t n = ::write(master, data.constData() + done, size_t(data.size() - done));
            if (n > 0) {
                done += n;
                stalls = 0;
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR) && ++stalls < 5000) {
                usleep(1000);
            } else {
                return false;
            }
        }
        return true;
    }

    // Writes what the pty takes now without waiting; -1 once the pty is gone.
    qint64 writeSome(const QByteArray& data)
    {
        const ssize_t n = ::write(master, data.constData(), size_t(data.size()));
        if (n < 0)
            return errno == EAGAIN || errno == EINTR ? 0 : -1;
        return n;
    }

    // Everything the slave side has written so far.
    QByteArray readAvailable()
    {
        QByteArray all;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            all.append(buffer, n);
        }
        return all;
    }

    // A second writer on the slave side. Opened before the port, which then
    // takes the line for itself.
    bool openSlaveWriter()
    {
        slaveWriter = ::open(slavePath.toLocal8Bit().constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
        return slaveWriter >= 0;
    }

    // The second writer's descriptor, for a notifier of the test's own.
    int slaveWriterHandle() const { return slaveWriter; }

    // Stops or restarts the slave's output, as XOFF and XON do: while
    // stopped, the line takes nothing from any writer. Needs the second writer.
    bool setSlaveOutputStopped(bool stopped) { return tcflow(slaveWriter, stopped ? TCOOFF : TCOON) == 0; }

    // A second reader on the slave side, which takes what the master writes
    // if it reads first. Opened before the port, like the second writer.
    bool openSlaveReader()
    {
        slaveReader = ::open(slavePath.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        return slaveReader >= 0;
    }
    int slaveReaderHandle() const { return slaveReader; }
    // What the second reader takes now.
    QByteArray readSlave()
    {
        QByteArray all;
        char buffer[4096];
        for (ssize_t n; (n = ::read(slaveReader, buffer, sizeof buffer)) > 0;)
            all.append(buffer, n);
        return all;
    }

    // Writes `fill` through the second writer until the line takes no more,
    // as a peer that never reads leaves it; returns how many bytes it took.
    // The kernel makes room again while it hands bytes on to the other end, so
    // the line counts as full only once it took nothing for 200 ms.
    qint64 fillSlave(char fill)
    {
        const QByteArray block(4096, fill);
        qint64 taken = 0;
        for (int idleMs = 0; idleMs < 200;) {
            const ssize_t n = ::write(slaveWriter, block.constData(), size_t(block.size()));
            if (n > 0) {
                taken += n;
                idleMs = 0;
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                usleep(1000);
                ++idleMs;
            } else {
                return -1;
            }
        }
        return taken;
    }

    // The descriptor the code under test holds on the slave (not one of the
    // pair's own); -1 when there is none.
    int openedSlave() const
    {
        const QDir descriptors(QStringLiteral("/proc/self/fd"));
        for (const QString& name : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            const int fd = name.toInt();
            if (fd != slaveWriter && fd != slaveReader && QFile::symLinkTarget(descriptors.filePath(name)) == slavePath)
                return fd;
        }
        return -1;
    }

    // Bytes the line holds for the code under test that it has not read yet;
    // -1 when it has no descriptor on the slave. What the master writes counts
    // here only once the kernel has handed it on to the line, a moment later.
    int unreadOnSlave() const
    {
        const int fd = openedSlave();
        int waiting = 0;
        if (fd < 0 || ::ioctl(fd, FIONREAD, &waiting) != 0)
            return -1;
        return waiting;
    }

    // The slave's line settings as the port left them.
    speed_t outputSpeed() const
    {
        termios settings{};
        if (tcgetattr(master, &settings) != 0)
            return speed_t(-1);
        return cfgetospeed(&settings);
    }

    // Hangs up the slave side, as a pulled adapter does.
    void closeMaster()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }

private:
    int master = -1;
    int slaveWriter = -1;
    int slaveReader = -1;
    QString slavePath;
};

#endif // PTYPAIR_H
