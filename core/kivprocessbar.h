#ifndef KIVPROCESSBAR_H
#define KIVPROCESSBAR_H

#include <QWidget>

namespace Ui {
class KivProcessBar;
}

// Vertical progress bars painted with colour gradients. The second bar's
// filled part is white, so its red-to-green gradient shows only below it.
class KivProcessBar : public QWidget
{
    Q_OBJECT

public:
    explicit KivProcessBar(QWidget* parent = nullptr);
    ~KivProcessBar() override;

private:
    Ui::KivProcessBar* ui;
};

#endif // KIVPROCESSBAR_H
