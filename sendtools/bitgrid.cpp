/*
 * Unpacks payload bytes into cells, then marks which signal owns each one; setData resets the
 * marks, so paintSignal calls come after it.
 */
#include "bitgrid.h"

void BitGrid::setData(const QByteArray& data)
{
    for (int row = 0; row < size; ++row) {
        const auto byte = row < data.size() ? static_cast<unsigned char>(data[row]) : 0u;
        for (int column = 0; column < size; ++column)
            cells[index(row, column)] = Cell{((byte >> (7 - column)) & 1u) != 0, noSignal};
    }
}

void BitGrid::paintSignal(int startBit, int bitLength, bool isLittleEndian, int signalIndex)
{
    int bit = startBit;
    for (int i = 0; i < bitLength; ++i) {
        if (bit >= 0 && bit < size * size)
            cells[cellOfBit(bit)].signal = signalIndex;
        // Motorola example: start 7, length 10 visits 7 down to 0, then 15, 14.
        if (isLittleEndian)
            ++bit;
        else
            bit = bit % 8 == 0 ? bit + 15 : bit - 1;
    }
}
