#include "cantool.h"

CANTool::CANTool(QWidget* parent) : QWidget(parent) {}

void CANTool::onChangeDBC(CanDBC*) {}
