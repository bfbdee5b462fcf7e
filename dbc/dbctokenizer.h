#ifndef DBCTOKENIZER_H
#define DBCTOKENIZER_H

#include <QString>
#include <QStringView>

// Splits DBC text into words, quoted strings and the single-character marks
// of the format. Strings may span lines and escape quotes with a backslash.
class DbcTokenizer
{
public:
    enum class Kind { End, Word, String, Mark };

    struct Token
    {
        Kind kind = Kind::End;
        qsizetype begin = 0;   // for strings: first character inside the quotes
        qsizetype length = 0;  // for strings: up to the closing quote
        bool isLineStart = false;
        bool hasEscapes = false;
    };

    explicit DbcTokenizer(QStringView text);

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

private:
    Token scan();

    QStringView m_text;
    qsizetype m_pos = 0;
    Token m_peeked;
    Token m_end;
    bool m_hasPeeked = false;
    bool m_isLineBound = false;
};

#endif // DBCTOKENIZER_H
