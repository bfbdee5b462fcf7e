/*
 * Rewrites breaks in place with a read and a write index, carrying a final CR into the next call.
 */
#include "linebreakfolder.h"

void LineBreakFolder::fold(QString& text)
{
    // Leaves isAfterCr as it is, so CR, an empty text, then LF still give one LF.
    if (text.isEmpty())
        return;
    qsizetype i = 0;
    // Most texts hold no CR and no separator: nothing to copy.
    if (!(isAfterCr && text.front() == u'\n')) {
        const char16_t* data = reinterpret_cast<const char16_t*>(text.constData());
        while (i < text.size() && (data[i] == u'\n' || !isLineBreak(data[i])))
            ++i;
        if (i == text.size()) {
            isAfterCr = false;
            return;
        }
    }
    // A change is certain here, so data() may detach a shared string.
    char16_t* data = reinterpret_cast<char16_t*>(text.data());
    qsizetype out = i;
    for (; i < text.size(); ++i) {
        const char16_t c = data[i];
        if (c == u'\n' && isAfterCr) {
            isAfterCr = false;
            continue;
        }
        isAfterCr = c == u'\r';
        data[out++] = isLineBreak(c) ? u'\n' : c;
    }
    text.truncate(out);
}
