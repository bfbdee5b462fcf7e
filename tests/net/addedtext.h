#ifndef ADDEDTEXT_H
#define ADDEDTEXT_H

#include <QObject>
#include <QString>
#include <QTextCursor>
#include <QTextDocument>

#include <functional>

// Hands every text the document gains to `take`, as it comes in, for as long
// as `context` lives: a view that clears itself still shows everything once.
inline void watchAddedText(QTextDocument* document, QObject* context, std::function<void(const QString&)> take)
{
    QObject::connect(document, &QTextDocument::contentsChange, context,
                     [document, take = std::move(take)](int from, int, int added) {
                         if (added <= 0)
                             return;
                         QTextCursor range(document);
                         range.setPosition(from);
                         range.setPosition(qMin(from + added, document->characterCount() - 1),
                                           QTextCursor::KeepAnchor);
                         take(range.selectedText());
                     });
}

#endif // ADDEDTEXT_H
