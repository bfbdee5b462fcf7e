#ifndef EXACTDOUBLESPINBOX_H
#define EXACTDOUBLESPINBOX_H

#include <QDoubleSpinBox>

// A double spin box for IEEE signals: values are not rounded to a number of
// decimals and are shown in the shortest text that reads back the same.
class ExactDoubleSpinBox : public QDoubleSpinBox
{
    Q_OBJECT

public:
    // isFloat: the value goes into a 32-bit float, so show it as one.
    explicit ExactDoubleSpinBox(bool isFloat, QWidget *parent = nullptr);

    QString textFromValue(double value) const override;
    double valueFromText(const QString &text) const override;
    QValidator::State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;

private:
    bool m_isFloat;
};

#endif // EXACTDOUBLESPINBOX_H
