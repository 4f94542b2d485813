// The writer's filter kernels of each instruction-set level, one file each
// (row_filter_scalar.cpp, row_filter_sse2.cpp, row_filter_avx2.cpp), chosen
// in core/kernels.cpp; RowFilterSet (row_filter.h) calls them.
#pragma once

#include <cstddef>
#include <cstdint>

// FilterEveryCandidate: Sub, Up, Average and Paeth of the n bytes of raw
// into out[0..3], the row above being prior, and the sums of the magnitudes
// of the bytes taken as signed: sums[0] the raw row's, then one for each
// filter type. Bytes before the first filter step have 0 as their left and
// upper-left neighbours. No candidate overlaps raw or prior.
// SignedSum: the sum of |b| over the bytes b of a row taken as signed.

// The plain forms: the reference, and what a build without vector kernels runs.
namespace pngmill::scalar {
void FilterEveryCandidate(const std::uint8_t* raw, const std::uint8_t* prior, std::uint8_t* const out[4], std::size_t n,
                          unsigned step, std::size_t sums[5]);
std::size_t SignedSum(const std::uint8_t* row, std::size_t n);
}  // namespace pngmill::scalar

// Sixteen magnitudes a step, added by psadbw.
namespace pngmill::sse2 {
std::size_t SignedSum(const std::uint8_t* row, std::size_t n);
}

// Every candidate and its score in 32-byte steps.
namespace pngmill::avx2 {
void FilterEveryCandidate(const std::uint8_t* raw, const std::uint8_t* prior, std::uint8_t* const out[4], std::size_t n,
                          unsigned step, std::size_t sums[5]);
}
