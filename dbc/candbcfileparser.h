#ifndef CANDBCFILEPARSER_H
#define CANDBCFILEPARSER_H

#include "canmessagedescription.h"
#include "dbctokenizer.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

// Reads the message, signal, comment, value-table, value-type, attribute and
// extended multiplexing statements of a DBC text; everything else is skipped.
class CanDbcFileParser
{
public:
    enum class Error { None, Parsing };

    using ValueDescriptions = QHash<quint32, QString>;
    using SignalValueDescriptions = QHash<QString, ValueDescriptions>;
    using MessageValueDescriptions = QHash<quint32, SignalValueDescriptions>;

    // A BA_ value of a message, or of one of its signals.
    struct AttributeValue
    {
        quint32 rawId = 0; // as written, format bit included
        QString signal;    // empty for the message's own
        QString name;
        QString value;     // a number as written; a text with its quotes
    };

    // False, with the previous results gone, when the text cannot be a database.
    bool parseData(QStringView data);

    // In file order; signals within a message in file order as well.
    QList<CanMessageDescription> messageDescriptions() const { return m_messages; }
    // Keyed by unique id, then signal name, then raw value.
    MessageValueDescriptions messageValueDescriptions() const { return m_values; }
    // In file order; a later value for the same object and name replaces an earlier one.
    QList<AttributeValue> attributeValues() const { return m_attributeValues; }
    // BA_DEF_DEF_ values by attribute name, for the attributes that no BA_DEF_
    // gives to anything but messages; quotes kept as in attributeValues().
    QHash<QString, QString> messageAttributeDefaults() const;

    Error error() const { return m_error; }
    QString errorString() const { return m_errorString; }
    QStringList warnings() const { return m_warnings; }

    // Whether the word begins a statement that the reader knows.
    static bool isKeyword(QStringView word);
    // Whether a statement written with this identifier (as in the file, format
    // bit included) is about a skipped pseudo-message of the last text rather
    // than a message of the database.
    bool isPseudoMessageId(quint32 rawId) const;

private:
    // Statements that name a message by id, applied once every message is known.
    struct Deferred
    {
        enum class Kind { MessageComment, SignalComment, ValueTable, ValueType, MuxValues };
        Kind kind;
        quint32 id = 0;               // 29 bits
        quint32 rawId = 0;            // as written, with the format bit
        int line = 0;                 // where the statement starts
        QString signal;
        QString text;                 // comment, or the switch of MuxValues
        int number = 0;               // value type
        ValueDescriptions table;
        QList<CanSignalDescription::MultiplexValueRange> ranges;
    };
    using Handler = bool (CanDbcFileParser::*)(DbcTokenizer &);
    using Follow = DbcTokenizer::Follow;
    // A statement's reader and what may follow its first and its later strings.
    struct Statement
    {
        const char16_t *word;
        Handler handler;
        Follow first;
        Follow later;
    };

    void reset();
    static const Statement *statementFor(QStringView keyword);
    bool parseMessage(DbcTokenizer &tok);
    bool parseSignal(DbcTokenizer &tok);
    bool readSignalLayout(DbcTokenizer &tok, CanSignalDescription &sig);
    bool parseComment(DbcTokenizer &tok);
    bool parseValueTable(DbcTokenizer &tok);
    bool parseValueType(DbcTokenizer &tok);
    bool parseMuxValues(DbcTokenizer &tok);
    bool parseAttribute(DbcTokenizer &tok);
    bool parseAttributeDefinition(DbcTokenizer &tok);
    bool parseAttributeDefault(DbcTokenizer &tok);
    bool skipNamespace(DbcTokenizer &tok);
    bool skipLine(DbcTokenizer &tok);
    bool skipStatement(DbcTokenizer &tok);
    void warnAndSkip(DbcTokenizer &tok, const QString &what);
    bool refuse(const QString &why);
    void warnUnclosedQuotes(const QList<int> &lines);

    void checkLayout(const CanMessageDescription &msg, const CanSignalDescription &sig);
    void finish();
    void resolveMultiplexors(int index);
    void warnIfRepeated(const Deferred &d, int message, int signal, QHash<quint64, int> &seen);
    void apply(const Deferred &d, const CanMessageDescription &msg, CanSignalDescription &s,
               QSet<QString> &clearedMux);
    void warnAt(int line, const QString &what);

    QList<CanMessageDescription> m_messages;
    QList<int> m_messageLines;          // of each message's BO_ line
    QList<QList<int>> m_signalLines;    // of each message's SG_ lines
    QHash<QString, int> m_openSignals;  // line of each signal name in the open message
    MessageValueDescriptions m_values;
    QList<AttributeValue> m_attributeValues;
    QHash<QString, QString> m_attributeDefaults;
    QSet<QString> m_otherKindAttributes; // defined for the network, nodes, signals or variables
    QList<Deferred> m_deferred;
    QHash<quint32, int> m_lastById;
    QSet<quint32> m_skippedIds;  // raw identifiers of pseudo-messages
    QSet<quint32> m_keptIds;     // raw identifiers of the messages read
    QHash<quint32, QSet<QString>> m_pseudoSignals; // by raw identifier
    quint32 m_skippedId = 0;     // the pseudo-message being skipped
    int m_open = -1;   // the message that SG_ lines add to; -1 when none
    bool m_skipping = false; // SG_ lines belong to a skipped pseudo-message
    int m_line = 0;          // where the statement being read starts
    int m_unreadableLine = 0; // of the BO_ line just skipped as unreadable, whose SG_ lines go with it
    int m_unreadableSignals = 0;   // SG_ lines skipped with it
    int m_unreadableWarning = -1;  // its warning, which counts them
    int m_firstUnreadableLine = 0; // of the first unreadable BO_ line in the text
    Error m_error = Error::None;
    QString m_errorString;
    QStringList m_warnings;
};

#endif // CANDBCFILEPARSER_H
