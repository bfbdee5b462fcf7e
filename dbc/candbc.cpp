/*
 * Loads a DBC file into maps that the rest of the class answers from. load reads the bytes and
 * loadData decodes them with the chosen encoding, runs the parser and, only when that gave at
 * least one message, replaces the content. Attribute values are then spread over the messages and
 * signals, and last comes m_byIndex, a list of pointers into the map in ascending identifier
 * order. The index functions take their index as given, so callers must keep it below
 * messageCount() or signalCount().
 */
#include "candbc.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <cstring>

#ifndef Q_OS_WIN
#include <iconv.h>
#include <cerrno>
#endif

namespace {

// Files marked "ANSI" come from Windows machines with code page 936. Where
// the local 8-bit codec is UTF-8, decode them as that code page; bytes that
// are not valid there become U+FFFD so nothing else is lost.
QString fromAnsi(const QByteArray &bytes)
{
#ifdef Q_OS_WIN
    return QString::fromLocal8Bit(bytes);
#else
    // The byte order is named outright so that iconv writes no byte-order mark into the text.
    iconv_t cd = iconv_open(QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-16LE" : "UTF-16BE",
                            "CP936");
    if (cd == iconv_t(-1))
        return QString::fromLocal8Bit(bytes);
    QString out(bytes.size() + 1, Qt::Uninitialized); // one unit per byte at most
    char *in = const_cast<char *>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    char *outPtr = reinterpret_cast<char *>(out.data());
    size_t outLeft = size_t(out.size()) * sizeof(QChar);
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != size_t(-1))
            break;
        if (errno == E2BIG || outLeft < sizeof(QChar))
            break; // cannot happen with one unit per byte; stop rather than overrun
        // iconv stops at the byte it cannot convert. That one byte becomes U+FFFD and conversion
        // goes on at the next: 81 20 gives U+FFFD and a space.
        const char16_t replacement = 0xFFFD;
        std::memcpy(outPtr, &replacement, sizeof replacement);
        outPtr += sizeof replacement;
        outLeft -= sizeof replacement;
        ++in;
        --inLeft;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    iconv_close(cd);
    out.truncate(int((outPtr - reinterpret_cast<char *>(out.data())) / sizeof(QChar)));
    return out;
#endif
}

} // namespace

CanDBC::CanDBC(QObject *parent)
    : QObject(parent)
    , parser(std::make_unique<CanDbcFileParser>())
{
}

CanDBC::~CanDBC() = default;

void CanDBC::setEncoding(const QString &encoding)
{
    this->encoding = encoding;
}

// The names are compared exactly, case included. False leaves `text` untouched.
bool CanDBC::decodeText(const QByteArray &bytes, QString *text) const
{
    if (encoding == QLatin1String("ANSI"))
        *text = fromAnsi(bytes);
    else if (encoding == QLatin1String("Utf-8"))
        *text = QString::fromUtf8(bytes);
    else
        return false;
    return true;
}

bool CanDBC::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        loadError = QStringLiteral("The file cannot be opened: %1").arg(file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        loadError = QStringLiteral("The file cannot be read: %1").arg(file.errorString());
        return false;
    }
    return loadData(bytes);
}

