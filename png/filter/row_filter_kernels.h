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
// CopyRowsNotingRepeats: `rows` rows of n bytes (n at most 2^20), `stride`
// bytes apart from `in`, each after the byte `type`, into out (n + 1 bytes a
// row), and repeats[i] 1 where row i is row i - 1 again byte for byte, else
// 0 (row 0: 0); for each row that is not a repeat, the sums its Adler-32
// part is made of (Adler32FromRowSums): sums[2i] the sum of its n + 1 bytes,
// sums[2i + 1] the sum of each byte times n + 1 - k, k its place (the type
// byte's 0); a repeat's are left as they were. Rows as they are go to a
// coder that would otherwise compare them again, and a checksum that would
// read them once more: told while each is copied, its bytes are read once.

// The plain forms: the reference, and what a build without vector kernels runs.
namespace pngmill::scalar {
void FilterEveryCandidate(const std::uint8_t* raw, const std::uint8_t* prior, std::uint8_t* const out[4], std::size_t n,
                          unsigned step, std::size_t sums[5]);
std::size_t SignedSum(const std::uint8_t* row, std::size_t n);
void CopyRowsNotingRepeats(const std::uint8_t* in, std::size_t stride, std::size_t n, std::size_t rows, std::uint8_t type,
                           std::uint8_t* out, std::uint8_t* repeats, std::uint64_t* sums);
}  // namespace pngmill::scalar

// Sixteen magnitudes a step, added by psadbw.
namespace pngmill::sse2 {
std::size_t SignedSum(const std::uint8_t* row, std::size_t n);
}

// Every candidate and its score in 32-byte steps; rows copied and compared
// with the row before 32 bytes a step.
namespace pngmill::avx2 {
void FilterEveryCandidate(const std::uint8_t* raw, const std::uint8_t* prior, std::uint8_t* const out[4], std::size_t n,
                          unsigned step, std::size_t sums[5]);
void CopyRowsNotingRepeats(const std::uint8_t* in, std::size_t stride, std::size_t n, std::size_t rows, std::uint8_t type,
                           std::uint8_t* out, std::uint8_t* repeats, std::uint64_t* sums);
}
