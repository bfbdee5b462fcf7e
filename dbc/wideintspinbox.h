#ifndef WIDEINTSPINBOX_H
#define WIDEINTSPINBOX_H

#include "signaleditorchoice.h"

#include <QAbstractSpinBox>

// An integer spin box for ranges an int cannot hold, up to the full range of
// a 64-bit field, signed or unsigned; values are kept and shown exactly.
class WideIntSpinBox : public QAbstractSpinBox
{
    Q_OBJECT

public:
    explicit WideIntSpinBox(QWidget *parent = nullptr);

    void setRange(WideInt minimum, WideInt maximum);
    WideInt minimum() const { return m_minimum; }
    WideInt maximum() const { return m_maximum; }
    void setSingleStep(WideInt step) { m_step = step; }
    WideInt value() const { return m_value; }
    void setValue(WideInt value);

    void stepBy(int steps) override;
    QValidator::State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void valueChanged();

protected:
    StepEnabled stepEnabled() const override;

private:
    void onTextEdited(const QString &text);
    void commitText();
    void showValue();

    WideInt m_minimum = 0;
    WideInt m_maximum = 0;
    WideInt m_step = 1;
    WideInt m_value = 0;
};

#endif // WIDEINTSPINBOX_H
