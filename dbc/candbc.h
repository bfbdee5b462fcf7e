#ifndef CANDBC_H
#define CANDBC_H

#include "candbcfileparser.h"
#include "canmessagedescription.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

struct SignalInfo
{
    CanSignalDescription desc;
    QMap<QString, QString> attributes; // from BA_ statements of kind SG_
};

struct MessageInfo
{
    quint32 id = 0;
    CanMessageDescription desc;
    QMap<QString, SignalInfo> signalMap;  // name order is the signal index
    QMap<QString, QString> attributes;    // from BA_ statements of kind BO_; defaults are kept once, apart
};

// The loaded CAN database. Messages are addressed by index (ascending
// identifier) or identifier; signals by index (ascending name). Indexes and
// pointers stay valid until the next successful load.
class CanDBC : public QObject
{
    Q_OBJECT

public:
    explicit CanDBC(QObject *parent = nullptr);
    ~CanDBC() override;

    // "ANSI" (the authors' 8-bit code page, GBK) or "Utf-8"; anything else makes load fail.
    void setEncoding(const QString &encoding);
    // False keeps the previous content; so does a file without any message.
    bool load(const QString &path);
    // The same from the file's bytes.
    bool loadData(const QByteArray &bytes);
    // What the last successful load read past or took a guess on.
    QStringList warnings() const { return loadWarnings; }
    // Why the last load failed; for a text the reader refused, with the line where it stopped.
    QString errorString() const { return loadError; }

    int messageCount() const { return int(m_byIndex.size()); }
    const CanMessageDescription &message(int index) const { return m_byIndex[index]->desc; }
    const MessageInfo *messageInfo(int index) const { return m_byIndex[index]; }
    quint32 messageId(int index) const { return m_byIndex[index]->id; }
    int signalCount(int index) const { return int(m_byIndex[index]->signalMap.size()); }
    CanSignalDescription signal(int index, int signalIndex) const;
    // The message's own value, else the file's default; empty when neither exists.
    QString messageAttribute(int index, const QString &name) const;
    // BA_DEF_DEF_ values of message attributes by name, for messages without a value of their own.
    const QHash<QString, QString> &messageAttributeDefaults() const { return messageDefaults; }
    // 20 when neither the message nor the file's default gives a base-10 integer.
    int messageAttributeInt(int index, const QString &name) const;
    // GenMsgCycleTime of the message, or the file's default for it; 20 when
    // neither gives a positive period.
    int messagePeriodMs(int index) const;
    // 0 when absent; callers ask hasMessage first.
    int indexOfMessage(const QString &name) const;
    int indexOfMessageById(quint32 id) const;
    bool hasMessage(quint32 id) const { return messages.contains(id); }
    CanDbcFileParser::SignalValueDescriptions valueDescriptions(quint32 id, bool *found) const;

private:
    bool decodeText(const QByteArray &bytes, QString *text) const;
    void applyAttributeValues();

    std::unique_ptr<CanDbcFileParser> parser;
    QMap<uint, MessageInfo> messages;
    CanDbcFileParser::MessageValueDescriptions valueTables;
    QHash<QString, QString> messageDefaults;
    QString encoding;
    QStringList loadWarnings;
    QString loadError;
    QVector<const MessageInfo *> m_byIndex; // into messages, in key order
};

#endif // CANDBC_H
