#ifndef PAGEPROBE_H
#define PAGEPROBE_H

#include <QCoreApplication>
#include <QTableWidget>
#include <QWidget>

#include "cantool.h"

// Reaches the monitor page's widgets by object name, as a user's eye would.
template <typename T> T* pageChild(QWidget* page, const char* name)
{
    T* widget = page->findChild<T*>(name);
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

inline QTableWidget* frameTable(QWidget* page)
{
    return pageChild<QTableWidget>(page, "tabW_dataWidget");
}

// The item of a cell as the user sees it: the table drawn up to date and the
// row scrolled into view (rows out of view are written when they come into it).
inline QTableWidgetItem* shownItem(CANTool* page, int row, int column)
{
    QTableWidget* table = frameTable(page);
    page->flushTable();
    if (row < 0 || row >= table->rowCount())
        return nullptr;
    const int top = table->rowViewportPosition(row);
    if (top < 0 || top + table->rowHeight(row) > table->viewport()->height()) {
        // The view lays out new rows later; scrolling before that stops short.
        QCoreApplication::processEvents();
        table->scrollTo(table->model()->index(row, qMax(0, table->columnAt(0))));
    }
    return table->item(row, column);
}

inline QString cellText(CANTool* page, int row, int column)
{
    QTableWidgetItem* item = shownItem(page, row, column);
    return item ? item->text() : QStringLiteral("<none>");
}

#endif // PAGEPROBE_H
