/*
 * Checks the 8 by 8 grid that shows a frame's first eight bytes, with one byte per row and the
 * highest bit on the left. Data bits and signal colouring are separate layers: setData fills the
 * first, paintSignal the second, and the cases read both back cell by cell.
 */
#include <QTest>

#include "bitgrid.h"

using Cells = QList<QPair<int, int>>;
Q_DECLARE_METATYPE(Cells)

class tst_BitGrid : public QObject
{
    Q_OBJECT

private slots:
    void bitsOfTheData();
    void shortDataReadsAsZero();
    void signalCells_data();
    void signalCells();
    void laterSignalPaintsOver();
};

// Bit n sits in row n / 8 and column 7 - n % 8. The 01 in byte 0 is bit 0 at row 0, column 7; the
// 80 in byte 7 is bit 63 at row 7, column 0.
void tst_BitGrid::bitsOfTheData()
{
    BitGrid grid;
    grid.setData(QByteArray::fromHex("0100000000000080"));
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            const bool expected = (r == 0 && c == 7) || (r == 7 && c == 0);
            QCOMPARE(grid.isSet(r, c), expected);
            QCOMPARE(grid.signalAt(r, c), BitGrid::noSignal);
        }
    }
}

void tst_BitGrid::shortDataReadsAsZero()
{
    BitGrid grid;
    // All bits are set first, so any bit left over from the longer data would show up after the
    // one-byte call.
    grid.setData(QByteArray::fromHex("ffffffffffffffff"));
    grid.setData(QByteArray::fromHex("a5"));
    const char* row0 = "10100101";
    for (int c = 0; c < 8; ++c)
        QCOMPARE(grid.isSet(0, c), row0[c] == '1');
    for (int r = 1; r < 8; ++r) {
        for (int c = 0; c < 8; ++c)
            QVERIFY(!grid.isSet(r, c));
    }
}

void tst_BitGrid::signalCells_data()
{
    QTest::addColumn<int>("startBit");
    QTest::addColumn<int>("bitLength");
    QTest::addColumn<bool>("isLittleEndian");
    QTest::addColumn<Cells>("cells");
    Cells row0;
    for (int c = 0; c < 8; ++c)
        row0 << qMakePair(0, c);
    // Intel counts upwards: bits 0 to 7 fill row 0, and bits 8 to 11 are columns 7 down to 4 of
    // row 1.
    QTest::newRow("Intel 0|12") << 0 << 12 << true
                                << (Cells(row0) << qMakePair(1, 4) << qMakePair(1, 5) << qMakePair(1, 6) << qMakePair(1, 7));
    // Motorola starts at the highest bit and runs downwards: 7 to 0, then 15 to 12, which are
    // columns 0 to 3 of row 1.
    QTest::newRow("Motorola 7|12") << 7 << 12 << false
                                   << (Cells(row0) << qMakePair(1, 0) << qMakePair(1, 1) << qMakePair(1, 2) << qMakePair(1, 3));
    // Motorola 0 is followed by 15: across the byte border.
    QTest::newRow("Motorola 1|4") << 1 << 4 << false
                                  << Cells{{0, 6}, {0, 7}, {1, 0}, {1, 1}};
    // A 64-byte message's signal: only its bits inside the grid.
    QTest::newRow("Intel 60|8 runs off") << 60 << 8 << true << Cells{{7, 0}, {7, 1}, {7, 2}, {7, 3}};
    // Bit 100 would be in row 12, so nothing is painted.
    QTest::newRow("Intel 100|8 outside") << 100 << 8 << true << Cells{};
}

void tst_BitGrid::signalCells()
{
    QFETCH(int, startBit);
    QFETCH(int, bitLength);
    QFETCH(bool, isLittleEndian);
    QFETCH(Cells, cells);
    BitGrid grid;
    grid.setData(QByteArray());
    grid.paintSignal(startBit, bitLength, isLittleEndian, 4);
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            const int expected = cells.contains(qMakePair(r, c)) ? 4 : BitGrid::noSignal;
            QVERIFY2(grid.signalAt(r, c) == expected, qPrintable(QString("cell %1,%2").arg(r).arg(c)));
        }
    }
}

// Signal 0 covers bits 0 to 7 and signal 1 bits 4 to 11. The shared bits 4 to 7 belong to the one
// painted last.
void tst_BitGrid::laterSignalPaintsOver()
{
    BitGrid grid;
    grid.setData(QByteArray(8, '\0'));
    grid.paintSignal(0, 8, true, 0);
    grid.paintSignal(4, 8, true, 1);
    QCOMPARE(grid.signalAt(0, 7), 0); // bit 0
    QCOMPARE(grid.signalAt(0, 4), 0); // bit 3
    QCOMPARE(grid.signalAt(0, 3), 1); // bit 4, shared
    QCOMPARE(grid.signalAt(1, 4), 1); // bit 11
    QCOMPARE(grid.signalAt(1, 3), BitGrid::noSignal);
}

QTEST_APPLESS_MAIN(tst_BitGrid)
#include "tst_bitgrid.moc"
