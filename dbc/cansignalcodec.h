#ifndef CANSIGNALCODEC_H
#define CANSIGNALCODEC_H

#include "candbcfileparser.h"
#include "cansignaldescription.h"

#include <QString>

// Turns physical values into a signal's bits and back. Bit k of the data is
// bit k % 8 of byte k / 8; an Intel field starts at its least significant
// bit, a Motorola field at its most significant one. Parts of a field that
// lie outside the given bytes read as 0 and are not written.
class CanSignalCodec
{
public:
    // The field's bits, unsigned, in the low bitLength bits; length 1 to 64.
    static quint64 extractBits(const uchar *data, int size, int startBit, int length,
                               QSysInfo::Endian endian);
    // Stores the low length bits of raw; every bit outside the field is kept.
    static void insertBits(uchar *data, int size, int startBit, int length,
                           QSysInfo::Endian endian, quint64 raw);

    static quint64 rawBits(const CanSignalDescription &sig, const uchar *data, int size);
    // The raw bits a physical value encodes to (before masking to the field).
    static quint64 rawFromPhysical(const CanSignalDescription &sig, double physical);
    static double physicalFromRaw(const CanSignalDescription &sig, quint64 rawBits);

    static double decode(const CanSignalDescription &sig, const uchar *data, int size);
    static void encode(const CanSignalDescription &sig, double physical, uchar *data, int size);

    // The value-table key for the raw bits; false when the raw value cannot be a key.
    static bool tableKey(const CanSignalDescription &sig, quint64 rawBits, quint32 *key);
    // The label text for the raw value when table has one, else the number with decimals.
    static QString valueText(const CanSignalDescription &sig, const uchar *data, int size,
                             const CanDbcFileParser::ValueDescriptions *table, int decimals);
    // As valueText, from the field's raw bits. Integers with factor 1 and offset 0
    // are written exactly (a double loses digits past 2^53); IEEE values are
    // written in full, not cut to the factor's decimals.
    static QString textFromRaw(const CanSignalDescription &sig, quint64 rawBits,
                               const CanDbcFileParser::ValueDescriptions *table, int decimals);

    // Digits after the point of the factor written with 6 significant digits,
    // in fixed form even where that text has an exponent (1e-05 gives 5).
    static int decoderDecimals(double factor);
    static int editorDecimals(double factor);
};

#endif // CANSIGNALCODEC_H
