#include "logtext.h"

#include "linebreakfolder.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

void appendLogText(QTextDocument* document, const QString& text, bool newParagraph,
                   int maxParagraphLength)
{
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    const bool isEmpty = document->isEmpty();
    if (newParagraph && !isEmpty)
        cursor.insertBlock();

    int length = cursor.block().length() - 1;
    QString pieces;
    qsizetype copied = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A line separator ends a line too, though not the paragraph: lines are counted.
        if (isLineBreak(c.unicode())) {
            length = 0;
            continue;
        }
        // After a blank where one comes soon; never between the halves of a surrogate pair.
        const bool isAfterBlank = i > 0 && text.at(i - 1) == u' ';
        if (length >= maxParagraphLength && !c.isLowSurrogate()
            && (isAfterBlank || length >= maxParagraphLength + logBreakSlack)) {
            pieces += QStringView(text).mid(copied, i - copied);
            pieces += u'\n';
            copied = i;
            length = 0;
        }
        ++length;
    }
    // A break may come before the first character too: the last paragraph was full.
    if (pieces.isEmpty()) {
        cursor.insertText(text);
    } else {
        pieces += QStringView(text).mid(copied);
        cursor.insertText(pieces);
    }
}
