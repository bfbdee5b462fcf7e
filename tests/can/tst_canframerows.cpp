/*
 * Tests the model behind the frame table without any widget. Frames go in through place(), which
 * filters them, finds or adds their row, and reports the row, its count and the changed columns.
 * Drawing is separate: changed rows stay marked until drawDirtyRows() covers them. The last tests
 * check the cell texts and the functions that turn library records into CanShowFrame.
 */
#include <QtTest>

#include "canframerows.h"

namespace {

// Two data bytes, 0a ff, on channel 0 unless a test changes it; the column and text tests build on
// such a short frame.
CanShowFrame frame(uint32_t id, bool sent = false, bool extended = false)
{
    CanShowFrame f;
    f.id = id;
    f.sent = sent;
    f.extended = extended;
    f.length = 2;
    f.data[0] = 0x0A;
    f.data[1] = 0xFF;
    return f;
}

} // namespace

class TstCanFrameRows : public QObject
{
    Q_OBJECT

private slots:
    void directionsAndFormatsGetOwnRows();
    void countsRunPerRowAndRestartAfterReset();
    void filter_data();
    void filter();
    void displayOffStopsRowsAndReceivedCounters();
    void capDropsOldestRow();
    void churnKeepsRowsConsistent();
    void dirtyRowsWaitUntilDrawn();
    void changedColumns_data();
    void changedColumns();
    void cellTexts_data();
    void cellTexts();
    void builders_data();
    void builders();
};

// A row is keyed by identifier, direction and format together. The fourth call repeats the first
// key, so it lands on row 0 and the table stays at three rows.
void TstCanFrameRows::directionsAndFormatsGetOwnRows()
{
    CanFrameRows rows;
    QCOMPARE(rows.place(frame(0x100)).row, 0);
    QCOMPARE(rows.place(frame(0x100, true)).row, 1);
    QCOMPARE(rows.place(frame(0x100, false, true)).row, 2);
    QCOMPARE(rows.place(frame(0x100)).row, 0);
    QCOMPARE(rows.rowCount(), 3);
    QCOMPARE(rows.rowOf(0x100, false, false), 0);
    QCOMPARE(rows.rowOf(0x100, false, true), 1);
    QCOMPARE(rows.rowOf(0x100, true, false), 2);
    QCOMPARE(rows.rowOf(0x100, true, true), -1);
    // Received frames count when shown; sent ones are counted by the sender path.
    QCOMPARE(rows.recvTotal(), 3);
    QCOMPARE(rows.sentTotal(), 0);
}

void TstCanFrameRows::countsRunPerRowAndRestartAfterReset()
{
    CanFrameRows rows;
    // The count returned already includes the frame being placed.
    for (int i = 1; i <= 3; ++i)
        QCOMPARE(rows.place(frame(0x7)).count, i);
    QCOMPARE(rows.place(frame(0x7, true)).count, 1);
    // Only this call moves the sent totals; placing a sent frame, as above, raises just its row's
    // count.
    rows.countSent();
    rows.resetCounters();
    QCOMPARE(rows.countAt(0), 0);
    QCOMPARE(rows.recvTotal(), 0);
    QCOMPARE(rows.sentTotal(), 0);
    // The per-second counters wait for the rate tick.
    QCOMPARE(rows.recvPerSecond(), 3);
    QCOMPARE(rows.sentPerSecond(), 1);
    // The rows survive the reset, and their counts start again from 1.
    QCOMPARE(rows.place(frame(0x7)).count, 1);
    QCOMPARE(rows.place(frame(0x7, true)).count, 1);
    rows.startNewSecond();
    QCOMPARE(rows.recvPerSecond(), 0);
    QCOMPARE(rows.sentPerSecond(), 0);
}

// Mode 0 filters nothing, 1 hides listed identifiers, 2 shows only listed ones. Direction makes no
// difference to the result.
void TstCanFrameRows::filter_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<bool>("shown");

    QTest::newRow("none, received") << 0 << false << false << true;
    QTest::newRow("none, listed sent") << 0 << true << true << true;
    QTest::newRow("black, listed received") << 1 << true << false << false;
    QTest::newRow("black, listed sent") << 1 << true << true << false;
    QTest::newRow("black, other received") << 1 << false << false << true;
    QTest::newRow("white, listed received") << 2 << true << false << true;
    QTest::newRow("white, listed sent") << 2 << true << true << true;
    QTest::newRow("white, other received") << 2 << false << false << false;
    QTest::newRow("white, other sent") << 2 << false << true << false;
}

