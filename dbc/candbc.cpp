#include "candbc.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QVarLengthArray>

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

// Fields separated by runs of white space; a quoted text with blanks stays one field.
QVarLengthArray<QStringView, 8> attributeFields(QStringView line)
{
    QVarLengthArray<QStringView, 8> fields;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        while (i < n && line[i].isSpace())
            ++i;
        if (i >= n)
            break;
        const qsizetype begin = i;
        bool isQuoted = false;
        while (i < n && (isQuoted || !line[i].isSpace())) {
            if (line[i] == QLatin1Char('"'))
                isQuoted = !isQuoted;
            else if (isQuoted && line[i] == QLatin1Char('\\'))
                ++i;
            ++i;
        }
        fields.append(line.mid(begin, qMin(i, n) - begin));
    }
    return fields;
}

// The statement's closing ";", whether it sticks to the value or stands apart.
QString attributeValue(QStringView field)
{
    return (field.endsWith(QLatin1Char(';')) ? field.chopped(1) : field).toString();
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
    loadError.clear();

    messages.clear();
    loadWarnings = parser->warnings();
    valueTables = parser->messageValueDescriptions();
    for (const CanMessageDescription &desc : parser->messageDescriptions()) {
        MessageInfo info;
        info.id = desc.uniqueId();
        info.desc = desc;
        for (const CanSignalDescription &sig : desc.signalDescriptions())
            info.signalMap.insert(sig.name(), SignalInfo{sig, {}});
        messages.insert(info.id, info);
    }
    parseAttributeLines(text);

    m_byIndex.clear();
    m_byIndex.reserve(messages.size());
    for (auto it = messages.cbegin(); it != messages.cend(); ++it)
        m_byIndex.append(&it.value());
    return true;
}

void CanDBC::parseAttributeLines(const QString &text)
{
    QHash<QString, QString> messageDefaults; // BA_DEF_DEF_ values by attribute name
    QSet<QString> otherKinds;                // attributes defined for anything but messages
    // Lines end at LF, CR LF or a lone CR; the empty piece inside CR LF is blank and skipped.
    const QStringView all(text);
    for (qsizetype begin = 0, end = 0; begin < all.size(); begin = end + 1) {
        end = begin;
        while (end < all.size() && all[end] != QLatin1Char('\n') && all[end] != QLatin1Char('\r'))
            ++end;
        const QStringView line = all.mid(begin, end - begin).trimmed();
        if (readAttributeDefinition(line, &messageDefaults, &otherKinds))
            continue;
        if (!line.startsWith(u"BA_") || line.size() < 4 || !line[3].isSpace())
            continue;
        const auto f = attributeFields(line);
        if (f.size() < 5)
            continue;
        const bool isMessage = f[2] == u"BO_";
        const bool isSignal = f[2] == u"SG_";
        if ((!isMessage && !isSignal) || (isSignal && f.size() < 6))
            continue;
        bool ok = false;
        const uint rawId = f[3].toUInt(&ok, 10);
        // Neither an unreadable identifier nor a pseudo-message's addresses a message.
        if (!ok || parser->isPseudoMessageId(rawId))
            continue;
        auto msg = messages.find(rawId & 0x1FFFFFFFu);
        if (msg == messages.end())
            continue;
        const QString name = f[1].size() < 2 ? QString() : f[1].mid(1, f[1].size() - 2).toString();
        if (isMessage) {
            msg->attributes.insert(name, attributeValue(f[4]));
            continue;
        }
        auto sig = msg->signalMap.find(f[4].toString());
        if (sig != msg->signalMap.end())
            sig->attributes.insert(name, attributeValue(f[5]));
    }
    // A definition's default is the value of every message without its own.
    for (auto def = messageDefaults.cbegin(); def != messageDefaults.cend(); ++def) {
        if (otherKinds.contains(def.key()))
            continue;
        for (MessageInfo &info : messages) {
            if (!info.attributes.contains(def.key()))
                info.attributes.insert(def.key(), def.value());
        }
    }
}

// BA_DEF_ tells which kind of object an attribute belongs to, BA_DEF_DEF_ its
// default; true when the line is one of the two.
bool CanDBC::readAttributeDefinition(QStringView line, QHash<QString, QString> *defaults,
                                     QSet<QString> *otherKinds)
{
    const bool isDefault = line.startsWith(u"BA_DEF_DEF_") && line.size() > 11 && line[11].isSpace();
    const bool isDefinition = !isDefault && line.startsWith(u"BA_DEF_") && line.size() > 7 && line[7].isSpace();
    if (!isDefault && !isDefinition)
        return false;
    const auto f = attributeFields(line);
    if (isDefault) {
        if (f.size() >= 3 && f[1].size() >= 2)
            defaults->insert(f[1].mid(1, f[1].size() - 2).toString(), attributeValue(f[2]));
        return true;
    }
    // A network attribute has no kind: its name follows the keyword.
    if (f.size() >= 3 && !f[1].startsWith(QLatin1Char('"')) && f[1] != u"BO_" && f[2].size() >= 2)
        otherKinds->insert(f[2].mid(1, f[2].size() - 2).toString());
    else if (f.size() >= 2 && f[1].startsWith(QLatin1Char('"')) && f[1].size() >= 2)
        otherKinds->insert(f[1].mid(1, f[1].size() - 2).toString());
    return true;
}

CanSignalDescription CanDBC::signal(int index, int signalIndex) const
{
    const auto &map = m_byIndex[index]->signalMap;
    return std::next(map.cbegin(), signalIndex).value().desc;
}

int CanDBC::messageAttributeInt(int index, const QString &name) const
{
    bool ok = false;
    const int value = m_byIndex[index]->attributes.value(name).toInt(&ok, 10);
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
    const auto it = valueTables.constFind(id);
    if (found)
        *found = it != valueTables.cend();
    return it != valueTables.cend() ? it.value() : CanDbcFileParser::SignalValueDescriptions();
}
