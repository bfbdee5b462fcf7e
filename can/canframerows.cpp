/*
 * Decides for each frame whether it is shown, which row it belongs to and which cells have to be
 * drawn again. place() filters the frame, finds its row through seqByKey or appends one, and
 * collects changed columns in the row's dirty bits until drawDirtyRows() takes them. When the
 * table is full the oldest row makes way, and takeDroppedRows() tells the drawing side how many to
 * remove. Ring, hash and firstSeq describe the same rows and must change together.
 */
#include "canframerows.h"

#include <cstring>

namespace {

const QString directionTexts[] = {QStringLiteral("接收"), QStringLiteral("发送")};
const QString formatTexts[] = {QStringLiteral("标准帧"), QStringLiteral("扩展帧")};
const QString typeTexts[] = {QStringLiteral("数据帧"), QStringLiteral("远程帧")};
const QString protocolTexts[] = {QStringLiteral("CAN"), QStringLiteral("CANFD"),
                                 QStringLiteral("CANFD 加速")};

constexpr unsigned bit(CanFrameRows::Column c) { return 1u << c; }
// One bit for each of the ten columns: (1 << 10) - 1 = 0x3FF.
constexpr unsigned allColumns = (1u << CanFrameRows::ColumnCount) - 1;

} // namespace

CanFrameRows::CanFrameRows() : ring(maxRows + 1)
{
    seqByKey.reserve(2 * (maxRows + 1));
}

// Adds to the bits already waiting, so changes not yet drawn are kept.
void CanFrameRows::markAllDirty(unsigned columns)
{
    for (int row = 0; row < rowCount(); ++row)
        rowAt(row).dirty |= columns & allColumns;
}

int CanFrameRows::takeDroppedRows()
{
    const int n = dropped;
    dropped = 0;
    return n;
}

// The identifier fills the low 32 bits, the format is bit 32 and the direction bit 33: a sent
// extended 0x123 becomes 0x300000123.
quint64 CanFrameRows::keyOf(uint32_t id, bool extended, bool sent)
{
    // A standard and an extended frame with the same number are different messages.
    return quint64(id) | (quint64(extended) << 32) | (quint64(sent) << 33);
}

CanFrameRows::Row& CanFrameRows::rowAt(int row)
{
    // With 1002 slots and firstSeq 1000, row 5 has number 1005 and lies in slot 3.
    return ring[size_t(firstSeq + row) % ring.size()];
}

const CanFrameRows::Row& CanFrameRows::rowAt(int row) const
{
    return ring[size_t(firstSeq + row) % ring.size()];
}

// A display that is off overrides both lists. An empty white list shows nothing, while a mode that
// is neither list lets everything through.
bool CanFrameRows::isPassing(const CanShowFrame& frame) const
{
    if (!displayOn)
        return false;
    if (filter == BlackListMode)
        return !black.contains(frame.id);
    if (filter == WhiteListMode)
        return white.contains(frame.id);
    return true;
}

// Identifier, format and direction are part of the row's key and can't differ here, so they are
// not compared. Count and time are marked for every frame.
unsigned CanFrameRows::changedSince(const CanShowFrame& before, const CanShowFrame& now) const
{
    unsigned changed = bit(CountColumn) | bit(TimeColumn);
    if (before.channel != now.channel)
        changed |= bit(ChannelColumn);
    if (before.kind != now.kind)
        changed |= bit(ProtocolColumn);
    if (before.remote != now.remote)
        changed |= bit(TypeColumn) | bit(DataColumn);
    if (before.length != now.length)
        changed |= bit(LengthColumn) | bit(DataColumn);
    else if (std::memcmp(before.data, now.data, now.length) != 0)
        changed |= bit(DataColumn);
    return changed;
}

