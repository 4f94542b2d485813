// Prints the instruction-set levels this machine runs, lowest first, for
// scripts/test; with --active, the one the library runs now (PNGMILL_CPU
// capping the machine's).
#include <cstdio>
#include <cstring>

#include "png/core/kernels.h"

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--active") == 0) {
        std::printf("%s\n", pngmill::SimdLevelName(pngmill::ActiveKernels().level));
        return 0;
    }
    for (const pngmill::SimdLevel level : pngmill::SimdLevels) {
        std::printf("%s%s", level == pngmill::SimdLevel::Scalar ? "" : " ", pngmill::SimdLevelName(level));
        if (level == pngmill::MachineSimdLevel()) break;
    }
    std::printf("\n");
    return 0;
}
