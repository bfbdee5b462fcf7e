#ifndef CANTOOL_H
#define CANTOOL_H

#include <QWidget>

#include "canframes.h"

#include "candbc.h"

// The CAN monitor page. Placeholder until the monitor is built: an empty page.
class CANTool : public QWidget
{
    Q_OBJECT

public:
    explicit CANTool(QWidget* parent = nullptr);

public slots:
    void onChangeDBC(CanDBC* dbc);

signals:
    void sigRecvFrame(VCI_CAN_OBJ& frame, int channel);
};

#endif // CANTOOL_H
