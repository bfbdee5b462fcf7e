/*
 * Evaluates arithmetic rules by rewriting their text until one number is left. evaluateRule checks
 * the syntax, puts the values of byte and bit-field references into the text, wraps it in
 * parentheses and hands it to evaluateGroup, which recurses into inner groups and passes each flat
 * group to computeGroup. There each step reads two numbers from the text, computes in floats and
 * writes the result back through formatValue, so rounding happens at every step. An empty string
 * carries a failure upwards and becomes invalidText at the top.
 */
#include "ruleengine.h"

#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// Accepts ASCII digits only; QChar::isDigit would also let through digits of other scripts, which
// readNumber cannot read.
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool isByteDigit(QChar c) { return c >= u'0' && c <= u'7'; }

// Writes the value with 6 significant digits, as %g would, but always in
// fixed notation: 1000*1000 must stay a number the next step can read.
int formatInto(float value, char* out)
{
    const double v = value;
    // Whole values below a million have at most 6 digits and print directly. Negative zero is kept
    // out, as the integer cast would lose its sign; the longer path writes it as "-0".
    if (v == std::trunc(v) && std::fabs(v) < 1e6 && !(v == 0 && std::signbit(v))) {
        const auto r = std::to_chars(out, out + 16, long(v));
        return int(r.ptr - out);
    }
    char sci[32];
    // Five decimals after the leading digit make 6 significant digits: 1234567 becomes 1.23457e+06
    // and ends up as 1234570.
    const auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific, 5);
    *r.ptr = '\0';
    const char* p = sci;
    char* o = out;
    if (*p == '-')
        *o++ = *p++;
    char digits[6];
    int count = 0;
    for (; *p != 'e'; ++p)
        if (*p != '.')
            digits[count++] = *p;
    const int exponent = std::atoi(p + 1);
    // Trailing zeros go, but one digit stays so that a zero still has a text.
    while (count > 1 && digits[count - 1] == '0')
        --count;
    // For 0.00125 the digits are 125 and the exponent is -3, so two zeros follow the point before
    // the digits.
    if (exponent < 0) {
        *o++ = '0';
        *o++ = '.';
        for (int i = 0; i < -exponent - 1; ++i)
            *o++ = '0';
        std::memcpy(o, digits, size_t(count));
        o += count;
    } else {
        // Places beyond the kept digits are filled with zeros, which is how large values stay in
        // fixed notation.
        for (int i = 0; i <= exponent; ++i)
            *o++ = i < count ? digits[i] : '0';
        if (count > exponent + 1) {
            *o++ = '.';
            for (int i = exponent + 1; i < count; ++i)
                *o++ = digits[i];
        }
    }
    return int(o - out);
}

float readChars(const char* first, const char* last)
{
    float f = 0;
    const auto r = std::from_chars(first, last, f);
    if (r.ec == std::errc())
        return f;
    if (r.ec != std::errc::result_out_of_range)
        return 0; // the empty piece
    // Text outside the range of a float is read as a double and narrowed, so a 40-digit number
    // starting with 9 turns into infinity.
    double d = 0;
    const auto rd = std::from_chars(first, last, d);
    if (rd.ec == std::errc())
        return float(d);
    // Beyond even a double: a whole part with a digit other than 0 overflows,
    // anything else underflows. Leading zeros say nothing about the size.
    const char* p = first + (*first == '-');
    while (p < last && *p == '0')
        ++p;
    const bool isHuge = p < last && *p >= '1' && *p <= '9';
    const float magnitude = isHuge ? HUGE_VALF : 0.0f;
    return *first == '-' ? -magnitude : magnitude;
}

// The caller has found "[" at i. Returns the length including both brackets, or 0 when no
// reference starts there. The accepted forms must match the pattern in evaluateRule, or a
// reference could pass the check and stay unresolved in the text.
int referenceLength(QStringView text, int i)
{
    const int n = int(text.size());
    if (i + 3 <= n && isByteDigit(text[i + 1]) && text[i + 2] == u']')
        return 3;
    if (i + 9 <= n && isByteDigit(text[i + 1]) && text[i + 2] == u'.' && isByteDigit(text[i + 3])
        && text[i + 4] == u'-' && isByteDigit(text[i + 5]) && text[i + 6] == u'.'
        && isByteDigit(text[i + 7]) && text[i + 8] == u']')
        return 9;
    return 0;
}

} // namespace

const QString& RuleEngine::invalidText()
{
    static const QString text = QStringLiteral("无效规则");
    return text;
}

