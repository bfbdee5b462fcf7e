/*
 * Reads DBC text in two steps. parseData looks up the first word of each statement in a table and
 * lets its handler read the rest. Messages and signals are stored at once, with m_open pointing at
 * the message that takes the SG_ lines, while comments, value tables, value types and multiplexor
 * ranges wait in m_deferred. finish then attaches these to the last message and signal that carry
 * the identifier and name, and settles the switch of the m<n> signals. Unreadable statements cost
 * a warning or are passed over; a refused text leaves no results at all.
 */
#include "candbcfileparser.h"

#include <QSet>

#include <cmath>
#include <limits>

using Token = DbcTokenizer::Token;
using Kind = DbcTokenizer::Kind;
using Follow = DbcTokenizer::Follow;

namespace {

// A keyword that starts a line begins the next statement, even when the
// current one lacks its ";": it is never taken as this statement's word.
bool takeWord(DbcTokenizer &tok, QStringView *out)
{
    // Peeks first, so after a failure the token is still there for the caller or for parseData.
    const Token &t = tok.peek();
    if (t.kind != Kind::Word || (t.isLineStart && CanDbcFileParser::isKeyword(tok.view(t))))
        return false;
    *out = tok.view(tok.next());
    return true;
}

// Takes nothing on a mismatch, so an optional mark can be tried for and the result ignored, as
// with the ":" after NS_.
bool takeMark(DbcTokenizer &tok, char c)
{
    if (!tok.isMark(tok.peek(), c))
        return false;
    tok.next();
    return true;
}

bool takeString(DbcTokenizer &tok, QString *out)
{
    if (tok.peek().kind != Kind::String)
        return false;
    *out = tok.text(tok.next());
    return true;
}

// `limit` itself is allowed. The word is used up even when it is no number or too large, so a
// caller that gets false cannot try to read it as something else and gives up on the statement or
// entry.
bool takeUInt(DbcTokenizer &tok, quint64 limit, quint64 *out)
{
    QStringView w;
    if (!takeWord(tok, &w))
        return false;
    bool ok = false;
    *out = w.toULongLong(&ok, 10);
    return ok && *out <= limit;
}

// Reads with a decimal point whatever the system's locale. As in takeUInt, a word that does not
// convert is gone.
bool takeDouble(DbcTokenizer &tok, double *out)
{
    QStringView w;
    if (!takeWord(tok, &w))
        return false;
    bool ok = false;
    *out = w.toDouble(&ok);
    // nan and inf would make every value decoded from the signal nan or inf.
    return ok && std::isfinite(*out);
}

// An attribute value: a number as written, or a text with its quotes and as
// written between them, so that values read as they always have.
bool takeAttributeValue(DbcTokenizer &tok, QString *out)
{
    if (tok.peek().kind == Kind::String) {
        const QStringView text = tok.view(tok.next());
        out->clear();
        out->reserve(text.size() + 2);
        // The quotes keep a text apart from a number: the value "5" in quotes and the bare 5 stay
        // different strings.
        out->append(QLatin1Char('"')).append(text).append(QLatin1Char('"'));
        return true;
    }
    QStringView w;
    if (!takeWord(tok, &w))
        return false;
    *out = w.toString();
    return true;
}

// "M", "m<n>" or "m<n>M".
bool readMuxIndicator(QStringView w, CanSignalDescription &sig)
{
    if (w == u"M") {
        sig.setMultiplexState(CanBus::MultiplexState::MultiplexorSwitch);
        return true;
    }
    if (w.size() < 2 || w[0] != QLatin1Char('m'))
        return false;
    const bool isSwitch = w.endsWith(QLatin1Char('M'));
    bool ok = false;
    // Cuts off the leading m and a trailing M: "m12M" has four characters, so two are taken from
    // position 1, giving 12; "m3" gives 3. Anything else between them, such as "m1x", fails.
    const uint value = w.mid(1, w.size() - (isSwitch ? 2 : 1)).toUInt(&ok, 10);
    if (!ok)
        return false;
    sig.setMultiplexState(isSwitch ? CanBus::MultiplexState::SwitchAndSignal
                                   : CanBus::MultiplexState::MultiplexedSignal);
    sig.addMultiplexSignal(QString(), value); // the switch is named once the message is complete
    return true;
}

// "1+", "0-", or the digit and the sign as two words.
bool readOrderAndSign(DbcTokenizer &tok, CanSignalDescription &sig)
{
    QStringView w;
    if (!takeWord(tok, &w))
        return false;
    // "1+" leaves "+" here; a lone "1" leaves nothing, and the sign is then the next word.
    QStringView sign = w.mid(1);
    if (sign.isEmpty() && !takeWord(tok, &sign))
        return false;
    if ((w[0] != QLatin1Char('0') && w[0] != QLatin1Char('1')) || sign.size() != 1
        || (sign[0] != QLatin1Char('+') && sign[0] != QLatin1Char('-')))
        return false;
    // 1 is Intel order and 0 is Motorola order. The format set here is an integer; a SIG_VALTYPE_
    // statement may turn it into a floating type in apply.
    sig.setDataEndian(w[0] == QLatin1Char('1') ? QSysInfo::LittleEndian : QSysInfo::BigEndian);
    sig.setDataFormat(sign[0] == QLatin1Char('-') ? CanBus::DataFormat::SignedInteger
                                                  : CanBus::DataFormat::UnsignedInteger);
    return true;
}

// Message and signal statements end with their line.
struct LineBound
{
    // The destructor lifts the bound on every way out of a handler. Without that, an early return
    // would leave it on for statements that may run over several lines.
    explicit LineBound(DbcTokenizer &tok) : m_tok(tok) { m_tok.setLineBound(true); }
    ~LineBound() { m_tok.setLineBound(false); }
    DbcTokenizer &m_tok;
};

// A token that starts a line belongs to the next statement, which is what ends the receiver list
// and rules out a transmitter taken from the line below.
bool isOnSameLine(DbcTokenizer &tok)
{
    const Token &t = tok.peek();
    return t.kind != Kind::End && !t.isLineStart;
}

// Lets a statement begin in the middle of a line: in "BO_ 256 Engine: 8 SG_ ..." the SG_ is left
// for parseData and not taken as the transmitter.
bool isStatementWord(DbcTokenizer &tok, const Token &t)
{
    if (t.kind != Kind::Word)
        return false;
    const QStringView w = tok.view(t);
    return w == u"SG_" || w == u"BO_";
}

// Holders of signals that belong to no frame: known by their name, or by the
// identifiers that database tools write for them (both are 0 once masked).
bool isPseudoMessage(quint64 rawId, QStringView name)
{
    return name == u"VECTOR__INDEPENDENT_SIG_MSG" || rawId == 0xC0000000u || rawId == 0x40000000u;
}

// The largest frame a message describes: CAN FD's 64 data bytes.
constexpr quint64 maxFrameBytes = 64;

// The data byte that holds the signal's last bit: an Intel signal runs up from
// its start bit, a Motorola signal down from it and on into the next bytes.
int lastByteOf(const CanSignalDescription &sig)
{
    // Intel, start 12, length 10: the last bit is 21, in byte 2. Motorola, start 7, length 16:
    // eight bits fit in the first byte and the other eight need one more, so the result is byte 1.
    // The +7 rounds a partly used byte up.
    const int start = sig.startBit();
    const int length = sig.bitLength();
    if (sig.dataEndian() == QSysInfo::LittleEndian)
        return (start + length - 1) / 8;
    const int inFirstByte = start % 8 + 1;
    return start / 8 + (length > inFirstByte ? (length - inFirstByte + 7) / 8 : 0);
}

} // namespace

