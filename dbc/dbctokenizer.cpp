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

DbcTokenizer::DbcTokenizer(QStringView text, StatementTest startsStatement)
    : m_text(text), m_startsStatement(startsStatement)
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
        scanString(t);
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

void DbcTokenizer::scanString(Token &t)
{
    const qsizetype quote = m_pos;
    const qsizetype n = m_text.size();
    t.kind = Kind::String;
    t.begin = ++m_pos;
    qsizetype firstBreak = -1;
    // A quote inside the stretch that an open string ran through was read there
    // as escaped, so a string it opens runs on the same way and stays open:
    // known without scanning the stretch again, which would cost a line each time.
    const bool isKnownOpen = quote > m_openFrom && quote < m_openEnd;
    while (m_pos < n && m_text[m_pos] != QLatin1Char('"')) {
        if (m_text[m_pos] == QLatin1Char('\n')) {
            if (firstBreak < 0)
                firstBreak = m_pos;
            if (isKnownOpen || startsStatementAt(m_pos + 1))
                break;
        }
        if (m_text[m_pos] == QLatin1Char('\\') && m_pos + 1 < n) {
            t.hasEscapes = true;
            ++m_pos;
        }
        ++m_pos;
    }
    if (m_pos < n && m_text[m_pos] == QLatin1Char('"')) {
        t.length = m_pos - t.begin;
        ++m_pos;
        return;
    }
    if (!isKnownOpen) {
        m_openFrom = quote;
        m_openEnd = m_pos;
    }
    // Cut at the first line break; the next line is read as statements again.
    m_unclosedQuotes.append(quote);
    m_pos = firstBreak >= 0 ? firstBreak : n;
    qsizetype end = m_pos;
    if (end > t.begin && m_text[end - 1] == QLatin1Char('\r'))
        --end;
    t.length = end - t.begin;
}

// Whether the line from `pos` starts with a statement's keyword.
bool DbcTokenizer::startsStatementAt(qsizetype pos) const
{
    if (!m_startsStatement)
        return false;
    const qsizetype n = m_text.size();
    while (pos < n && (m_text[pos] == QLatin1Char(' ') || m_text[pos] == QLatin1Char('\t')))
        ++pos;
    qsizetype end = pos;
    while (end < n && !isBlank(m_text[end]) && !isMarkChar(m_text[end]) && m_text[end] != QLatin1Char('"'))
        ++end;
    return end > pos && m_startsStatement(m_text.mid(pos, end - pos));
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
