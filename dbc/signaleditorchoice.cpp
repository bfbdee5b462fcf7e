#include "signaleditorchoice.h"

#include "cansignalcodec.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

namespace {

constexpr double twoTo63 = 9223372036854775808.0;
constexpr double twoTo64 = 18446744073709551616.0;

const WideInt wideMin = -(WideInt(1) << 63);
const WideInt wideMax = (WideInt(1) << 64) - 1;

bool isInteger(const CanSignalDescription &sig)
{
    return sig.dataFormat() == CanBus::DataFormat::UnsignedInteger
        || sig.dataFormat() == CanBus::DataFormat::SignedInteger;
}

bool isIeee(const CanSignalDescription &sig)
{
    return sig.dataFormat() == CanBus::DataFormat::Float
        || sig.dataFormat() == CanBus::DataFormat::Double;
}

bool isSigned(const CanSignalDescription &sig)
{
    return sig.dataFormat() == CanBus::DataFormat::SignedInteger;
}

int fieldLength(const CanSignalDescription &sig)
{
    return qBound(0, int(sig.bitLength()), 64);
}

// Exact raw range of an integer field.
void wideFieldRange(const CanSignalDescription &sig, WideInt *lo, WideInt *hi)
{
    const int length = fieldLength(sig);
    if (length == 0) {
        *lo = *hi = 0;
    } else if (isSigned(sig)) {
        *lo = -(WideInt(1) << (length - 1));
        *hi = (WideInt(1) << (length - 1)) - 1;
    } else {
        *lo = 0;
        *hi = (WideInt(1) << length) - 1;
    }
}

void rawFieldRange(const CanSignalDescription &sig, double *lo, double *hi)
{
    if (sig.dataFormat() == CanBus::DataFormat::Float && sig.bitLength() == 32) {
        *lo = -double(FLT_MAX);
        *hi = double(FLT_MAX);
    } else if (sig.dataFormat() == CanBus::DataFormat::Double && sig.bitLength() == 64) {
        *lo = -DBL_MAX;
        *hi = DBL_MAX;
    } else {
        WideInt wlo, whi;
        wideFieldRange(sig, &wlo, &whi);
        *lo = double(wlo);
        *hi = double(whi);
    }
}

bool fitsInt(double v)
{
    return v >= double(INT_MIN) && v <= double(INT_MAX);
}

} // namespace

void SignalEditorChoice::effectiveRange(const CanSignalDescription &sig, double *minimum,
                                        double *maximum)
{
    if (sig.minimum() != 0.0 || sig.maximum() != 0.0) {
        *minimum = sig.minimum();
        *maximum = sig.maximum();
        return;
    }
    double lo, hi;
    rawFieldRange(sig, &lo, &hi);
    const double a = lo * sig.factor() + sig.offset();
    const double b = hi * sig.factor() + sig.offset();
    *minimum = std::min(a, b);
    *maximum = std::max(a, b);
}

quint64 SignalEditorChoice::keyRaw(const CanSignalDescription &sig, quint32 key)
{
    // Keys of wide signed fields hold negative raw values as 32-bit two's complement.
    if (isSigned(sig) && sig.bitLength() > 32)
        return quint64(qint64(qint32(key)));
    return key;
}

bool SignalEditorChoice::isExactInteger(const CanSignalDescription &sig)
{
    return isInteger(sig) && sig.factor() == 1.0 && sig.offset() == 0.0;
}

quint64 SignalEditorChoice::wideRaw(const CanSignalDescription &sig, WideInt value)
{
    if (isExactInteger(sig))
        return quint64(value); // the low 64 bits, two's complement for negatives
    return CanSignalCodec::rawFromPhysical(sig, double(value));
}

