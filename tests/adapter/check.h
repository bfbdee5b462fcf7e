/*
 * Counts and prints failed assertions for plain C++ tests. run names the current case and calls
 * it, the macros reach fail or failValues, which print to stderr and raise the count, and finish
 * turns the total into the exit code. The name and the count are function-local statics shared by
 * the whole program and take no lock, so checks must not run on several threads at once.
 */
#ifndef CHECK_H
#define CHECK_H

// A tiny assertion helper for the adapter's plain C++ tests: every failed check is
// reported with its case and line, and main returns non-zero.

#include <cstdio>

namespace check {

inline int& failures()
{
    static int count = 0;
    return count;
}

inline const char*& caseName()
{
    static const char* name = "";
    return name;
}

inline bool fail(const char* file, int line, const char* what)
{
    std::fprintf(stderr, "FAIL %s:%d [%s] %s\n", file, line, caseName(), what);
    ++failures();
    return false;
}

inline bool failValues(const char* file, int line, const char* what, long long a, long long b)
{
    std::fprintf(stderr, "FAIL %s:%d [%s] %s (%lld vs %lld)\n", file, line, caseName(), what, a, b);
    ++failures();
    return false;
}

// Compares the count before and after the test, so earlier failures do not mark this case: from 2
// to 2 prints PASS, from 2 to 3 prints FAIL.
template <typename F>
void run(const char* name, F test)
{
    caseName() = name;
    const int before = failures();
    test();
    std::printf("%s %s\n", failures() == before ? "PASS" : "FAIL", name);
    std::fflush(stdout);
}

inline int finish()
{
    std::printf("%s: %d failure(s)\n", failures() ? "FAILED" : "OK", failures());
    return failures() ? 1 : 0;
}

} // namespace check

#define CHECK(cond) ((cond) ? true : check::fail(__FILE__, __LINE__, #cond))
// Evaluates each operand once inside a lambda and yields a bool. Both sides are converted to long
// long, so signed and unsigned values can be compared and printed alike.
#define CHECK_EQ(a, b)                                                                       \
    ([&] {                                                                                   \
        const long long va_ = static_cast<long long>(a);                                     \
        const long long vb_ = static_cast<long long>(b);                                     \
        return va_ == vb_ ? true : check::failValues(__FILE__, __LINE__, #a " == " #b, va_, vb_); \
    }())
// Ends the current case when the condition does not hold.
#define REQUIRE(cond)                                                                        \
    do {                                                                                     \
        if (!CHECK(cond))                                                                    \
            return;                                                                          \
    } while (0)

#endif // CHECK_H
