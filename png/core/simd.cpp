/*
 * Names the instruction-set levels, reads a level back from text, and finds two limits: what the
 * processor offers and what the environment allows. Both limits are worked out on the first call
 * and kept in function-local statics, so changing the variable later has no effect.
 */
#include "png/core/simd.h"

#include <cstdlib>

#include "png/core/cpu_features.h"

namespace pngmill {

const char* SimdLevelName(SimdLevel level)
{
    switch (level) {
    case SimdLevel::Scalar: return "scalar";
    case SimdLevel::Sse2: return "sse2";
    case SimdLevel::Ssse3: return "ssse3";
    case SimdLevel::Avx2: return "avx2";
    case SimdLevel::Avx512: return "avx512";
    }
    return "scalar";
}

std::optional<SimdLevel> ParseSimdLevel(std::string_view name)
{
    for (const SimdLevel level : SimdLevels) {
        const std::string_view known = SimdLevelName(level);
        // Equal lengths are needed before the loop, which indexes both strings by the length of
        // name; this also turns away empty text and prefixes such as "avx".
        if (known.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            // Folds ASCII capitals only, independent of the locale.
            const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
            same = c == known[i];
        }
        if (same) return level;
    }
    return std::nullopt;
}

SimdLevel MachineSimdLevel()
{
#if defined(PNGMILL_X86_KERNELS)
    static const SimdLevel level = [] {
        // Tested from the highest level down, since the first hit is returned.
        if (cpu::HasAvx512()) return SimdLevel::Avx512;
        if (cpu::HasAvx2()) return SimdLevel::Avx2;
        if (cpu::HasSsse3()) return SimdLevel::Ssse3;
        if (cpu::HasSse2()) return SimdLevel::Sse2;
        return SimdLevel::Scalar;
    }();
    return level;
#else
    return SimdLevel::Scalar;
#endif
}

SimdLevel EnvironmentSimdCap()
{
    static const SimdLevel cap = [] {
        const char* value = std::getenv("PNGMILL_CPU");
        // The top level serves as no cap.
        if (value == nullptr || *value == '\0') return SimdLevel::Avx512;
        return ParseSimdLevel(value).value_or(SimdLevel::Scalar);
    }();
    return cap;
}

}  // namespace pngmill
