/*
 * Reads DBC text on demand, one token ahead. peek() scans and holds a token, next() hands it out,
 * and both apply the line bound. A string that spans lines is scanned whole at first and judged
 * only when next() takes it, so the caller must set the follow rule before taking the string. If
 * the text after the closing quote does not fit that rule, the string is cut and the read position
 * moves back to its first line break. Results of the last long scan and of the judgements at its
 * closing quote are remembered, so that rereading after a cut stays cheap.
 */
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

bool isLineEndChar(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// Whether the line-end character at `pos` ends a line: in CR LF only the LF does.
bool endsLineAt(QStringView text, qsizetype pos)
{
    // With CR LF the CR gives false and the LF true, so the pair counts as one line; a lone CR
    // gives true.
    return text[pos] == QLatin1Char('\n') || pos + 1 >= text.size() || text[pos + 1] != QLatin1Char('\n');
}

bool isBlank(QChar c)
{
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\r' || u == '\n' || u == '\f' || u == '\v';
}

// Words that may follow an attribute's quoted name.
bool isAttributeWord(QStringView w)
{
    static const char16_t *const words[] = {u"BU_", u"BO_", u"SG_", u"EV_", u"BU_SG_REL_", u"BU_EV_REL_",
                                            u"BU_BO_REL_", u"INT", u"HEX", u"FLOAT", u"STRING", u"ENUM"};
    for (const char16_t *word : words) {
        if (w == QStringView(word))
            return true;
    }
    return false;
}

// A loose test by characters, not a parse: 1e-5 and -.5 pass, but so does e5. At least one ASCII
// digit is required, so an empty word fails.
bool isNumber(QStringView w)
{
    bool hasDigit = false;
    for (const QChar c : w) {
        if (c.isDigit() && c.unicode() < 0x80)
            hasDigit = true;
        else if (c != QLatin1Char('+') && c != QLatin1Char('-') && c != QLatin1Char('.')
                 && c != QLatin1Char('e') && c != QLatin1Char('E'))
            return false;
    }
    return hasDigit;
}

} // namespace

DbcTokenizer::DbcTokenizer(QStringView text, StatementTest startsStatement)
    : m_text(text), m_startsStatement(startsStatement)
{
}

DbcTokenizer::Token DbcTokenizer::next()
{
    peek();
    // The token is not consumed: it stays peeked and is delivered once the line bound is lifted.
    if (m_isLineBound && m_peeked.isLineStart)
        return m_end;
    // Must be dropped before a cut, which moves m_pos back, so that the next peek() scans from
    // there.
    m_hasPeeked = false;
    if (m_peeked.kind == Kind::String) {
        // Judged only now: the statement has said what may follow it.
        if (m_pending.close >= 0 && !fits(m_pending.close, m_follow))
            cut(m_peeked, m_pending.firstBreak);
        m_pending = Pending();
        // The first rule serves one string only, even one that closes on its own line.
        m_follow = m_laterFollow;
    }
    return m_peeked;
}

// A string that spans lines is still provisional here: its length can shrink when next() takes it.
// The reference is to a member that later calls overwrite.
const DbcTokenizer::Token &DbcTokenizer::peek()
{
    if (!m_hasPeeked) {
        m_peeked = scan();
        m_hasPeeked = true;
    }
    if (m_isLineBound && m_peeked.isLineStart) {
        m_end.begin = m_peeked.begin;
        m_end.line = m_peeked.line;
        return m_end;
    }
    return m_peeked;
}

DbcTokenizer::Token DbcTokenizer::scan()
{
    Token t;
    // The text's first token starts a line although no line end precedes it.
    t.isLineStart = (m_pos == 0);
    const qsizetype n = m_text.size();
    while (m_pos < n && isBlank(m_text[m_pos])) {
        if (isLineEndChar(m_text[m_pos])) {
            t.isLineStart = true;
            m_line += endsLineAt(m_text, m_pos);
        }
        ++m_pos;
    }
    t.begin = m_pos;
    t.line = m_line;
    // The token keeps its default kind, End, and repeated calls give End again.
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
    // The first character is already known to be neither blank, mark nor quote, so a word has at
    // least one character and the scan advances.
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
    t.begin = quote + 1;
    m_pending = Pending();
    qsizetype close = -1;
    qsizetype firstBreak = -1;
    int closeLine = m_line;
    // This quote lies inside a stretch scanned before, which happens after a string was cut. It
    // was passed over there as escaped, so the same closing quote ends this string too. Without
    // the shortcut, text with many such quotes would be scanned to the same end again and again.
    if (quote > m_stretchFrom && quote < m_stretchEnd) {
        close = m_stretchClose;
        closeLine = m_stretchCloseLine;
        t.hasEscapes = true; // not known without the scan; reading the escapes is right either way
        firstBreak = lineEndAfter(t.begin, close >= 0 ? close : n);
    } else {
        qsizetype p = t.begin;
        while (p < n && m_text[p] != QLatin1Char('"')) {
            const QChar c = m_text[p];
            if (isLineEndChar(c)) {
                if (firstBreak < 0)
                    firstBreak = p;
                // Counted apart from m_line, which has to stay at the quote's line in case the
                // string is cut.
                closeLine += endsLineAt(m_text, p);
            } else if (c == QLatin1Char('\\') && p + 1 < n && m_text[p + 1] == QLatin1Char('"')) {
                t.hasEscapes = true;
                // Steps over the escaped quote so that it does not close the string; the increment
                // below then passes it.
                ++p;
            }
            ++p;
        }
        close = p < n ? p : -1;
        m_stretchFrom = quote;
        m_stretchEnd = p;
        m_stretchClose = close;
        m_stretchCloseLine = closeLine;
    }
    if (close < 0) {
        // No closing quote up to the text's end, so there is nothing to judge and the cut is made
        // at once.
        cut(t, firstBreak >= 0 ? firstBreak : n);
        return;
    }
    t.length = close - t.begin;
    m_pos = close + 1;
    m_line = closeLine;
    // A string that closes on its own line leaves m_pending empty and is never judged.
    if (firstBreak >= 0)
        m_pending = Pending{firstBreak, close};
}

