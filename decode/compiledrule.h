#ifndef COMPILEDRULE_H
#define COMPILEDRULE_H

#include <QString>

#include <vector>

// A rule parsed once, evaluated per frame. Gives exactly the text of
// RuleEngine::evaluateRule for every rule and data, without rewriting text.
class CompiledRule
{
public:
    CompiledRule() = default;
    explicit CompiledRule(const QString& expr);

    bool isValid() const { return root >= 0; }
    QString evaluate(const uchar* data) const;

private:
    enum class Kind : uchar { Number, Byte, BitField, Group };
    struct Node
    {
        Kind kind = Kind::Number;
        bool hasMinus = false; // a group's leading minus
        uchar byte = 0;
        uchar shift = 0;
        uchar mask = 0;
        float value = 0;       // a number as it reads
        int text = -1;         // a number's own text, in texts
        int first = 0;         // a group's operands: children[first .. first + count)
        int count = 0;
    };
    // What a group hands on: magnitude, whether its text starts with "-",
    // and whether the magnitude still has to be rounded through its text.
    struct Value
    {
        float magnitude = 0;
        bool isNegative = false;
        bool isRounded = true;
        int text = -1;
    };

    int parseGroup(const QString& expr, int& pos, int depth);
    int parseOperand(const QString& expr, int& pos, int depth);
    bool evalNode(int index, const uchar* data, Value* out) const;
    bool evalGroup(const Node& group, const uchar* data, Value* out) const;

    int root = -1;               // the whole rule, a group
    std::vector<Node> nodes;
    std::vector<int> children;   // node indexes, groups' operands in order
    std::vector<QChar> ops;      // the operator before each operand but a group's first
    std::vector<QString> texts;
};

#endif // COMPILEDRULE_H
