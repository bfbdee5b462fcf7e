// Codec and loader speed: run by hand, prints each figure beside its goal.
#include "candbc.h"
#include "cansignalcodec.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Splits the 64 bits of a frame into count fields of equal width: ten signals are 6 bits wide, 64
// signals one bit. The count must lie between 1 and 64, since zero divides by zero and a larger
// count gives width 0. The first four signals already cover each pairing of byte order and sign.
QList<CanSignalDescription> makeSignals(int count)
{
    QList<CanSignalDescription> list;
    int bit = 0;
    const int width = 64 / count;
    for (int i = 0; i < count; ++i) {
        CanSignalDescription s;
        s.setName(QStringLiteral("Sig%1").arg(i));
        // Every other signal Motorola, starting at the top bit of its byte; fields may overlap.
        const bool isMotorola = i % 2;
        s.setDataEndian(isMotorola ? QSysInfo::BigEndian : QSysInfo::LittleEndian);
        s.setBitLength(quint16(width));
        // For i = 1 the running bit is 6, so the Motorola field starts at 7; for i = 3 it is 18,
        // which gives 2 * 8 + 7 = 23.
        s.setStartBit(quint16(isMotorola ? (bit / 8) * 8 + 7 : bit));
        s.setDataFormat(i % 3 ? CanBus::DataFormat::UnsignedInteger : CanBus::DataFormat::SignedInteger);
        s.setFactor(0.1);
        s.setOffset(-40);
        list.append(s);
        bit += width;
    }
    return list;
}

double nsPer(qint64 ns, qint64 count) { return double(ns) / double(count); }

// Times two passes over the same 1024 random frames, first for numeric values and then for display
// texts. Signals and frames are built before either clock starts, so the figures hold just the
// codec calls and the loops around them.
void benchDecode(int signalCount)
{
    const QList<CanSignalDescription> sigs = makeSignals(signalCount);
    std::vector<std::array<uchar, 8>> frames(1024);
    // The fixed seed gives the same frames on every run, so the figures of two builds can be
    // compared.
    QRandomGenerator rng(7);
    for (auto &f : frames)
        for (uchar &b : f)
            b = uchar(rng.bounded(256));
    const int rounds = 2000;
    // The volatile write makes the sums observable; without it the compiler could drop decoding
    // whose result nobody uses.
    volatile double sink = 0;
    QElapsedTimer t;
    t.start();
    for (int r = 0; r < rounds; ++r) {
        for (const auto &f : frames) {
            double sum = 0;
            for (const CanSignalDescription &s : sigs)
                sum += CanSignalCodec::decode(s, f.data(), 8);
            sink = sink + sum;
        }
    }
    const double perMessage = nsPer(t.nsecsElapsed(), qint64(rounds) * qint64(frames.size())) / 1000.0;
    std::printf("decode, %2d signals: %8.3f us per message (values)%s\n", signalCount, perMessage,
                signalCount == 10 ? "   goal <= 0.5 us" : "");

    // The decimals depend on the factor alone, so they are worked out once per signal, and the
    // restart below keeps that work out of the text figure.
    QVector<int> decimals;
    for (const CanSignalDescription &s : sigs)
        decimals.append(CanSignalCodec::decoderDecimals(s.factor()));
    const CanDbcFileParser::ValueDescriptions table{{0, "Off"}, {1, "On"}};
    const int textRounds = 100;
    t.restart();
    qint64 chars = 0;
    for (int r = 0; r < textRounds; ++r) {
        for (const auto &f : frames) {
            for (int i = 0; i < sigs.size(); ++i)
                chars += CanSignalCodec::valueText(sigs[i], f.data(), 8, &table, decimals[i]).size();
        }
    }
    std::printf("decode, %2d signals: %8.3f us per message (value texts, %lld chars)\n", signalCount,
                nsPer(t.nsecsElapsed(), qint64(textRounds) * qint64(frames.size())) / 1000.0,
                qlonglong(chars));
}

