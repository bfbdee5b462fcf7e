#include "linehold.h"

#include <utility>

std::optional<QString> LineHold::take(const QString& text)
{
    const qsizetype lastBreak = text.lastIndexOf(u'\n');
    if (lastBreak < 0) {
        held += text;
        if (held.size() < maxHeld)
            return std::nullopt;
        return release();
    }
    QString ready = std::exchange(held, text.mid(lastBreak + 1));
    ready += QStringView(text).left(lastBreak);
    if (held.size() >= maxHeld)
        ready += u'\n' + release();
    return ready;
}

QString LineHold::release()
{
    return std::exchange(held, QString());
}