QString RuleEngine::formatValue(float value)
{
    // The longest text comes from the smallest floats: a sign, "0.", 44 zeros and the digits, well
    // within 80 characters.
    char buf[80];
    return QString::fromLatin1(buf, formatInto(value, buf));
}

float RuleEngine::readNumber(QStringView text)
{
    const QByteArray latin = text.toLatin1();
    return readChars(latin.constData(), latin.constData() + latin.size());
}

float RuleEngine::roundTrip(float value)
{
    const double v = value;
    // Whole values below a million print exactly, so the trip through text is skipped. Others may
    // change: 1234567 comes back as 1234570.
    if (v == std::trunc(v) && std::fabs(v) < 1e6)
        return value;
    char buf[80];
    return readChars(buf, buf + formatInto(value, buf));
}

bool RuleEngine::mulDiv(float a, float b, QChar op, float* out)
{
    // The comparison also catches negative zero. On this path out is left untouched, while an
    // overflow writes it and still returns false.
    if (op == u'/' && b == 0.0f)
        return false;
    const float v = op == u'*' ? a * b : a / b;
    *out = v;
    return std::isfinite(v);
}

bool RuleEngine::addSub(float a, float b, QChar op, int flag, float* out)
{
    const float f = float(flag);
    // With flag 2, subtracting 2a turns a into -a: for -3+5 this is (5+3)-6 = 2, and for -3-5 it
    // is (3-5)-6 = -8. The order of operations decides the float rounding, so a shorter equivalent
    // formula could change the resulting text.
    const float v = op == u'+' ? (b + a) - f * a : (a - b) - f * a;
    *out = v;
    return std::isfinite(v);
}

bool RuleEngine::isLiteralInRange(QStringView literal)
{
    return std::isfinite(readNumber(literal));
}

bool RuleEngine::isWellFormed(QStringView expr)
{
    const int n = int(expr.size());
    if (n == 0 || n > maxRuleLength)
        return false;
    // A minus sign is accepted only at the start of the rule or right after "(", so "(-2)*3"
    // passes and "3*-2" does not.
    enum { Operand, OperandOrMinus, AfterOperand } state = OperandOrMinus;
    int depth = 0;
    int i = 0;
    while (i < n) {
        const QChar c = expr[i];
        if (state == AfterOperand) {
            if (c == u'+' || c == u'-' || c == u'*' || c == u'/')
                state = Operand;
            else if (c == u')' && depth > 0)
                --depth;
            else
                return false;
            ++i;
            continue;
        }
        if (c == u'-' && state == OperandOrMinus) {
            state = Operand;
            ++i;
        } else if (c == u'(') {
            // The count rises before the test: 64 nested parentheses pass, the 65th is refused.
            if (++depth > maxDepth)
                return false;
            state = OperandOrMinus;
            ++i;
        } else if (c == u'[') {
            const int len = referenceLength(expr, i);
            if (len == 0)
                return false;
            i += len;
            state = AfterOperand;
        } else if (isDigit(c)) {
            const int start = i;
            while (i < n && isDigit(expr[i]))
                ++i;
            // A point needs digits on both sides, as in the patterns of computeGroup; "5." and
            // ".5" are refused.
            if (i < n && expr[i] == u'.') {
                ++i;
                if (i == n || !isDigit(expr[i]))
                    return false;
                while (i < n && isDigit(expr[i]))
                    ++i;
            }
            if (!isLiteralInRange(expr.mid(start, i - start)))
                return false;
            state = AfterOperand;
        } else {
            return false;
        }
    }
    // Ending in any other state means an empty group or a trailing operator, as in "3+"; a depth
    // above 0 means an unclosed parenthesis.
    return state == AfterOperand && depth == 0;
}

int RuleEngine::bitFieldValue(QStringView ref, const uchar* data)
{
    const QStringView inside = ref.mid(1, ref.size() - 2);
    const qsizetype dash = inside.indexOf(u'-');
    const QStringView high = inside.left(dash);
    const QStringView low = inside.mid(dash + 1);
    const int highByte = high.left(high.indexOf(u'.')).toInt();
    const int highBit = high.mid(high.indexOf(u'.') + 1).toInt();
    const int lowByte = low.left(low.indexOf(u'.')).toInt();
    const int lowBit = low.mid(low.indexOf(u'.') + 1).toInt();
    if (highByte != lowByte || highBit < lowBit)
        return -1;
    // For [2.6-2.4] the width is 3, so the mask is 7 shifted by 4, 0x70. A byte of 0xB5 gives
    // 0x30, and shifted back down the value is 3.
    const uint mask = (((1u << (highBit - lowBit + 1)) - 1) << lowBit) & 0xFF;
    return int((data[highByte] & mask) >> lowBit);
}

