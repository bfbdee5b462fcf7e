/*
 * Builds an empty DBC window, which Qt deletes together with its parent.
 */
#include "candbcwidget.h"

CanDBCWidget::CanDBCWidget(QWidget* parent) : QWidget(parent) {}
