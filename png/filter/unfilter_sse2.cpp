// The unfilter kernels with SSE2: a whole pixel's channels side by side, in
// byte lanes for Sub and Average (two operations from pixel to pixel) and in
// 16-bit lanes for Paeth and for rows whose red and blue trade places. Up
// without a swap is plain byte addition, which the compiler vectorises.
//
// The vector loops stop one pixel short of the row's end and read and write
// no byte past the pixel they work on but within it, so neither the row
// above nor the output may be padded; the plain loop finishes the row.
#include <emmintrin.h>

#include "png/filter/unfilter_kernels.h"
#include "png/filter/unfilter_lanes.h"

namespace {

// As VectorPixels below, for Sub and Average in byte lanes.
template <std::uint8_t Filter, unsigned B, bool InPlace>
void VectorBytes(const std::uint8_t* raw, const std::uint8_t* previous, std::uint8_t* out, std::size_t pixels,
                 Neighbours<B>& n)
{
    static_assert(B == 2 || B == 3 || B == 4 || B == 6 || B == 8);
    if (pixels < 2) return;
    const __m128i ones = _mm_set1_epi8(-1);
    // Bytes past the pixel hold the next pixel's raw bytes, which a wider
    // store puts back unchanged when the row is unfiltered in place.
    const __m128i pixelBytes = _mm_srli_si128(ones, 16 - B);
    __m128i notLeft = ones;
    const std::size_t end = pixels - 1;
    for (std::size_t x = 0; x < end; ++x) {
        const __m128i r = LoadBytes<B>(raw + B * x);
        __m128i notUp = ones;
        if constexpr (Filter == FilterAverage) notUp = _mm_xor_si128(LoadBytes<B>(previous + B * x), ones);
        notLeft = predict::UnfilterComplementBytes<Filter>(notLeft, notUp, r);
        const __m128i value = _mm_xor_si128(notLeft, ones);
        if constexpr (InPlace)
            StoreBytes<B>(out + B * x, _mm_or_si128(_mm_and_si128(value, pixelBytes), _mm_andnot_si128(pixelBytes, r)));
        else
            StoreBytes<B>(out + B * x, value);  // the next pixel's store covers the extra bytes
    }
    StoreLeft<B>(notLeft, n);
}

template <std::uint8_t Filter, unsigned B, bool Swap, bool InPlace>
void VectorPixels(const std::uint8_t* raw, const std::uint8_t* previous, std::uint8_t* out, std::size_t pixels,
                  Neighbours<B>& n)
{
    // Whole pixels only; the last one is left to the scalar loop. With four
    // or fewer bytes a pixel a 4-byte access never passes the row's end
    // before the last pixel, nor does an 8-byte one with six or eight.
    static_assert(B == 2 || B == 3 || B == 4 || B == 6 || B == 8);
    if (pixels < 2) return;
    const __m128i low = _mm_set1_epi16(0xFF);
    // Lanes past the pixel hold the next pixel's raw bytes, which a wider
    // store puts back unchanged when the row is unfiltered in place.
    const __m128i pixelLanes = _mm_setr_epi16(0 < B ? -1 : 0, 1 < B ? -1 : 0, 2 < B ? -1 : 0, 3 < B ? -1 : 0,
                                              4 < B ? -1 : 0, 5 < B ? -1 : 0, 6 < B ? -1 : 0, 7 < B ? -1 : 0);
    __m128i left = _mm_setzero_si128();
    __m128i upperLeft = _mm_setzero_si128();
    const std::size_t end = pixels - 1;
    for (std::size_t x = 0; x < end; ++x) {
        const __m128i loaded = LoadPixel<B>(raw + B * x);
        const __m128i r = Arrange<B, Swap>(loaded);
        __m128i above = _mm_setzero_si128();
        if constexpr (Filter != FilterSub) above = LoadPixel<B>(previous + B * x);
        const __m128i predicted = predict::PredictLanes<Filter>(left, above, upperLeft);
        if constexpr (Filter == FilterPaeth) upperLeft = above;
        left = _mm_and_si128(_mm_add_epi16(r, predicted), low);
        if constexpr (InPlace)
            StorePixel<B>(out + B * x, _mm_or_si128(_mm_and_si128(left, pixelLanes), _mm_andnot_si128(pixelLanes, loaded)));
        else
            StorePixel<B>(out + B * x, left);  // the next pixel's store covers the extra bytes
    }
    alignas(16) std::uint16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), left);
    for (unsigned c = 0; c < B; ++c) n.left[c] = static_cast<std::uint8_t>(lanes[c]);
    if constexpr (Filter == FilterPaeth)
        for (unsigned c = 0; c < B; ++c) n.upperLeft[c] = previous[B * (end - 1) + c];
}