void benchEncode()
{
    const QList<CanSignalDescription> sigs = makeSignals(10);
    uchar frame[8] = {};
    const qint64 rounds = 2000000;
    QElapsedTimer t;
    t.start();
    // The values step from -40 to -20.1, which is raw 0 to 199 at factor 0.1 and offset -40. Six
    // bits hold 64 different values, so the sequence also takes in numbers beyond a field's range.
    for (qint64 r = 0; r < rounds; ++r)
        CanSignalCodec::encode(sigs[int(r % sigs.size())], double(r % 200) * 0.1 - 40, frame, 8);
    std::printf("encode: %8.1f ns per signal (bytes)\n", nsPer(t.nsecsElapsed(), rounds));
}

// Builds the text in two passes: messages with their signals, then the comments, attributes and
// value tables that refer to them by identifier and name. Both passes must compute the same id and
// signal names, or the second would refer to messages that do not exist.
QByteArray generatedDatabase(int messages, int signalsPerMessage)
{
    QByteArray out;
    out.reserve(6 << 20);
    out += "VERSION \"\"\n\nNS_ :\n\tCM_\n\tBA_DEF_\n\tBA_\n\tVAL_\n\nBS_:\n\nBU_: Engine Gateway Body\n\n";
    for (int m = 0; m < messages; ++m) {
        // Bit 31 marks an extended identifier in a DBC file, and odd messages carry it. Even ones
        // use their own number as a standard identifier, which stays within 0x7FF for up to 2048
        // messages.
        const uint id = m % 2 ? 0x80000000u | (0x18F00000u + uint(m)) : uint(m);
        out += "BO_ " + QByteArray::number(id) + " Message_" + QByteArray::number(m) + ": 8 Engine\n";
        for (int s = 0; s < signalsPerMessage; ++s) {
            // The remainder keeps the start at 57 or below, so six bits still end inside the
            // frame: signal 9 starts at 54, and signal 10 would wrap to 2.
            const int start = (s * 6) % 58;
            out += " SG_ Signal_" + QByteArray::number(m) + "_" + QByteArray::number(s) + " : "
                   + QByteArray::number(start) + "|6@1+ (0.1,-40) [-40|2000] \"km/h\" Gateway,Body\n";
        }
        out += "\n";
    }
    for (int m = 0; m < messages; ++m) {
        const uint id = m % 2 ? 0x80000000u | (0x18F00000u + uint(m)) : uint(m);
        const QByteArray ids = QByteArray::number(id);
        out += "CM_ BO_ " + ids + " \"Message " + QByteArray::number(m) + " sent by the engine controller\";\n";
        for (int s = 0; s < signalsPerMessage; ++s) {
            const QByteArray name = "Signal_" + QByteArray::number(m) + "_" + QByteArray::number(s);
            out += "CM_ SG_ " + ids + " " + name + " \"Measured value " + QByteArray::number(s)
                   + " of the unit, filtered over ten samples\";\n";
            out += "BA_ \"GenSigStartValue\" SG_ " + ids + " " + name + " 0;\n";
            if (s % 2 == 0)
                out += "VAL_ " + ids + " " + name + " 0 \"Off\" 1 \"On\" 62 \"Error\" 63 \"Not available\" ;\n";
        }
        out += "BA_ \"GenMsgCycleTime\" BO_ " + ids + " 100;\n";
        out += "BA_ \"GenMsgSendType\" BO_ " + ids + " \"Cyclic\";\n";
    }
    // The definitions follow the BA_ lines that use them, so a reader going from top to bottom
    // meets each value before its type.
    out += "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 10000;\nBA_DEF_ BO_ \"GenMsgSendType\" STRING ;\n"
           "BA_DEF_ SG_ \"GenSigStartValue\" INT 0 65535;\n";
    return out;
}

