#ifndef PAGEPROBE_H
#define PAGEPROBE_H

#include <QTableWidget>
#include <QWidget>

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

inline QString cellText(QWidget* page, int row, int column)
{
    QTableWidgetItem* item = frameTable(page)->item(row, column);
    return item ? item->text() : QStringLiteral("<none>");
}

#endif // PAGEPROBE_H