const CanDbcFileParser::Statement *CanDbcFileParser::statementFor(QStringView keyword)
{
    using P = CanDbcFileParser;
    // The last two columns go to setStringFollow before the handler runs. Statements that are
    // merely skipped are listed as well, because a listed word at the start of a line ends an
    // unfinished statement and because an unlisted one is dropped by its line alone, which would
    // leave the rest of a longer statement to be read as new ones.
    static const Statement table[] = {
        {u"BO_", &P::parseMessage, Follow::Line, Follow::Line},
        {u"SG_", &P::parseSignal, Follow::Line, Follow::Line},
        {u"CM_", &P::parseComment, Follow::StatementEnd, Follow::StatementEnd},
        {u"VAL_", &P::parseValueTable, Follow::NextValue, Follow::NextValue},
        {u"SIG_VALTYPE_", &P::parseValueType, Follow::StatementEnd, Follow::StatementEnd},
        {u"SG_MUL_VAL_", &P::parseMuxValues, Follow::StatementEnd, Follow::StatementEnd},
        {u"NS_", &P::skipNamespace, Follow::Line, Follow::Line},
        {u"BU_", &P::skipLine, Follow::Line, Follow::Line},
        {u"BS_", &P::skipLine, Follow::Line, Follow::Line},
        {u"VERSION", &P::skipLine, Follow::Line, Follow::Line},
        {u"BA_DEF_", &P::parseAttributeDefinition, Follow::AttributeName, Follow::NextItem},
        {u"BA_DEF_DEF_", &P::parseAttributeDefault, Follow::AttributeName, Follow::StatementEnd},
        {u"BA_", &P::parseAttribute, Follow::AttributeName, Follow::StatementEnd},
        {u"VAL_TABLE_", &P::skipStatement, Follow::NextValue, Follow::NextValue},
        {u"EV_", &P::skipStatement, Follow::Line, Follow::Line},
        {u"ENVVAR_DATA_", &P::skipStatement, Follow::StatementEnd, Follow::StatementEnd},
        {u"BO_TX_BU_", &P::skipStatement, Follow::StatementEnd, Follow::StatementEnd},
        {u"SIG_GROUP_", &P::skipStatement, Follow::StatementEnd, Follow::StatementEnd},
        {u"SGTYPE_", &P::skipStatement, Follow::Line, Follow::Line},
        {u"SGTYPE_VAL_", &P::skipStatement, Follow::NextValue, Follow::NextValue},
        {u"SIG_TYPE_REF_", &P::skipStatement, Follow::StatementEnd, Follow::StatementEnd},
        {u"SIGTYPE_VALTYPE_", &P::skipStatement, Follow::StatementEnd, Follow::StatementEnd},
        {u"BA_DEF_SGTYPE_", &P::skipStatement, Follow::AttributeName, Follow::NextItem},
        {u"BA_SGTYPE_", &P::skipStatement, Follow::AttributeName, Follow::StatementEnd},
        {u"BA_DEF_REL_", &P::skipStatement, Follow::AttributeName, Follow::NextItem},
        {u"BA_REL_", &P::skipStatement, Follow::AttributeName, Follow::StatementEnd},
        {u"BA_DEF_DEF_REL_", &P::skipStatement, Follow::AttributeName, Follow::StatementEnd},
        {u"BU_SG_REL_", &P::skipStatement, Follow::StatementEnd, Follow::StatementEnd},
        {u"BU_EV_REL_", &P::skipStatement, Follow::StatementEnd, Follow::StatementEnd},
        {u"BU_BO_REL_", &P::skipStatement, Follow::StatementEnd, Follow::StatementEnd},
        {u"CAT_DEF_", &P::skipStatement, Follow::StatementEnd, Follow::StatementEnd},
        {u"CAT_", &P::skipStatement, Follow::StatementEnd, Follow::StatementEnd},
        {u"FILTER", &P::skipStatement, Follow::StatementEnd, Follow::StatementEnd},
        {u"EV_DATA_", &P::skipStatement, Follow::StatementEnd, Follow::StatementEnd},
        {u"NS_DESC_", &P::skipStatement, Follow::StatementEnd, Follow::StatementEnd},
    };
    // The whole word has to match, case included, so BA_DEF_ is not mistaken for BA_DEF_DEF_.
    for (const Statement &e : table) {
        if (keyword == QStringView(e.word))
            return &e;
    }
    return nullptr;
}

