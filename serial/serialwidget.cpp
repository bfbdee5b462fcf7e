#include "serialwidget.h"

SerialWidget::SerialWidget(QWidget* parent) : QWidget(parent) {}
