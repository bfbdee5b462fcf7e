#ifndef CANMSWIDGET_H
#define CANMSWIDGET_H

#include <QWidget>

// The multi-send window. Placeholder until it is built: an empty window.
class CanMSWidget : public QWidget
{
    Q_OBJECT

public:
    explicit CanMSWidget(QWidget* parent = nullptr);
};

#endif // CANMSWIDGET_H