// The string ends at `at`, its first line break: the rest is read as statements again.
void DbcTokenizer::cut(Token &t, qsizetype at)
{
    t.length = at - t.begin;
    // Stays on the line break, not after it: the next scan must meet the break to count the line
    // and mark the following token as a line start.
    m_pos = at;
    m_line = t.line;
    m_unclosedQuoteLines.append(t.line);
}

// Strings opened in one stretch share their closing quote: each judgement is made once.
bool DbcTokenizer::fits(qsizetype close, Follow follow)
{
    if (close != m_judgedClose) {
        m_judgedClose = close;
        m_judgedKnown = 0;
        m_judgedFits = 0;
    }
    // One bit per rule, such as 1 << 3 = 8 for NextItem: m_judgedKnown tells which were tried,
    // m_judgedFits which held. The answer depends only on the text after the quote, so it can be
    // reused until the closing quote changes.
    const unsigned bit = 1u << unsigned(follow);
    if (!(m_judgedKnown & bit)) {
        m_judgedKnown |= bit;
        if (fitsFrom(close + 1, follow))
            m_judgedFits |= bit;
    }
    return m_judgedFits & bit;
}

bool DbcTokenizer::fitsFrom(qsizetype pos, Follow follow) const
{
    const qsizetype n = m_text.size();
    switch (follow) {
    case Follow::Line:
        return false;
    case Follow::StatementEnd:
        return endsStatementAt(pos);
    case Follow::NextValue: {
        const qsizetype at = skipBlanks(pos);
        const qsizetype end = wordEnd(at);
        const qsizetype text = skipBlanks(end);
        // After a value's text, something like 2 "On" means the list goes on.
        if (end > at && isNumber(m_text.mid(at, end - at)) && text < n && m_text[text] == QLatin1Char('"'))
            return true;
        return endsStatementAt(pos);
    }
    case Follow::NextItem: {
        const qsizetype at = skipBlanks(pos);
        if (at < n && m_text[at] == QLatin1Char(',')) {
            const qsizetype item = skipBlanks(at + 1);
            // The comma alone is not enough; another quoted entry must follow it.
            return item < n && m_text[item] == QLatin1Char('"');
        }
        return endsStatementAt(pos);
    }
    case Follow::AttributeName: {
        const qsizetype at = skipBlanks(pos);
        if (at < n && m_text[at] == QLatin1Char('"'))
            return true;
        const QStringView word = m_text.mid(at, wordEnd(at) - at);
        // Covers an attribute's name followed directly by its value, as in 5;.
        if (isNumber(word)) {
            const qsizetype end = skipBlanks(at + word.size());
            return end < n && m_text[end] == QLatin1Char(';');
        }
        return isAttributeWord(word);
    }
    }
    return false;
}

// A ";", or nothing more on the line before a line that starts a statement or the text's end.
bool DbcTokenizer::endsStatementAt(qsizetype pos) const
{
    const qsizetype at = skipSpaces(pos);
    if (at >= m_text.size() || m_text[at] == QLatin1Char(';'))
        return true;
    if (!isLineEndChar(m_text[at]))
        return false;
    // Blank lines in between are skipped. Without a StatementTest only the text's end counts here.
    const qsizetype next = skipBlanks(at);
    return next >= m_text.size() || startsStatementAt(next);
}

// Over blanks within the line.
qsizetype DbcTokenizer::skipSpaces(qsizetype pos) const
{
    while (pos < m_text.size() && isBlank(m_text[pos]) && !isLineEndChar(m_text[pos]))
        ++pos;
    return pos;
}

qsizetype DbcTokenizer::skipBlanks(qsizetype pos) const
{
    while (pos < m_text.size() && isBlank(m_text[pos]))
        ++pos;
    return pos;
}

qsizetype DbcTokenizer::wordEnd(qsizetype pos) const
{
    while (pos < m_text.size() && !isBlank(m_text[pos]) && !isMarkChar(m_text[pos])
           && m_text[pos] != QLatin1Char('"'))
        ++pos;
    return pos;
}

// Searches up to but not including limit; -1 means there is no line end before it.
qsizetype DbcTokenizer::lineEndAfter(qsizetype pos, qsizetype limit) const
{
    for (; pos < limit; ++pos) {
        if (isLineEndChar(m_text[pos]))
            return pos;
    }
    return -1;
}

// Whether the line from `pos` starts with a statement's keyword.
bool DbcTokenizer::startsStatementAt(qsizetype pos) const
{
    if (!m_startsStatement)
        return false;
    pos = skipSpaces(pos);
    const qsizetype end = wordEnd(pos);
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
        // Drops the backslash and keeps the quote: a\"b becomes a"b, while a backslash before any
        // other character is copied.
        if (v[i] == QLatin1Char('\\') && i + 1 < v.size() && v[i + 1] == QLatin1Char('"'))
            ++i;
        out.append(v[i]);
    }
    return out;
}

// Drops nothing if the upcoming token already starts a line, so take a statement's first word
// before calling this to skip its rest.
void DbcTokenizer::skipLine()
{
    // Going through next() matters for strings: one that is cut ends at its line break, and the
    // loop then stops at the following line.
    while (peek().kind != Kind::End && !peek().isLineStart)
        next();
}
