#include "dbctokenizer.h"

namespace {

bool isMarkChar(QChar c)
{
    switch (c.unicode()) {
    case ':': case '|': case '@': case '(': case ')':
    case '[': case ']': case ',': case ';':
        return true;
    default:
        return false;
    }
}

bool isBlank(QChar c)
{
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\r' || u == '\n' || u == '\f' || u == '\v';
}

} // namespace

DbcTokenizer::DbcTokenizer(QStringView text)
    : m_text(text)
{
}

DbcTokenizer::Token DbcTokenizer::next()
{
    peek();
    if (m_isLineBound && m_peeked.isLineStart)
        return m_end;
    m_hasPeeked = false;
    return m_peeked;
}

const DbcTokenizer::Token &DbcTokenizer::peek()
{
    if (!m_hasPeeked) {
        m_peeked = scan();
        m_hasPeeked = true;
    }
    if (m_isLineBound && m_peeked.isLineStart) {
        m_end.begin = m_peeked.begin;
        return m_end;
    }
    return m_peeked;
}

DbcTokenizer::Token DbcTokenizer::scan()
{
    Token t;
    t.isLineStart = (m_pos == 0);
    const qsizetype n = m_text.size();
    while (m_pos < n && isBlank(m_text[m_pos])) {
        if (m_text[m_pos] == QLatin1Char('\n'))
            t.isLineStart = true;
        ++m_pos;
    }
    t.begin = m_pos;
    if (m_pos >= n)
        return t;

    const QChar c = m_text[m_pos];
    if (c == QLatin1Char('"')) {
        t.kind = Kind::String;
        t.begin = ++m_pos;
        while (m_pos < n && m_text[m_pos] != QLatin1Char('"')) {
            if (m_text[m_pos] == QLatin1Char('\\') && m_pos + 1 < n) {
                t.hasEscapes = true;
                ++m_pos;
            }
            ++m_pos;
        }
        t.length = m_pos - t.begin;
        if (m_pos < n)
            ++m_pos; // closing quote; an unclosed string runs to the end
        return t;
    }
    if (isMarkChar(c)) {
        t.kind = Kind::Mark;
        t.length = 1;
        ++m_pos;
        return t;
    }
    t.kind = Kind::Word;
    while (m_pos < n && !isBlank(m_text[m_pos]) && !isMarkChar(m_text[m_pos])
           && m_text[m_pos] != QLatin1Char('"'))
        ++m_pos;
    t.length = m_pos - t.begin;
    return t;
}

QString DbcTokenizer::text(const Token &t) const
{
    const QStringView v = view(t);
    if (!t.hasEscapes)
        return v.toString();
    QString out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (v[i] == QLatin1Char('\\') && i + 1 < v.size())
            ++i;
        out.append(v[i]);
    }
    return out;
}

void DbcTokenizer::skipLine()
{
    while (peek().kind != Kind::End && !peek().isLineStart)
        next();
}
