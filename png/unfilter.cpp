#include "png/unfilter.h"

#include <array>
#include <cstring>

#include "png/pngshared.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Sub, Average and Paeth depend on the pixel to the left, so they go one pixel
// at a time: with SSE2 a whole pixel's channels side by side in 16-bit lanes,
// otherwise one loop per filter and pixel size with the left neighbours in
// registers. `Swap` stores each pixel with its first and third byte traded
// (red and blue of 8-bit RGB), which costs nothing extra either way.
//
// The vector loops stop one pixel short of the row's end and read and write
// no byte past the pixel they work on but within it, so neither the row
// above nor the output may be padded; the scalar loop finishes the row.

template <unsigned B, bool Swap>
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

// The Paeth predictor without branches: of a (left), b (above), c (upper
// left) the one nearest to a + b - c, ties going to a, then b.
inline unsigned Paeth(int a, int b, int c)
{
    const int pa = b - c < 0 ? c - b : b - c;  // |p - a|
    const int pb = a - c < 0 ? c - a : a - c;  // |p - b|
    const int pc = a + b - 2 * c < 0 ? 2 * c - a - b : a + b - 2 * c;
    const int ab = pa <= pb ? a : b;
    const int pab = pa <= pb ? pa : pb;
    return static_cast<unsigned>(pab <= pc ? ab : c);
}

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
            const unsigned value = r[SourceOf<B, Swap>(c)];
            unsigned predicted = 0;
            if constexpr (Filter == FilterSub) predicted = n.left[c];
            if constexpr (Filter == FilterUp) predicted = p[c];
            if constexpr (Filter == FilterAverage) predicted = (unsigned{p[c]} + unsigned{n.left[c]}) >> 1;
            if constexpr (Filter == FilterPaeth) predicted = Paeth(n.left[c], p[c], n.upperLeft[c]);
            pixel[c] = static_cast<std::uint8_t>(value + predicted);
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

inline __m128i Abs16(__m128i v)
{
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

template <std::uint8_t Filter, unsigned B, bool Swap, bool InPlace>
void VectorPixels(const std::uint8_t* raw, const std::uint8_t* previous, std::uint8_t* out, std::size_t pixels,
                  Neighbours<B>& n)
{
    // Whole pixels only; the last one is left to the scalar loop. With four
    // or fewer bytes a pixel a 4-byte access never passes the row's end
    // before the last pixel, nor does an 8-byte one with six or eight.
    static_assert(B == 3 || B == 4 || B == 6 || B == 8);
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
        __m128i predicted;
        __m128i above = _mm_setzero_si128();
        if constexpr (Filter != FilterSub) above = LoadPixel<B>(previous + B * x);
        if constexpr (Filter == FilterSub) predicted = left;
        if constexpr (Filter == FilterUp) predicted = above;
        if constexpr (Filter == FilterAverage) predicted = _mm_srli_epi16(_mm_add_epi16(above, left), 1);
        if constexpr (Filter == FilterPaeth) {
            const __m128i bc = _mm_sub_epi16(above, upperLeft);  // b - c
            const __m128i ac = _mm_sub_epi16(left, upperLeft);   // a - c
            const __m128i pa = Abs16(bc);
            const __m128i pb = Abs16(ac);
            const __m128i pc = Abs16(_mm_add_epi16(bc, ac));
            const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
            const __m128i useC = _mm_and_si128(notA, _mm_cmpgt_epi16(pb, pc));
            const __m128i useB = _mm_andnot_si128(useC, notA);
            predicted = _mm_or_si128(_mm_or_si128(_mm_andnot_si128(notA, left), _mm_and_si128(useB, above)),
                                     _mm_and_si128(useC, upperLeft));
            upperLeft = above;
        }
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
    if constexpr (B >= 3) {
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
