// Undoing the filters of several rows at once, along a diagonal across them.
//
// Sub and Average chain each pixel to the one on its left, so one row is a
// chain of dependent steps, and row k + 1 also needs row k's pixel above it.
// Here the rows of a group run side by side in the lanes of one register,
// each a pixel behind the row above it: at step s, lane k undoes row k's
// pixel s - k, whose left neighbour is the lane's own last value and whose
// upper neighbour is lane k - 1's last value (lane 0's is the row above the
// group). One step of the register, a shift, an average and a subtraction,
// then undoes a pixel in every row of the group: K chains for the price of
// one. Blocks of K steps gather the raw bytes into that diagonal order, and
// scatter the results back, by transposing a K x K block of pixels.
//
// Pixels of one byte take a byte lane each (16 rows); pixels of three and
// four bytes take four bytes each (4 rows), three-byte pixels padded with a
// byte that is never stored. The work is in byte lanes on complements, as
// in predict.h: with L = ~left and U = ~up, pavgb(L, U) is the complement of
// Average's prediction, and pavgb(L, L) = L, pavgb(U, U) = U and
// pavgb(~0, ~0) = ~0 are those of Sub, Up and None, so rows of those four
// types mix in one group by choosing, lane by lane, what is averaged.
#include "png/filter/unfilter_group.h"

#include <cstring>

#include "png/core/kernels.h"
#include "png/core/pngshared.h"

namespace {

// Rows a group takes for pixels of bpp bytes: pixels of one byte take a
// byte lane each, of three and four bytes four lanes (see above).
std::size_t GroupRows(unsigned bpp)
{
    switch (bpp) {
    case 1: return 16;
    case 3:
    case 4: return 4;
    default: return 0;
    }
}

// The least row length, in bytes, the blocks need: 16-byte accesses within
// each row, and the first block's pixels apart from the last block's.
constexpr std::size_t LeastBytes = 32;

// The filter types of `count` rows as lane masks (row i's slot at byte
// i * slotBytes), or false where a row has a type a group cannot take, or
// where fewer than half the rows chain (Sub, Average): rows of Up and None
// alone are quicker a row at a time.
bool MaskBytesFor(const std::uint8_t* const rows[], std::size_t count, unsigned slotBytes, std::uint8_t (&sub)[32],
                  std::uint8_t (&up)[32], std::uint8_t (&none)[32], bool& mixed)
{
    mixed = false;
    std::size_t chained = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* mask = nullptr;
        switch (rows[i][0]) {
        case FilterAverage: ++chained; continue;
        case FilterSub: ++chained; mask = sub; break;
        case FilterUp: mask = up; break;
        case FilterNone: mask = none; break;
        default: return false;
        }
        mixed = true;
        std::memset(mask + i * slotBytes, 0xFF, slotBytes);
    }
    return 2 * chained >= count;
}

}  // namespace

std::size_t RowGroupSize(std::size_t n, unsigned bpp)
{
    if (n < LeastBytes || pngmill::ActiveKernels().rowGroup == nullptr) return 0;
    return GroupRows(bpp);
}

std::size_t WideRowGroupSize(std::size_t n, unsigned bpp)
{
    const std::size_t narrow = RowGroupSize(n, bpp);
    // Rows long enough for blocks between the edges, where all rows are
    // read in place.
    if (narrow == 0 || pngmill::ActiveKernels().wideRowGroup == nullptr || n < 8 * narrow * bpp + 16) return 0;
    return 2 * narrow;
}

bool UnfilterRowGroup(const std::uint8_t* const rows[], std::uint8_t* const out[], const std::uint8_t* above,
                      std::size_t n, unsigned bpp, bool swapRedBlue, std::size_t count)
{
    const std::size_t narrow = RowGroupSize(n, bpp);
    if (narrow == 0 || n % bpp != 0 || (swapRedBlue && bpp != 3)) return false;
    const bool wide = count != narrow;
    if (wide && (count == 0 || count != WideRowGroupSize(n, bpp))) return false;
    bool inPlace = false;
    for (std::size_t i = 0; i < count; ++i) inPlace = inPlace || out[i] == rows[i] + 1;
    if (bpp != 3) inPlace = false;  // whole 16-byte stores either way
    alignas(32) std::uint8_t sub[32] = {}, up[32] = {}, none[32] = {};
    bool mixed = false;
    if (!MaskBytesFor(rows, count, bpp == 1 ? 1 : 4, sub, up, none, mixed)) return false;
    const RowGroupJob job{rows, out, above, n / bpp, bpp, swapRedBlue, mixed, inPlace, sub, up, none};
    const pngmill::Kernels& kernels = pngmill::ActiveKernels();
    (wide ? kernels.wideRowGroup : kernels.rowGroup)(job);
    return true;
}