bool CanDbcFileParser::isKeyword(QStringView word)
{
    return statementFor(word) != nullptr;
}

// A message read with the same identifier as a pseudo-message keeps what is
// written for it; only the pseudo-message's signals are told apart, by name.
bool CanDbcFileParser::isPseudoMessageId(quint32 rawId) const
{
    // With no name given, isPseudoMessage goes by the two fixed identifiers alone, so statements
    // that use them are recognised even when the text has no BO_ line for them.
    return (m_skippedIds.contains(rawId) || isPseudoMessage(rawId, {})) && !m_keptIds.contains(rawId);
}

void CanDbcFileParser::reset()
{
    m_messages.clear();
    m_messageLines.clear();
    m_signalLines.clear();
    m_openSignals.clear();
    m_values.clear();
    m_attributeValues.clear();
    m_attributeDefaults.clear();
    m_otherKindAttributes.clear();
    m_deferred.clear();
    m_lastById.clear();
    m_skippedIds.clear();
    m_keptIds.clear();
    m_pseudoSignals.clear();
    // In the fields below, 0 means no line and -1 no index; parseSignal and parseData test for
    // exactly these.
    m_skippedId = 0;
    m_open = -1;
    m_skipping = false;
    m_line = 0;
    m_unreadableLine = 0;
    m_unreadableSignals = 0;
    m_unreadableWarning = -1;
    m_firstUnreadableLine = 0;
    m_error = Error::None;
    m_errorString.clear();
    m_warnings.clear();
}

bool CanDbcFileParser::parseData(QStringView data)
{
    // Goes first so that nothing of an earlier text, warnings included, mixes with this one.
    reset();
    if (data.trimmed().isEmpty()) {
        m_error = Error::Parsing;
        m_errorString = QStringLiteral("The text is empty");
        return false;
    }
    if (data.startsWith(QChar(0xFEFF)))
        data = data.mid(1); // a byte-order mark would glue itself to the first keyword
    DbcTokenizer tok(data, &CanDbcFileParser::isKeyword);
    while (!tok.atEnd()) {
        tok.setStringFollow(Follow::Line, Follow::Line); // strays and unknown lines end with their line
        const Token t = tok.next();
        if (t.kind != Kind::Word)
            continue; // stray marks and strings between statements
        const QStringView word = tok.view(t);
        const Statement *statement = statementFor(word);
        if (!statement) {
            // An unknown line leaves the open message open, so SG_ lines after it still belong to
            // that message.
            tok.skipLine();
            continue;
        }
        // Any other known statement closes the message. An SG_ line after a CM_ line, for example,
        // finds no message and the whole text is refused, rather than the signal being added to a
        // message that had ended.
        if (word != u"SG_" && word != u"BO_") {
            m_open = -1;
            m_skipping = false;
            m_unreadableLine = 0;
        }
        m_line = t.line;
        tok.setStringFollow(statement->first, statement->later);
        // Of the handlers only parseSignal returns false, and it sets m_errorString first.
        if (!(this->*statement->handler)(tok))
            return refuse(m_errorString);
    }
    // Refused only if BO_ lines were there and none could be read. A text without any BO_ line
    // passes with an empty list, and the caller has to check for that.
    if (m_messages.isEmpty() && m_firstUnreadableLine > 0)
        return refuse(QStringLiteral("Line %1: unreadable BO_ line; the text has no readable message")
                          .arg(m_firstUnreadableLine));
    warnUnclosedQuotes(tok.unclosedQuoteLines());
    // The deferred statements can be matched only now, when all messages are known: a CM_ or VAL_
    // may stand before the BO_ it refers to.
    finish();
    return true;
}

bool CanDbcFileParser::refuse(const QString &why)
{
    const QString kept = why; // reset() clears the member it may come from
    reset();
    m_error = Error::Parsing;
    m_errorString = kept;
    return false;
}

// First among the warnings: a string cut short may have cost what follows on its line.
void CanDbcFileParser::warnUnclosedQuotes(const QList<int> &lines)
{
    QStringList found;
    for (const int line : lines) {
        found.append(QStringLiteral("Line %1: a quote opened here is not closed; read up to the end of the line")
                         .arg(line));
    }
    // Putting these in front shifts the other warnings, and m_unreadableWarning with them, so this
    // must not run while statements are still being read.
    m_warnings = found + m_warnings;
}

void CanDbcFileParser::warnAndSkip(DbcTokenizer &tok, const QString &what)
{
    m_warnings.append(what);
    tok.skipLine();
}

void CanDbcFileParser::warnAt(int line, const QString &what)
{
    m_warnings.append(QStringLiteral("Line %1: ").arg(line) + what);
}

bool CanDbcFileParser::skipLine(DbcTokenizer &tok)
{
    tok.skipLine();
    return true;
}

// Up to the closing ";", but never past a line that starts a statement, so a
// missing ";" costs one statement and not the rest of the file.
bool CanDbcFileParser::skipStatement(DbcTokenizer &tok)
{
    while (!tok.atEnd()) {
        // The keyword is only peeked at, so parseData finds it as the start of the next statement.
        const Token &t = tok.peek();
        if (t.isLineStart && t.kind == Kind::Word && isKeyword(tok.view(t)))
            return true;
        if (tok.isMark(tok.next(), ';'))
            return true;
    }
    return true;
}

