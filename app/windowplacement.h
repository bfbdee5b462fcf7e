#ifndef WINDOWPLACEMENT_H
#define WINDOWPLACEMENT_H

#include <QPoint>
#include <QSize>

// Top-left corner for the main window on a screen of the given size. The
// window is placed as if it were 1020 x 900, never off the top or left edge.
QPoint mainWindowPosition(QSize screen);

#endif // WINDOWPLACEMENT_H