template <std::uint8_t Filter, unsigned B, bool Swap>
struct LanePixels {
    static void Run(const std::uint8_t* raw, const std::uint8_t* previous, std::uint8_t* out, std::size_t pixels)
    {
        Neighbours<B> n;
        std::size_t done = 0;
        if constexpr (B >= 2 && InByteLanes<Filter> && !Swap) {
            if (out == raw)
                VectorBytes<Filter, B, true>(raw, previous, out, pixels, n);
            else
                VectorBytes<Filter, B, false>(raw, previous, out, pixels, n);
            done = pixels < 2 ? 0 : pixels - 1;
        } else if constexpr (B >= 3 && !(Filter == FilterUp && !Swap)) {
            if (out == raw)
                VectorPixels<Filter, B, Swap, true>(raw, previous, out, pixels, n);
            else
                VectorPixels<Filter, B, Swap, false>(raw, previous, out, pixels, n);
            done = pixels < 2 ? 0 : pixels - 1;
        }
        if constexpr (Filter == FilterUp && !Swap)
            AddUp(raw, previous, out, B * done, pixels * B);
        else
            ScalarPixels<Filter, B, Swap>(raw, previous, out, done, pixels, n);
    }
};

// As PixelPair below, for two rows of Sub or Average in byte lanes. Row 1's
// row above is row 0's output, whose complement is at hand.
template <std::uint8_t F0, std::uint8_t F1, unsigned B>
void BytesPair(const std::uint8_t* r0, const std::uint8_t* r1, const std::uint8_t* above, std::uint8_t* o0,
               std::uint8_t* o1, std::size_t n)
{
    const __m128i ones = _mm_set1_epi8(-1);
    __m128i notLeft0 = predict::UnfilterComplementBytes<F0>(ones, _mm_xor_si128(LoadBytes<B>(above), ones),
                                                            LoadBytes<B>(r0));
    __m128i notLeft1 = ones;
    StoreBytes<B>(o0, _mm_xor_si128(notLeft0, ones));
    for (std::size_t x = 1; x + 1 < n; ++x) {
        const __m128i notUp0 = _mm_xor_si128(LoadBytes<B>(above + B * x), ones);
        const __m128i value0 = predict::UnfilterComplementBytes<F0>(notLeft0, notUp0, LoadBytes<B>(r0 + B * x));
        const __m128i value1 = predict::UnfilterComplementBytes<F1>(notLeft1, notLeft0, LoadBytes<B>(r1 + B * (x - 1)));
        StoreBytes<B>(o0 + B * x, _mm_xor_si128(value0, ones));
        StoreBytes<B>(o1 + B * (x - 1), _mm_xor_si128(value1, ones));
        notLeft0 = value0;
        notLeft1 = value1;
    }
    Neighbours<B> first;
    StoreLeft<B>(notLeft0, first);
    ScalarPixels<F0, B, false>(r0, above, o0, n - 1, n, first);
    Neighbours<B> second;
    StoreLeft<B>(notLeft1, second);
    ScalarPixels<F1, B, false>(r1, o0, o1, n - 2, n, second);
}

template <std::uint8_t F0, std::uint8_t F1, unsigned B, bool Swap>
void PixelPair(const std::uint8_t* r0, const std::uint8_t* r1, const std::uint8_t* above, std::uint8_t* o0,
               std::uint8_t* o1, std::size_t n)
{
    if (n < 3) {
        Neighbours<B> first;
        ScalarPixels<F0, B, Swap>(r0, above, o0, 0, n, first);
        Neighbours<B> second;
        ScalarPixels<F1, B, Swap>(r1, o0, o1, 0, n, second);
        return;
    }
    if constexpr (InByteLanes<F0> && InByteLanes<F1> && !Swap) {
        BytesPair<F0, F1, B>(r0, r1, above, o0, o1, n);
        return;
    }
    const __m128i low = _mm_set1_epi16(0xFF);
    __m128i left0 = _mm_setzero_si128(), upperLeft0 = _mm_setzero_si128();
    __m128i left1 = _mm_setzero_si128(), upperLeft1 = _mm_setzero_si128();
    // The 4- or 8-byte accesses of pixel x stay inside the row for every
    // pixel but the last; rows 0 and 1 stop at n - 1 and n - 2, and the
    // extra bytes a store writes are rewritten by the next pixel's store.
    {
        const __m128i up = LoadPixel<B>(above);
        left0 = _mm_and_si128(_mm_add_epi16(Arrange<B, Swap>(LoadPixel<B>(r0)), predict::PredictLanes<F0>(left0, up, upperLeft0)), low);
        StorePixel<B>(o0, left0);
        upperLeft0 = up;
    }
    for (std::size_t x = 1; x + 1 < n; ++x) {
        const __m128i up1 = left0;
        const __m128i up0 = LoadPixel<B>(above + B * x);
        const __m128i value0 =
            _mm_and_si128(_mm_add_epi16(Arrange<B, Swap>(LoadPixel<B>(r0 + B * x)), predict::PredictLanes<F0>(left0, up0, upperLeft0)), low);
        const __m128i value1 = _mm_and_si128(
            _mm_add_epi16(Arrange<B, Swap>(LoadPixel<B>(r1 + B * (x - 1))), predict::PredictLanes<F1>(left1, up1, upperLeft1)), low);
        StorePixel<B>(o0 + B * x, value0);
        StorePixel<B>(o1 + B * (x - 1), value1);
        left0 = value0;
        upperLeft0 = up0;
        left1 = value1;
        upperLeft1 = up1;
    }
    // Row 0's last pixel, then row 1's last two, a byte at a time.
    Neighbours<B> first;
    StoreLanes<B>(left0, first.left);
    StoreLanes<B>(upperLeft0, first.upperLeft);
    ScalarPixels<F0, B, Swap>(r0, above, o0, n - 1, n, first);
    Neighbours<B> second;
    StoreLanes<B>(left1, second.left);
    StoreLanes<B>(upperLeft1, second.upperLeft);
    ScalarPixels<F1, B, Swap>(r1, o0, o1, n - 2, n, second);
}

