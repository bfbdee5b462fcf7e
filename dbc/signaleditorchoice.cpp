#include "signaleditorchoice.h"

#include "cansignalcodec.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

namespace {

constexpr double twoTo63 = 9223372036854775808.0;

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

bool fitsInt(WideInt v)
{
    return v >= INT_MIN && v <= INT_MAX;
}

bool isWhole(double v)
{
    return std::isfinite(v) && std::trunc(v) == v;
}

// Integer editors need steps of whole numbers; the spin box steps by an int
// (2^31 does not fit one), and the offset must be a whole number a 64-bit
// field's values can be added to exactly.
bool hasWholeSteps(const CanSignalDescription &sig)
{
    return isInteger(sig) && isWhole(sig.factor()) && fitsInt(std::fabs(sig.factor()))
        && isWhole(sig.offset()) && std::fabs(sig.offset()) < twoTo63;
}

// Half away from zero, as the encoder rounds.
WideInt roundedQuotient(WideInt n, WideInt d)
{
    const bool isNegative = (n < 0) != (d < 0);
    const WideInt a = n < 0 ? -n : n;
    const WideInt b = d < 0 ? -d : d;
    const WideInt q = (2 * a + b) / (2 * b);
    return isNegative ? -q : q;
}

WideInt wideFromWholeDouble(double v)
{
    constexpr double limit = 1e30; // far past any raw value, well inside 2^127
    if (std::isnan(v))
        return 0;
    return v <= -limit ? WideInt(-limit) : v >= limit ? WideInt(limit) : WideInt(v);
}

// Text-read bounds miss a step by rounding noise; that counts as on it.
bool isOnStep(const CanSignalDescription &sig, double raw, double bound)
{
    const double product = raw * sig.factor();
    const double noise = 1e-9 * std::fabs(sig.factor())
            + 8 * DBL_EPSILON * std::max({std::fabs(bound), std::fabs(sig.offset()), std::fabs(product)});
    return std::fabs(product + sig.offset() - bound) <= noise;
}

// The raw value whose physical value is bound or, when bound lies between
// two steps, the one on the inner side (above a minimum, below a maximum).
WideInt rawAtBound(const CanSignalDescription &sig, double bound, bool isMinimum)
{
    const double q = (bound - sig.offset()) / sig.factor();
    const double nearest = std::round(q);
    if (isOnStep(sig, nearest, bound))
        return wideFromWholeDouble(nearest);
    // Physical values grow with raw ones for a positive factor.
    const bool isUp = isMinimum == (sig.factor() > 0);
    return wideFromWholeDouble(isUp ? std::ceil(q) : std::floor(q));
}

// The raw values the editor offers, for integer fields with a finite factor
// and offset: the field's, cut to the stated range unless that is [0|0] or
// holds none of them. isFieldRange tells which.
bool offeredRaws(const CanSignalDescription &sig, WideInt *lo, WideInt *hi, bool *isFieldRange)
{
    if (isIeee(sig) || !std::isfinite(sig.factor()) || !std::isfinite(sig.offset()))
        return false;
    wideFieldRange(sig, lo, hi);
    *isFieldRange = true;
    if (sig.factor() == 0.0 || (sig.minimum() == 0.0 && sig.maximum() == 0.0))
        return true;
    WideInt a = rawAtBound(sig, sig.minimum(), true);
    WideInt b = rawAtBound(sig, sig.maximum(), false);
    if (sig.factor() < 0)
        std::swap(a, b);
    a = std::max(a, *lo);
    b = std::min(b, *hi);
    if (a <= b) {
        *lo = a;
        *hi = b;
        *isFieldRange = false;
    }
    return true;
}

double physicalOf(const CanSignalDescription &sig, WideInt raw)
{
    return double(raw) * sig.factor() + sig.offset();
}

// Digits after the point the offset's steps need, as many as six.
int offsetDecimals(double offset)
{
    QString text = QString::number(offset, 'f', 6);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    return point < 0 ? 0 : int(text.size() - point - 1);
}

} // namespace

