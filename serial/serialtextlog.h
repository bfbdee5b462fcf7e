#ifndef SERIALTEXTLOG_H
#define SERIALTEXTLOG_H

#include <QString>

class QTextDocument;
class QTime;

// A paragraph that reaches this length is continued in a new one after its next
// blank (so hex groups stay whole), or right away once it is serialBreakSlack
// longer, so that the view's paragraph cap bounds memory and insert time even
// for data without line breaks.
constexpr int serialMaxParagraphLength = 1024;
constexpr int serialBreakSlack = 32;

// Appends plain text at the document's end, in a new paragraph when asked
// (the first paragraph of an empty document is used as it is). Line breaks in
// the text start paragraphs; nothing in the text is read as markup.
void appendSerialText(QTextDocument* document, const QString& text, bool newParagraph,
                      int maxParagraphLength = serialMaxParagraphLength);

// "09:05:03:007": the time with its milliseconds, three digits.
QString serialTimeStamp(const QTime& time);

#endif // SERIALTEXTLOG_H
