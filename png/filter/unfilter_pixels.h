// The plain unfilter loops, one pixel at a time, that every level's kernels
// share: the scalar level's whole rows, and the pixels the vector loops
// leave at a row's end. Included by the unfilter kernel files alone.
//
// Everything here has internal linkage: each file compiles it with its own
// instruction set, and an inline function of external linkage compiled in a
// file of a higher level could be the copy the linker keeps for all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "png/core/pngshared.h"
#include "png/filter/predict.h"

namespace {

// `Swap` stores each pixel with its first and third byte traded (red and
// blue of 8-bit RGB).
template <bool Swap>
constexpr unsigned SourceOf(unsigned c)
{
    if constexpr (Swap) return c == 0 ? 2 : c == 2 ? 0 : c;
    return c;
}

// Channel state carried from one pixel to the next.
template <unsigned B>
struct Neighbours {
    std::uint8_t left[B] = {};
    std::uint8_t upperLeft[B] = {};
};

// Pixels [from, to) of a row, one loop per filter and pixel size with the
// left neighbours in registers.
template <std::uint8_t Filter, unsigned B, bool Swap>
void ScalarPixels(const std::uint8_t* raw, const std::uint8_t* previous, std::uint8_t* out, std::size_t from,
                  std::size_t to, Neighbours<B>& n)
{
    for (std::size_t x = from; x < to; ++x) {
        const std::uint8_t* r = raw + B * x;
        const std::uint8_t* p = previous + B * x;
        std::uint8_t* o = out + B * x;
        std::uint8_t pixel[B];
        _Pragma("GCC unroll 8") for (unsigned c = 0; c < B; ++c)
        {
            const unsigned value = r[SourceOf<Swap>(c)];
            pixel[c] = static_cast<std::uint8_t>(value + predict::Predict<Filter>(n.left[c], p[c], n.upperLeft[c]));
        }
        _Pragma("GCC unroll 8") for (unsigned c = 0; c < B; ++c)
        {
            o[c] = n.left[c] = pixel[c];
            if constexpr (Filter == FilterPaeth) n.upperLeft[c] = p[c];
        }
    }
}

// Up without a swap is plain byte addition, from byte `from` on.
inline void AddUp(const std::uint8_t* raw, const std::uint8_t* previous, std::uint8_t* out, std::size_t from,
                  std::size_t count)
{
    for (std::size_t i = from; i < count; ++i) out[i] = static_cast<std::uint8_t>(raw[i] + previous[i]);
}

template <unsigned B, bool Swap>
void CopyPixels(const std::uint8_t* raw, std::uint8_t* out, std::size_t pixels)
{
    if constexpr (!Swap) {
        if (out != raw) std::memmove(out, raw, pixels * B);
    } else {
        for (std::size_t x = 0; x < pixels; ++x, raw += B, out += B) {
            const std::uint8_t first = raw[0];
            const std::uint8_t second = raw[1];
            const std::uint8_t third = raw[2];
            out[0] = third;
            out[1] = second;
            out[2] = first;
        }
    }
}

// A row of pixels of B bytes; FilterPixels<Filter, B, Swap> is the level's
// loop for one filter type.
template <template <std::uint8_t, unsigned, bool> class Pixels, unsigned B, bool Swap = false>
void UnfilterPixels(std::uint8_t type, const std::uint8_t* raw, const std::uint8_t* previous, std::uint8_t* out,
                    std::size_t pixels)
{
    switch (type) {
    case FilterSub: Pixels<FilterSub, B, Swap>::Run(raw, previous, out, pixels); break;
    case FilterUp: Pixels<FilterUp, B, Swap>::Run(raw, previous, out, pixels); break;
    case FilterAverage: Pixels<FilterAverage, B, Swap>::Run(raw, previous, out, pixels); break;
    case FilterPaeth: Pixels<FilterPaeth, B, Swap>::Run(raw, previous, out, pixels); break;
    default: CopyPixels<B, Swap>(raw, out, pixels); break;  // None, and types without a meaning
    }
}

// A row of n bytes and filter step bpp: rows of a step above 1 (8- and
// 16-bit samples) are whole pixels.
template <template <std::uint8_t, unsigned, bool> class Pixels>
void UnfilterRowOf(std::uint8_t type, const std::uint8_t* raw, const std::uint8_t* previous, std::uint8_t* out,
                   std::size_t n, unsigned bpp)
{
    switch (bpp) {
    case 1: UnfilterPixels<Pixels, 1>(type, raw, previous, out, n); break;
    case 2: UnfilterPixels<Pixels, 2>(type, raw, previous, out, n / 2); break;
    case 3: UnfilterPixels<Pixels, 3>(type, raw, previous, out, n / 3); break;
    case 4: UnfilterPixels<Pixels, 4>(type, raw, previous, out, n / 4); break;
    case 6: UnfilterPixels<Pixels, 6>(type, raw, previous, out, n / 6); break;
    case 8: UnfilterPixels<Pixels, 8>(type, raw, previous, out, n / 8); break;
    default: break;
    }
}

// --- two rows at once ------------------------------------------------------------------
//
// Sub, Average and Paeth are a chain from each byte to the next, so one row
// keeps the processor waiting on that chain. Two rows at once, the second a
// pixel behind the first (whose output is the second's row above), make two
// chains that run side by side. Up and None have no chain and go row by row.

template <std::uint8_t F0, std::uint8_t F1>
void BytePair(const std::uint8_t* r0, const std::uint8_t* r1, const std::uint8_t* above, std::uint8_t* o0,
              std::uint8_t* o1, std::size_t n)
{
    unsigned left0 = 0, upperLeft0 = 0;  // row 0's neighbours
    unsigned left1 = 0, upperLeft1 = 0;  // row 1's; its row above is row 0's output
    {
        const unsigned up = above[0];
        left0 = (r0[0] + predict::Predict<F0>(0, up, 0)) & 0xFF;
        o0[0] = static_cast<std::uint8_t>(left0);
        upperLeft0 = up;
    }
    for (std::size_t i = 1; i < n; ++i) {
        const unsigned up1 = left0;  // row 0's byte i - 1
        const unsigned up0 = above[i];
        const unsigned value0 = (r0[i] + predict::Predict<F0>(left0, up0, upperLeft0)) & 0xFF;
        const unsigned value1 = (r1[i - 1] + predict::Predict<F1>(left1, up1, upperLeft1)) & 0xFF;
        o0[i] = static_cast<std::uint8_t>(value0);
        o1[i - 1] = static_cast<std::uint8_t>(value1);
        left0 = value0;
        upperLeft0 = up0;
        left1 = value1;
        upperLeft1 = up1;
    }
    o1[n - 1] = static_cast<std::uint8_t>(r1[n - 1] + predict::Predict<F1>(left1, left0, upperLeft1));
}

using PairKernel = void (*)(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::uint8_t*,
                            std::size_t);

template <template <std::uint8_t, std::uint8_t> class Pick>
PairKernel ChoosePair(std::uint8_t f0, std::uint8_t f1)
{
    // Only rows whose filters chain pixel to pixel gain from pairing.
    const auto chained = [](std::uint8_t f) { return f == FilterSub || f == FilterAverage || f == FilterPaeth; };
    if (!chained(f0) || !chained(f1)) return nullptr;
    const auto row1 = [&](auto first) -> PairKernel {
        constexpr std::uint8_t F0 = decltype(first)::value;
        switch (f1) {
        case FilterSub: return Pick<F0, FilterSub>::kernel;
        case FilterAverage: return Pick<F0, FilterAverage>::kernel;
        default: return Pick<F0, FilterPaeth>::kernel;
        }
    };
    switch (f0) {
    case FilterSub: return row1(std::integral_constant<std::uint8_t, FilterSub>{});
    case FilterAverage: return row1(std::integral_constant<std::uint8_t, FilterAverage>{});
    default: return row1(std::integral_constant<std::uint8_t, FilterPaeth>{});
    }
}

template <std::uint8_t F0, std::uint8_t F1>
struct BytePairKernel {
    static constexpr PairKernel kernel = &BytePair<F0, F1>;
};

// Pairs of rows of one-byte steps, the same at every level.
inline bool UnfilterBytePair(const std::uint8_t* row0, const std::uint8_t* row1, const std::uint8_t* above, std::uint8_t* out0,
                             std::uint8_t* out1, std::size_t n)
{
    const PairKernel kernel = ChoosePair<BytePairKernel>(row0[0], row1[0]);
    if (kernel == nullptr || n == 0) return false;
    kernel(row0 + 1, row1 + 1, above, out0, out1, n);
    return true;
}

}  // namespace
