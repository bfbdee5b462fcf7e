#ifndef RULEFILE_H
#define RULEFILE_H

#include <QByteArray>
#include <QList>
#include <QString>

// One user rule: the identifier it applies to, its variable name and its expression.
struct Rule
{
    quint32 canId = 0;
    QString name;
    QString expr;
};

// Rule files are UTF-8 text, one line "position,canId,name,expr" per rule,
// canId in decimal, each line ended by a line feed.
QByteArray ruleFileText(const QList<Rule>& rules);
// Lines of fewer than 4 fields are skipped; an identifier that is no number
// reads as 0; a carriage return before the line feed is dropped.
QList<Rule> readRuleFile(const QByteArray& text);
// A comma or line break in the name or expression would not read back.
bool isRuleWritable(const Rule& rule);

#endif // RULEFILE_H
