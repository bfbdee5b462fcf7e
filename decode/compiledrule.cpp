/*
 * Parses an arithmetic rule over message bytes once, then evaluates it against data as often as
 * needed. parseGroup and parseOperand call each other while moving a shared position through the
 * text, and store nodes in flat vectors that refer to one another by index. evaluate walks the
 * nodes from root. Arithmetic and number formatting are left to RuleEngine, and a rule that does
 * not parse or has no value yields its invalid text.
 */
#include "compiledrule.h"

#include "ruleengine.h"

#include <cmath>

namespace {

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool isByteDigit(QChar c) { return c >= u'0' && c <= u'7'; }
bool isOperator(QChar c) { return c == u'+' || c == u'-' || c == u'*' || c == u'/'; }

} // namespace

CompiledRule::CompiledRule(const QString& expr)
{
    if (expr.size() > RuleEngine::maxRuleLength)
        return;
    int pos = 0;
    const int top = parseGroup(expr, pos, 0);
    // parseGroup also stops at a closing bracket, so the whole text must be used up: "[0])" ends
    // at position 3 of 4 and is refused.
    if (top >= 0 && pos == expr.size())
        root = top;
}

// Needs pos inside the text; parseGroup checks that before calling. Returns a node index with pos
// just past the operand, or -1, after which the whole parse is given up.
int CompiledRule::parseOperand(const QString& expr, int& pos, int depth)
{
    const int n = int(expr.size());
    const QChar c = expr.at(pos);
    Node node;
    if (c == u'(') {
        ++pos;
        const int inner = parseGroup(expr, pos, depth + 1);
        if (inner < 0 || pos >= n || expr.at(pos) != u')')
            return -1;
        ++pos;
        // Brackets get no node of their own; the inner group stands for them.
        return inner;
    }
    if (c == u'[') {
        const QStringView rest = QStringView(expr).mid(pos);
        if (rest.size() >= 3 && isByteDigit(rest[1]) && rest[2] == u']') {
            node.kind = Kind::Byte;
            node.byte = uchar(rest[1].unicode() - u'0');
            pos += 3;
        } else if (rest.size() >= 9 && isByteDigit(rest[1]) && rest[2] == u'.'
                   && isByteDigit(rest[3]) && rest[4] == u'-' && isByteDigit(rest[5])
                   && rest[6] == u'.' && isByteDigit(rest[7]) && rest[8] == u']') {
            const int high = rest[3].unicode() - u'0';
            const int low = rest[7].unicode() - u'0';
            // A field across two bytes, or upside down, has no value.
            if (rest[1] != rest[5] || high < low)
                return -1;
            node.kind = Kind::BitField;
            node.byte = uchar(rest[1].unicode() - u'0');
            node.shift = uchar(low);
            // For [2.5-2.3], high is 5 and low is 3, so the mask is 7 << 3 = 0x38. A byte of 0x2A
            // then gives 0x28 >> 3 = 5.
            node.mask = uchar(((1u << (high - low + 1)) - 1) << low);
            pos += 9;
        } else {
            return -1;
        }
    } else if (isDigit(c)) {
        const int start = pos;
        while (pos < n && isDigit(expr.at(pos)))
            ++pos;
        if (pos < n && expr.at(pos) == u'.') {
            ++pos;
            if (pos == n || !isDigit(expr.at(pos)))
                return -1;
            while (pos < n && isDigit(expr.at(pos)))
                ++pos;
        }
        node.kind = Kind::Number;
        if (!RuleEngine::isLiteralInRange(QStringView(expr).mid(start, pos - start)))
            return -1;
        // The literal's spelling is kept so that a result no arithmetic touched prints as written:
        // the rule 1.50 gives 1.50.
        texts.push_back(expr.mid(start, pos - start));
        node.text = int(texts.size()) - 1;
        node.value = RuleEngine::readNumber(texts.back());
    } else {
        return -1;
    }
    nodes.push_back(node);
    return int(nodes.size()) - 1;
}

