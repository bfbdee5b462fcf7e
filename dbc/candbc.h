#ifndef CANDBC_H
#define CANDBC_H

#include <QObject>

// The DBC database. Placeholder until the DBC reader is built: holds nothing.
class CanDBC : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
};

#endif // CANDBC_H
