#ifndef SHOWNSTREAM_H
#define SHOWNSTREAM_H

#include "addedtext.h"

#include <QRegularExpression>

// All text a view was given, gathered as it comes in.
class ShownStream
{
public:
    explicit ShownStream(QTextDocument* document)
    {
        watchAddedText(document, &context, [this](QString text) {
            // Both show as a line break.
            text.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
            shown += text;
        });
    }
    // The payloads of the data lines, joined: the received stream as the view shows it.
    QString payloads() const
    {
        static const QRegularExpression prefix("\n?\\d\\d:\\d\\d:\\d\\d-->");
        return QString(shown).remove(prefix);
    }
    int dataLines() const
    {
        static const QRegularExpression prefix("\\d\\d:\\d\\d:\\d\\d-->");
        return int(shown.count(prefix));
    }
    // The lines the view shows, each without its data line's header: a line cut
    // in two shows as two. A data line starts a paragraph of its own, so a
    // payload's closing line break adds no line to the view.
    QStringList shownLines() const
    {
        static const QRegularExpression header("\\n?\\d\\d:\\d\\d:\\d\\d-->");
        QString text = QString(shown).replace(header, "\n");
        if (text.startsWith(u'\n'))
            text.remove(0, 1);
        if (text.endsWith(u'\n'))
            text.chop(1);
        return text.split(u'\n');
    }
    QString shown;

private:
    QObject context;
};

#endif // SHOWNSTREAM_H
