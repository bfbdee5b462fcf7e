#ifndef SERIALTEXTLOG_H
#define SERIALTEXTLOG_H

#include <QString>

class QTime;

// "09:05:03:007": the time with its milliseconds, three digits.
QString serialTimeStamp(const QTime& time);

#endif // SERIALTEXTLOG_H
