#ifndef CANFRAMEROWS_H
#define CANFRAMEROWS_H

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <vector>

#include "canshowframe.h"

// The monitor table's bookkeeping: one row per identifier, frame format and
// direction, the running counts, the row cap, the counters and the identifier
// filter. The page draws what it says; nothing here needs a window.
class CanFrameRows
{
public:
    enum FilterMode { NoFilter = 0, BlackListMode = 1, WhiteListMode = 2 };
    enum Column {
        CountColumn, TimeColumn, ChannelColumn, DirectionColumn, ProtocolColumn, IdColumn,
        FormatColumn, TypeColumn, LengthColumn, DataColumn, ColumnCount
    };
    static constexpr int maxRows = 1001;

    struct Placement
    {
        int row = -1;               // -1: not shown
        qint64 count = 0;           // the row's count after this frame
        bool isNewRow = false;
        bool droppedFirstRow = false; // the oldest row went to make room
        unsigned changedColumns = 0;  // bit per column whose text may differ from the last frame
        bool isShown() const { return row >= 0; }
        bool hasChanged(Column c) const { return changedColumns & (1u << c); }
    };

    CanFrameRows();

    // Display switch and filter, then row lookup or insertion, cap and received
    // counters. timeMs is when the frame reached the page (the row's time cell).
    Placement place(const CanShowFrame& frame, qint64 timeMs = 0);
    // Whether the display switch and the filter let the frame through.
    bool isPassing(const CanShowFrame& frame) const;

    // The oldest rows removed since the last call: a drawn table removes as
    // many of its first rows before it draws the rest.
    int takeDroppedRows();
    // Rows first..last whose cells changed since they were last drawn, with the
    // columns to redraw; other rows keep theirs until they are drawn.
    template <typename Draw> void drawDirtyRows(int first, int last, Draw draw);
    // Every row is to have these columns drawn again.
    void markAllDirty(unsigned columns);

    void countSent();
    void clear();
    void resetCounters();

    void setDisplayOn(bool on) { displayOn = on; }
    bool isDisplayOn() const { return displayOn; }
    void setFilterMode(int mode) { filter = mode; }
    int filterMode() const { return filter; }
    QList<uint>& blackList() { return black; }
    QList<uint>& whiteList() { return white; }

    int rowCount() const { return int(rowsUsed); }
    // Row of an identifier in one direction and format, -1 when it has none.
    int rowOf(uint32_t id, bool extended, bool sent) const;
    qint64 countAt(int row) const;
    // The last frame of a row and when it arrived.
    const CanShowFrame& frameAt(int row) const { return rowAt(row).last; }
    qint64 timeAt(int row) const { return rowAt(row).timeMs; }

    qint64 recvTotal() const { return recvTotalCount; }
    qint64 sentTotal() const { return sentTotalCount; }
    qint64 recvPerSecond() const { return recvSecondCount; }
    qint64 sentPerSecond() const { return sentSecondCount; }
    // Ends a rate second: the caller has read both per-second counters.
    void startNewSecond();

    // Cell texts of the table.
    static QString protocolText(uint8_t kind);
    static QString idText(uint32_t id);
    static QString dataText(const CanShowFrame& frame);
    static const QString& directionText(bool sent);
    static const QString& formatText(bool extended);
    static const QString& typeText(bool remote);

private:
    struct Row
    {
        quint64 key = 0;
        qint64 count = 0;
        unsigned dirty = 0;
        qint64 timeMs = 0;
        CanShowFrame last;
    };

    static quint64 keyOf(uint32_t id, bool extended, bool sent);
    Row& rowAt(int row);
    const Row& rowAt(int row) const;
    unsigned changedSince(const CanShowFrame& before, const CanShowFrame& now) const;

    bool displayOn = true;
    int filter = NoFilter;
    QList<uint> black;
    QList<uint> white;

    // Rows live in a ring; a key maps to an ever-growing sequence number, and a
    // row's index is its number minus that of row 0, so dropping the oldest row
    // renumbers every other row at no cost.
    std::vector<Row> ring;
    QHash<quint64, qint64> seqByKey;
    qint64 firstSeq = 0;
    size_t rowsUsed = 0;
    int dropped = 0;

    qint64 recvTotalCount = 0;
    qint64 sentTotalCount = 0;
    qint64 recvSecondCount = 0;
    qint64 sentSecondCount = 0;
};

template <typename Draw> void CanFrameRows::drawDirtyRows(int first, int last, Draw draw)
{
    last = qMin(last, rowCount() - 1);
    for (int index = qMax(first, 0); index <= last; ++index) {
        Row& row = rowAt(index);
        if (row.dirty == 0)
            continue;
        const unsigned columns = row.dirty;
        row.dirty = 0;
        draw(index, row.last, row.count, row.timeMs, columns);
    }
}

#endif // CANFRAMEROWS_H
