/*
 * Shows and parses numbers in the shortest text that reads back to the same value. Text typed by
 * the user passes validate, then valueFromText; when validate leaves it short of acceptable, fixup
 * replaces it with the text of an in-range value.
 */
#include "exactdoublespinbox.h"

#include <QRegularExpression>

#include <cfloat>
#include <charconv>
#include <cmath>

ExactDoubleSpinBox::ExactDoubleSpinBox(bool isFloat, QWidget *parent)
    : QDoubleSpinBox(parent)
    , m_isFloat(isFloat)
{
    // The spin box rounds every value to its decimals; this many keep a double whole.
    setDecimals(DBL_MAX_10_EXP + DBL_DIG);
}

QString ExactDoubleSpinBox::textFromValue(double value) const
{
    // Converting a double beyond the float range to float is undefined, so such values, infinities
    // and NaN take the double path. For a float signal 0.1 shows as 0.1, not as
    // 0.10000000149011612.
    if (m_isFloat && std::isfinite(value) && std::fabs(value) <= double(FLT_MAX)) {
        char buf[64];
        const auto res = std::to_chars(buf, buf + sizeof buf, float(value));
        if (res.ec == std::errc())
            return QString::fromLatin1(buf, int(res.ptr - buf));
    }
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

double ExactDoubleSpinBox::valueFromText(const QString &text) const
{
    return text.trimmed().toDouble();
}

QValidator::State ExactDoubleSpinBox::validate(QString &input, int &) const
{
    const QString t = input.trimmed();
    bool ok = false;
    const double v = t.toDouble(&ok);
    // An out-of-range number stays intermediate so that typing can go on; fixup clamps it.
    if (ok)
        return v >= minimum() && v <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
    static const QRegularExpression partial(
            QStringLiteral("^[+-]?[0-9]*\\.?[0-9]*([eE][+-]?[0-9]*)?$"));
    return partial.match(t).hasMatch() ? QValidator::Intermediate : QValidator::Invalid;
}

void ExactDoubleSpinBox::fixup(QString &input) const
{
    bool ok = false;
    const double v = input.trimmed().toDouble(&ok);
    input = textFromValue(ok ? qBound(minimum(), v, maximum()) : value());
}
