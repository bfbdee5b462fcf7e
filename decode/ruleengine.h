#ifndef RULEENGINE_H
#define RULEENGINE_H

#include <QString>
#include <QStringView>

// A rule is arithmetic over the 8 data bytes of a frame: byte references
// [n], bit fields [B.H-B.L], numbers digits[.digits], + - * / and
// parentheses; a group may start with a minus. Values are 32-bit floats and
// every intermediate value is written with 6 significant digits, without
// exponent, and read back, so results repeat the rounding of that text.
//
// evaluateRule is the reference form: it rewrites the rule's text, group by
// group. CompiledRule gives the same text from a parsed rule, fast enough
// for every frame.
class RuleEngine
{
public:
    // Longer rules and deeper nesting are refused: the group scan recurses.
    static constexpr int maxRuleLength = 1000;
    static constexpr int maxDepth = 64;

    static const QString& invalidText(); // "无效规则"

    // The value text, or invalidText().
    static QString evaluateRule(const QString& expr, const uchar* data);
    // [B.H-B.L]: the field's value, or -1 when the byte numbers differ or H is below L.
    static int bitFieldValue(QStringView ref, const uchar* data);
    // pos stands on a group's "("; on return on its ")". Empty when the group fails.
    static QString evaluateGroup(const QString& text, int& pos, int length);
    // One "(...)" without inner parentheses. Empty when it fails.
    static QString computeGroup(const QString& group);

    // True when the rule's text is in the language above (references
    // unresolved, nesting and length within the limits, every number a float).
    static bool isWellFormed(QStringView expr);
    // A number beyond a float has no value, even standing alone.
    static bool isLiteralInRange(QStringView literal);

    // Shared by both forms so that they round and read numbers alike.
    static QString formatValue(float value);
    static float readNumber(QStringView text);
    // The value as it reads back from its own text.
    static float roundTrip(float value);
    // False for a zero divisor or a result that is no finite number.
    static bool mulDiv(float a, float b, QChar op, float* out);
    // flag 2 when a stood after the group's leading minus, else 0.
    static bool addSub(float a, float b, QChar op, int flag, float* out);
};

#endif // RULEENGINE_H
