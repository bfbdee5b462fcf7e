#ifndef SHOWNLETTERS_H
#define SHOWNLETTERS_H

#include "addedtext.h"

// Payload letters the document gained, counted as they come.
class ShownLetters
{
public:
    explicit ShownLetters(QTextDocument* document)
    {
        watchAddedText(document, &context, [this](const QString& text) {
            for (QChar c : text)
                count += c >= u'a' && c <= u'z';
        });
    }
    qint64 count = 0;

private:
    QObject context;
};

#endif // SHOWNLETTERS_H
