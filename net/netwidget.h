#ifndef NETWIDGET_H
#define NETWIDGET_H

#include <QWidget>

// The network terminal page. Placeholder until it is built: an empty page.
class NetWidget : public QWidget
{
    Q_OBJECT

public:
    explicit NetWidget(QWidget* parent = nullptr);
};

#endif // NETWIDGET_H
