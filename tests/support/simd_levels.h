// The instruction-set levels this machine runs, for tests that hold each
// level's kernels to the plain ones, and a level made active for a while.
#pragma once

#include <string>
#include <vector>

#include "png/core/kernels.h"

namespace testpng {

// Scalar and every level up to the machine's.
inline std::vector<pngmill::SimdLevel> MachineLevels()
{
    std::vector<pngmill::SimdLevel> levels;
    for (const pngmill::SimdLevel level : pngmill::SimdLevels) {
        levels.push_back(level);
        if (level == pngmill::MachineSimdLevel()) break;
    }
    return levels;
}

inline std::string LevelName(pngmill::SimdLevel level)
{
    return pngmill::SimdLevelName(level);
}

// Makes a level's kernels the active ones, and puts back those before.
class ScopedSimdLevel {
public:
    explicit ScopedSimdLevel(pngmill::SimdLevel level) : before_(pngmill::ActiveKernels().level)
    {
        pngmill::UseSimdLevelForTesting(level);
    }
    ~ScopedSimdLevel() { pngmill::UseSimdLevelForTesting(before_); }
    ScopedSimdLevel(const ScopedSimdLevel&) = delete;
    ScopedSimdLevel& operator=(const ScopedSimdLevel&) = delete;

private:
    pngmill::SimdLevel before_;
};

}  // namespace testpng
