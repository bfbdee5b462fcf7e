#ifndef LINEBREAKFOLDER_H
#define LINEBREAKFOLDER_H

#include <QString>

// A character that ends a line in received text.
inline bool isLineBreak(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029;
}

// CR, LF, CR LF and the Unicode line and paragraph separators each become one
// LF, also when a CR LF pair is split between two texts.
class LineBreakFolder
{
public:
    void fold(QString& text);
    void reset() { isAfterCr = false; }

private:
    bool isAfterCr = false;
};

#endif // LINEBREAKFOLDER_H
