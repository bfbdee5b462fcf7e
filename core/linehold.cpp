#include "linehold.h"

#include <utility>

LineHold::LineHold(qsizetype maxLine) : maxLine(qMax<qsizetype>(maxLine, 2))
{
}

std::optional<QString> LineHold::take(QStringView text)
{
    QString ready;
    bool isReady = false;
    // A line is what waited and what the text adds to it.
    const auto hand = [&](QStringView waited, QStringView added) {
        if (isReady)
            ready += u'\n';
        else
            ready.reserve(held.size() + text.size());
        ready += waited;
        ready += added;
        isReady = true;
    };
    qsizetype at = 0;
    while (true) {
        const qsizetype lineBreak = text.indexOf(u'\n', at);
        QStringView part = text.mid(at, (lineBreak < 0 ? text.size() : lineBreak) - at);
        // Full pieces of a long line go out as soon as more of it follows.
        while (lineShown + held.size() + part.size() > maxLine) {
            qsizetype fits = maxLine - lineShown - held.size();
            if (fits > 0 && part.at(fits).isLowSurrogate())
                --fits;
            if (!held.isEmpty() || fits > 0)
                hand(held, part.left(fits));
            part = part.mid(fits);
            held.clear();
            lineShown = 0;
            isReleased = false;
        }
        if (lineBreak < 0) {
            held += part;
            break;
        }
        // A line released in full before its break has nothing left to show.
        const bool isShown = isReleased && held.isEmpty() && part.isEmpty();
        if (!isShown)
            hand(held, part);
        held.clear();
        lineShown = 0;
        isReleased = false;
        at = lineBreak + 1;
    }
    if (!isReady)
        return std::nullopt;
    return ready;
}

QString LineHold::release()
{
    if (held.isEmpty())
        return QString();
    lineShown += held.size();
    isReleased = true;
    return std::exchange(held, QString());
}

QString LineHold::finish()
{
    lineShown = 0;
    isReleased = false;
    return std::exchange(held, QString());
}