// The NS_ list names keywords, one per line, which must not be read as statements.
bool CanDbcFileParser::skipNamespace(DbcTokenizer &tok)
{
    takeMark(tok, ':');
    while (tok.peek().kind == Kind::Word && tok.peek().isLineStart) {
        // A copy of the tokenizer looks one token past the word without moving the real one. A
        // word alone on its line is a list entry; a word with something behind it, as in "BS_:",
        // is a statement and ends the list.
        DbcTokenizer probe = tok;
        probe.next();
        if (probe.peek().kind != Kind::End && !probe.peek().isLineStart)
            break;
        tok.next();
    }
    return true;
}

bool CanDbcFileParser::parseMessage(DbcTokenizer &tok)
{
    const LineBound bound(tok);
    // Closed before anything is read, so that the SG_ lines of an unreadable message cannot end up
    // in the one before it.
    m_open = -1;
    m_skipping = false;
    quint64 id = 0;
    quint64 size = 0;
    QStringView name;
    // The size may be up to 255 here although a frame holds 64 bytes: 100 is read, warned about
    // and cut to 64 below, while 300 makes the line unreadable.
    if (!takeUInt(tok, std::numeric_limits<quint32>::max(), &id) || !takeWord(tok, &name)
        || !takeMark(tok, ':') || !takeUInt(tok, 255, &size)) {
        // Its SG_ lines go with it; the rest of the file is still read.
        if (m_firstUnreadableLine == 0)
            m_firstUnreadableLine = m_line;
        m_unreadableLine = m_line;
        m_unreadableSignals = 0;
        // The index of the warning about to be added; parseSignal rewrites that entry as it counts
        // the SG_ lines that are lost.
        m_unreadableWarning = int(m_warnings.size());
        warnAndSkip(tok, QStringLiteral("Line %1: unreadable BO_ line skipped").arg(m_line));
        return true;
    }
    m_unreadableLine = 0;
    // Tested on the raw identifier, before any bits are dropped: masked, 0xC0000000 would look
    // like an ordinary message 0.
    m_skipping = isPseudoMessage(id, name);
    if (m_skipping) {
        if (name != u"VECTOR__INDEPENDENT_SIG_MSG")
            warnAt(m_line, QStringLiteral("message %1 is skipped with its signals: its identifier 0x%2 marks "
                                          "signals that belong to no frame")
                               .arg(name.toString(), QString::number(id, 16)));
        m_skippedId = quint32(id);
        // finish and the attribute code use this set to pass over statements about the
        // pseudo-message without a warning.
        m_skippedIds.insert(m_skippedId);
        tok.skipLine();
        return true;
    }
    // Marks the identifier as that of a real message, which outweighs an entry in m_skippedIds.
    m_keptIds.insert(quint32(id));
    // Bit 31 marks the extended format: 2147483904 is 0x80000100, the extended identifier 0x100.
    // 0xA0000001 leaves 0x20000001, past 29 bits, and is reported as read as 0x1. A standard
    // identifier of 0x800 is reported too, but its format is not changed.
    const quint32 written = quint32(id) & 0x7FFFFFFFu; // without the format bit
    if ((id & 0x80000000u) && written > 0x1FFFFFFFu)
        warnAt(m_line, QStringLiteral("message %1 has the extended identifier 0x%2, past 29 bits; read as 0x%3")
                           .arg(name.toString(), QString::number(written, 16),
                                QString::number(written & 0x1FFFFFFFu, 16)));
    else if (!(id & 0x80000000u) && written > 0x7FF)
        warnAt(m_line, QStringLiteral("standard message %1 has the identifier 0x%2, above 0x7FF%3")
                           .arg(name.toString(), QString::number(written, 16),
                                written > 0x1FFFFFFFu
                                    ? QStringLiteral("; read as 0x") + QString::number(written & 0x1FFFFFFFu, 16)
                                    : QString()));
    CanMessageDescription msg;
    msg.setUniqueId(quint32(id));
    msg.setExtended(id & 0x80000000u);
    msg.setName(name.toString());
    if (size > maxFrameBytes) {
        m_warnings.append(QStringLiteral("Line %1: message %2 has the size %3, past the %4 bytes of a frame; "
                                         "read as %4")
                              .arg(QString::number(m_line), msg.name(), QString::number(size),
                                   QString::number(maxFrameBytes)));
        size = maxFrameBytes;
    }
    msg.setSize(quint8(size));
    QStringView transmitter;
    // The transmitter is optional; without it the message is still complete.
    if (isOnSameLine(tok) && !isStatementWord(tok, tok.peek()) && takeWord(tok, &transmitter))
        msg.setTransmitter(transmitter.toString());
    // m_messages, m_messageLines and m_signalLines have one entry per message at the same index,
    // so the three must grow together.
    m_messages.append(msg);
    m_messageLines.append(m_line);
    m_signalLines.append(QList<int>());
    // Duplicate signal names are looked for within one message only.
    m_openSignals.clear();
    // An index and not a pointer, because appending to the list may move its elements.
    m_open = int(m_messages.size()) - 1;
    return true;
}

