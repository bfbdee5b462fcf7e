#ifndef SHOWNLINES_H
#define SHOWNLINES_H

#include "addedtext.h"

#include <functional>

// Hands every line a view shows to `take` as soon as the line is complete,
// without its data line's time prefix: a line the page cut in two comes as two.
// Works as the text comes in, so a view that clears itself loses nothing here.
class ShownLines
{
public:
    ShownLines(QTextDocument* document, std::function<void(const QString&)> take) : take(std::move(take))
    {
        watchAddedText(document, &context, [this](const QString& text) { add(text); });
    }
    // The last line is complete once nothing more comes.
    void finish()
    {
        if (state != Closed)
            complete();
    }

private:
    enum State {
        Closed, // no line begun
        AfterBreak, // a break came: a line begins, unless a data line's prefix does
        Open,
    };

    static bool startsWithPrefix(QStringView text)
    {
        static const char pattern[] = "dd:dd:dd-->";
        if (text.size() < 11)
            return false;
        for (int i = 0; i < 11; ++i) {
            const QChar c = text.at(i);
            if (pattern[i] == 'd' ? !c.isDigit() : c != QLatin1Char(pattern[i]))
                return false;
        }
        return true;
    }
    void complete()
    {
        take(line);
        line.clear();
        state = Closed;
    }
    void add(QStringView text)
    {
        qsizetype at = 0;
        while (true) {
            // A data line starts a paragraph: after a break, or at the top of a view that cleared itself.
            if (startsWithPrefix(text.mid(at))) {
                if (state == Open)
                    complete();
                state = Open;
                at += 11;
            }
            if (at < text.size())
                state = Open;
            qsizetype end = at;
            while (end < text.size() && text.at(end) != QChar::ParagraphSeparator
                   && text.at(end) != QChar::LineSeparator && text.at(end) != u'\n')
                ++end;
            line += text.mid(at, end - at);
            if (end == text.size())
                return;
            complete();
            state = AfterBreak;
            at = end + 1;
        }
    }

    std::function<void(const QString&)> take;
    QString line;
    State state = Closed;
    QObject context;
};

#endif // SHOWNLINES_H
