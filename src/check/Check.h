// Invariant checks at the points where a slip would corrupt memory or an
// answer: index slots, list links, band bounds. QUORVEL_CHECK(condition)
// stops the program with the file, the line and the condition when the
// condition is false. It is on in debug, sanitizer and fuzzing builds
// (QUORVEL_CHECKS defined to 1) and compiles to nothing in release builds,
// where the condition is not even evaluated, so it costs nothing there.
#pragma once

#if defined(QUORVEL_CHECKS) && QUORVEL_CHECKS

#include <cstdio>
#include <cstdlib>

namespace check {

[[noreturn]] inline void Failed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

}  // namespace check

#define QUORVEL_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::check::Failed(#condition, __FILE__, __LINE__))

#else

// Not evaluated, but still compiled, so that a check cannot rot unseen.
#define QUORVEL_CHECK(condition) static_cast<void>(sizeof(!(condition)))

#endif
