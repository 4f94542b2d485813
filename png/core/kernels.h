// The table of the library's kernels, every one that has a vector form:
// each chosen, in one place (kernels.cpp), from the level the processor
// offers capped by PNGMILL_CPU. Each kernel does its whole job, its vector
// form finishing what its steps leave with the plain form, which is the
// reference every level is tested against (tests/png/kernels_test.cpp).
// ISA-L and zlib choose their own instruction sets, which this cap does not
// reach: the inflater is ISA-L's at every level.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "png/core/simd.h"

struct RowGroupJob;

namespace pngmill {

struct Kernels {
    SimdLevel level = SimdLevel::Scalar;

    // --- checksums (checksum/): running values as Adler32Update and Crc32Update take them
    std::uint32_t (*adler32)(std::uint32_t adler, const std::uint8_t* data, std::size_t length) = nullptr;
    std::uint32_t (*crc32)(std::uint32_t crc, const std::uint8_t* data, std::size_t length) = nullptr;

    // --- undoing the filters (filter/): as the functions of unfilter.h
    void (*unfilterRow)(std::uint8_t type, const std::uint8_t* raw, const std::uint8_t* previous, std::uint8_t* out,
                        std::size_t n, unsigned bpp) = nullptr;
    void (*unfilterRowToBgr)(std::uint8_t type, const std::uint8_t* raw, const std::uint8_t* previous, std::uint8_t* out,
                             std::size_t pixels) = nullptr;
    bool (*unfilterRowPair)(const std::uint8_t* row0, const std::uint8_t* row1, const std::uint8_t* above,
                            std::uint8_t* out0, std::uint8_t* out1, std::size_t n, unsigned bpp) = nullptr;
    bool (*unfilterRowPairToBgr)(const std::uint8_t* row0, const std::uint8_t* row1, const std::uint8_t* above,
                                 std::uint8_t* out0, std::uint8_t* out1, std::size_t pixels) = nullptr;
    void (*keepHighBytes)(std::uint8_t* row, std::size_t samples) = nullptr;
    // Rows in groups (unfilter_group.h): one group a 128-bit register, and
    // two a 256-bit one; null where the level has none.
    void (*rowGroup)(const RowGroupJob& job) = nullptr;
    void (*wideRowGroup)(const RowGroupJob& job) = nullptr;

    // --- rows of the file to other layouts (decode/convert.h)
    void (*rgb8ToRgba8)(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels) = nullptr;
    void (*rgb8ToBgra8)(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels) = nullptr;
    void (*rgb16ToRgba8)(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels) = nullptr;
    void (*rgb16ToBgra8)(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels) = nullptr;
    void (*rgba8ToBgra8)(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels) = nullptr;
    void (*grey8ToFour)(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels) = nullptr;
    void (*palette8ToFour)(const std::uint8_t* indices, std::uint8_t* out, std::uint32_t pixels, const std::uint32_t* words,
                           const std::uint8_t (*planes)[256]) = nullptr;
    void (*rgb8ToBgr8)(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels) = nullptr;
    void (*rgba8ToBgr8AndAlpha)(const std::uint8_t* src, std::uint8_t* out, std::uint8_t* alpha, std::uint32_t pixels) = nullptr;
    void (*rgb16ToBgr8)(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels) = nullptr;
    void (*rgb8ToBgr8Spread)(const std::uint8_t* src, std::uint8_t* row, std::uint32_t first, std::uint32_t width,
                             unsigned step) = nullptr;
    // The picture object's storage back to the file's rows, for its writer.
    void (*bgr8AndAlphaToRgba8)(const std::uint8_t* src, const std::uint8_t* alpha, std::uint8_t* out,
                                std::uint32_t pixels) = nullptr;

    // --- the writer's filters (filter/row_filter_kernels.h)
    void (*filterEveryCandidate)(const std::uint8_t* raw, const std::uint8_t* prior, std::uint8_t* const out[4], std::size_t n,
                                 unsigned step, std::size_t sums[5]) = nullptr;
    std::size_t (*signedSum)(const std::uint8_t* row, std::size_t n) = nullptr;
    // Rows as they are, copied, told where they repeat and summed for their
    // checksum; null below AVX2, which has no vector form of it: there the
    // rows are copied, the coder compares them and the checksum reads them
    // (row by row in plain code, the three at once would cost more).
    void (*copyRowsNotingRepeats)(const std::uint8_t* in, std::size_t stride, std::size_t n, std::size_t rows, std::uint8_t type,
                                  std::uint8_t* out, std::uint8_t* repeats, std::uint64_t* sums) = nullptr;
};

// The kernels of a level, or of the machine's where that is lower (see
// Kernels::level for the level they are).
const Kernels& KernelsAt(SimdLevel level);

namespace detail {
// The active table, null until the first call chooses it.
extern std::atomic<const Kernels*> activeKernels;
const Kernels& ChooseActiveKernels();
}  // namespace detail

// The kernels the library runs: those of the machine's level capped by
// PNGMILL_CPU, unless a test has chosen others. Inline, as every row and
// chunk asks: one load on the way to the kernel.
inline const Kernels& ActiveKernels()
{
    const Kernels* kernels = detail::activeKernels.load(std::memory_order_acquire);
    return kernels != nullptr ? *kernels : detail::ChooseActiveKernels();
}

// For tests and fuzz targets that compare levels in one process: makes
// KernelsAt(level) the active kernels, and returns the level they are.
// Not for programs: it must not be called while anything decodes or encodes.
SimdLevel UseSimdLevelForTesting(SimdLevel level);

}  // namespace pngmill