template <unsigned B, bool Swap>
struct PixelPairKernel {
    template <std::uint8_t F0, std::uint8_t F1>
    struct Pick {
        static constexpr PairKernel kernel = &PixelPair<F0, F1, B, Swap>;
    };
};

}  // namespace

namespace pngmill::sse2 {

void UnfilterRow(std::uint8_t type, const std::uint8_t* raw, const std::uint8_t* previous, std::uint8_t* out, std::size_t n,
                 unsigned bpp)
{
    UnfilterRowOf<LanePixels>(type, raw, previous, out, n, bpp);
}

void UnfilterRowToBgr(std::uint8_t type, const std::uint8_t* raw, const std::uint8_t* previous, std::uint8_t* out,
                      std::size_t pixels)
{
    UnfilterPixels<LanePixels, 3, true>(type, raw, previous, out, pixels);
}

void KeepHighBytes(std::uint8_t* row, std::size_t samples)
{
    std::size_t i = 0;
    // Sixteen samples a step; each store ends at or before the bytes its
    // step loaded, so nothing is overwritten before it is read.
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    for (; i + 16 <= samples; i += 16) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i + 16));
        // The high byte comes first in memory: the low byte of each 16-bit lane.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i),
                         _mm_packus_epi16(_mm_and_si128(first, lowBytes), _mm_and_si128(second, lowBytes)));
    }
    for (; i < samples; ++i) row[i] = row[2 * i];
}

bool UnfilterRowPair(const std::uint8_t* row0, const std::uint8_t* row1, const std::uint8_t* above, std::uint8_t* out0,
                     std::uint8_t* out1, std::size_t n, unsigned bpp)
{
    PairKernel kernel = nullptr;
    switch (bpp) {
    case 1: return UnfilterBytePair(row0, row1, above, out0, out1, n);
    case 2: kernel = ChoosePair<PixelPairKernel<2, false>::Pick>(row0[0], row1[0]); break;
    case 3: kernel = ChoosePair<PixelPairKernel<3, false>::Pick>(row0[0], row1[0]); break;
    case 4: kernel = ChoosePair<PixelPairKernel<4, false>::Pick>(row0[0], row1[0]); break;
    case 6: kernel = ChoosePair<PixelPairKernel<6, false>::Pick>(row0[0], row1[0]); break;
    case 8: kernel = ChoosePair<PixelPairKernel<8, false>::Pick>(row0[0], row1[0]); break;
    default: return false;
    }
    const std::size_t units = n / bpp;
    if (kernel == nullptr || units == 0) return false;
    kernel(row0 + 1, row1 + 1, above, out0, out1, units);
    return true;
}

bool UnfilterRowPairToBgr(const std::uint8_t* row0, const std::uint8_t* row1, const std::uint8_t* above, std::uint8_t* out0,
                          std::uint8_t* out1, std::size_t pixels)
{
    const PairKernel kernel = ChoosePair<PixelPairKernel<3, true>::Pick>(row0[0], row1[0]);
    if (kernel == nullptr || pixels == 0) return false;
    kernel(row0 + 1, row1 + 1, above, out0, out1, pixels);
    return true;
}

}  // namespace pngmill::sse2
