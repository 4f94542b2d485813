// The unfilter kernels of each instruction-set level, one file each
// (unfilter_scalar.cpp, unfilter_sse2.cpp, unfilter_ssse3.cpp,
// unfilter_group_ssse3.cpp, unfilter_group_avx2.cpp), chosen in
// core/kernels.cpp. Each does what the function of unfilter.h or
// unfilter_group.h of the same name does.
#pragma once

#include <cstddef>
#include <cstdint>

struct RowGroupJob;

#define PNG_UNFILTER_ROW_KERNELS                                                                                        \
    void UnfilterRow(std::uint8_t type, const std::uint8_t* raw, const std::uint8_t* previous, std::uint8_t* out,     \
                     std::size_t n, unsigned bpp);                                                                      \
    void UnfilterRowToBgr(std::uint8_t type, const std::uint8_t* raw, const std::uint8_t* previous, std::uint8_t* out, \
                          std::size_t pixels);                                                                          \
    bool UnfilterRowPair(const std::uint8_t* row0, const std::uint8_t* row1, const std::uint8_t* above,               \
                         std::uint8_t* out0, std::uint8_t* out1, std::size_t n, unsigned bpp);                         \
    bool UnfilterRowPairToBgr(const std::uint8_t* row0, const std::uint8_t* row1, const std::uint8_t* above,          \
                              std::uint8_t* out0, std::uint8_t* out1, std::size_t pixels);                             \
    void KeepHighBytes(std::uint8_t* row, std::size_t samples);

// The plain forms: the reference, and what a build without vector kernels runs.
namespace pngmill::scalar {
PNG_UNFILTER_ROW_KERNELS
}

// A whole pixel's channels side by side in a register.
namespace pngmill::sse2 {
PNG_UNFILTER_ROW_KERNELS
}

#undef PNG_UNFILTER_ROW_KERNELS

namespace pngmill::ssse3 {
// Pairs of Sub and Average rows with red and blue traded by a byte shuffle;
// other pairs as sse2's.
bool UnfilterRowPairToBgr(const std::uint8_t* row0, const std::uint8_t* row1, const std::uint8_t* above,
                          std::uint8_t* out0, std::uint8_t* out1, std::size_t pixels);
// A group of rows in a 128-bit register.
void RowGroup(const RowGroupJob& job);
}  // namespace pngmill::ssse3

namespace pngmill::avx2 {
// Two groups of rows in a 256-bit register.
void WideRowGroup(const RowGroupJob& job);
}  // namespace pngmill::avx2
