// Undoing the filters of several consecutive rows at once.
#pragma once

#include <cstddef>
#include <cstdint>

// How many rows UnfilterRowGroup takes at once for rows of n bytes and
// filter step bpp: 16 for one-byte pixels, 4 for three- and four-byte
// pixels, 0 where it does not apply (other steps, rows too short, or a
// level without groups: below SSSE3).
std::size_t RowGroupSize(std::size_t n, unsigned bpp);

// Twice as many rows, taken at once from the AVX2 level on where the rows
// are long enough, else 0.
std::size_t WideRowGroupSize(std::size_t n, unsigned bpp);

// Undoes the filters of `count` consecutive rows, RowGroupSize(n, bpp) or
// WideRowGroupSize(n, bpp) of them: rows[k] is
// row k's filter-type byte followed by its n filtered bytes, out[k] where its
// unfiltered bytes go, which may be rows[k] + 1 itself; row 0 is unfiltered
// against `above` (n bytes), each later row against the row before it. With
// swapRedBlue (bpp 3 only) each pixel's first and third raw bytes trade
// places on the way, and `above` is in the traded order already.
//
// Worth it for rows of Sub and Average, with rows of None and Up among
// them; returns false, doing nothing, where any row has another type or
// fewer than half the rows are Sub or Average. An
// output row may be `above` itself (each byte above is read before it is
// replaced), but no output may overlap another row's raw bytes.
bool UnfilterRowGroup(const std::uint8_t* const rows[], std::uint8_t* const out[], const std::uint8_t* above,
                      std::size_t n, unsigned bpp, bool swapRedBlue, std::size_t count);

// One group as the kernels of each level take it (unfilter_kernels.h), the
// choices made: the rows' types as lane masks, 32 bytes each, 0xFF in the
// slots of rows of Sub, of Up and of None (row i's slot at byte i of one-byte
// pixels, else at byte 4i); mixed where any row is not Average; inPlace,
// with three-byte pixels, where an output is its row's own raw bytes.
struct RowGroupJob {
    const std::uint8_t* const* rows;
    std::uint8_t* const* out;
    const std::uint8_t* above;
    std::size_t pixels;
    unsigned bpp;
    bool swapRedBlue;
    bool mixed;
    bool inPlace;
    const std::uint8_t* sub;
    const std::uint8_t* up;
    const std::uint8_t* none;
};
