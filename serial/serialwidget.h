#ifndef SERIALWIDGET_H
#define SERIALWIDGET_H

#include <QWidget>

// The serial terminal page. Placeholder until it is built: an empty page.
class SerialWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SerialWidget(QWidget* parent = nullptr);
};

#endif // SERIALWIDGET_H
