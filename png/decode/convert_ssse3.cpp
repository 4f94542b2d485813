// The conversions with SSSE3: byte shuffles, 16 bytes a step; the plain
// forms finish each row. Where a step loads 16 bytes of which it uses 12, it
// stops while the load is still inside the row; where it stores 16 bytes of
// which 12 are its own, while the store is.
#include <tmmintrin.h>

#include <cstring>

#include "png/decode/convert.h"

namespace {

// --- to four bytes a pixel (the public decoder's formats) ------------------------------

// Three-byte pixels (or two six-byte ones a step of 12 bytes) to four bytes
// by a byte shuffle; alpha set to 255 where `opaque` says.
std::uint32_t ShuffleToFourBytesSsse3(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels, std::size_t sourceBytes,
                                      unsigned inBytes, __m128i order, __m128i opaque)
{
    // Four pixels a load for three-byte pixels, two for six-byte ones.
    const unsigned perLoad = inBytes == 3 ? 4 : 2;
    const unsigned loadStep = perLoad * inBytes;
    const std::size_t reach = (16 / perLoad - 1) * loadStep + 16;  // bytes one step reads
    std::uint32_t x = 0;
    for (; x + 16 <= pixels && std::size_t{x} * inBytes + reach <= sourceBytes; x += 16) {
        const std::uint8_t* in = src + std::size_t{x} * inBytes;
        std::uint8_t* o = out + 4 * std::size_t{x};
        for (unsigned k = 0; k < 16 / perLoad; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k * loadStep));
            const __m128i shuffled = _mm_or_si128(_mm_shuffle_epi8(v, order), opaque);
            if (perLoad == 4) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16 * k), shuffled);
            } else {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 8 * k), shuffled);
            }
        }
    }
    return x;
}

// RGB to four bytes, four pixels a load.
std::uint32_t RgbToFour(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels, bool swap)
{
    const __m128i order = swap ? _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
                               : _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    return ShuffleToFourBytesSsse3(src, out, pixels, std::size_t{pixels} * 3, 3, order, _mm_set1_epi32(static_cast<int>(0xFF000000u)));
}

// 16-bit RGB's high bytes to four bytes: two pixels a load.
std::uint32_t Rgb16ToFour(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels, bool swap)
{
    const __m128i order = swap ? _mm_setr_epi8(4, 2, 0, -1, 10, 8, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1)
                               : _mm_setr_epi8(0, 2, 4, -1, 6, 8, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    return ShuffleToFourBytesSsse3(src, out, pixels, std::size_t{pixels} * 6, 6, order, _mm_set1_epi32(static_cast<int>(0xFF000000u)));
}

std::uint32_t RgbaSwap(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    std::uint32_t x = 0;
    for (; x + 4 <= pixels; x += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x),
                         _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x)), order));
    return x;
}
// --- to blue, green, red (the picture object's storage) -----------------------------

std::uint32_t RgbToBgr(const std::uint8_t* source, std::uint8_t* pixels, std::uint32_t width)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    std::uint32_t x = 0;
    for (; x + 6 <= width; x += 5) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 3 * static_cast<std::size_t>(x)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + 3 * static_cast<std::size_t>(x)), _mm_shuffle_epi8(in, order));
    }
    return x;
}

// Stored blue, green, red and the alpha plane back to RGBA, four pixels a
// step: one 16-byte load of which 12 bytes are theirs, four alpha bytes.
std::uint32_t BgrAndAlphaToRgba(const std::uint8_t* pixels, const std::uint8_t* alpha, std::uint8_t* out, std::uint32_t width)
{
    const __m128i colour = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i opacity = _mm_setr_epi8(-1, -1, -1, 0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3);
    std::uint32_t x = 0;
    for (; x + 6 <= width; x += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 3 * static_cast<std::size_t>(x)));
        std::uint32_t four;
        std::memcpy(&four, alpha + x, 4);
        const __m128i a = _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(four)), opacity);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * static_cast<std::size_t>(x)),
                         _mm_or_si128(_mm_shuffle_epi8(in, colour), a));
    }
    return x;
}