QString RuleEngine::computeGroup(const QString& group)
{
    static const QRegularExpression mulDivPattern(
        QStringLiteral("([0-9]+)(\\.[0-9]+)?(\\/|\\*)([0-9]+)(\\.[0-9]+)?"));
    static const QRegularExpression addSubPattern(
        QStringLiteral("(\\-)?([0-9]+)(\\.[0-9]+)?(\\+|\\-)([0-9]+)(\\.[0-9]+)?"));

    QString text = group.mid(1, group.size() - 2);
    // Products and quotients are resolved first, leftmost first, and each result is an operand of
    // the next match: 8/4*2 becomes 2*2 and then 4. The pattern takes no sign, so a leading minus
    // stays in front of the product.
    for (QRegularExpressionMatch m = mulDivPattern.match(text); m.hasMatch();
         m = mulDivPattern.match(text)) {
        const QString found = m.captured(0);
        const QChar op = found.contains(u'*') ? u'*' : u'/';
        const QStringList pieces = found.split(op);
        float value = 0;
        if (!mulDiv(readNumber(pieces.at(0)), readNumber(pieces.at(1)), op, &value))
            return {};
        text.replace(m.capturedStart(), m.capturedLength(), formatValue(value));
    }
    // A minus at the start is cut off and handed to addSub as flag 2, since splitting at "-" would
    // otherwise yield an empty first piece. For 1-5+2 the text becomes -4+2, then 4+2 with the
    // flag, then -2. A lone negative number no longer matches and ends the loop.
    while (addSubPattern.match(text).hasMatch()) {
        int flag = 0;
        if (text.startsWith(u'-')) {
            text.remove(0, 1);
            flag = 2;
        }
        const QRegularExpressionMatch m = addSubPattern.match(text);
        const QString found = m.captured(0);
        const QChar op = found.contains(u'+') ? u'+' : u'-';
        const QStringList pieces = found.split(op);
        float value = 0;
        if (!addSub(readNumber(pieces.at(0)), readNumber(pieces.at(1)), op, flag, &value))
            return {};
        text.replace(m.capturedStart(), m.capturedLength(), formatValue(value));
    }
    return text;
}

QString RuleEngine::evaluateGroup(const QString& text, int& pos, int length)
{
    QString group(text.at(pos));
    while (pos < length) {
        ++pos;
        if (pos == length)
            break;
        const QChar c = text.at(pos);
        if (c == u'(') {
            // The recursion leaves pos on the inner ")", and the next turn of the loop steps past
            // it.
            const QString inner = evaluateGroup(text, pos, length);
            if (inner.isEmpty())
                return {};
            // A negative value is read as one only where it opens its group;
            // after an operator or the group's own minus it would give a wrong number.
            if (inner.startsWith(u'-') && group.size() != 1)
                return {};
            group += inner;
        } else if (c == u')') {
            group += c;
            return computeGroup(group);
        } else {
            group += c;
        }
    }
    // The text ended before the group's closing parenthesis.
    return {};
}

QString RuleEngine::evaluateRule(const QString& expr, const uchar* data)
{
    if (!isWellFormed(expr))
        return invalidText();
    // References are taken from the rule's own text only, so that a value
    // never joins the text around it into a new reference.
    static const QRegularExpression reference(
        QStringLiteral("\\[[0-7]\\]|\\[[0-7]\\.[0-7]\\-[0-7]\\.[0-7]\\]"));
    // The added parentheses make the whole rule a group. With byte 0 at 16, "[0]*2+1" becomes
    // "(16*2+1)", then 32+1, then 33.
    QString text = QStringLiteral("(");
    qsizetype last = 0;
    for (auto it = reference.globalMatch(expr); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        text += QStringView(expr).mid(last, m.capturedStart() - last);
        const QStringView ref = m.capturedView();
        // Three characters mean the [n] form. References reach up to byte 7, so data must hold 8
        // bytes.
        const int value = ref.size() == 3 ? data[ref[1].unicode() - u'0'] : bitFieldValue(ref, data);
        if (value < 0)
            return invalidText();
        text += QString::number(value);
        last = m.capturedEnd();
    }
    text += QStringView(expr).mid(last);
    text += u')';

    int pos = 0;
    const QString value = evaluateGroup(text, pos, int(text.size()));
    static const QRegularExpression number(
        QRegularExpression::anchoredPattern(QStringLiteral("-?[0-9]+(\\.[0-9]+)?")));
    if (value.isEmpty() || !number.match(value).hasMatch())
        return invalidText();
    return value;
}
