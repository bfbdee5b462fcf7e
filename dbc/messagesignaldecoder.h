#ifndef MESSAGESIGNALDECODER_H
#define MESSAGESIGNALDECODER_H

#include "candbcfileparser.h"
#include "canmessagedescription.h"

#include <QList>
#include <QString>
#include <QVector>

// The display texts of one message's signals, in the message's signal order,
// for one frame after another. Only rows whose bits or activity changed are
// formatted again, so a steady signal costs no text work.
class MessageSignalDecoder
{
public:
    // Shown for a multiplexed signal whose multiplexor selects another one.
    static const QString &inactiveText();

    // tables may be null (the message has no value tables).
    void setMessage(const CanMessageDescription &message,
                    const CanDbcFileParser::SignalValueDescriptions *tables);
    int rowCount() const { return int(rows.size()); }
    // Whether any signal is sent only under a switch.
    bool isMultiplexed() const { return hasConditions; }

    // Decodes data (missing bytes read as 0); returns whether any text changed.
    bool decode(const uchar *data, int size);
    const QString &text(int row) const { return rows[row].text; }
    bool isActive(int row) const { return rows[row].isActive; }
    bool hasChanged(int row) const { return rows[row].hasChanged; }

private:
    struct Condition
    {
        int switchRow;
        QList<CanSignalDescription::MultiplexValueRange> ranges;
    };
    struct Row
    {
        CanSignalDescription desc;
        CanDbcFileParser::ValueDescriptions table;
        bool hasTable = false;
        int decimals = 0;
        QVector<Condition> conditions; // all must hold for the signal to be sent
        quint64 raw = 0;               // this frame's bits
        quint64 prevRaw = 0;           // the bits the text shows
        bool isActive = true;
        bool hasValue = false;         // prevRaw and isActive describe the text
        bool hasChanged = false;
        QString text;
    };

    bool activeOf(int row, int depth);

    QVector<Row> rows;
    bool hasConditions = false;
    QVector<char> activity; // per decode: 0 unknown, 1 active, 2 inactive
};

#endif // MESSAGESIGNALDECODER_H
