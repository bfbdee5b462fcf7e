// Rule evaluation speed: run by hand, prints each figure beside its goal.
#include "compiledrule.h"
#include "ruleengine.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStringList>

#include <array>
#include <cstdio>
#include <vector>

namespace {

// An 8-byte frame at 1 Mbit/s takes 111 µs on the bus; a rule may cost 1/111 of it.
constexpr double goalNs = 1000.0;

// Gives the mean over rounds * frames.size() calls, so 2000 rounds over 1024 frames average
// 2,048,000 calls. The loop and the size() call are part of the figure. Both `rounds` and `frames`
// must be non-empty, or the division has a zero divisor.
template <typename F>
double nsPerCall(F&& evaluate, const std::vector<std::array<uchar, 8>>& frames, int rounds)
{
    // Every result's length goes into this sum and the sum is tested after the timing, so the
    // compiler cannot drop the calls as unused.
    qint64 chars = 0;
    QElapsedTimer t;
    t.start();
    for (int r = 0; r < rounds; ++r)
        for (const auto& f : frames)
            chars += evaluate(f.data()).size();
    const double ns = double(t.nsecsElapsed()) / double(qint64(rounds) * qint64(frames.size()));
    if (chars == 0)
        std::printf("(no output)\n");
    return ns;
}

} // namespace

int main()
{
    std::vector<std::array<uchar, 8>> frames(1024);
    // The fixed seed gives the same frames on each run, which keeps figures from different runs
    // comparable.
    QRandomGenerator rng(11);
    for (auto& f : frames)
        for (uchar& b : f)
            b = uchar(rng.bounded(256));

    const QStringList rules = {"([1]*256+[0])*0.1", "[0]", "([2]*256+[1])*0.1-40",
                               "[0.7-0.4]*16+[0.3-0.0]", "1-2-3+[4]/7"};
    std::printf("%-28s %12s %12s %10s\n", "rule", "per frame ns", "rewrite ns", "goal ratio");
    for (const QString& rule : rules) {
        const CompiledRule compiled(rule);
        const double fast = nsPerCall([&](const uchar* d) { return compiled.evaluate(d); }, frames, 2000);
        // This path gets the rule text on each call, while the compiled rule was built once
        // outside the timed span. It runs 20 rounds, a hundredth of the calls above; the means
        // still compare, as each is divided by its own call count.
        const double slow = nsPerCall([&](const uchar* d) { return RuleEngine::evaluateRule(rule, d); },
                                      frames, 20);
        std::printf("%-28s %12.1f %12.1f %9.3fx\n", qPrintable(rule), fast, slow, fast / goalNs);
    }
    std::printf("goal: <= %.0f ns per rule and frame (ratio <= 1)\n", goalNs);
    return 0;
}