CanFrameRows::Placement CanFrameRows::place(const CanShowFrame& frame, qint64 timeMs)
{
    Placement placement;
    if (!isPassing(frame))
        return placement;

    const quint64 key = keyOf(frame.id, frame.extended != 0, frame.sent != 0);
    const auto found = seqByKey.constFind(key);
    if (found != seqByKey.constEnd()) {
        placement.row = int(found.value() - firstSeq);
        Row& row = rowAt(placement.row);
        // Must run before row.last is overwritten below, or the frame would be compared with
        // itself.
        placement.changedColumns = changedSince(row.last, frame);
        row.dirty |= placement.changedColumns;
        placement.count = ++row.count;
        row.timeMs = timeMs;
        row.last = frame;
    } else {
        // The key is removed while row 0 is still the oldest row; advancing firstSeq first would
        // remove the next row's key instead.
        if (rowsUsed == size_t(maxRows)) {
            // The oldest row goes so that the table keeps at most 1001 rows.
            seqByKey.remove(rowAt(0).key);
            ++firstSeq;
            --rowsUsed;
            ++dropped;
            placement.droppedFirstRow = true;
        }
        // After a drop with firstSeq now 1 and 1000 rows left, the new row gets number 1001 and
        // index 1000.
        const qint64 seq = firstSeq + qint64(rowsUsed);
        seqByKey.insert(key, seq);
        placement.row = int(rowsUsed++);
        Row& row = rowAt(placement.row);
        row.key = key;
        row.count = 1;
        row.timeMs = timeMs;
        row.last = frame;
        // Assigned rather than added, because a reused slot may still hold the bits of a dropped
        // row.
        row.dirty = allColumns;
        placement.count = 1;
        placement.isNewRow = true;
        placement.changedColumns = allColumns;
    }
    // Frames the filter stopped have already returned, so they are not counted. Sent ones are
    // counted by countSent(), whether or not they are shown.
    if (!frame.sent) {
        ++recvTotalCount;
        ++recvSecondCount;
    }
    return placement;
}

void CanFrameRows::countSent()
{
    ++sentTotalCount;
    ++sentSecondCount;
}

// Forgets the rows but keeps totals, rates, lists and filter mode. The ring's old contents may
// stay, since place() sets every field of a row it adds.
void CanFrameRows::clear()
{
    seqByKey.clear();
    firstSeq = 0;
    rowsUsed = 0;
    dropped = 0;
}

// The rows stay with a count of 0, and the per-second counters are left to startNewSecond().
void CanFrameRows::resetCounters()
{
    for (int row = 0; row < rowCount(); ++row) {
        rowAt(row).count = 0;
        rowAt(row).dirty |= bit(CountColumn);
    }
    recvTotalCount = 0;
    sentTotalCount = 0;
}

void CanFrameRows::startNewSecond()
{
    recvSecondCount = 0;
    sentSecondCount = 0;
}

int CanFrameRows::rowOf(uint32_t id, bool extended, bool sent) const
{
    const auto found = seqByKey.constFind(keyOf(id, extended, sent));
    return found == seqByKey.constEnd() ? -1 : int(found.value() - firstSeq);
}

qint64 CanFrameRows::countAt(int row) const
{
    return row >= 0 && row < rowCount() ? rowAt(row).count : 0;
}

QString CanFrameRows::protocolText(uint8_t kind)
{
    // 0 and 1 pick their own text; every higher kind shares the third.
    return protocolTexts[kind < 2 ? kind : 2];
}

QString CanFrameRows::idText(uint32_t id)
{
    return QStringLiteral("0x") + QString::number(id, 16);
}

QString CanFrameRows::dataText(const CanShowFrame& frame)
{
    static const char digits[] = "0123456789abcdef";
    QString text;
    if (frame.remote)
        return text;
    // Each byte takes three characters, the last one a space: 01 a2 gives "01 a2 ", six
    // characters.
    const int n = qMin<int>(frame.length, sizeof frame.data);
    text.resize(n * 3);
    QChar* out = text.data();
    for (int i = 0; i < n; ++i) {
        *out++ = QLatin1Char(digits[frame.data[i] >> 4]);
        *out++ = QLatin1Char(digits[frame.data[i] & 0x0F]);
        *out++ = QLatin1Char(' ');
    }
    return text;
}

const QString& CanFrameRows::directionText(bool sent)
{
    return directionTexts[sent ? 1 : 0];
}

const QString& CanFrameRows::formatText(bool extended)
{
    return formatTexts[extended ? 1 : 0];
}

const QString& CanFrameRows::typeText(bool remote)
{
    return typeTexts[remote ? 1 : 0];
}
