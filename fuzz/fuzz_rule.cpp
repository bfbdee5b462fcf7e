// The first 8 bytes are a frame's data, the rest a rule. Both forms of the
// rule engine must agree and give a number or the failure text; the bytes
// also go through every radar decoder at every length.
#include "candatasolve.h"
#include "compiledrule.h"
#include "ruleengine.h"

#include <QRegularExpression>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// An exact heap copy, so that a read past the end is caught.
std::unique_ptr<uchar[]> exactCopy(const uint8_t* data, size_t size)
{
    std::unique_ptr<uchar[]> copy(new uchar[size ? size : 1]);
    if (size)
        std::memcpy(copy.get(), data, size);
    return copy;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QRegularExpression number(
        QRegularExpression::anchoredPattern(QStringLiteral("-?[0-9]+(\\.[0-9]+)?")));
    static CanDataSolve solver;

    uint8_t frame[8] = {};
    std::memcpy(frame, data, size < 8 ? size : 8);
    const auto bytes = exactCopy(frame, 8);
    const QString rule = size > 8 ? QString::fromUtf8(reinterpret_cast<const char*>(data) + 8, qsizetype(size - 8))
                                  : QString();

    const QString rewritten = RuleEngine::evaluateRule(rule, bytes.get());
    const QString compiled = CompiledRule(rule).evaluate(bytes.get());
    if (rewritten != compiled)
        abort(); // the per-frame form must give the rewriting's text
    if (rewritten != RuleEngine::invalidText() && !number.match(rewritten).hasMatch())
        abort();

    for (size_t n = 0; n <= (size < 9 ? size : 9); ++n) {
        const auto exact = exactCopy(data, n);
        const QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char*>(exact.get()), qsizetype(n));
        for (int sensor = 0; sensor < 2; ++sensor)
            for (const QString& id : solver.ids(sensor))
                solver.solve(sensor, id.toUInt(nullptr, 16), raw);
    }
    return 0;
}