// Sixteen pixels a step: four loads, the 48 colour bytes as three stores
// and the 16 alpha bytes as one, none of them overlapping (stores that
// overlap the one before, or split a cache line more often than they must,
// cost the store unit more than the shuffles do).
std::uint32_t RgbaToBgrAndAlpha(const std::uint8_t* source, std::uint8_t* pixels, std::uint8_t* alpha, std::uint32_t width)
{
    // Where each of the four loads' colour bytes go in the three stores.
    const __m128i firstOf0 = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m128i firstOf1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 1, 0, 6);
    const __m128i secondOf1 = _mm_setr_epi8(5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i secondOf2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10, 9);
    const __m128i thirdOf2 = _mm_setr_epi8(8, 14, 13, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i thirdOf3 = _mm_setr_epi8(-1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12);
    const __m128i opacity = _mm_setr_epi8(3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    std::uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const std::uint8_t* s = source + 4 * static_cast<std::size_t>(x);
        const __m128i in0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i in1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
        const __m128i in2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
        const __m128i in3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48));
        std::uint8_t* p = pixels + 3 * static_cast<std::size_t>(x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(_mm_shuffle_epi8(in0, firstOf0), _mm_shuffle_epi8(in1, firstOf1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16),
                         _mm_or_si128(_mm_shuffle_epi8(in1, secondOf1), _mm_shuffle_epi8(in2, secondOf2)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32),
                         _mm_or_si128(_mm_shuffle_epi8(in2, thirdOf2), _mm_shuffle_epi8(in3, thirdOf3)));
        const __m128i alpha01 = _mm_unpacklo_epi32(_mm_shuffle_epi8(in0, opacity), _mm_shuffle_epi8(in1, opacity));
        const __m128i alpha23 = _mm_unpacklo_epi32(_mm_shuffle_epi8(in2, opacity), _mm_shuffle_epi8(in3, opacity));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(alpha + x), _mm_unpacklo_epi64(alpha01, alpha23));
    }
    return x;
}

// 16-bit RGB keeps the high byte of each sample: twelve source bytes (two
// pixels) give six stored bytes, four pixels a step.
std::uint32_t Rgb16ToBgr(const std::uint8_t* source, std::uint8_t* pixels, std::uint32_t width)
{
    const __m128i first = _mm_setr_epi8(4, 2, 0, 10, 8, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i second = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 4, 2, 0, 10, 8, 6, -1, -1, -1, -1);
    std::uint32_t x = 0;
    // The second load ends 28 bytes into the four pixels' 24 (inside the
    // row while a fifth follows); the store writes 16 of their 12 bytes,
    // inside while a sixth follows, and the next step rewrites the rest.
    for (; x + 6 <= width; x += 4) {
        const std::uint8_t* s = source + 6 * static_cast<std::size_t>(x);
        const __m128i low = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), first);
        const __m128i high = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 12)), second);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + 3 * static_cast<std::size_t>(x)), _mm_or_si128(low, high));
    }
    return x;
}

// Adam7 passes 5 and 6 take every other column (three eighths of the
// pixels), passes 3 and 4 every fourth (three thirty-seconds), passes 1 and
// 2 every eighth: 16 / Step pixels a step go to their 3-byte slots of 48
// stored bytes, 16 columns, the slots between (other passes' pixels) read
// and written back unchanged, as whole 16-byte stores (the two that hold
// pixels, every eighth column).
// Returns the pixels done.
template <unsigned Step>
std::uint32_t RgbToBgrSpread(const std::uint8_t* source, std::uint8_t* pixels, std::uint32_t first, std::uint32_t width)
{
    static_assert(Step == 2 || Step == 4 || Step == 8);
    constexpr std::uint32_t PerStep = 16 / Step;
    constexpr int Stores = Step == 8 ? 2 : 3;
    // Each store's bytes, blue first, from the first load (source bytes 0 to
    // 15) or, every other column, the second (bytes 8 to 23).
    __m128i order[3];
    __m128i keep[3];
    if constexpr (Step == 2) {
        order[0] = _mm_setr_epi8(2, 1, 0, -1, -1, -1, 5, 4, 3, -1, -1, -1, 8, 7, 6, -1);
        order[1] = _mm_setr_epi8(-1, -1, 3, 2, 1, -1, -1, -1, 6, 5, 4, -1, -1, -1, 9, 8);
        order[2] = _mm_setr_epi8(7, -1, -1, -1, 12, 11, 10, -1, -1, -1, 15, 14, 13, -1, -1, -1);
        keep[0] = _mm_setr_epi8(0, 0, 0, -1, -1, -1, 0, 0, 0, -1, -1, -1, 0, 0, 0, -1);
        keep[1] = _mm_setr_epi8(-1, -1, 0, 0, 0, -1, -1, -1, 0, 0, 0, -1, -1, -1, 0, 0);
        keep[2] = _mm_setr_epi8(0, -1, -1, -1, 0, 0, 0, -1, -1, -1, 0, 0, 0, -1, -1, -1);
    } else if constexpr (Step == 8) {
        order[0] = _mm_setr_epi8(2, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        order[1] = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 5, 4, 3, -1, -1, -1, -1, -1);
        keep[0] = _mm_setr_epi8(0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        keep[1] = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, -1, -1, -1, -1, -1);
    } else {
        order[0] = _mm_setr_epi8(2, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, 5, 4, 3, -1);
        order[1] = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 8, 7, 6, -1, -1, -1, -1, -1);
        order[2] = _mm_setr_epi8(-1, -1, -1, -1, 11, 10, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        keep[0] = _mm_setr_epi8(0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, -1);
        keep[1] = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, -1, -1, -1, -1, -1);
        keep[2] = _mm_setr_epi8(-1, -1, -1, -1, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    }
    const std::uint32_t count = (width - first + Step - 1) / Step;
    std::uint32_t k = 0;
    // The stores cover the 48 stored bytes of columns x to x + 15, inside
    // while x + 16 <= width; the loads 24 source bytes, pixels k to k + 7
    // (every other column), or else 16 of pixels k to k + 5.
    for (; first + Step * k + 16 <= width && k + (Step == 2 ? 8 : 6) <= count; k += PerStep) {
        const std::uint8_t* s = source + 3 * static_cast<std::size_t>(k);
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i high = Step == 2 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8)) : low;
        auto* out = reinterpret_cast<__m128i*>(pixels + 3 * static_cast<std::size_t>(first + Step * k));
        for (int i = 0; i < Stores; ++i) {
            const __m128i value = _mm_shuffle_epi8(i == 0 ? low : high, order[i]);
            _mm_storeu_si128(out + i, _mm_or_si128(_mm_and_si128(keep[i], _mm_loadu_si128(out + i)), value));
        }
    }
    return k;
}

}  // namespace

