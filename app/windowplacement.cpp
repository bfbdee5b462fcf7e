#include "windowplacement.h"

#include <QtGlobal>

QPoint mainWindowPosition(QSize screen)
{
    constexpr int placedWidth = 1020;
    constexpr int placedHeight = 900;
    // Integer division truncates toward zero, as the placement has always done.
    return QPoint(qMax((screen.width() - placedWidth) / 2, 0),
                  qMax((screen.height() - placedHeight) / 2, 0));
}
