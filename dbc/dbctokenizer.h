#ifndef DBCTOKENIZER_H
#define DBCTOKENIZER_H

#include <QList>
#include <QString>
#include <QStringView>

// Splits DBC text into words, quoted strings and the single-character marks
// of the format. Strings may span lines and escape quotes with a backslash.
// A string whose quote is never closed would swallow every statement after
// it: it ends at its first line break instead, when it runs to the end of the
// text or on into a line that starts a statement.
class DbcTokenizer
{
public:
    enum class Kind { End, Word, String, Mark };
    using StatementTest = bool (*)(QStringView word);

    struct Token
    {
        Kind kind = Kind::End;
        qsizetype begin = 0;   // for strings: first character inside the quotes
        qsizetype length = 0;  // for strings: up to the closing quote
        bool isLineStart = false;
        bool hasEscapes = false;
    };

    // `startsStatement` tells the words that begin a statement at a line's start.
    explicit DbcTokenizer(QStringView text, StatementTest startsStatement = nullptr);

    Token next();
    const Token &peek();
    bool atEnd() { return peek().kind == Kind::End; }

    QStringView view(const Token &t) const { return m_text.mid(t.begin, t.length); }
    // The token's text; a string without its quotes and escapes.
    QString text(const Token &t) const;
    bool isMark(const Token &t, char c) const
    { return t.kind == Kind::Mark && m_text[t.begin] == QLatin1Char(c); }

    // Drops tokens up to the next one that starts a line.
    void skipLine();
    // While set, a token that starts a line reads as the end, for one-line statements.
    void setLineBound(bool isBound) { m_isLineBound = isBound; }

    // Where the strings cut at their first line break opened, in text order.
    QList<qsizetype> unclosedQuotes() const { return m_unclosedQuotes; }

private:
    Token scan();
    void scanString(Token &t);
    bool startsStatementAt(qsizetype pos) const;

    QStringView m_text;
    qsizetype m_pos = 0;
    Token m_peeked;
    Token m_end;
    bool m_hasPeeked = false;
    bool m_isLineBound = false;
    StatementTest m_startsStatement = nullptr;
    QList<qsizetype> m_unclosedQuotes;
    // The last string scanned to where it was cut: it opened at m_openFrom and
    // found no closing quote before m_openEnd.
    qsizetype m_openFrom = -1;
    qsizetype m_openEnd = -1;
};

#endif // DBCTOKENIZER_H