namespace pngmill::ssse3 {

void Rgb8ToRgba8(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels)
{
    const std::uint32_t x = RgbToFour(src, out, pixels, false);
    scalar::Rgb8ToRgba8(src + 3 * std::size_t{x}, out + 4 * std::size_t{x}, pixels - x);
}

void Rgb8ToBgra8(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels)
{
    const std::uint32_t x = RgbToFour(src, out, pixels, true);
    scalar::Rgb8ToBgra8(src + 3 * std::size_t{x}, out + 4 * std::size_t{x}, pixels - x);
}

void Rgb16ToRgba8(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels)
{
    const std::uint32_t x = Rgb16ToFour(src, out, pixels, false);
    scalar::Rgb16ToRgba8(src + 6 * std::size_t{x}, out + 4 * std::size_t{x}, pixels - x);
}

void Rgb16ToBgra8(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels)
{
    const std::uint32_t x = Rgb16ToFour(src, out, pixels, true);
    scalar::Rgb16ToBgra8(src + 6 * std::size_t{x}, out + 4 * std::size_t{x}, pixels - x);
}

void Rgba8ToBgra8(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels)
{
    const std::uint32_t x = RgbaSwap(src, out, pixels);
    scalar::Rgba8ToBgra8(src + 4 * std::size_t{x}, out + 4 * std::size_t{x}, pixels - x);
}

void Rgb8ToBgr8(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels)
{
    const std::uint32_t x = RgbToBgr(src, out, pixels);
    scalar::Rgb8ToBgr8(src + 3 * std::size_t{x}, out + 3 * std::size_t{x}, pixels - x);
}

void Rgba8ToBgr8AndAlpha(const std::uint8_t* src, std::uint8_t* out, std::uint8_t* alpha, std::uint32_t pixels)
{
    const std::uint32_t x = RgbaToBgrAndAlpha(src, out, alpha, pixels);
    scalar::Rgba8ToBgr8AndAlpha(src + 4 * std::size_t{x}, out + 3 * std::size_t{x}, alpha + x, pixels - x);
}

void Rgb16ToBgr8(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels)
{
    const std::uint32_t x = Rgb16ToBgr(src, out, pixels);
    scalar::Rgb16ToBgr8(src + 6 * std::size_t{x}, out + 3 * std::size_t{x}, pixels - x);
}

void Bgr8AndAlphaToRgba8(const std::uint8_t* src, const std::uint8_t* alpha, std::uint8_t* out, std::uint32_t pixels)
{
    const std::uint32_t x = BgrAndAlphaToRgba(src, alpha, out, pixels);
    scalar::Bgr8AndAlphaToRgba8(src + 3 * std::size_t{x}, alpha + x, out + 4 * std::size_t{x}, pixels - x);
}

void Rgb8ToBgr8Spread(const std::uint8_t* src, std::uint8_t* row, std::uint32_t first, std::uint32_t width, unsigned step)
{
    std::uint32_t k = 0;
    switch (step) {
    case 2: k = RgbToBgrSpread<2>(src, row, first, width); break;
    case 4: k = RgbToBgrSpread<4>(src, row, first, width); break;
    case 8: k = RgbToBgrSpread<8>(src, row, first, width); break;
    default: break;
    }
    scalar::Rgb8ToBgr8Spread(src + 3 * std::size_t{k}, row, first + step * k, width, step);
}

}  // namespace pngmill::ssse3
