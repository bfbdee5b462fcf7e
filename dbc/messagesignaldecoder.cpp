/*
 * Turns a frame's bytes into one text per signal and works out which multiplexed signals the frame
 * carries. setMessage copies descriptions and value tables into rows and resolves switch names to
 * row indexes; it must run before decode. Each decode reads all raw bits, settles activity through
 * activeOf, then formats the rows that need it. Row state lasts from one frame to the next, which
 * is how changes are found.
 */
#include "messagesignaldecoder.h"

#include "cansignalcodec.h"

namespace {

// Deeper chains of multiplexors than this are taken as a loop in the file.
constexpr int maxSwitchDepth = 16;

} // namespace

const QString &MessageSignalDecoder::inactiveText()
{
    static const QString text = QStringLiteral("—");
    return text;
}

void MessageSignalDecoder::setMessage(const CanMessageDescription &message,
                                      const CanDbcFileParser::SignalValueDescriptions *tables)
{
    const QList<CanSignalDescription> &sigs = message.signalDescriptions();
    rows.clear();
    rows.resize(sigs.size());
    hasConditions = false;
    for (int i = 0; i < sigs.size(); ++i) {
        Row &r = rows[i];
        r.desc = sigs[i];
        if (tables) {
            const auto it = tables->constFind(r.desc.name());
            if (it != tables->cend()) {
                r.table = it.value();
                r.hasTable = true;
            }
        }
        r.decimals = CanSignalCodec::decoderDecimals(r.desc.factor());
        r.text = QStringLiteral(" ");
    }
    // A switch is found by name; where names repeat, the last one counts, as in the database.
    for (Row &r : rows) {
        const auto mux = r.desc.multiplexSignals();
        for (auto it = mux.cbegin(); it != mux.cend(); ++it) {
            int switchRow = -1;
            for (int k = 0; k < sigs.size(); ++k) {
                if (sigs[k].name() == it.key())
                    switchRow = k;
            }
            // A switch the message lacks selects nothing: the signal is never sent.
            r.conditions.append(Condition{switchRow, it.value()});
        }
        hasConditions = hasConditions || !r.conditions.isEmpty();
    }
    // Sized here to one entry per row; decode resets the entries without changing their number.
    activity.fill(0, rows.size());
}

bool MessageSignalDecoder::activeOf(int row, int depth)
{
    // Already settled in this decode, so a switch shared by many signals is followed once.
    if (activity[row] != 0)
        return activity[row] == 1;
    bool isActive = true;
    const Row &r = rows[row];
    for (const Condition &c : r.conditions) {
        // A switch that is not sent itself selects nothing. Two signals that select each other
        // recurse until the depth limit, and then both end up inactive.
        if (c.switchRow < 0 || c.switchRow == row || depth >= maxSwitchDepth
            || !activeOf(c.switchRow, depth + 1)) {
            isActive = false;
            break;
        }
        const quint64 value = rows[c.switchRow].raw;
        bool isSelected = false;
        for (const auto &range : c.ranges) {
            // Both ends belong to the range: 2 to 4 selects on 2, 3 and 4. One matching range is
            // enough, whereas every condition must hold.
            if (value >= range.minimum && value <= range.maximum) {
                isSelected = true;
                break;
            }
        }
        if (!isSelected) {
            isActive = false;
            break;
        }
    }
    activity[row] = isActive ? 1 : 2;
    return isActive;
}

bool MessageSignalDecoder::decode(const uchar *data, int size)
{
    // All raw values come first, because a switch may stand in a later row than the signals it
    // selects.
    for (Row &r : rows)
        r.raw = CanSignalCodec::rawBits(r.desc, data, size);
    activity.fill(0);
    bool isAnyChanged = false;
    for (int i = 0; i < rows.size(); ++i) {
        Row &r = rows[i];
        const bool isActive = r.conditions.isEmpty() || activeOf(i, 0);
        r.hasChanged = false;
        // An inactive row shows the same text whatever its bits are, so changed bits alone do not
        // count for it.
        if (r.hasValue && r.isActive == isActive && (!isActive || r.prevRaw == r.raw))
            continue;
        QString text = isActive
                ? CanSignalCodec::textFromRaw(r.desc, r.raw, r.hasTable ? &r.table : nullptr,
                                              r.decimals)
                : inactiveText();
        r.hasValue = true;
        r.isActive = isActive;
        r.prevRaw = r.raw;
        // Different bits can round to the same text; the row then counts as unchanged.
        if (text != r.text) {
            r.text = std::move(text);
            r.hasChanged = true;
            isAnyChanged = true;
        }
    }
    return isAnyChanged;
}
