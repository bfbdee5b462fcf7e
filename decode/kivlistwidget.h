#ifndef KIVLISTWIDGET_H
#define KIVLISTWIDGET_H

#include <QListWidget>

// The plot window's variable list: its context menu shows or hides the
// selected variables.
class KivListWidget : public QListWidget
{
    Q_OBJECT

public:
    explicit KivListWidget(QWidget* parent = nullptr);

signals:
    void showSelectedItem(QModelIndexList ls);
    void hideSelectedItem(QModelIndexList ls);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

#endif // KIVLISTWIDGET_H
