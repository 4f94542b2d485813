// The unfilter kernels with SSSE3: pairs of 8-bit RGB rows of Sub and
// Average stored blue, green, red, where one byte shuffle trades red and
// blue of each raw pixel and the pair works in byte lanes (the SSE2 pairs
// trade them in 16-bit lanes).
#include <tmmintrin.h>

#include "png/filter/unfilter_kernels.h"
#include "png/filter/unfilter_lanes.h"

namespace {

// A raw pixel's bytes with red and blue traded (the byte past it stays in
// place).
inline __m128i LoadRgbAsBgr(const std::uint8_t* p)
{
    return _mm_shuffle_epi8(LoadBytes<3>(p), _mm_setr_epi8(2, 1, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

// Two rows of Sub or Average in byte lanes, as the SSE2 pairs of those
// filters, the second a pixel behind the first. At least three pixels.
template <std::uint8_t F0, std::uint8_t F1>
void BgrBytesPair(const std::uint8_t* r0, const std::uint8_t* r1, const std::uint8_t* above, std::uint8_t* o0,
                  std::uint8_t* o1, std::size_t n)
{
    const __m128i ones = _mm_set1_epi8(-1);
    __m128i notLeft0 = predict::UnfilterComplementBytes<F0>(ones, _mm_xor_si128(LoadBytes<3>(above), ones), LoadRgbAsBgr(r0));
    __m128i notLeft1 = ones;
    StoreBytes<3>(o0, _mm_xor_si128(notLeft0, ones));
    for (std::size_t x = 1; x + 1 < n; ++x) {
        const __m128i notUp0 = _mm_xor_si128(LoadBytes<3>(above + 3 * x), ones);
        const __m128i value0 = predict::UnfilterComplementBytes<F0>(notLeft0, notUp0, LoadRgbAsBgr(r0 + 3 * x));
        const __m128i value1 = predict::UnfilterComplementBytes<F1>(notLeft1, notLeft0, LoadRgbAsBgr(r1 + 3 * (x - 1)));
        StoreBytes<3>(o0 + 3 * x, _mm_xor_si128(value0, ones));
        StoreBytes<3>(o1 + 3 * (x - 1), _mm_xor_si128(value1, ones));
        notLeft0 = value0;
        notLeft1 = value1;
    }
    Neighbours<3> first;
    StoreLeft<3>(notLeft0, first);
    ScalarPixels<F0, 3, true>(r0, above, o0, n - 1, n, first);
    Neighbours<3> second;
    StoreLeft<3>(notLeft1, second);
    ScalarPixels<F1, 3, true>(r1, o0, o1, n - 2, n, second);
}
}  // namespace

namespace pngmill::ssse3 {

bool UnfilterRowPairToBgr(const std::uint8_t* row0, const std::uint8_t* row1, const std::uint8_t* above, std::uint8_t* out0,
                          std::uint8_t* out1, std::size_t pixels)
{
    const auto byteLanes = [](std::uint8_t f) { return f == FilterSub || f == FilterAverage; };
    if (pixels < 3 || !byteLanes(row0[0]) || !byteLanes(row1[0])) return sse2::UnfilterRowPairToBgr(row0, row1, above, out0, out1, pixels);
    const bool sub0 = row0[0] == FilterSub;
    const bool sub1 = row1[0] == FilterSub;
    const PairKernel kernel = sub0 ? (sub1 ? &BgrBytesPair<FilterSub, FilterSub> : &BgrBytesPair<FilterSub, FilterAverage>)
                                   : (sub1 ? &BgrBytesPair<FilterAverage, FilterSub> : &BgrBytesPair<FilterAverage, FilterAverage>);
    kernel(row0 + 1, row1 + 1, above, out0, out1, pixels);
    return true;
}

}  // namespace pngmill::ssse3
