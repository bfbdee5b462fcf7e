// Feeds arbitrary bytes straight to the reader's in-memory load (decoding,
// parser, attributes), and then every signal through the codec.
#include "candbc.h"
#include "cansignalcodec.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstring>

namespace {

// Inputs that begin with this byte also go through a file, the way the window
// loads one, and must give the same database as the bytes read in memory.
constexpr uint8_t kThroughFile = 0xFF;

// -1 when the temporary file cannot be written.
int loadThroughFile(CanDBC &db, const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath("input.dbc");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return -1;
        if (f.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            return -1;
    }
    return db.load(path) ? 1 : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString encoding = size > 0 && (data[0] & 1) ? "ANSI" : "Utf-8";
    CanDBC db;
    db.setEncoding(encoding);
    const bool loaded = db.loadData(bytes);
    if (size > 0 && data[0] == kThroughFile) {
        CanDBC fromFile;
        fromFile.setEncoding(encoding);
        const int viaFile = loadThroughFile(fromFile, data, size);
        if (viaFile >= 0 && (viaFile == 1) != loaded)
            __builtin_trap(); // the file path and the in-memory path disagree
        if (viaFile == 1 && fromFile.messageCount() != db.messageCount())
            __builtin_trap(); // the file path and the in-memory path disagree
    }
    if (!loaded)
        return 0;

    uchar frame[64];
    for (size_t i = 0; i < sizeof frame; ++i)
        frame[i] = size ? data[i % size] : 0;
    for (int m = 0; m < db.messageCount(); ++m) {
        const quint32 id = db.messageId(m);
        if (!db.hasMessage(id) || db.indexOfMessageById(id) != m)
            __builtin_trap(); // index and identifier disagree
        bool found = false;
        const auto tables = db.valueDescriptions(id, &found);
        db.messageAttributeInt(m, "GenMsgCycleTime");
        db.indexOfMessage(db.message(m).name());
        for (int s = 0; s < db.signalCount(m); ++s) {
            const CanSignalDescription sig = db.signal(m, s);
            const auto table = tables.value(sig.name());
            for (int n : {8, 64}) {
                CanSignalCodec::valueText(sig, frame, n, &table, CanSignalCodec::decoderDecimals(sig.factor()));
                const double v = CanSignalCodec::decode(sig, frame, n);
                CanSignalCodec::encode(sig, v, frame, n);
            }
            CanSignalCodec::editorDecimals(sig.factor());
        }
    }
    return 0;
}