// A minus sign is accepted only at the start of a group, so 2*-3 does not parse. The closing
// bracket is left for parseOperand to consume.
int CompiledRule::parseGroup(const QString& expr, int& pos, int depth)
{
    if (depth > RuleEngine::maxDepth)
        return -1;
    const int n = int(expr.size());
    Node group;
    group.kind = Kind::Group;
    if (pos < n && expr.at(pos) == u'-') {
        group.hasMinus = true;
        ++pos;
    }
    // Collected locally because nested groups append to children during the loop. Adding them in
    // one go at the end keeps this group's entries contiguous, as first and count require.
    std::vector<int> operands;
    std::vector<QChar> before;
    QChar op;
    for (;;) {
        if (pos >= n)
            return -1;
        const int child = parseOperand(expr, pos, depth);
        if (child < 0)
            return -1;
        operands.push_back(child);
        // ops runs parallel to children and holds the operator in front of each operand, a null
        // character for the first.
        before.push_back(op);
        if (pos >= n || expr.at(pos) == u')')
            break;
        op = expr.at(pos);
        if (!isOperator(op))
            return -1;
        ++pos;
    }
    group.first = int(children.size());
    group.count = int(operands.size());
    children.insert(children.end(), operands.begin(), operands.end());
    ops.insert(ops.end(), before.begin(), before.end());
    nodes.push_back(group);
    return int(nodes.size()) - 1;
}

bool CompiledRule::evalNode(int index, const uchar* data, Value* out) const
{
    const Node& node = nodes[size_t(index)];
    switch (node.kind) {
    case Kind::Number:
        *out = Value{node.value, false, true, node.text};
        return true;
    case Kind::Byte:
        *out = Value{float(data[node.byte]), false, true, -1};
        return true;
    case Kind::BitField:
        *out = Value{float((data[node.byte] & node.mask) >> node.shift), false, true, -1};
        return true;
    case Kind::Group:
        return evalGroup(node, data, out);
    }
    return false;
}

// Mirrors the text rewriting: products and quotients first, left to right,
// then sums left to right, where a leading minus makes the next step
// (b + a) - 2a or (a - b) - 2a. Each value that the rewriting writes back as
// text is read back through that text before it is used again.
bool CompiledRule::evalGroup(const Node& group, const uchar* data, Value* out) const
{
    // Literals and message bytes are marked as rounded and pass unchanged; computed values take
    // the trip through text.
    auto number = [](const Value& v) {
        return v.isRounded ? v.magnitude : RuleEngine::roundTrip(v.magnitude);
    };
    Value term;
    if (!evalNode(children[size_t(group.first)], data, &term))
        return false;
    // Two signs on one value have no result, so -(-3) is invalid.
    if (term.isNegative && group.hasMinus)
        return false;
    const bool isLeadNegative = group.hasMinus || term.isNegative;
    if (group.count == 1) {
        term.isNegative = isLeadNegative;
        *out = term;
        return true;
    }
    Value sum;
    bool hasSum = false;
    QChar sumOp;
    // Adds a finished term to the sum. sumOp is the operator in front of that term, which is why
    // the loop updates it only after folding. For 8-[0]*2+1 with a byte of 3, the sum goes 8, then
    // 8 - 6 = 2, then 2 + 1 = 3.
    auto fold = [&](const Value& t) {
        if (!hasSum) {
            sum = t;
            sum.isNegative = isLeadNegative;
            hasSum = true;
            return true;
        }
        float v = 0;
        if (!RuleEngine::addSub(number(sum), number(t), sumOp, sum.isNegative ? 2 : 0, &v))
            return false;
        sum = Value{std::fabs(v), std::signbit(v), false, -1};
        return true;
    };
    for (int j = 1; j < group.count; ++j) {
        const size_t at = size_t(group.first + j);
        Value next;
        // Only a group's first operand may be negative: 5+(-3) is invalid, while (-3)+5 is not
        // refused here.
        if (!evalNode(children[at], data, &next) || next.isNegative)
            return false;
        const QChar op = ops[at];
        if (op == u'*' || op == u'/') {
            float v = 0;
            if (!RuleEngine::mulDiv(number(term), number(next), op, &v))
                return false;
            term = Value{v, false, false, -1};
        } else {
            if (!fold(term))
                return false;
            sumOp = op;
            term = next;
        }
    }
    if (!fold(term))
        return false;
    *out = sum;
    return true;
}

QString CompiledRule::evaluate(const uchar* data) const
{
    Value v;
    if (root < 0 || !evalNode(root, data, &v))
        return RuleEngine::invalidText();
    const QString magnitude = v.text >= 0 ? texts[size_t(v.text)] : RuleEngine::formatValue(v.magnitude);
    return v.isNegative ? u'-' + magnitude : magnitude;
}
