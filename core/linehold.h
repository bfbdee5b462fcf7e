#ifndef LINEHOLD_H
#define LINEHOLD_H

#include <QString>

#include <optional>

// Holds back the unfinished last line of a stream's text, so that a line cut
// by a read boundary is shown whole with the next read. The lines that are
// ready come without their closing line break: the view starts the next text
// on a line of its own anyway. What waits goes out with its line, once it
// reaches maxHeld characters (a long line is broken by the view anyway), or
// when released: the stream paused or ended.
class LineHold
{
public:
    // The lines that the text finishes, after what waited; nothing when it
    // finishes none. An empty string is one empty line.
    std::optional<QString> take(const QString& text);
    QString release();
    bool isHolding() const { return !held.isEmpty(); }

    static constexpr qsizetype maxHeld = 1024;

private:
    QString held;
};

#endif // LINEHOLD_H
