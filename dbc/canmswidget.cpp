/*
 * Builds an empty multi-send window, deleted by Qt along with its parent.
 */
#include "canmswidget.h"

CanMSWidget::CanMSWidget(QWidget* parent) : QWidget(parent) {}