bool CanDBC::loadData(const QByteArray &bytes)
{
    QString text;
    if (!decodeText(bytes, &text)) {
        loadError = QStringLiteral("Unknown text encoding \"%1\"").arg(encoding);
        return false;
    }
    if (!parser->parseData(text)) {
        loadError = parser->errorString();
        return false;
    }
    // Any text that is not a database reads as one without messages: loading
    // it would only take away the one in use.
    if (parser->messageDescriptions().isEmpty()) {
        loadError = QStringLiteral("The file describes no message");
        return false;
    }
    // From here on the load succeeds. The failures above return before any message, table or
    // warning of the previous database is replaced.
    loadError.clear();

    // The pointers in m_byIndex are stale from here until they are rebuilt below.
    messages.clear();
    loadWarnings = parser->warnings();
    valueTables = parser->messageValueDescriptions();
    messageDefaults = parser->messageAttributeDefaults();
    for (const CanMessageDescription &desc : parser->messageDescriptions()) {
        MessageInfo info;
        info.id = desc.uniqueId();
        info.desc = desc;
        for (const CanSignalDescription &sig : desc.signalDescriptions())
            info.signalMap.insert(sig.name(), SignalInfo{sig, {}});
        // Messages come in file order and insert replaces, so of two with one identifier the later
        // one stays, as the parser's warning says.
        messages.insert(info.id, info);
    }
    applyAttributeValues();

    // Built last, once nothing more is inserted or edited. The map's key order makes the list
    // sorted, which indexOfMessageById needs for its binary search.
    m_byIndex.clear();
    m_byIndex.reserve(messages.size());
    for (auto it = messages.cbegin(); it != messages.cend(); ++it)
        m_byIndex.append(&it.value());
    return true;
}

void CanDBC::applyAttributeValues()
{
    for (const CanDbcFileParser::AttributeValue &a : parser->attributeValues()) {
        // A pseudo-message's identifier addresses none of the messages.
        if (parser->isPseudoMessageId(a.rawId))
            continue;
        // Drops the flag bits: 2147483904 is 0x80000100 and finds message 0x100. A later value of
        // the same name replaces the earlier one.
        const auto msg = messages.find(a.rawId & 0x1FFFFFFFu);
        if (msg == messages.end())
            continue;
        if (a.signal.isEmpty()) {
            msg->attributes.insert(a.name, a.value);
            continue;
        }
        const auto sig = msg->signalMap.find(a.signal);
        if (sig != msg->signalMap.end())
            sig->attributes.insert(a.name, a.value);
    }
}

CanSignalDescription CanDBC::signal(int index, int signalIndex) const
{
    const auto &map = m_byIndex[index]->signalMap;
    // Steps through the map from its start, so the cost grows with the index; the result is a
    // copy.
    return std::next(map.cbegin(), signalIndex).value().desc;
}

QString CanDBC::messageAttribute(int index, const QString &name) const
{
    const QMap<QString, QString> &own = m_byIndex[index]->attributes;
    const auto it = own.constFind(name);
    return it != own.cend() ? it.value() : messageDefaults.value(name);
}

int CanDBC::messageAttributeInt(int index, const QString &name) const
{
    bool ok = false;
    // Text values still carry their quotes, so "100" written in quotes fails here and gives 20, as
    // does 100.0.
    const int value = messageAttribute(index, name).toInt(&ok, 10);
    return ok ? value : 20;
}

int CanDBC::messagePeriodMs(int index) const
{
    // Tools write 0 for a message that is not sent cyclically: it has no period to offer.
    const int period = messageAttributeInt(index, QStringLiteral("GenMsgCycleTime"));
    return period > 0 ? period : 20;
}

int CanDBC::indexOfMessage(const QString &name) const
{
    // With a name used twice, the message with the lower identifier is found.
    for (int i = 0; i < m_byIndex.size(); ++i) {
        if (m_byIndex[i]->desc.name() == name)
            return i;
    }
    return 0;
}

int CanDBC::indexOfMessageById(quint32 id) const
{
    const auto it = std::lower_bound(m_byIndex.cbegin(), m_byIndex.cend(), id,
                                     [](const MessageInfo *m, quint32 key) { return m->id < key; });
    return it != m_byIndex.cend() && (*it)->id == id ? int(it - m_byIndex.cbegin()) : 0;
}

CanDbcFileParser::SignalValueDescriptions CanDBC::valueDescriptions(quint32 id, bool *found) const
{
    // An empty result can also be a message without any table entries; `found` tells the two apart
    // and may be null.
    const auto it = valueTables.constFind(id);
    if (found)
        *found = it != valueTables.cend();
    return it != valueTables.cend() ? it.value() : CanDbcFileParser::SignalValueDescriptions();
}
