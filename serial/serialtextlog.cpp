/*
 * Builds the time stamps that mark lines in the serial log.
 */
#include "serialtextlog.h"

#include <QTime>

QString serialTimeStamp(const QTime& time)
{
    return time.toString(Qt::TextDate) + u':' + QString::number(time.msec()).rightJustified(3, u'0');
}
