#ifndef CANDBCWIDGET_H
#define CANDBCWIDGET_H

#include <QWidget>

#include "candbc.h"

// The DBC window. Placeholder until the DBC tools are built: an empty window.
class CanDBCWidget : public QWidget
{
    Q_OBJECT

public:
    explicit CanDBCWidget(QWidget* parent = nullptr);

signals:
    void sigChangeDBC(CanDBC* dbc);
};

#endif // CANDBCWIDGET_H