bool CanDbcFileParser::parseSignal(DbcTokenizer &tok)
{
    if (m_skipping) {
        const LineBound bound(tok);
        QStringView name;
        // The names are remembered so that finish can tell a statement about such a signal from
        // one about an unknown signal.
        if (takeWord(tok, &name))
            m_pseudoSignals[m_skippedId].insert(name.toString());
        return skipLine(tok);
    }
    if (m_unreadableLine > 0) {
        // One warning covers the message and its signals: the entry made by parseMessage is
        // replaced with a new count for each SG_ line instead of adding a warning per line.
        ++m_unreadableSignals;
        m_warnings[m_unreadableWarning] =
            QStringLiteral("Line %1: unreadable BO_ line skipped with the %2 SG_ %3 of its message")
                .arg(QString::number(m_unreadableLine), QString::number(m_unreadableSignals),
                     m_unreadableSignals == 1 ? QStringLiteral("line") : QStringLiteral("lines"));
        return skipLine(tok);
    }
    if (m_open < 0) {
        // The signal cannot be assigned to any message, so the text as a whole is refused. This is
        // the one fault in a single line that is not just skipped.
        m_errorString = QStringLiteral("Line %1: SG_ line without a readable BO_ line before it").arg(m_line);
        return false;
    }
    const LineBound bound(tok);
    CanSignalDescription sig;
    // `sig` is a local until the line has been read, so a signal that fails halfway never reaches
    // the message.
    if (!readSignalLayout(tok, sig)) {
        warnAndSkip(tok, QStringLiteral("Line %1: unreadable SG_ line skipped in message %2")
                             .arg(QString::number(m_line), m_messages[m_open].name()));
        return true;
    }
    QString unit;
    // A missing unit is no error; the signal just has none set.
    if (takeString(tok, &unit))
        sig.setPhysicalUnit(unit);
    QStringList receivers;
    // Only words are kept and the marks between them dropped, so "A,B" and "A B" both end up as
    // "A,B".
    while (isOnSameLine(tok) && !isStatementWord(tok, tok.peek())) {
        const Token t = tok.next();
        if (t.kind == Kind::Word)
            receivers.append(tok.view(t).toString());
    }
    sig.setReceiver(receivers.join(QLatin1Char(',')));
    // Needs the size after parseMessage has cut it to a frame, and the layout read above.
    checkLayout(m_messages[m_open], sig);
    // Both stay in the message; the database and the statements keep the later one.
    const auto earlier = m_openSignals.constFind(sig.name());
    if (earlier != m_openSignals.cend())
        m_warnings.append(QStringLiteral("Line %1: message %2 has the signal %3 again (also on line %4); "
                                         "the later one is kept")
                              .arg(QString::number(m_line), m_messages[m_open].name(), sig.name(),
                                   QString::number(*earlier)));
    m_openSignals.insert(sig.name(), m_line);
    m_messages[m_open].addSignalDescription(sig);
    // Grows in step with the message's signal list: resolveMultiplexors uses one index for both to
    // name the line of a signal.
    m_signalLines[m_open].append(m_line);
    return true;
}

// Kept as written; the codec reads the bits past the frame as 0.
void CanDbcFileParser::checkLayout(const CanMessageDescription &msg, const CanSignalDescription &sig)
{
    // Bytes count from 0, so the last one must be below the size. In a message of 8 bytes an Intel
    // signal with start 60 and length 8 ends at bit 67, which is byte 8, and is reported.
    if (lastByteOf(sig) >= msg.size())
        warnAt(m_line, QStringLiteral("signal %1 runs past the %2 bytes of message %3")
                           .arg(sig.name(), QString::number(msg.size()), msg.name()));
}

bool CanDbcFileParser::readSignalLayout(DbcTokenizer &tok, CanSignalDescription &sig)
{
    QStringView name;
    if (!takeWord(tok, &name))
        return false;
    sig.setName(name.toString());
    QStringView mux;
    // In a plain signal the next token is the mark ":", so takeWord takes nothing and the layout
    // follows directly.
    if (takeWord(tok, &mux)) {
        if (mux == u"m" || mux == u"mM") {
            // A marker without its value names no multiplexor value: the
            // signal is read as an ordinary one.
            warnAt(m_line, QStringLiteral("signal %1 has the marker %2 without a value; read as a plain signal")
                               .arg(sig.name(), mux.toString()));
        } else if (!readMuxIndicator(mux, sig)) {
            // Any other word between the name and the ":" makes the line unreadable.
            return false;
        }
    }
    quint64 start = 0;
    quint64 length = 0;
    double factor = 0, offset = 0, minimum = 0, maximum = 0;
    // The steps take tokens in order and the first failure ends the chain. "7|16@0+ (0.1,-40)
    // [-40|215]" gives start 7, length 16, Motorola, unsigned, factor 0.1, offset -40 and the
    // range -40 to 215. A length of 0 or above 64 is refused, and the limits make the later casts
    // to 16 bits lossless.
    if (!takeMark(tok, ':') || !takeUInt(tok, 0xFFFF, &start) || !takeMark(tok, '|')
        || !takeUInt(tok, 64, &length) || length == 0 || !takeMark(tok, '@')
        || !readOrderAndSign(tok, sig)
        || !takeMark(tok, '(') || !takeDouble(tok, &factor) || !takeMark(tok, ',')
        || !takeDouble(tok, &offset) || !takeMark(tok, ')')
        || !takeMark(tok, '[') || !takeDouble(tok, &minimum) || !takeMark(tok, '|')
        || !takeDouble(tok, &maximum) || !takeMark(tok, ']'))
        return false;
    sig.setStartBit(quint16(start));
    sig.setBitLength(quint16(length));
    sig.setFactor(factor);
    sig.setOffset(offset);
    sig.setRange(minimum, maximum);
    return true;
}

bool CanDbcFileParser::parseComment(DbcTokenizer &tok)
{
    QStringView kind;
    const bool hasKind = tok.peek().kind == Kind::Word && takeWord(tok, &kind);
    Deferred d;
    quint64 id = 0;
    QStringView signal;
    // The kind is compared before more is taken, so when this branch fails halfway the next one
    // cannot match and read on from the wrong place.
    if (hasKind && kind == u"BO_" && takeUInt(tok, 0xFFFFFFFFu, &id)
        && takeString(tok, &d.text)) {
        d.kind = Deferred::Kind::MessageComment;
    } else if (hasKind && kind == u"SG_" && takeUInt(tok, 0xFFFFFFFFu, &id)
               && takeWord(tok, &signal) && takeString(tok, &d.text)) {
        d.kind = Deferred::Kind::SignalComment;
        d.signal = signal.toString();
    } else {
        return skipStatement(tok); // network, node and variable comments are not kept
    }
    // The masked identifier finds the message; the raw one is kept because 0xC0000000 and
    // 0x40000000 both become 0 and could no longer be told from a real message 0.
    d.id = quint32(id) & 0x1FFFFFFFu;
    d.rawId = quint32(id);
    d.line = m_line;
    m_deferred.append(d);
    return skipStatement(tok);
}