SignalEditorChoice SignalEditorChoice::forSignal(const CanSignalDescription &sig,
                                                 const CanDbcFileParser::ValueDescriptions *table)
{
    SignalEditorChoice c;
    double lo, hi;
    effectiveRange(sig, &lo, &hi);

    if (table && !table->isEmpty()) {
        QList<quint32> keys = table->keys();
        std::sort(keys.begin(), keys.end());
        // Every key must be a value the signal may take, or the box would offer ones it may not.
        const bool allInRange = std::all_of(keys.cbegin(), keys.cend(), [&](quint32 key) {
            const double physical = CanSignalCodec::physicalFromRaw(sig, keyRaw(sig, key));
            return physical >= lo && physical <= hi;
        });
        if (allInRange) {
            c.kind = Kind::Combo;
            c.keys = keys;
            for (quint32 key : std::as_const(keys))
                c.texts.append(table->value(key));
            return c;
        }
    }

    // Editors start at the minimum; where [0|0] stands for the field's range they
    // start at 0 (or the end nearest to it), as the file asked for no other value.
    const bool isFieldRange = sig.minimum() == 0.0 && sig.maximum() == 0.0;
    const auto startOf = [isFieldRange](auto lo, auto hi) {
        using T = decltype(lo);
        return isFieldRange ? qBound(lo, T(0), hi) : lo;
    };

    const double factor = sig.factor();
    // The step is the factor's size, so that size must fit an int (-2^31 does not).
    const bool isWholeFactor = std::isfinite(factor) && std::trunc(factor) == factor
                               && fitsInt(std::fabs(factor));
    if (isInteger(sig) && isWholeFactor) {
        c.step = factor == 0 ? 1 : std::fabs(factor);
        const double tlo = std::trunc(lo);
        const double thi = std::trunc(hi);
        if (fitsInt(tlo) && fitsInt(thi)) {
            c.kind = Kind::Spin;
            c.minimum = tlo;
            c.maximum = thi;
            c.initial = startOf(tlo, thi);
            return c;
        }
        c.kind = Kind::WideSpin;
        if (isExactInteger(sig) && isFieldRange) {
            wideFieldRange(sig, &c.wideMinimum, &c.wideMaximum);
        } else {
            c.wideMinimum = wideIntFromDouble(lo);
            c.wideMaximum = wideIntFromDouble(hi);
        }
        c.wideInitial = startOf(c.wideMinimum, c.wideMaximum);
        return c;
    }

    c.kind = Kind::DoubleSpin;
    c.minimum = lo;
    c.maximum = hi;
    c.initial = startOf(lo, hi);
    c.step = (factor == 0 || !std::isfinite(factor)) ? 1 : std::fabs(factor);
    c.isExactText = isIeee(sig);
    c.decimals = c.isExactText ? 0 : CanSignalCodec::editorDecimals(factor);
    return c;
}

QString wideIntToText(WideInt value)
{
    const bool isNegative = value < 0;
    unsigned __int128 u = isNegative ? (unsigned __int128)0 - (unsigned __int128)value
                                     : (unsigned __int128)value;
    char buf[48];
    int pos = sizeof buf;
    do {
        buf[--pos] = char('0' + int(u % 10));
        u /= 10;
    } while (u != 0);
    if (isNegative)
        buf[--pos] = '-';
    return QString::fromLatin1(buf + pos, int(sizeof buf) - pos);
}

bool wideIntFromText(const QString &text, WideInt *value)
{
    const QString t = text.trimmed();
    int i = 0;
    bool isNegative = false;
    if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+'))) {
        isNegative = t[i] == QLatin1Char('-');
        ++i;
    }
    if (i >= t.size())
        return false;
    const unsigned __int128 limit = ((unsigned __int128)1 << 127) - 1;
    unsigned __int128 u = 0;
    for (; i < t.size(); ++i) {
        const char16_t ch = t[i].unicode();
        if (ch < u'0' || ch > u'9')
            return false;
        u = u * 10 + unsigned(ch - u'0');
        if (u > limit)
            return false;
    }
    *value = isNegative ? -WideInt(u) : WideInt(u);
    return true;
}

WideInt wideIntFromDouble(double value)
{
    if (std::isnan(value))
        return 0;
    if (value <= -twoTo63)
        return wideMin;
    if (value >= twoTo64)
        return wideMax;
    return WideInt(value);
}
