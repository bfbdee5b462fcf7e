/*
 * Keeps a 128-bit integer inside a range and shows it as decimal text in the line edit. Steps,
 * range changes and finished edits go through setValue, which clamps, rewrites the text and emits
 * valueChanged if the value differs. Typing takes its own path through onTextEdited, which updates
 * the value but leaves the text alone until editing finishes.
 */
#include "wideintspinbox.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>

WideIntSpinBox::WideIntSpinBox(QWidget *parent)
    : QAbstractSpinBox(parent)
{
    showValue();
    connect(lineEdit(), &QLineEdit::textEdited, this, &WideIntSpinBox::onTextEdited);
    connect(this, &QAbstractSpinBox::editingFinished, this, &WideIntSpinBox::commitText);
}

void WideIntSpinBox::setRange(WideInt minimum, WideInt maximum)
{
    m_minimum = minimum;
    // A maximum below the minimum collapses the range onto the minimum: (10, 5) becomes 10..10.
    m_maximum = qMax(minimum, maximum);
    setValue(m_value);
    updateGeometry();
}

void WideIntSpinBox::setValue(WideInt value)
{
    value = qBound(m_minimum, value, m_maximum);
    const bool isChanged = value != m_value;
    m_value = value;
    showValue();
    if (isChanged)
        emit valueChanged();
}

void WideIntSpinBox::showValue()
{
    const QString text = wideIntToText(m_value);
    // Equal text is not set again, because setText would move the cursor and drop the selection.
    if (lineEdit()->text() != text)
        lineEdit()->setText(text);
}

void WideIntSpinBox::stepBy(int steps)
{
    WideInt v = m_value + WideInt(steps) * m_step; // no overflow: both fit in 65 bits
    setValue(v);
    selectAll();
}

QAbstractSpinBox::StepEnabled WideIntSpinBox::stepEnabled() const
{
    if (isReadOnly())
        return StepNone;
    StepEnabled e = StepNone;
    if (m_value > m_minimum)
        e |= StepDownEnabled;
    if (m_value < m_maximum)
        e |= StepUpEnabled;
    return e;
}

QValidator::State WideIntSpinBox::validate(QString &input, int &) const
{
    const QString t = input.trimmed();
    if (t.isEmpty() || t == QLatin1String("-") || t == QLatin1String("+"))
        return QValidator::Intermediate;
    WideInt v;
    if (!wideIntFromText(t, &v))
        return QValidator::Invalid;
    // A number outside the range may be on its way to a valid one: with a minimum of 100, 150
    // starts as 1.
    return v >= m_minimum && v <= m_maximum ? QValidator::Acceptable : QValidator::Intermediate;
}

void WideIntSpinBox::fixup(QString &input) const
{
    WideInt v;
    input = wideIntToText(wideIntFromText(input, &v) ? qBound(m_minimum, v, m_maximum) : m_value);
}

void WideIntSpinBox::onTextEdited(const QString &text)
{
    // Like an int spin box, every acceptable keystroke is a new value.
    WideInt v;
    if (wideIntFromText(text, &v) && v >= m_minimum && v <= m_maximum && v != m_value) {
        m_value = v;
        emit valueChanged();
    }
}

// Unfinished text falls back to the last value and a number outside the range goes to the nearer
// end. Rewriting also drops a plus sign or leading zeros, so 007 ends as 7.
void WideIntSpinBox::commitText()
{
    QString text = lineEdit()->text();
    fixup(text);
    WideInt v = m_value;
    wideIntFromText(text, &v);
    setValue(v);
    showValue();
}

QSize WideIntSpinBox::sizeHint() const
{
    ensurePolished();
    const QFontMetrics fm(font());
    const int w = qMax(fm.horizontalAdvance(wideIntToText(m_minimum)),
                       fm.horizontalAdvance(wideIntToText(m_maximum))) + 4;
    QStyleOptionSpinBox opt;
    initStyleOption(&opt);
    const QSize content(w, lineEdit()->sizeHint().height());
    return style()->sizeFromContents(QStyle::CT_SpinBox, &opt, content, this);
}

QSize WideIntSpinBox::minimumSizeHint() const
{
    return sizeHint();
}