bool CanDbcFileParser::parseValueTable(DbcTokenizer &tok)
{
    quint64 id = 0;
    QStringView signal;
    // A table for an environment variable has a name where the identifier would be, so takeUInt
    // fails on it.
    if (!takeUInt(tok, 0xFFFFFFFFu, &id) || !takeWord(tok, &signal))
        return skipStatement(tok); // environment-variable tables are not kept
    Deferred d;
    d.kind = Deferred::Kind::ValueTable;
    d.id = quint32(id) & 0x1FFFFFFFu;
    d.rawId = quint32(id);
    d.line = m_line;
    d.signal = signal.toString();
    QStringView key;
    // Ends at the ";", which is a mark, or at a keyword that starts a line when the ";" is
    // missing.
    while (takeWord(tok, &key)) {
        bool ok = false;
        const qint64 k = key.toLongLong(&ok, 10);
        QString text;
        const bool hasText = takeString(tok, &text);
        // Both the signed and the unsigned 32-bit range are let in. Beyond them the cast would
        // fold keys together: 4294967296 would become 0.
        if (ok && hasText && k >= std::numeric_limits<qint32>::min() && k <= qint64(0xFFFFFFFFu)) {
            // Negative keys of signed signals wrap like their raw bits, so -1 and 4294967295 are one key.
            if (d.table.contains(quint32(k)))
                warnAt(m_line, QStringLiteral("VAL_ for %1 gives the value %2 a second text; the later one is kept")
                                   .arg(d.signal, QString::number(quint32(k))));
            d.table.insert(quint32(k), text);
            continue;
        }
        // An entry with a bad key but a proper text costs only itself, and the loop goes on with
        // the next pair.
        warnAt(m_line, QStringLiteral("unreadable VAL_ entry for %1 skipped").arg(d.signal));
        if (!hasText)
            break; // no key and text pairs from here on; keep the entries read so far
    }
    m_deferred.append(d);
    return skipStatement(tok);
}

bool CanDbcFileParser::parseValueType(DbcTokenizer &tok)
{
    quint64 id = 0;
    quint64 type = 0;
    QStringView signal;
    if (!takeUInt(tok, 0xFFFFFFFFu, &id) || !takeWord(tok, &signal)) {
        warnAt(m_line, QStringLiteral("unreadable SIG_VALTYPE_ line skipped"));
        return skipStatement(tok);
    }
    // The colon is optional, so the type is read with or without it.
    takeMark(tok, ':');
    if (!takeUInt(tok, 2, &type)) {
        warnAt(m_line, QStringLiteral("unreadable SIG_VALTYPE_ line skipped"));
        return skipStatement(tok);
    }
    Deferred d;
    d.kind = Deferred::Kind::ValueType;
    d.id = quint32(id) & 0x1FFFFFFFu;
    d.rawId = quint32(id);
    d.line = m_line;
    d.signal = signal.toString();
    // Kept as a number from 0 to 2; whether it fits the signal is decided in apply, where the
    // length is known.
    d.number = int(type);
    m_deferred.append(d);
    return skipStatement(tok);
}

bool CanDbcFileParser::parseMuxValues(DbcTokenizer &tok)
{
    quint64 id = 0;
    QStringView signal;
    QStringView mux;
    if (!takeUInt(tok, 0xFFFFFFFFu, &id) || !takeWord(tok, &signal) || !takeWord(tok, &mux)) {
        warnAt(m_line, QStringLiteral("unreadable SG_MUL_VAL_ line skipped"));
        return skipStatement(tok);
    }
    Deferred d;
    d.kind = Deferred::Kind::MuxValues;
    d.id = quint32(id) & 0x1FFFFFFFu;
    d.rawId = quint32(id);
    d.line = m_line;
    d.signal = signal.toString();
    d.text = mux.toString();
    QStringView range;
    while (takeWord(tok, &range)) {
        // "0-3" has its dash at position 1 and gives 0 and 3. A single value has to be written as
        // a range such as "5-5": without a dash both flags stay false.
        const qsizetype dash = range.indexOf(QLatin1Char('-'));
        bool okMin = false, okMax = false;
        const uint lo = dash < 0 ? 0 : range.left(dash).toUInt(&okMin, 10);
        const uint hi = dash < 0 ? 0 : range.mid(dash + 1).toUInt(&okMax, 10);
        if (!okMin || !okMax || lo > hi) {
            warnAt(m_line, QStringLiteral("unreadable SG_MUL_VAL_ range for %1 skipped").arg(d.signal));
            // Returns before d is stored, so one bad range drops the whole statement and the
            // signal keeps what its m<n> marker said.
            return skipStatement(tok);
        }
        d.ranges.append({lo, hi});
        takeMark(tok, ',');
    }
    m_deferred.append(d);
    return skipStatement(tok);
}

// Message and signal values are kept; those of the network, nodes and
// variables are not.
bool CanDbcFileParser::parseAttribute(DbcTokenizer &tok)
{
    AttributeValue a;
    QStringView kind;
    quint64 id = 0;
    QStringView signal;
    if (!takeString(tok, &a.name) || !takeWord(tok, &kind))
        return skipStatement(tok);
    if (kind == u"BO_" && takeUInt(tok, 0xFFFFFFFFu, &id) && takeAttributeValue(tok, &a.value)) {
        // Attribute identifiers are stored raw; whoever looks up the message has to mask them
        // after asking isPseudoMessageId.
        a.rawId = quint32(id);
    } else if (kind == u"SG_" && takeUInt(tok, 0xFFFFFFFFu, &id) && takeWord(tok, &signal)
               && takeAttributeValue(tok, &a.value)) {
        a.rawId = quint32(id);
        a.signal = signal.toString();
    } else {
        return skipStatement(tok);
    }
    // Kept in file order, so a user that inserts them one after another ends up with the later
    // value.
    m_attributeValues.append(a);
    return skipStatement(tok);
}

