/*
 * Builds the form and places a vertical 50 by 200 bar at its top left corner, starting at 0.
 */
#include "kivprocessbar.h"

#include "ui_kivprocessbar.h"

#include <QProgressBar>

KivProcessBar::KivProcessBar(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::KivProcessBar)
{
    ui->setupUi(this);
    auto* bar = new QProgressBar(this);
    bar->move(0, 0);
    bar->setFixedSize(50, 200);
    bar->setMaximum(100);
    bar->setValue(0);
    bar->setOrientation(Qt::Vertical);
    // The fill grows from the top down: at 25 the white chunk covers about the upper quarter of
    // the gradient.
    bar->setInvertedAppearance(true);
    bar->setStyleSheet(QStringLiteral(
        "QProgressBar{color:white;}"
        "QProgressBar:vertical{text-align:center;border:1px solid rgb(115, 200, 60);"
        "background:qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, "
        "stop:0 rgba(242, 37, 52, 255), stop:0.25 rgba(216, 137, 78, 255), "
        "stop:0.5 rgba(169, 198, 109, 255), stop:1 rgba(17, 252, 141, 255));}"
        "QProgressBar::chunk:vertical{background-color:#ffffff;}"));
}

KivProcessBar::~KivProcessBar()
{
    // Deletes the form object only; the bar goes with its parent widget.
    delete ui;
}
