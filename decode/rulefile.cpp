/*
 * Turns a rule list into comma-separated lines and back without any quoting, so names and
 * expressions have to pass isRuleWritable before they are saved.
 */
#include "rulefile.h"

QByteArray ruleFileText(const QList<Rule>& rules)
{
    QString text;
    for (int i = 0; i < rules.size(); ++i) {
        const Rule& r = rules.at(i);
        // Name and expression go in through one arg call, so a "%4" inside the name is not taken
        // for a placeholder.
        text += QStringLiteral("%1,%2,%3,%4\n").arg(i).arg(r.canId).arg(r.name, r.expr);
    }
    return text.toUtf8();
}

QList<Rule> readRuleFile(const QByteArray& text)
{
    QList<Rule> rules;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QList<QByteArray> fields = line.split(',');
        // This also skips the empty piece after the last line feed.
        if (fields.size() < 4)
            continue;
        Rule r;
        r.canId = QString::fromUtf8(fields.at(1)).toUInt();
        r.name = QString::fromUtf8(fields.at(2));
        r.expr = QString::fromUtf8(fields.at(3));
        rules.append(r);
    }
    return rules;
}

bool isRuleWritable(const Rule& rule)
{
    auto isClean = [](const QString& s) {
        return !s.contains(u',') && !s.contains(u'\n') && !s.contains(u'\r');
    };
    return isClean(rule.name) && isClean(rule.expr);
}
