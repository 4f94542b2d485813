// Each function goes to the active level's kernel (core/kernels.cpp): the
// plain forms in unfilter_scalar.cpp, the vector ones in the files of their
// instruction sets.
#include "png/filter/unfilter.h"

#include "png/core/kernels.h"

// Here the type comes apart from the bytes, so raw points past the filter-type byte, unlike the
// rows of UnfilterRowPair.
void UnfilterRow(std::uint8_t type, const std::uint8_t* raw, const std::uint8_t* previous, std::uint8_t* out,
                 std::size_t n, unsigned bpp)
{
    pngmill::ActiveKernels().unfilterRow(type, raw, previous, out, n, bpp);
}

// Takes no step: 8-bit RGB fixes it at 3, so a row is 3 * pixels bytes.
void UnfilterRowToBgr(std::uint8_t type, const std::uint8_t* raw, const std::uint8_t* previous, std::uint8_t* out,
                      std::size_t pixels)
{
    pngmill::ActiveKernels().unfilterRowToBgr(type, raw, previous, out, pixels);
}

// The row holds 2 * samples bytes on entry: with 3 samples, bytes 0, 2 and 4 end up at 0, 1 and 2.
void KeepHighBytes(std::uint8_t* row, std::size_t samples)
{
    pngmill::ActiveKernels().keepHighBytes(row, samples);
}

bool UnfilterRowPair(const std::uint8_t* row0, const std::uint8_t* row1, const std::uint8_t* above, std::uint8_t* out0,
                     std::uint8_t* out1, std::size_t n, unsigned bpp)
{
    // On false nothing has been written, so both rows still need undoing singly, row0 first
    // because row1 is predicted from its output.
    return pngmill::ActiveKernels().unfilterRowPair(row0, row1, above, out0, out1, n, bpp);
}

bool UnfilterRowPairToBgr(const std::uint8_t* row0, const std::uint8_t* row1, const std::uint8_t* above,
                          std::uint8_t* out0, std::uint8_t* out1, std::size_t pixels)
{
    return pngmill::ActiveKernels().unfilterRowPairToBgr(row0, row1, above, out0, out1, pixels);
}
