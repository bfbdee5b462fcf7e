#ifndef KIVVIDEOTOOL_H
#define KIVVIDEOTOOL_H

#include <QMetaType>

// The camera worker's state; travels through queued connections. There is no 3.
enum Status : qint32
{
    StatusFailed = 0,
    StatusClosed = 1,
    StatusOpened = 2,
    StatusReconnecting = 4,
    StatusReconnectTimeout = 5,
};
Q_DECLARE_METATYPE(Status)

#endif // KIVVIDEOTOOL_H
