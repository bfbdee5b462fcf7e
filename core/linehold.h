#ifndef LINEHOLD_H
#define LINEHOLD_H

#include <QString>
#include <QStringView>

#include <optional>

// Holds back the unfinished last line of a stream's text, so that a line cut
// by a read boundary is shown whole with the next read. The lines that are
// ready come without their closing line break: the view starts the next text
// on a line of its own anyway. A line longer than maxLine characters is broken
// after every maxLine characters, counted from its start, so that where it
// breaks depends on the data alone and never on where the reads fell.
class LineHold
{
public:
    explicit LineHold(qsizetype maxLine);

    // The lines, and the full maxLine pieces of a long line, that the text
    // finishes, after what waited; nothing when it finishes none. An empty
    // string is one empty line.
    std::optional<QString> take(QStringView text);
    // What waits goes out now (the stream paused); the line goes on, and a
    // line break right after only ends it.
    QString release();
    // What waits, as the stream ends: the next text starts a line of its own.
    QString finish();
    bool isHolding() const { return !held.isEmpty(); }

private:
    qsizetype maxLine;
    QString held;
    // Characters of the current line already handed out, by release().
    qsizetype lineShown = 0;
    bool isReleased = false;
};

#endif // LINEHOLD_H
