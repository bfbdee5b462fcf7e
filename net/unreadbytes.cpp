/*
 * Looks in Qt's own buffer first and asks the kernel through FIONREAD only when that buffer is
 * empty.
 */
#include "unreadbytes.h"

#include <QAbstractSocket>

#include <sys/ioctl.h>

bool hasUnreadBytes(const QAbstractSocket* socket)
{
    if (socket->bytesAvailable() > 0)
        return true;
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor < 0)
        return false;
    int pending = 0;
    return ::ioctl(int(descriptor), FIONREAD, &pending) == 0 && pending > 0;
}