void SignalEditorChoice::effectiveRange(const CanSignalDescription &sig, double *minimum,
                                        double *maximum)
{
    WideInt lo, hi;
    bool isFieldRange = false;
    if (offeredRaws(sig, &lo, &hi, &isFieldRange)) {
        if (sig.factor() < 0)
            std::swap(lo, hi);
        // A stated end on a step stays as written, not as the step's rounding noise.
        const auto end = [&](WideInt raw, double stated) {
            return !isFieldRange && isOnStep(sig, double(raw), stated) ? stated : physicalOf(sig, raw);
        };
        *minimum = end(lo, sig.minimum());
        *maximum = end(hi, sig.maximum());
        return;
    }
    if (sig.minimum() != 0.0 || sig.maximum() != 0.0) {
        *minimum = sig.minimum();
        *maximum = sig.maximum();
        return;
    }
    double rawLo, rawHi;
    rawFieldRange(sig, &rawLo, &rawHi);
    const double a = rawLo * sig.factor() + sig.offset();
    const double b = rawHi * sig.factor() + sig.offset();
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

quint64 SignalEditorChoice::wideRaw(const CanSignalDescription &sig, WideInt value)
{
    if (!hasWholeSteps(sig))
        return CanSignalCodec::rawFromPhysical(sig, double(value));
    const WideInt factor = WideInt(sig.factor());
    if (factor == 0)
        return 0;
    // The low 64 bits, two's complement for negatives.
    return quint64(roundedQuotient(value - WideInt(sig.offset()), factor));
}

WideInt SignalEditorChoice::wideValue(const CanSignalDescription &sig, quint64 rawBits)
{
    const int length = fieldLength(sig);
    if (length < 64)
        rawBits &= (quint64(1) << length) - 1;
    WideInt raw = WideInt(rawBits);
    if (isSigned(sig) && length > 0 && raw >= WideInt(1) << (length - 1))
        raw -= WideInt(1) << length;
    return raw * WideInt(sig.factor()) + WideInt(sig.offset());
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

    WideInt rawLo = 0, rawHi = 0;
    bool isFieldRange = sig.minimum() == 0.0 && sig.maximum() == 0.0;
    const bool hasRaws = offeredRaws(sig, &rawLo, &rawHi, &isFieldRange);
    const double factor = sig.factor();
    // Editors start at the minimum; where [0|0] stands for the field's range they
    // start at the value 0 encodes to, as the file asked for no other value.
    WideInt rawStart = 0;
    if (hasRaws) {
        WideInt rawOfZero = 0;
        if (factor != 0) {
            rawOfZero = hasWholeSteps(sig) ? roundedQuotient(-WideInt(sig.offset()), WideInt(factor))
                                           : wideFromWholeDouble(std::round(-sig.offset() / factor));
        }
        const WideInt rawOfMinimum = factor >= 0 ? rawLo : rawHi;
        rawStart = isFieldRange ? qBound(rawLo, rawOfZero, rawHi) : rawOfMinimum;
    }
    if (hasRaws && hasWholeSteps(sig)) {
        c.step = factor == 0 ? 1 : std::fabs(factor);
        const WideInt f = WideInt(factor);
        const WideInt o = WideInt(sig.offset());
        const WideInt a = rawLo * f + o;
        const WideInt b = rawHi * f + o;
        const WideInt wlo = std::min(a, b);
        const WideInt whi = std::max(a, b);
        const WideInt start = rawStart * f + o;
        if (fitsInt(wlo) && fitsInt(whi)) {
            c.kind = Kind::Spin;
            c.minimum = double(wlo);
            c.maximum = double(whi);
            c.initial = double(start);
            return c;
        }
        c.kind = Kind::WideSpin;
        c.wideMinimum = wlo;
        c.wideMaximum = whi;
        c.wideInitial = start;
        return c;
    }

    c.kind = Kind::DoubleSpin;
    c.minimum = lo;
    c.maximum = hi;
    if (!isFieldRange)
        c.initial = lo;
    else
        c.initial = hasRaws ? physicalOf(sig, rawStart) : qBound(lo, 0.0, hi);
    c.step = (factor == 0 || !std::isfinite(factor)) ? 1 : std::fabs(factor);
    c.isExactText = isIeee(sig);
    c.decimals = c.isExactText ? 0
                               : std::max(CanSignalCodec::editorDecimals(factor),
                                          offsetDecimals(sig.offset()));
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
