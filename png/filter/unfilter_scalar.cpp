// The unfilter kernels in plain C++: the reference for every level, and what
// a build without vector kernels runs. Sub, Average and Paeth depend on the
// pixel to the left, so they go one pixel at a time, one loop per filter
// and pixel size with the left neighbours in registers.
#include "png/filter/unfilter_kernels.h"
#include "png/filter/unfilter_pixels.h"

namespace {

template <std::uint8_t Filter, unsigned B, bool Swap>
struct PlainPixels {
    static void Run(const std::uint8_t* raw, const std::uint8_t* previous, std::uint8_t* out, std::size_t pixels)
    {
        if constexpr (Filter == FilterUp && !Swap) {
            AddUp(raw, previous, out, 0, pixels * B);
        } else {
            Neighbours<B> n;
            ScalarPixels<Filter, B, Swap>(raw, previous, out, 0, pixels, n);
        }
    }
};

}  // namespace

namespace pngmill::scalar {

void UnfilterRow(std::uint8_t type, const std::uint8_t* raw, const std::uint8_t* previous, std::uint8_t* out, std::size_t n,
                 unsigned bpp)
{
    UnfilterRowOf<PlainPixels>(type, raw, previous, out, n, bpp);
}

void UnfilterRowToBgr(std::uint8_t type, const std::uint8_t* raw, const std::uint8_t* previous, std::uint8_t* out,
                      std::size_t pixels)
{
    UnfilterPixels<PlainPixels, 3, true>(type, raw, previous, out, pixels);
}

void KeepHighBytes(std::uint8_t* row, std::size_t samples)
{
    for (std::size_t i = 0; i < samples; ++i) row[i] = row[2 * i];
}

// Pairs of one-byte steps only: pixels of several bytes keep their channels
// apart, which the vector levels do in one register.
bool UnfilterRowPair(const std::uint8_t* row0, const std::uint8_t* row1, const std::uint8_t* above, std::uint8_t* out0,
                     std::uint8_t* out1, std::size_t n, unsigned bpp)
{
    return bpp == 1 && UnfilterBytePair(row0, row1, above, out0, out1, n);
}

bool UnfilterRowPairToBgr(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::uint8_t*,
                          std::size_t)
{
    return false;
}

}  // namespace pngmill::scalar
