/*
 * Checks the two progress bars of the widget: the properties of the named one, and the painted
 * pixels of the other at 0 and at 100.
 */
#include "kivprocessbar.h"

#include <QProgressBar>
#include <QTest>

namespace {

// The second bar has no object name, which is how it is told from "progressBar"; null if there is
// none.
QProgressBar* secondBar(KivProcessBar& w)
{
    for (QProgressBar* bar : w.findChildren<QProgressBar*>())
        if (bar->objectName().isEmpty())
            return bar;
    return nullptr;
}

} // namespace

class TestKivProcessBar : public QObject
{
    Q_OBJECT

private slots:
    void formBar();
    void gradientAtZero();
    void whiteAtHundred();
};

void TestKivProcessBar::formBar()
{
    KivProcessBar w;
    QCOMPARE(w.size(), QSize(626, 416));
    auto* bar = w.findChild<QProgressBar*>("progressBar");
    QVERIFY(bar);
    QCOMPARE(bar->value(), 50);
    QCOMPARE(bar->orientation(), Qt::Vertical);
    QVERIFY(bar->invertedAppearance());
    QVERIFY(bar->isTextVisible());
    QCOMPARE(bar->text(), "50%");
}

void TestKivProcessBar::gradientAtZero()
{
    KivProcessBar w;
    QProgressBar* bar = secondBar(w);
    QVERIFY(bar);
    QCOMPARE(bar->geometry(), QRect(0, 0, 50, 200));
    QCOMPARE(bar->value(), 0);
    // grab() renders the widget without showing it. The points sampled lie 4 pixels inside the
    // ends of the 200 pixel high bar, and the colours are checked by range, as a gradient has no
    // exact value there.
    const QImage image = w.grab().toImage();
    const QColor top = image.pixelColor(10, 4);
    const QColor bottom = image.pixelColor(10, 195);
    QVERIFY2(top.red() > 200 && top.green() < 80, qPrintable(top.name()));
    QVERIFY2(bottom.green() > 200 && bottom.red() < 60, qPrintable(bottom.name()));
}

void TestKivProcessBar::whiteAtHundred()
{
    KivProcessBar w;
    QProgressBar* bar = secondBar(w);
    bar->setValue(100);
    const QImage image = w.grab().toImage();
    // At 100 no gradient may remain anywhere along the height.
    for (int y : {4, 50, 150, 195})
        QCOMPARE(image.pixelColor(10, y), QColor(Qt::white));
}

QTEST_MAIN(TestKivProcessBar)
#include "tst_kivprocessbar.moc"
