// Undoing the row filters of the PNG standard, with the kernels of the
// active instruction-set level (core/kernels.h).
#pragma once

#include <cstddef>
#include <cstdint>

// Undoes the filter of type `type` on n filtered bytes `raw`, against the
// unfiltered row above (`previous`, n bytes), writing the row to `out`.
// bpp is the filter step (bytes per complete pixel, 1 below 8 bits). `out`
// may be `raw` itself. Types 5 to 255 leave the row as it is.
void UnfilterRow(std::uint8_t type, const std::uint8_t* raw, const std::uint8_t* previous, std::uint8_t* out,
                 std::size_t n, unsigned bpp);

// The same for 8-bit RGB rows that go to blue, green, red storage: each
// pixel's red and blue trade places on the way, and `previous` is the row
// above as stored (blue, green, red). Filters work per channel, so undoing
// them in the stored order gives the same bytes.
void UnfilterRowToBgr(std::uint8_t type, const std::uint8_t* raw, const std::uint8_t* previous, std::uint8_t* out,
                      std::size_t pixels);

// Filters work byte by byte, with no carry from one byte to the next, so the
// high bytes of a row of 16-bit samples unfilter on their own, as a row of
// 8-bit samples with half the filter step. Moves the high bytes of the
// `samples` 16-bit samples at `row` (big-endian, as in the file) to the row's
// first `samples` bytes, in place.
void KeepHighBytes(std::uint8_t* row, std::size_t samples);

// Two consecutive rows of n bytes and filter step bpp at once, each with its
// filter-type byte first: row0 against `above`, row1 against row0's output.
// out1 may be `above` itself: each byte above is read before it is replaced. Worth it only where both
// filters chain each byte to the one before (Sub, Average, Paeth); returns
// false, doing nothing, for other pairs, and where the level has no pairs
// for the filter step (the plain form pairs one-byte steps only).
bool UnfilterRowPair(const std::uint8_t* row0, const std::uint8_t* row1, const std::uint8_t* above, std::uint8_t* out0,
                     std::uint8_t* out1, std::size_t n, unsigned bpp);
bool UnfilterRowPairToBgr(const std::uint8_t* row0, const std::uint8_t* row1, const std::uint8_t* above,
                          std::uint8_t* out0, std::uint8_t* out1, std::size_t pixels);