// Only whom an attribute belongs to matters here: the default of an attribute
// of the network, a node, a signal or a variable is no message's.
bool CanDbcFileParser::parseAttributeDefinition(DbcTokenizer &tok)
{
    QString name;
    QStringView kind;
    if (takeString(tok, &name))
        m_otherKindAttributes.insert(name); // no kind: the network's
    else if (takeWord(tok, &kind) && kind != u"BO_" && takeString(tok, &name))
        m_otherKindAttributes.insert(name);
    return skipStatement(tok);
}

bool CanDbcFileParser::parseAttributeDefault(DbcTokenizer &tok)
{
    QString name;
    QString value;
    if (takeString(tok, &name) && takeAttributeValue(tok, &value))
        m_attributeDefaults.insert(name, value);
    return skipStatement(tok);
}

QHash<QString, QString> CanDbcFileParser::messageAttributeDefaults() const
{
    // Filtered when asked for and not while reading, since a BA_DEF_DEF_ line may come before its
    // BA_DEF_. A default whose attribute is never defined stays in and counts as a message's.
    QHash<QString, QString> defaults = m_attributeDefaults;
    for (const QString &name : m_otherKindAttributes)
        defaults.remove(name);
    return defaults;
}

// Plain "m<n>" signals that no SG_MUL_VAL_ line placed answer to the
// message's switch signal; with a second plain switch that is a guess.
void CanDbcFileParser::resolveMultiplexors(int index)
{
    CanMessageDescription &msg = m_messages[index];
    QString switchName;
    int secondSwitch = -1;
    const QList<CanSignalDescription> &sigs = msg.signalDescriptions();
    for (int k = 0; k < sigs.size(); ++k) {
        // A signal marked m<n>M is a switch too, but itself depends on another one, so it is not
        // considered as the target here.
        if (sigs[k].multiplexState() != CanBus::MultiplexState::MultiplexorSwitch)
            continue;
        if (switchName.isEmpty())
            switchName = sigs[k].name();
        else if (secondSwitch < 0)
            secondSwitch = k;
    }
    bool isGuessed = false;
    QList<CanSignalDescription> &all = msg.signalDescriptions();
    for (int k = 0; k < all.size(); ++k) {
        CanSignalDescription &s = all[k];
        CanSignalDescription::MultiplexSignalValues mux = s.multiplexSignals();
        // No unnamed entry means that the signal is not multiplexed or that a SG_MUL_VAL_
        // statement has already named its switch in apply.
        if (!mux.contains(QString()))
            continue;
        // A key cannot be renamed in place, so the entries are cleared and put back, this one
        // under the switch's name. With the switch Mode, a signal marked m2 ends up with the value
        // 2 under Mode.
        const auto ranges = mux.take(QString());
        s.clearMultiplexSignals();
        for (auto it = mux.cbegin(); it != mux.cend(); ++it)
            s.addMultiplexSignal(it.key(), it.value());
        if (!switchName.isEmpty())
            s.addMultiplexSignal(switchName, ranges);
        else
            warnAt(m_signalLines[index][k], QStringLiteral("no multiplexor for %1 in %2").arg(s.name(), msg.name()));
        // True only if a signal was really placed while a second switch exists, so a message whose
        // SG_MUL_VAL_ lines settle everything gives no warning, and one that needs guessing gives
        // just one.
        isGuessed = isGuessed || secondSwitch >= 0;
    }
    if (isGuessed)
        m_warnings.append(QStringLiteral("Line %1: message %2 has a second multiplexor %3; the m<n> signals "
                                         "that no SG_MUL_VAL_ line places follow %4")
                              .arg(QString::number(m_signalLines[index][secondSwitch]), msg.name(),
                                   sigs[secondSwitch].name(), switchName));
}

