#include "png/filter/unfilter.h"

#include <array>
#include <type_traits>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "png/core/cpu_features.h"
#include "png/filter/predict.h"

namespace {

// Sub, Average and Paeth depend on the pixel to the left, so they go one pixel
// at a time: with SSE2 a whole pixel's channels side by side, in byte lanes
// for Sub and Average (two operations from pixel to pixel) and in 16-bit
// lanes for Paeth, otherwise one loop per filter and pixel size with the left
// neighbours in registers. `Swap` stores each pixel with its first and third
// byte traded (red and blue of 8-bit RGB): a shuffle of the 16-bit lanes, or
// of the byte lanes where the processor has SSSE3.
//
// The vector loops stop one pixel short of the row's end and read and write
// no byte past the pixel they work on but within it, so neither the row
// above nor the output may be padded; the scalar loop finishes the row.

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

#if defined(__SSE2__)

template <unsigned B>
inline __m128i LoadPixel(const std::uint8_t* p)
{
    const __m128i zero = _mm_setzero_si128();
    if constexpr (B <= 4) {
        std::uint32_t word;
        std::memcpy(&word, p, 4);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(word)), zero);
    } else {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    }
}

template <unsigned B>
inline void StorePixel(std::uint8_t* p, __m128i v)
{
    const __m128i packed = _mm_packus_epi16(v, v);
    if constexpr (B <= 4) {
        const auto word = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
        std::memcpy(p, &word, 4);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), packed);
    }
}

template <unsigned B, bool Swap>
inline __m128i Arrange(__m128i v)
{
    if constexpr (Swap) return _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 0, 1, 2));
    return v;
}

// Sub and Average work on whole bytes (see predict.h): a pixel's bytes in
// the low lanes of a register. Rows whose red and blue trade places keep
// the 16-bit lanes, where the trade is one shuffle.
template <std::uint8_t Filter>
constexpr bool InByteLanes = Filter == FilterSub || Filter == FilterAverage;

template <unsigned B>
inline __m128i LoadBytes(const std::uint8_t* p)
{
    if constexpr (B <= 4) {
        std::uint32_t word;
        std::memcpy(&word, p, 4);
        return _mm_cvtsi32_si128(static_cast<int>(word));
    } else {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }
}

template <unsigned B>
inline void StoreBytes(std::uint8_t* p, __m128i v)
{
    if constexpr (B <= 4) {
        const auto word = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
        std::memcpy(p, &word, 4);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    }
}

template <unsigned B>
void StoreLeft(__m128i notLeft, Neighbours<B>& n)
{
    alignas(16) std::uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), notLeft);
    for (unsigned c = 0; c < B; ++c) n.left[c] = static_cast<std::uint8_t>(~bytes[c]);
}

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

#endif