void TstCanFrameRows::filter()
{
    QFETCH(int, mode);
    QFETCH(bool, listed);
    QFETCH(bool, sent);
    QFETCH(bool, shown);

    CanFrameRows rows;
    rows.setFilterMode(mode);
    // Both lists hold the same identifier, so the mode alone decides which of them applies.
    rows.blackList() = {0x55};
    rows.whiteList() = {0x55};
    // Identifier 0 is a real identifier, not "nothing listed".
    const uint32_t id = listed ? 0x55 : 0;
    const CanFrameRows::Placement place = rows.place(frame(id, sent));
    QCOMPARE(place.isShown(), shown);
    QCOMPARE(rows.rowCount(), shown ? 1 : 0);
    // A hidden frame is not counted as received, and a sent one never is here.
    QCOMPARE(rows.recvTotal(), shown && !sent ? 1 : 0);
}

void TstCanFrameRows::displayOffStopsRowsAndReceivedCounters()
{
    CanFrameRows rows;
    rows.setDisplayOn(false);
    QVERIFY(!rows.place(frame(1)).isShown());
    QVERIFY(!rows.place(frame(1, true)).isShown());
    QCOMPARE(rows.rowCount(), 0);
    QCOMPARE(rows.recvTotal(), 0);
    QCOMPARE(rows.recvPerSecond(), 0);
    rows.setDisplayOn(true);
    // Frames that came while the display was off are not made up for: the count starts at 1, not
    // 3.
    QCOMPARE(rows.place(frame(1)).count, 1);
}

void TstCanFrameRows::capDropsOldestRow()
{
    CanFrameRows rows;
    // Fills the table to its cap of 1001 rows. Odd identifiers are sent frames and even ones
    // received, so the lookups below must also use the right direction.
    for (uint32_t id = 0; id < 1001; ++id) {
        const auto place = rows.place(frame(id, id % 2 == 1));
        QCOMPARE(place.row, int(id));
        QVERIFY(!place.droppedFirstRow);
    }
    // With the first placement these bring row 5 to a count of 3, which must survive the
    // renumbering.
    rows.place(frame(5, true));
    rows.place(frame(5, true));
    QCOMPARE(rows.countAt(5), 3);

    // A new key on a full table drops row 0 and moves the rest up by one: identifier 5 goes from
    // row 5 to row 4, and the new frame takes row 1000.
    const auto place = rows.place(frame(2000));
    QVERIFY(place.droppedFirstRow);
    QVERIFY(place.isNewRow);
    QCOMPARE(place.row, 1000);
    QCOMPARE(rows.rowCount(), 1001);
    QCOMPARE(rows.rowOf(0, false, false), -1);
    QCOMPARE(rows.rowOf(1, false, true), 0);
    QCOMPARE(rows.rowOf(5, false, true), 4);
    QCOMPARE(rows.rowOf(2000, false, false), 1000);

    // A remaining identifier updates its own, renumbered row with its count.
    const auto again = rows.place(frame(5, true));
    QVERIFY(!again.isNewRow);
    QCOMPARE(again.row, 4);
    QCOMPARE(again.count, 4);
    // The dropped identifier comes back as a new last row with count 1.
    const auto back = rows.place(frame(0));
    QCOMPARE(back.row, 1000);
    QCOMPARE(back.count, 1);
    // Bringing identifier 0 back cost the next oldest row, which was identifier 1.
    QCOMPARE(rows.rowOf(1, false, true), -1);
}

void TstCanFrameRows::churnKeepsRowsConsistent()
{
    CanFrameRows rows;
    const uint32_t total = 5000;
    for (uint32_t id = 0; id < total; ++id)
        rows.place(frame(id));
    QCOMPARE(rows.rowCount(), 1001);
    // Of 5000 identifiers the last 1001 remain: 3999 sits in row 0 and 4999 in row 1000, while
    // 3998 is gone.
    for (uint32_t id = total - 1001; id < total; ++id)
        QCOMPARE(rows.rowOf(id, false, false), int(id - (total - 1001)));
    QCOMPARE(rows.rowOf(total - 1002, false, false), -1);
    // The received total counts frames, not rows, so dropped rows do not lower it.
    QCOMPARE(rows.recvTotal(), qint64(total));
    rows.clear();
    QCOMPARE(rows.rowCount(), 0);
    // This identifier was in row 1000 before the clear; getting row 0 shows that the lookup was
    // emptied along with the rows.
    QCOMPARE(rows.place(frame(total - 1)).row, 0);
}

