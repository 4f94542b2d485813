// Checks of the decoder's buffer invariants. They would cost a little on
// every row, so they run only in the checked builds (sanitizers, fuzzing,
// Debug), where a broken one stops the process at once instead of letting a
// wrong offset write somewhere else.
#pragma once

#if defined(PNG_CHECK_INVARIANTS)
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void PngInvariantBroken(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    std::abort();
}

#define PNG_INVARIANT(condition) ((condition) ? static_cast<void>(0) : PngInvariantBroken(#condition, __FILE__, __LINE__))
#else
// Not evaluated, but still compiled, so it cannot rot.
#define PNG_INVARIANT(condition) static_cast<void>(sizeof(condition))
#endif
