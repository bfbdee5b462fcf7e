#include "netwidget.h"

NetWidget::NetWidget(QWidget* parent) : QWidget(parent) {}
