// Feeds arbitrary bytes through the whole load path (decoding, parser,
// attribute pass) and then every signal through the codec.
#include "candbc.h"
#include "cansignalcodec.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath("input.dbc");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    CanDBC db;
    db.setEncoding(size > 0 && (data[0] & 1) ? "ANSI" : "Utf-8");
    if (!db.load(path))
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
