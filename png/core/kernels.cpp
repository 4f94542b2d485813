// The one place the kernels are chosen. Each level's table takes the level
// below it and replaces what it has a faster form of; a kernel that needs a
// feature beyond its level's core is taken only where the processor has it.
#include "png/core/kernels.h"

#include <array>
#include <atomic>
#include <iterator>

#include "png/checksum/checksum_kernels.h"
#include "png/core/cpu_features.h"
#include "png/decode/convert.h"
#include "png/filter/row_filter_kernels.h"
#include "png/filter/unfilter_kernels.h"

namespace pngmill {

namespace {

// The base of every table. It leaves rowGroup, wideRowGroup and copyRowsNotingRepeats null, as
// they have no plain form here, so callers must test those three before calling them.
Kernels ScalarKernels()
{
    Kernels k;
    k.level = SimdLevel::Scalar;
    k.adler32 = &scalar::Adler32;
    k.crc32 = &scalar::Crc32;
    k.unfilterRow = &scalar::UnfilterRow;
    k.unfilterRowToBgr = &scalar::UnfilterRowToBgr;
    k.unfilterRowPair = &scalar::UnfilterRowPair;
    k.unfilterRowPairToBgr = &scalar::UnfilterRowPairToBgr;
    k.keepHighBytes = &scalar::KeepHighBytes;
    k.rgb8ToRgba8 = &scalar::Rgb8ToRgba8;
    k.rgb8ToBgra8 = &scalar::Rgb8ToBgra8;
    k.rgb16ToRgba8 = &scalar::Rgb16ToRgba8;
    k.rgb16ToBgra8 = &scalar::Rgb16ToBgra8;
    k.rgba8ToBgra8 = &scalar::Rgba8ToBgra8;
    k.grey8ToFour = &scalar::Grey8ToFour;
    k.palette8ToFour = &scalar::Palette8ToFour;
    k.rgb8ToBgr8 = &scalar::Rgb8ToBgr8;
    k.rgba8ToBgr8AndAlpha = &scalar::Rgba8ToBgr8AndAlpha;
    k.rgb16ToBgr8 = &scalar::Rgb16ToBgr8;
    k.rgb8ToBgr8Spread = &scalar::Rgb8ToBgr8Spread;
    k.bgr8AndAlphaToRgba8 = &scalar::Bgr8AndAlphaToRgba8;
    k.filterEveryCandidate = &scalar::FilterEveryCandidate;
    k.signedSum = &scalar::SignedSum;
    return k;
}

#if defined(PNGMILL_X86_KERNELS)

void AddSse2(Kernels& k)
{
    k.level = SimdLevel::Sse2;
    // ISA-L's checksum, which goes as far as the processor allows: below
    // AVX2 ours has no blocks to beat it with.
    k.adler32 = &isal::Adler32;
    // Carry-less multiplication is a feature apart from SSE2; without it the plain crc32 stays in
    // the table.
    if (cpu::HasPclmul()) k.crc32 = &pclmul::Crc32;
    k.unfilterRow = &sse2::UnfilterRow;
    k.unfilterRowToBgr = &sse2::UnfilterRowToBgr;
    k.unfilterRowPair = &sse2::UnfilterRowPair;
    k.unfilterRowPairToBgr = &sse2::UnfilterRowPairToBgr;
    k.keepHighBytes = &sse2::KeepHighBytes;
    k.grey8ToFour = &sse2::Grey8ToFour;
    k.signedSum = &sse2::SignedSum;
}

// Builds on the SSE2 entries: the BGR row pair is replaced, while unfilterRow, keepHighBytes and
// the others not named here stay as they were.
void AddSsse3(Kernels& k)
{
    k.level = SimdLevel::Ssse3;
    k.unfilterRowPairToBgr = &ssse3::UnfilterRowPairToBgr;
    k.rowGroup = &ssse3::RowGroup;
    k.rgb8ToRgba8 = &ssse3::Rgb8ToRgba8;
    k.rgb8ToBgra8 = &ssse3::Rgb8ToBgra8;
    k.rgb16ToRgba8 = &ssse3::Rgb16ToRgba8;
    k.rgb16ToBgra8 = &ssse3::Rgb16ToBgra8;
    k.rgba8ToBgra8 = &ssse3::Rgba8ToBgra8;
    k.rgb8ToBgr8 = &ssse3::Rgb8ToBgr8;
    k.rgba8ToBgr8AndAlpha = &ssse3::Rgba8ToBgr8AndAlpha;
    k.rgb16ToBgr8 = &ssse3::Rgb16ToBgr8;
    k.rgb8ToBgr8Spread = &ssse3::Rgb8ToBgr8Spread;
    k.bgr8AndAlphaToRgba8 = &ssse3::Bgr8AndAlphaToRgba8;
}

void AddAvx2(Kernels& k)
{
    k.level = SimdLevel::Avx2;
    k.adler32 = &avx2::Adler32;
    // HasVpclmul covers only the 256-bit form, so the 128-bit one is asked for too. Where either
    // is missing, the entry AddSse2 left is kept.
    if (cpu::HasPclmul() && cpu::HasVpclmul()) k.crc32 = &vpclmul::Crc32;
    k.wideRowGroup = &avx2::WideRowGroup;
    k.filterEveryCandidate = &avx2::FilterEveryCandidate;
    k.copyRowsNotingRepeats = &avx2::CopyRowsNotingRepeats;
}

// On a processor with neither VNNI nor VBMI, this table differs from the AVX2 one in nothing but
// its level.
void AddAvx512(Kernels& k)
{
    k.level = SimdLevel::Avx512;
    if (cpu::HasAvx512Vnni()) k.adler32 = &avx512::Adler32;
    if (cpu::HasAvx512Vbmi()) {
        k.palette8ToFour = &avx512::Palette8ToFour;
        k.rgba8ToBgr8AndAlpha = &avx512::Rgba8ToBgr8AndAlpha;
    }
}

#endif

// Every level's table, each capped at the machine's level, built once.
const std::array<Kernels, std::size(SimdLevels)>& Tables()
{
    // Static, so the first caller builds it while others wait, and pointers to its entries stay
    // good for later use.
    static const std::array<Kernels, std::size(SimdLevels)> tables = [] {
        std::array<Kernels, std::size(SimdLevels)> built;
        Kernels k = ScalarKernels();
        const SimdLevel machine = MachineSimdLevel();
        // k carries over from one level to the next, so SimdLevels must run from lowest to
        // highest.
        for (const SimdLevel level : SimdLevels) {
#if defined(PNGMILL_X86_KERNELS)
            // Above the machine's level nothing is added, so the entry repeats the one before it:
            // on an AVX2 machine the Avx512 entry holds the AVX2 kernels, and its level says Avx2.
            if (static_cast<int>(level) <= static_cast<int>(machine)) {
                switch (level) {
                case SimdLevel::Scalar: break;
                case SimdLevel::Sse2: AddSse2(k); break;
                case SimdLevel::Ssse3: AddSsse3(k); break;
                case SimdLevel::Avx2: AddAvx2(k); break;
                case SimdLevel::Avx512: AddAvx512(k); break;
                }
            }
#else
            (void)machine;
#endif
            // The enum's value is the index, here and in KernelsAt, so the values must run from 0
            // without gaps.
            built[static_cast<std::size_t>(level)] = k;
        }
        return built;
    }();
    return tables;
}

}  // namespace

std::atomic<const Kernels*> detail::activeKernels{nullptr};

const Kernels& KernelsAt(SimdLevel level)
{
    return Tables()[static_cast<std::size_t>(level)];
}

const Kernels& detail::ChooseActiveKernels()
{
    // Threads that come here at once all find the same table.
    const Kernels& kernels = KernelsAt(EnvironmentSimdCap());
    // Pairs with the acquire load in ActiveKernels: a thread that sees the pointer also sees the
    // filled table behind it.
    activeKernels.store(&kernels, std::memory_order_release);
    return kernels;
}

SimdLevel UseSimdLevelForTesting(SimdLevel level)
{
    const Kernels& kernels = KernelsAt(level);
    detail::activeKernels.store(&kernels, std::memory_order_release);
    // This is the level of the table found, which is lower than the one asked for where the
    // machine does not reach it; a test can tell from it that a level was not really run.
    return kernels.level;
}

}  // namespace pngmill
