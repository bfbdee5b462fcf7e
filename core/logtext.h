#ifndef LOGTEXT_H
#define LOGTEXT_H

#include <QString>

class QTextDocument;

// A line that reaches this length is continued in a new paragraph after its next
// blank (so hex groups stay whole), or right away once it is logBreakSlack
// longer, so that a view's paragraph cap bounds memory and insert time even
// for data without line breaks: one long paragraph is laid out whole on every
// change, at a cost that grows faster than its length.
constexpr int logParagraphLength = 1024;
constexpr int logBreakSlack = 32;

// Appends plain text at the document's end, in a new paragraph when asked
// (the first paragraph of an empty document is used as it is). Line breaks in
// the text start paragraphs; nothing in the text is read as markup.
void appendLogText(QTextDocument* document, const QString& text, bool newParagraph,
                   int maxParagraphLength = logParagraphLength);

#endif // LOGTEXT_H