void TstCanFrameRows::dirtyRowsWaitUntilDrawn()
{
    CanFrameRows rows;
    for (uint32_t id = 0; id < 6; ++id)
        rows.place(frame(id), 1000 + id);
    // Draws a range and returns the rows visited, in order. Identifiers 0 to 5 were placed in
    // turn, so each row number equals its identifier. A failed check leaves only the inner
    // callback, and that row is then missing from the list.
    const auto drawn = [&rows](int first, int last) {
        QList<int> seen;
        rows.drawDirtyRows(first, last, [&](int row, const CanShowFrame& f, qint64 count, qint64 timeMs, unsigned) {
            QCOMPARE(f.id, uint32_t(row));
            QCOMPARE(count, rows.countAt(row));
            QCOMPARE(timeMs, rows.timeAt(row));
            seen << row;
        });
        return seen;
    };
    QCOMPARE(drawn(1, 2), QList<int>({1, 2}));
    QCOMPARE(drawn(0, 100), QList<int>({0, 3, 4, 5})); // rows out of range waited
    // Drawing clears the mark, so a second pass over the same rows finds nothing.
    QCOMPARE(drawn(0, 5), QList<int>());
    rows.place(frame(4), 2000);
    QCOMPARE(rows.timeAt(4), 2000);
    QCOMPARE(drawn(0, 5), QList<int>({4}));
    // A reset rewrites every count, drawn or not.
    rows.resetCounters();
    unsigned columns = 0;
    // All six rows were drawn before, so the count column is the only bit that may be set.
    rows.drawDirtyRows(0, 5, [&](int, const CanShowFrame&, qint64 count, qint64, unsigned c) {
        QCOMPARE(count, 0);
        columns |= c;
    });
    QCOMPARE(columns, 1u << CanFrameRows::CountColumn);
}

// `field` selects the change made by the switch in changedColumns(); 0 leaves the frame as it is.
// Count and time are expected in each row, even for an identical frame.
void TstCanFrameRows::changedColumns_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QList<int>>("columns");
    using C = CanFrameRows;
    QTest::newRow("same frame") << 0 << QList<int>{C::CountColumn, C::TimeColumn};
    QTest::newRow("other channel") << 1 << QList<int>{C::CountColumn, C::TimeColumn, C::ChannelColumn};
    QTest::newRow("other data") << 2 << QList<int>{C::CountColumn, C::TimeColumn, C::DataColumn};
    // A longer frame shows one more byte, so the data text changes with the length.
    QTest::newRow("other length")
        << 3 << QList<int>{C::CountColumn, C::TimeColumn, C::LengthColumn, C::DataColumn};
    // A remote frame shows no data, so its data cell has to be rewritten as well.
    QTest::newRow("remote now")
        << 4 << QList<int>{C::CountColumn, C::TimeColumn, C::TypeColumn, C::DataColumn};
    QTest::newRow("CAN FD now") << 5 << QList<int>{C::CountColumn, C::TimeColumn, C::ProtocolColumn};
}

void TstCanFrameRows::changedColumns()
{
    QFETCH(int, field);
    QFETCH(QList<int>, columns);
    CanFrameRows rows;
    CanShowFrame f = frame(0x10);
    // A new row has nothing drawn yet, so the bits of all columns are set.
    QCOMPARE(rows.place(f).changedColumns, (1u << CanFrameRows::ColumnCount) - 1);
    switch (field) {
    case 1: f.channel = 1; break;
    case 2: f.data[1] = 0x01; break;
    case 3: f.length = 3; break;
    case 4: f.remote = 1; break;
    case 5: f.kind = 1; break;
    }
    // Builds the mask with one bit per column number, the form place() reports.
    unsigned expected = 0;
    for (int c : columns)
        expected |= 1u << c;
    QCOMPARE(rows.place(f).changedColumns, expected);
}

// Each byte gives two lower-case hex digits and a space, the last byte included, so 64 bytes make
// 192 characters. A remote frame gives an empty text even when its length is not zero.
void TstCanFrameRows::cellTexts_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<QString>("text");
    QTest::newRow("data frame") << QByteArray("\x0a\xff", 2) << 2 << false << QString("0a ff ");
    QTest::newRow("remote frame") << QByteArray("\x0a\xff", 2) << 2 << true << QString();
    QTest::newRow("empty data frame") << QByteArray() << 0 << false << QString();
    QTest::newRow("64 bytes") << QByteArray(64, '\x1b') << 64 << false << QString("1b ").repeated(64);
}

