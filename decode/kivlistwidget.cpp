/*
 * Opens a two-entry context menu at the pointer and passes the selected indexes on through the
 * signal of the chosen entry; dismissing the menu emits nothing.
 */
#include "kivlistwidget.h"

#include <QContextMenuEvent>
#include <QMenu>

KivListWidget::KivListWidget(QWidget* parent)
    : QListWidget(parent)
{
}

void KivListWidget::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* show = menu.addAction(QStringLiteral("显示"));
    QAction* hide = menu.addAction(QStringLiteral("隐藏"));
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == show)
        emit showSelectedItem(selectedIndexes());
    else if (chosen == hide)
        emit hideSelectedItem(selectedIndexes());
}
