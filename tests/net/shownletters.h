#ifndef SHOWNLETTERS_H
#define SHOWNLETTERS_H

#include <QObject>
#include <QTextCursor>
#include <QTextDocument>

// Payload letters the document gained, counted as they come: a view that
// clears itself still shows every byte once.
class ShownLetters
{
public:
    explicit ShownLetters(QTextDocument* document)
    {
        QObject::connect(document, &QTextDocument::contentsChange, &context, [this, document](int from, int, int added) {
            if (added <= 0)
                return;
            QTextCursor range(document);
            range.setPosition(from);
            range.setPosition(qMin(from + added, document->characterCount() - 1), QTextCursor::KeepAnchor);
            for (QChar c : range.selectedText())
                count += c >= u'a' && c <= u'z';
        });
    }
    qint64 count = 0;

private:
    QObject context;
};

#endif // SHOWNLETTERS_H
