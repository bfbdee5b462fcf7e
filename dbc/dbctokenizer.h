#ifndef DBCTOKENIZER_H
#define DBCTOKENIZER_H

#include <QList>
#include <QString>
#include <QStringView>

// Splits DBC text into words, quoted strings and the single-character marks
// of the format. Lines end at LF, CR LF or a lone CR. Inside a string \" is a
// quote; any other backslash is text, kept as written. A string may span lines
// only where DBC keeps text (comments, value texts, attributes), and is read
// whole only when what follows its closing quote fits the statement that holds
// it (see Follow). Otherwise, or when it runs to the end of the text, its quote
// was left open: the string ends at its first line break and the next line is
// read as statements again.
class DbcTokenizer
{
public:
    enum class Kind { End, Word, String, Mark };
    using StatementTest = bool (*)(QStringView word);

    // What must follow the closing quote of a string that spans lines.
    enum class Follow {
        Line,          // nothing: the string never runs past its line (units, the version, unknown lines)
        StatementEnd,  // the ";", or the statement's end at a line that starts a statement or the text's end
        NextValue,     // a value description: the next number and its text, or the statement's end
        NextItem,      // a list entry: "," and the next entry, or the statement's end
        AttributeName, // an object kind or value type, a number and ";", or a quoted value
    };

    struct Token
    {
        Kind kind = Kind::End;
        qsizetype begin = 0;   // for strings: first character inside the quotes
        qsizetype length = 0;  // for strings: up to the closing quote
        int line = 1;          // where the token starts; for strings the quote's line
        bool isLineStart = false;
        bool hasEscapes = false;
    };

    // `startsStatement` tells the words that begin a statement at a line's start.
    explicit DbcTokenizer(QStringView text, StatementTest startsStatement = nullptr);

    Token next();
    const Token &peek();
    bool atEnd() { return peek().kind == Kind::End; }

    QStringView view(const Token &t) const { return m_text.mid(t.begin, t.length); }
    // The token's text; a string without its quotes, each \" read as a quote.
    QString text(const Token &t) const;
    bool isMark(const Token &t, char c) const
    { return t.kind == Kind::Mark && m_text[t.begin] == QLatin1Char(c); }

    // Drops tokens up to the next one that starts a line.
    void skipLine();
    // While set, a token that starts a line reads as the end, for one-line statements.
    void setLineBound(bool isBound) { m_isLineBound = isBound; }
    // How the strings taken from now on are judged: the first by `first`, the later ones by `later`.
    void setStringFollow(Follow first, Follow later)
    {
        m_follow = first;
        m_laterFollow = later;
    }

    // The lines of the quotes whose strings were cut at their first line break, in text order.
    QList<int> unclosedQuoteLines() const { return m_unclosedQuoteLines; }

private:
    // A scanned string that closes on a later line than its quote: whole until judged.
    struct Pending
    {
        qsizetype firstBreak = -1;
        qsizetype close = -1;
    };

    Token scan();
    void scanString(Token &t);
    void cut(Token &t, qsizetype at);
    bool fits(qsizetype close, Follow follow);
    bool fitsFrom(qsizetype pos, Follow follow) const;
    bool endsStatementAt(qsizetype pos) const;
    qsizetype skipSpaces(qsizetype pos) const;
    qsizetype skipBlanks(qsizetype pos) const;
    qsizetype wordEnd(qsizetype pos) const;
    bool startsStatementAt(qsizetype pos) const;
    qsizetype lineEndAfter(qsizetype pos, qsizetype limit) const;

    QStringView m_text;
    qsizetype m_pos = 0;
    int m_line = 1;
    Token m_peeked;
    Token m_end;
    bool m_hasPeeked = false;
    bool m_isLineBound = false;
    StatementTest m_startsStatement = nullptr;
    Follow m_follow = Follow::Line;
    Follow m_laterFollow = Follow::Line;
    Pending m_pending;
    QList<int> m_unclosedQuoteLines;
    // The last string scanned character by character: it opened at m_stretchFrom
    // and closed at m_stretchClose (-1: ran to the end), where the line was
    // m_stretchCloseLine. A quote inside it was read there as escaped, so a
    // string that it opens ends where that one did, known without scanning again.
    qsizetype m_stretchFrom = -1;
    qsizetype m_stretchEnd = -1;
    qsizetype m_stretchClose = -1;
    int m_stretchCloseLine = 1;
    // Judgements at one closing quote, which strings opened in its stretch share.
    qsizetype m_judgedClose = -1;
    unsigned m_judgedKnown = 0;
    unsigned m_judgedFits = 0;
};

#endif // DBCTOKENIZER_H