void TstCanFrameRows::cellTexts()
{
    QFETCH(QByteArray, data);
    QFETCH(int, length);
    QFETCH(bool, remote);
    QFETCH(QString, text);
    CanShowFrame f;
    f.length = uint8_t(length);
    f.remote = remote;
    memcpy(f.data, data.constData(), data.size());
    QCOMPARE(CanFrameRows::dataText(f), text);

    QCOMPARE(CanFrameRows::idText(0x1A3), QString("0x1a3"));
    QCOMPARE(CanFrameRows::idText(0), QString("0x0"));
    QCOMPARE(CanFrameRows::protocolText(0), QString("CAN"));
    QCOMPARE(CanFrameRows::protocolText(1), QString("CANFD"));
    QCOMPARE(CanFrameRows::protocolText(2), QString("CANFD 加速"));
    // Kinds above 1 share one text, so an unexpected value still shows something.
    QCOMPARE(CanFrameRows::protocolText(7), QString("CANFD 加速"));
}

// `source` picks the record type: 0 classic, 1 the FD library's classic record, 2 its FD record, 3
// the same with a flag set. Lengths are cut to what the record can hold: 12 and 9 become 8, 200
// becomes 64.
void TstCanFrameRows::builders_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("lengthByte");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("kind");
    QTest::newRow("classic record, length 12") << 0 << 12 << 8 << 0;
    QTest::newRow("classic record, length 3") << 0 << 3 << 3 << 0;
    QTest::newRow("FD library classic, length 9") << 1 << 9 << 8 << 0;
    QTest::newRow("FD record, length 64") << 2 << 64 << 64 << 1;
    QTest::newRow("FD record, length 200") << 2 << 200 << 64 << 1;
    QTest::newRow("FD record with switch") << 3 << 12 << 12 << 2;
}

void TstCanFrameRows::builders()
{
    QFETCH(int, source);
    QFETCH(int, lengthByte);
    QFETCH(int, length);
    QFETCH(int, kind);

    CanShowFrame show;
    if (source == 0) {
        VCI_CAN_OBJ obj{};
        obj.id = 0x123;
        obj.extendedFlag = 2; // readers test non-zero
        obj.dataLength = uint8_t(lengthByte);
        // The data and the reserved bytes get different fillers, so a copy that runs past the 8
        // data bytes would show up as 0xCD in the final loop.
        memset(obj.data, 0xAB, sizeof obj.data);
        memset(obj.reserved, 0xCD, sizeof obj.reserved);
        show = showFrameFromCanObj(obj, 1, false);
        QCOMPARE(show.id, 0x123u);
        QCOMPARE(show.extended, uint8_t(1));
    } else if (source == 1) {
        VORN_Receive_Data rec{};
        // Bit 31 marks extended and bit 30 remote; what remains is identifier 5.
        rec.can_id = 0xC0000005;
        rec.can_dlc = uint8_t(lengthByte);
        memset(rec.data, 0xAB, sizeof rec.data);
        show = showFrameFromReceive(rec, 1);
        QCOMPARE(show.id, 5u);
        QCOMPARE(show.extended, uint8_t(1));
        QCOMPARE(show.remote, uint8_t(1));
    } else {
        VORN_ReceiveFD_Data rec{};
        // Only bit 29, the error flag, is set. It must neither reach the identifier nor turn into
        // another flag.
        rec.can_id = 0x20000005;
        rec.len = uint8_t(lengthByte);
        // This flag alone turns kind 1 into kind 2.
        rec.flags = source == 3 ? 1 : 0;
        memset(rec.data, 0xAB, sizeof rec.data);
        show = showFrameFromReceiveFd(rec, 1);
        QCOMPARE(show.id, 5u);
        QCOMPARE(show.extended, uint8_t(0));
        QCOMPARE(show.remote, uint8_t(0));
    }
    QCOMPARE(int(show.length), length);
    QCOMPARE(int(show.kind), kind);
    QCOMPARE(show.channel, uint8_t(1));
    QCOMPARE(show.sent, uint8_t(0));
    // Bytes past the length must be zero although the source was filled throughout: for length 3,
    // bytes 3 to 63.
    for (int i = 0; i < 64; ++i)
        QCOMPARE(show.data[i], uint8_t(i < length ? 0xAB : 0));
}

// No application object is created, so these tests cannot rely on an event loop.
QTEST_APPLESS_MAIN(TstCanFrameRows)
#include "tst_canframerows.moc"