// Writes the database to a temporary file once and loads it five times per encoding, each time
// into a new CanDBC so that no run starts from the data of the one before. Nothing is printed if
// the file cannot be written, and a failed load ends the whole case.
void benchLoad()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("big.dbc");
    const QByteArray text = generatedDatabase(2000, 10);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        return;
    // Closing flushes what QFile still buffers; otherwise load could find a file cut short.
    f.close();
    for (const char *encoding : {"Utf-8", "ANSI"}) {
        std::vector<double> ms;
        int messages = 0, signalTotal = 0;
        for (int run = 0; run < 5; ++run) {
            CanDBC db;
            db.setEncoding(encoding);
            QElapsedTimer t;
            t.start();
            if (!db.load(path)) {
                std::printf("load failed\n");
                return;
            }
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
            messages = db.messageCount();
            // Reset in each run, so the printed total is that of one load: 2000 x 10 = 20,000 if
            // every signal is kept.
            signalTotal = 0;
            for (int i = 0; i < messages; ++i)
                signalTotal += db.signalCount(i);
        }
        std::sort(ms.begin(), ms.end());
        std::printf("load %s, %.1f MB, %d messages, %d signals: median %.1f ms (min %.1f)   goal < 200 ms\n",
                    encoding, double(text.size()) / 1e6, messages, signalTotal, ms[ms.size() / 2], ms[0]);
    }
}

// Files whose quotes are all left open (each after the first escaped in its
// reading): every one costs its own line, and the load stays linear. In the
// second, all those strings close at one quote before a long last line, which
// their statement does not read with: each is judged there, and cut all the same.
void benchUnclosedQuotes()
{
    const struct { const char *what; QByteArray last; } kinds[] = {
        {"open to the end", "BO_ 2 B: 8 N\n"},
        {"closed before a long line, not whole", "\"" + QByteArray(" w").repeated(100000) + " \"y\"\nBO_ 2 B: 8 N\n"},
    };
    for (const auto &kind : kinds) {
        // The count doubles at each step, so linear work shows as a steady time per line, while
        // quadratic work would double it. The goal at 200,000 lines comes to 5 us per line.
        for (const int lines : {100000, 200000, 400000}) {
            QByteArray text = "BO_ 1 A: 8 N\n SG_ S : 0|8@1+ (1,0) [0|255] \"\" N\n";
            text.reserve(text.size() + 4 * lines + kind.last.size());
            for (int i = 0; i < lines; ++i)
                text += "x\\\"\n";
            text += kind.last;
            CanDBC db;
            db.setEncoding("Utf-8");
            QElapsedTimer t;
            t.start();
            const bool loaded = db.loadData(text);
            const double ms = double(t.nsecsElapsed()) / 1e6;
            std::printf("load, %d lines each opening a quote left open, %s: %s, %lld warnings, %.1f ms, "
                        "%.2f us per line   goal < 1000 ms at 200000 lines, linear\n",
                        lines, kind.what, loaded ? "loaded" : "refused", (long long)db.warnings().size(), ms,
                        ms * 1000.0 / lines);
        }
    }
}

