#ifndef LINEBREAKFOLDER_H
#define LINEBREAKFOLDER_H

#include <QString>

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
