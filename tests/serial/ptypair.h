#ifndef PTYPAIR_H
#define PTYPAIR_H

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <fcntl.h>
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
    ~PtyPair() { closeMaster(); }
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
    QString slavePath;
};

#endif // PTYPAIR_H