// N messages and N attribute defaults beside a file of as many plain message
// lines: a default is kept once, so the load grows with the file and not with N x N.
void benchAttributeDefaults()
{
    // Time of the run at half the size; zero means there is none yet, so the first result is
    // printed without a ratio. Linear work gives a ratio near 2, N x N work one near 4.
    double previous = 0;
    for (const int n : {2000, 4000, 8000}) {
        QByteArray withDefaults = "VERSION \"\"\n\nBU_: N\n\n";
        QByteArray plain = withDefaults;
        // Extended identifiers: standard ones past 0x7FF would add a warning each.
        const auto id = [](int i) { return QByteArray::number(0x80000000u + uint(i)); };
        for (int i = 0; i < n; ++i) {
            const QByteArray k = QByteArray::number(i);
            withDefaults += "BO_ " + id(i) + " M" + k + ": 8 N\n";
            plain += "BO_ " + id(i) + " M" + k + ": 8 N\n";
            // Shifted by n so that no P message repeats the identifier of an M message: with n =
            // 2000 the M messages end at 1999 and the P messages begin at 2000.
            plain += "BO_ " + id(i + n) + " P" + k + ": 8 N\n";
        }
        for (int i = 0; i < n; ++i)
            withDefaults += "BA_DEF_DEF_ \"Attr" + QByteArray::number(i) + "\" " + QByteArray::number(i) + ";\n";
        // Best of seven: milliseconds on a shared machine.
        double ms[2] = {};
        bool isReadBack = true;
        const QByteArray *texts[2] = {&withDefaults, &plain};
        for (int k = 0; k < 2; ++k) {
            std::vector<double> runs;
            for (int run = 0; run < 7; ++run) {
                CanDBC db;
                db.setEncoding("Utf-8");
                QElapsedTimer t;
                t.start();
                if (!db.loadData(*texts[k])) {
                    std::printf("load failed\n");
                    return;
                }
                runs.push_back(double(t.nsecsElapsed()) / 1e6);
                // No message sets Attr7, so reading 7 from the last one shows that the default was
                // kept and reaches a message without a value of its own. The plain text has no
                // attributes to check.
                if (k == 0)
                    isReadBack = isReadBack && db.messageAttributeInt(db.messageCount() - 1, "Attr7") == 7;
            }
            ms[k] = *std::min_element(runs.begin(), runs.end());
        }
        std::printf("load, %d messages and %d attribute defaults (%.0f KB): %.1f ms, %d plain message lines "
                    "%.1f ms; %s%s   goal <= 2.2 x per doubling\n",
                    n, n, double(withDefaults.size()) / 1e3, ms[0], 2 * n, ms[1],
                    isReadBack ? "default read back" : "DEFAULT NOT READ BACK",
                    previous > 0 ? qPrintable(QStringLiteral(", %1 x the half").arg(ms[0] / previous, 0, 'f', 2))
                                 : "");
        previous = ms[0];
    }
}

// Signal lines whose units are all left open, beside the same file with the
// units closed: each open unit ends with its line, so every signal is kept, and
// the load stays linear.
void benchOpenUnits()
{
    for (const bool isOpen : {false, true}) {
        for (const int lines : {100000, 200000, 400000}) {
            QByteArray text;
            text.reserve(56 * lines);
            for (int i = 0; i < lines; ++i) {
                // Every tenth line opens a message with i in its identifier, so 100,000 signal
                // lines spread over 10,000 messages and no identifier comes twice.
                if (i % 10 == 0)
                    text += "BO_ " + QByteArray::number(0x80000000u | uint(i)) + " M" + QByteArray::number(i) + ": 8 N\n";
                text += " SG_ S" + QByteArray::number(i) + " : 0|8@1+ (1,0) [0|255] \"km/h" + (isOpen ? "" : "\"")
                        + " N\n";
            }
            CanDBC db;
            db.setEncoding("Utf-8");
            QElapsedTimer t;
            t.start();
            const bool loaded = db.loadData(text);
            const double ms = double(t.nsecsElapsed()) / 1e6;
            // Should equal the number of signal lines; a smaller total means that signals were
            // lost.
            int signalTotal = 0;
            for (int i = 0; i < db.messageCount(); ++i)
                signalTotal += db.signalCount(i);
            std::printf("load, %d signal lines, units %s: %s, %d signals, %lld warnings, %.1f ms, %.2f us per line   "
                        "goal linear, open about as fast as closed\n",
                        lines, isOpen ? "left open" : "closed", loaded ? "loaded" : "refused", signalTotal,
                        (long long)db.warnings().size(), ms, ms * 1000.0 / lines);
        }
    }
}

} // namespace

// Runs the cases one after another and ignores its arguments. The exit code is 0 even if a load
// fails or a goal is missed, so the printed output has to be read.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchDecode(10);
    benchDecode(64);
    benchEncode();
    benchLoad();
    benchUnclosedQuotes();
    benchAttributeDefaults();
    benchOpenUnits();
    return 0;
}
