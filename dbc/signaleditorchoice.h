#ifndef SIGNALEDITORCHOICE_H
#define SIGNALEDITORCHOICE_H

#include "candbcfileparser.h"
#include "cansignaldescription.h"

#include <QList>
#include <QString>
#include <QStringList>

// Wide enough for every integer a 64-bit field means, signed or unsigned.
using WideInt = __int128;

// Which editor a signal gets in the sender panel and how it is set up.
struct SignalEditorChoice
{
    enum class Kind {
        Combo,      // value-table texts, keys in ascending order
        Spin,       // whole steps (factor and offset) inside an int range
        WideSpin,   // whole steps whose range does not fit an int
        DoubleSpin  // fractional steps or offset, and every IEEE signal
    };

    Kind kind = Kind::Spin;
    // Spin: minimum, maximum, initial and step are whole and each fits an int.
    double minimum = 0;     // Spin and DoubleSpin
    double maximum = 0;
    WideInt wideMinimum = 0; // WideSpin
    WideInt wideMaximum = 0;
    double initial = 0;     // Spin and DoubleSpin: the value the editor starts at
    WideInt wideInitial = 0;
    double step = 1;
    int decimals = 0;       // DoubleSpin
    bool isExactText = false; // DoubleSpin of an IEEE signal: shortest exact text, no rounding
    QList<quint32> keys;    // Combo
    QStringList texts;

    static SignalEditorChoice forSignal(const CanSignalDescription &sig,
                                        const CanDbcFileParser::ValueDescriptions *table);

    // The physical range the editor allows: the values the field can carry
    // within the signal's own range (its ends moved inward onto the steps), or
    // for the common [0|0], or a range that holds none of them, every value
    // the field can carry.
    static void effectiveRange(const CanSignalDescription &sig, double *minimum, double *maximum);
    // The raw bits a value-table key stands for.
    static quint64 keyRaw(const CanSignalDescription &sig, quint32 key);
    // The raw bits an integer editor's value encodes to, nearest step with
    // halves away from zero; exact for whole factors and offsets, where a
    // double would lose the low digits of a 64-bit field.
    static quint64 wideRaw(const CanSignalDescription &sig, WideInt value);
    // The physical value the field's raw bits carry, exactly; whole factor and offset.
    static WideInt wideValue(const CanSignalDescription &sig, quint64 rawBits);
};

QString wideIntToText(WideInt value);
// False for text that is not a whole decimal number within +-2^127.
bool wideIntFromText(const QString &text, WideInt *value);

#endif // SIGNALEDITORCHOICE_H
