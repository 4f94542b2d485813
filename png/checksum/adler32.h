// Adler-32, the checksum of a zlib stream's data.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t Adler32Start = 1;

// Feeds bytes into a running checksum (start from Adler32Start), with the
// active level's kernel (core/kernels.h): zlib's at the scalar level,
// ISA-L's at SSE2 and SSSE3, blocks of 32 bytes with AVX2 and of 64 bytes
// with AVX-512 and VNNI (zlib's taking the bytes they leave over).
std::uint32_t Adler32Update(std::uint32_t adler, const void* data, std::size_t length);

// The checksum after `rows` rows of `bytes` each (at most 2^20 + 1), from
// the sums of each row that is not a repeat, as CopyRowsNotingRepeats
// (filter/row_filter_kernels.h) tells them: sums[2i] the sum of row i's
// bytes, sums[2i + 1] their sum each weighted by `bytes` less its place. A
// repeat (repeats[i] not 0, never row 0) is the row before again, and a run
// of them is added in a few steps, its bytes unread.
std::uint32_t Adler32FromRowSums(std::uint32_t adler, std::size_t bytes, const std::uint64_t* sums, const std::uint8_t* repeats,
                                 std::size_t rows);