void CanDbcFileParser::finish()
{
    // A later message or signal of the same name takes the statements, as it
    // is the one a database keeps; lookups stay linear on hostile files.
    const auto format = [](const CanMessageDescription &m) {
        return m.isExtended() ? QStringLiteral("extended") : QStringLiteral("standard");
    };
    // One table per message, from signal name to position. Inserting in order makes a repeated
    // name point at its last position.
    QList<QHash<QString, int>> signalIndex(m_messages.size());
    for (int i = 0; i < m_messages.size(); ++i) {
        // Looked up before this message is entered, so a hit is an earlier message with the same
        // identifier. A standard and an extended message of the same number meet here as well,
        // which is why the first warning spells out both formats.
        const auto earlier = m_lastById.constFind(m_messages[i].uniqueId());
        if (earlier != m_lastById.cend()
            && m_messages[*earlier].isExtended() != m_messages[i].isExtended())
            warnAt(m_messageLines[i],
                   QStringLiteral("message %1 has the identifier 0x%2 as %3 (also on line %4 as %5, message %6); "
                                  "%1 is kept")
                       .arg(m_messages[i].name(), QString::number(m_messages[i].uniqueId(), 16),
                            format(m_messages[i]), QString::number(m_messageLines[*earlier]),
                            format(m_messages[*earlier]), m_messages[*earlier].name()));
        else if (earlier != m_lastById.cend())
            m_warnings.append(QStringLiteral("Line %1: message %2 has the identifier 0x%3 again (also on line %4, "
                                             "message %5); %2 is kept")
                                  .arg(QString::number(m_messageLines[i]), m_messages[i].name(),
                                       QString::number(m_messages[i].uniqueId(), 16),
                                       QString::number(m_messageLines[*earlier]), m_messages[*earlier].name()));
        // Replaces the earlier index, so the statements below go to the later message.
        m_lastById.insert(m_messages[i].uniqueId(), i);
        const auto &sigs = m_messages[i].signalDescriptions();
        for (int k = 0; k < sigs.size(); ++k)
            signalIndex[i].insert(sigs[k].name(), k);
    }
    // Shared by all calls of apply in this pass, so that a signal's multiplexor values are cleared
    // once and not again by its second SG_MUL_VAL_ line.
    QSet<QString> clearedMux;
    QHash<quint64, int> given; // line of the comment or VAL_ each message and signal got
    given.reserve(m_deferred.size());
    for (const Deferred &d : std::as_const(m_deferred)) {
        // Has to come before the lookup: the masked identifier of a pseudo-message may match a
        // real message.
        if (isPseudoMessageId(d.rawId))
            continue; // about a pseudo-message's signals
        const auto msg = m_lastById.constFind(d.id);
        if (msg == m_lastById.cend()) {
            warnAt(d.line, QStringLiteral("statement for unknown message %1 skipped").arg(d.id));
            continue;
        }
        if (d.kind == Deferred::Kind::MessageComment) {
            // Message comments have no signal, hence the -1, and are settled here because apply
            // needs one.
            warnIfRepeated(d, *msg, -1, given);
            m_messages[*msg].setComment(d.text);
            continue;
        }
        const auto sig = signalIndex[*msg].constFind(d.signal);
        if (sig == signalIndex[*msg].cend()) {
            // The identifier is shared by a real message and a pseudo-message, and the signal is
            // one of the latter's: nothing to warn about.
            if (m_pseudoSignals.value(d.rawId).contains(d.signal))
                continue;
            warnAt(d.line, QStringLiteral("statement for unknown signal %1 of message %2 skipped")
                               .arg(d.signal, m_messages[*msg].name()));
            continue;
        }
        // A switch that the message lacks would take the place of the real one.
        if (d.kind == Deferred::Kind::MuxValues && !signalIndex[*msg].contains(d.text)) {
            warnAt(d.line, QStringLiteral("SG_MUL_VAL_ for %1 names the switch %2, which message %3 does not "
                                          "have; skipped")
                               .arg(d.signal, d.text, m_messages[*msg].name()));
            continue;
        }
        warnIfRepeated(d, *msg, *sig, given);
        // Statements are applied in file order, so a later comment or table overwrites an earlier
        // one.
        apply(d, m_messages[*msg], m_messages[*msg].signalDescriptions()[*sig], clearedMux);
    }
    m_deferred.clear();
    // After SG_MUL_VAL_, which names the switches of extended multiplexing.
    for (int i = 0; i < m_messages.size(); ++i)
        resolveMultiplexors(i);
}

// A second comment or value table for one message or signal replaces the first: say so.
void CanDbcFileParser::warnIfRepeated(const Deferred &d, int message, int signal, QHash<quint64, int> &seen)
{
    if (d.kind != Deferred::Kind::MessageComment && d.kind != Deferred::Kind::SignalComment
        && d.kind != Deferred::Kind::ValueTable)
        return;
    // Bit 63 tells tables from comments, the next 31 bits hold the message's index and the low 32
    // the signal's. A comment on signal 5 of message 2 has the key 0x0000000200000005, its table
    // 0x8000000200000005. For the message's own comment -1 fills the low half with ones, which no
    // signal index reaches.
    const quint64 key = (quint64(d.kind == Deferred::Kind::ValueTable) << 63) | (quint64(quint32(message)) << 32)
                        | quint32(signal);
    const auto earlier = seen.constFind(key);
    if (earlier != seen.cend()) {
        const QString what = d.kind == Deferred::Kind::ValueTable ? QStringLiteral("VAL_")
                                                                  : QStringLiteral("comment");
        const QString owner = signal < 0 ? QStringLiteral("message %1").arg(m_messages[message].name())
                                         : QStringLiteral("signal %1 of message %2")
                                               .arg(d.signal, m_messages[message].name());
        warnAt(d.line, QStringLiteral("%1 has a second %2 (also on line %3); the later one is kept")
                           .arg(owner, what, QString::number(*earlier)));
    }
    // Stored after the check and replacing the old line, so a third comment is reported against
    // the second.
    seen.insert(key, d.line);
}

void CanDbcFileParser::apply(const Deferred &d, const CanMessageDescription &msg,
                             CanSignalDescription &s, QSet<QString> &clearedMux)
{
    switch (d.kind) {
    case Deferred::Kind::SignalComment:
        s.setComment(d.text);
        break;
    case Deferred::Kind::ValueTable:
        // The whole table is replaced, not merged with an earlier one for the same signal.
        m_values[msg.uniqueId()][d.signal] = d.table;
        break;
    case Deferred::Kind::ValueType:
        // IEEE types only where the width matches; a mismatch stays an integer.
        if (d.number == 1 && s.bitLength() == 32)
            s.setDataFormat(CanBus::DataFormat::Float);
        else if (d.number == 2 && s.bitLength() == 64)
            s.setDataFormat(CanBus::DataFormat::Double);
        else if (d.number != 0)
            warnAt(d.line, QStringLiteral("SIG_VALTYPE_ of %1 does not fit its length; read as an integer")
                               .arg(d.signal));
        // Type 0 changes nothing: the signal stays the signed or unsigned integer its SG_ line
        // gave. Type 1 on a signal of 16 bits is reported and also stays an integer.
        break;
    case Deferred::Kind::MuxValues: {
        // Explicit ranges replace what the m<n> marker implied.
        const QString key = QString::number(msg.uniqueId()) + QLatin1Char('/') + d.signal;
        // The first statement for a signal clears the old values and later ones add to it, so a
        // signal may depend on two switches or have its ranges spread over several lines.
        if (!clearedMux.contains(key)) {
            s.clearMultiplexSignals();
            clearedMux.insert(key);
        }
        s.addMultiplexSignal(d.text, d.ranges);
        break;
    }
    // Already handled in finish, before apply is called.
    case Deferred::Kind::MessageComment:
        break;
    }
}
