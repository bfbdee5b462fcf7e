#ifndef BITGRID_H
#define BITGRID_H

#include <QByteArray>

#include <array>

// The bit view's 8 x 8 grid: row r is data byte r, column c is bit 7 - c, so
// cell (r, c) holds DBC bit 8r + 7 - c. Each cell knows its bit and the last
// signal painted over it.
class BitGrid
{
public:
    static constexpr int size = 8;
    static constexpr int noSignal = -1;

    // Bytes the data does not hold count as 0; bytes past the eighth are ignored.
    void setData(const QByteArray& data);
    // Walks the signal from its start bit: up for Intel, down the DBC
    // big-endian numbering for Motorola (7..0, then 15..8). Bits outside the
    // grid are skipped; a later signal paints over an earlier one.
    void paintSignal(int startBit, int bitLength, bool isLittleEndian, int signalIndex);

    bool isSet(int row, int column) const { return cells[index(row, column)].isSet; }
    int signalAt(int row, int column) const { return cells[index(row, column)].signal; }

    static int cellOfBit(int bit) { return (bit / 8) * size + 7 - bit % 8; }

private:
    struct Cell
    {
        bool isSet = false;
        int signal = noSignal;
    };
    static int index(int row, int column) { return row * size + column; }

    std::array<Cell, size * size> cells{};
};

#endif // BITGRID_H