template <std::uint8_t Filter, unsigned B, bool Swap>
void FilterPixels(const std::uint8_t* raw, const std::uint8_t* previous, std::uint8_t* out, std::size_t pixels)
{
    Neighbours<B> n;
    std::size_t done = 0;
#if defined(__SSE2__)
    if constexpr (B >= 2 && InByteLanes<Filter> && !Swap) {
        if (out == raw)
            VectorBytes<Filter, B, true>(raw, previous, out, pixels, n);
        else
            VectorBytes<Filter, B, false>(raw, previous, out, pixels, n);
        done = pixels < 2 ? 0 : pixels - 1;
    } else if constexpr (B >= 3) {
        // Up without a swap needs no pixel steps: it is plain byte addition.
        if constexpr (Filter == FilterUp && !Swap) {
            const std::size_t count = pixels * B;
            for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(raw[i] + previous[i]);
            return;
        } else {
            if (out == raw)
                VectorPixels<Filter, B, Swap, true>(raw, previous, out, pixels, n);
            else
                VectorPixels<Filter, B, Swap, false>(raw, previous, out, pixels, n);
            done = pixels < 2 ? 0 : pixels - 1;
        }
    }
#endif
    if constexpr (Filter == FilterUp && !Swap) {
        const std::size_t count = pixels * B;
        for (std::size_t i = B * done; i < count; ++i) out[i] = static_cast<std::uint8_t>(raw[i] + previous[i]);
    } else {
        ScalarPixels<Filter, B, Swap>(raw, previous, out, done, pixels, n);
    }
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

template <unsigned B, bool Swap = false>
void Unfilter(std::uint8_t type, const std::uint8_t* raw, const std::uint8_t* previous, std::uint8_t* out,
              std::size_t pixels)
{
    switch (type) {
    case FilterSub: FilterPixels<FilterSub, B, Swap>(raw, previous, out, pixels); break;
    case FilterUp: FilterPixels<FilterUp, B, Swap>(raw, previous, out, pixels); break;
    case FilterAverage: FilterPixels<FilterAverage, B, Swap>(raw, previous, out, pixels); break;
    case FilterPaeth: FilterPixels<FilterPaeth, B, Swap>(raw, previous, out, pixels); break;
    default: CopyPixels<B, Swap>(raw, out, pixels); break;  // None, and types without a meaning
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

#if defined(__SSE2__)

template <unsigned B>
void StoreLanes(const __m128i v, std::uint8_t* bytes)
{
    alignas(16) std::uint16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    for (unsigned c = 0; c < B; ++c) bytes[c] = static_cast<std::uint8_t>(lanes[c]);
}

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

#if defined(__x86_64__) || defined(__i386__)
// The same for 8-bit RGB rows stored blue, green, red, where the processor
// has SSSE3: one byte shuffle trades red and blue of each raw pixel (the
// byte past it stays in place). At least three pixels.
__attribute__((target("ssse3"))) inline __m128i LoadRgbAsBgr(const std::uint8_t* p)
{
    return _mm_shuffle_epi8(LoadBytes<3>(p), _mm_setr_epi8(2, 1, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

template <std::uint8_t F0, std::uint8_t F1>
__attribute__((target("ssse3"))) void BgrBytesPair(const std::uint8_t* r0, const std::uint8_t* r1,
                                                   const std::uint8_t* above, std::uint8_t* o0, std::uint8_t* o1,
                                                   std::size_t n)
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
#endif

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

#endif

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

#if defined(__SSE2__)
template <unsigned B, bool Swap>
struct PixelPairKernel {
    template <std::uint8_t F0, std::uint8_t F1>
    struct Pick {
        static constexpr PairKernel kernel = &PixelPair<F0, F1, B, Swap>;
    };
};
#endif

}  // namespace

void UnfilterRow(std::uint8_t type, const std::uint8_t* raw, const std::uint8_t* previous, std::uint8_t* out,
                 std::size_t n, unsigned bpp)
{
    // Rows of a step above 1 (8- and 16-bit samples) are whole pixels.
    switch (bpp) {
    case 1: Unfilter<1>(type, raw, previous, out, n); break;
    case 2: Unfilter<2>(type, raw, previous, out, n / 2); break;
    case 3: Unfilter<3>(type, raw, previous, out, n / 3); break;
    case 4: Unfilter<4>(type, raw, previous, out, n / 4); break;
    case 6: Unfilter<6>(type, raw, previous, out, n / 6); break;
    case 8: Unfilter<8>(type, raw, previous, out, n / 8); break;
    default: break;
    }
}

void UnfilterRowToBgr(std::uint8_t type, const std::uint8_t* raw, const std::uint8_t* previous, std::uint8_t* out,
                      std::size_t pixels)
{
    Unfilter<3, true>(type, raw, previous, out, pixels);
}

void KeepHighBytes(std::uint8_t* row, std::size_t samples)
{
    std::size_t i = 0;
#if defined(__SSE2__)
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
#endif
    for (; i < samples; ++i) row[i] = row[2 * i];
}

bool UnfilterRowPair(const std::uint8_t* row0, const std::uint8_t* row1, const std::uint8_t* above, std::uint8_t* out0,
                     std::uint8_t* out1, std::size_t n, unsigned bpp)
{
    PairKernel kernel = nullptr;
    std::size_t units = n;
    switch (bpp) {
    case 1: kernel = ChoosePair<BytePairKernel>(row0[0], row1[0]); break;
#if defined(__SSE2__)
    case 2: kernel = ChoosePair<PixelPairKernel<2, false>::Pick>(row0[0], row1[0]); break;
    case 3: kernel = ChoosePair<PixelPairKernel<3, false>::Pick>(row0[0], row1[0]); break;
    case 4: kernel = ChoosePair<PixelPairKernel<4, false>::Pick>(row0[0], row1[0]); break;
    case 6: kernel = ChoosePair<PixelPairKernel<6, false>::Pick>(row0[0], row1[0]); break;
    case 8: kernel = ChoosePair<PixelPairKernel<8, false>::Pick>(row0[0], row1[0]); break;
#endif
    default: return false;
    }
    if (bpp > 1) units = n / bpp;
    if (kernel == nullptr || units == 0) return false;
    kernel(row0 + 1, row1 + 1, above, out0, out1, units);
    return true;
}

bool UnfilterRowPairToBgr(const std::uint8_t* row0, const std::uint8_t* row1, const std::uint8_t* above,
                          std::uint8_t* out0, std::uint8_t* out1, std::size_t pixels)
{
#if defined(__x86_64__) || defined(__i386__)
    if (pixels >= 3 && cpu::HasSsse3()) {
        PairKernel kernel = nullptr;
        const auto byteLanes = [](std::uint8_t f) { return f == FilterSub || f == FilterAverage; };
        if (byteLanes(row0[0]) && byteLanes(row1[0])) {
            const bool sub0 = row0[0] == FilterSub;
            const bool sub1 = row1[0] == FilterSub;
            kernel = sub0 ? (sub1 ? &BgrBytesPair<FilterSub, FilterSub> : &BgrBytesPair<FilterSub, FilterAverage>)
                          : (sub1 ? &BgrBytesPair<FilterAverage, FilterSub> : &BgrBytesPair<FilterAverage, FilterAverage>);
        }
        if (kernel != nullptr) {
            kernel(row0 + 1, row1 + 1, above, out0, out1, pixels);
            return true;
        }
    }
#endif
#if defined(__SSE2__)
    const PairKernel kernel = ChoosePair<PixelPairKernel<3, true>::Pick>(row0[0], row1[0]);
    if (kernel == nullptr || pixels == 0) return false;
    kernel(row0 + 1, row1 + 1, above, out0, out1, pixels);
    return true;
#else
    (void)row0;
    (void)row1;
    (void)above;
    (void)out0;
    (void)out1;
    (void)pixels;
    return false;
#endif
}
