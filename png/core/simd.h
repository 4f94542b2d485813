// The instruction-set levels the library's kernels are written for, the
// level this processor offers, and the cap on it a user may set.
//
// Each level takes the ones below it: SSE2 (every x86-64 processor), SSSE3,
// AVX2 (with the system saving the 256-bit registers), AVX-512 (F, BW and
// VL, with the system saving its registers). A kernel that needs a feature
// beyond its level's core (carry-less multiplication for the CRC, VNNI or
// VBMI) is chosen only where the processor has that feature as well; that
// choice is made with the rest in kernels.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pngmill {

enum class SimdLevel : std::uint8_t { Scalar, Sse2, Ssse3, Avx2, Avx512 };

inline constexpr SimdLevel SimdLevels[] = {SimdLevel::Scalar, SimdLevel::Sse2, SimdLevel::Ssse3, SimdLevel::Avx2,
                                           SimdLevel::Avx512};

// "scalar", "sse2", "ssse3", "avx2", "avx512".
const char* SimdLevelName(SimdLevel level);

// The level of a name as SimdLevelName gives it, in any case; nothing for
// any other text.
std::optional<SimdLevel> ParseSimdLevel(std::string_view name);

// The highest level this processor and system offer that the build holds
// kernels for: Scalar in a build without them (PNGMILL_SIMD=OFF, or a
// processor other than x86-64).
SimdLevel MachineSimdLevel();

// The cap the environment sets, read once: PNGMILL_CPU names a level, and
// the library runs no kernel above it (nor above the machine's level).
// Unset or empty, there is no cap. Any other text caps at Scalar: the
// variable is there to keep code out, so a name mistyped keeps out the most.
SimdLevel EnvironmentSimdCap();

// The lower of two levels.
constexpr SimdLevel LowerSimdLevel(SimdLevel a, SimdLevel b)
{
    return static_cast<std::uint8_t>(a) < static_cast<std::uint8_t>(b) ? a : b;
}

}  // namespace pngmill
