// The conversions with AVX-512 byte permutes (VBMI), 64 pixels a step: a
// palette lookup and RGBA to blue, green, red and alpha apart. The plain
// form finishes the lookup, the SSSE3 shuffles the RGBA row.
#include <immintrin.h>

#include "png/decode/convert.h"

namespace {

// Palette indices to four bytes, 64 a step: each byte of the entry looked up
// in its own 256-byte plane, two 128-byte permutes picked by the index's top
// bit, then the four planes interleaved. planes[c][i] is byte c of entry i.
std::uint32_t PaletteLookup(const std::uint8_t* indices, std::uint8_t* out, std::uint32_t pixels, const std::uint8_t (*planes)[256])
{
    __m512i table[4][4];
    for (int c = 0; c < 4; ++c)
        for (int q = 0; q < 4; ++q) table[c][q] = _mm512_loadu_si512(planes[c] + 64 * q);
    std::uint32_t x = 0;
    for (; x + 64 <= pixels; x += 64) {
        const __m512i index = _mm512_loadu_si512(indices + x);
        const __mmask64 upper = _mm512_movepi8_mask(index);
        __m512i channel[4];
        for (int c = 0; c < 4; ++c) {
            const __m512i low = _mm512_permutex2var_epi8(table[c][0], index, table[c][1]);
            const __m512i high = _mm512_permutex2var_epi8(table[c][2], index, table[c][3]);
            channel[c] = _mm512_mask_blend_epi8(upper, low, high);
        }
        const __m512i rgLow = _mm512_unpacklo_epi8(channel[0], channel[1]), rgHigh = _mm512_unpackhi_epi8(channel[0], channel[1]);
        const __m512i baLow = _mm512_unpacklo_epi8(channel[2], channel[3]), baHigh = _mm512_unpackhi_epi8(channel[2], channel[3]);
        // Each holds four pixels of each 16-pixel lane: a, pixels 0-3; b, 4-7; c, 8-11; d, 12-15.
        const __m512i a = _mm512_unpacklo_epi16(rgLow, baLow), b = _mm512_unpackhi_epi16(rgLow, baLow);
        const __m512i c = _mm512_unpacklo_epi16(rgHigh, baHigh), d = _mm512_unpackhi_epi16(rgHigh, baHigh);
        const __m512i ab01 = _mm512_maskz_shuffle_i64x2(0xFF, a, b, 0x44), cd01 = _mm512_maskz_shuffle_i64x2(0xFF, c, d, 0x44);
        const __m512i ab23 = _mm512_maskz_shuffle_i64x2(0xFF, a, b, 0xEE), cd23 = _mm512_maskz_shuffle_i64x2(0xFF, c, d, 0xEE);
        std::uint8_t* o = out + 4 * std::size_t{x};
        _mm512_storeu_si512(o, _mm512_maskz_shuffle_i64x2(0xFF, ab01, cd01, 0x88));
        _mm512_storeu_si512(o + 64, _mm512_maskz_shuffle_i64x2(0xFF, ab01, cd01, 0xDD));
        _mm512_storeu_si512(o + 128, _mm512_maskz_shuffle_i64x2(0xFF, ab23, cd23, 0x88));
        _mm512_storeu_si512(o + 192, _mm512_maskz_shuffle_i64x2(0xFF, ab23, cd23, 0xDD));
    }
    return x;
}

// Where the permutes of RgbaToBgrAndAlphaPermuted take each byte from.
struct PermuteTables {
    constexpr PermuteTables()
    {
        // Byte i of a colour store is colour byte i of 64 pixels' 192,
        // channel 2 - i % 3 of pixel i / 3 (blue first), from loads `store`
        // and `store + 1`: index 64 + b means byte b of the second.
        for (unsigned store = 0; store < 3; ++store) {
            for (unsigned i = 0; i < 64; ++i) {
                const unsigned byte = 64 * store + i;
                const unsigned from = 4 * (byte / 3) + (2 - byte % 3);  // in the 256 source bytes
                colour[store][i] = static_cast<std::uint8_t>(from - 64 * store);
            }
        }
        // Alpha of pixels 0 to 31 of either pair of loads, in both halves.
        for (unsigned i = 0; i < 64; ++i) opacity[i] = static_cast<std::uint8_t>(4 * (i % 32) + 3);
    }
    alignas(64) std::uint8_t colour[3][64]{};
    alignas(64) std::uint8_t opacity[64]{};
};

// 64 pixels a step: four loads, three colour stores and one alpha store, each a
// whole register. Returns the pixels done.
std::uint32_t RgbaToBgrAndAlphaPermuted(const std::uint8_t* source, std::uint8_t* pixels, std::uint8_t* alpha, std::uint32_t width)
{
    alignas(64) static constexpr PermuteTables Tables{};
    const __m512i toColour0 = _mm512_load_si512(Tables.colour[0]);
    const __m512i toColour1 = _mm512_load_si512(Tables.colour[1]);
    const __m512i toColour2 = _mm512_load_si512(Tables.colour[2]);
    const __m512i toOpacity = _mm512_load_si512(Tables.opacity);
    std::uint32_t x = 0;
    for (; x + 64 <= width; x += 64) {
        const std::uint8_t* s = source + 4 * static_cast<std::size_t>(x);
        const __m512i in0 = _mm512_loadu_si512(s);
        const __m512i in1 = _mm512_loadu_si512(s + 64);
        const __m512i in2 = _mm512_loadu_si512(s + 128);
        const __m512i in3 = _mm512_loadu_si512(s + 192);
        std::uint8_t* p = pixels + 3 * static_cast<std::size_t>(x);
        _mm512_storeu_si512(p, _mm512_permutex2var_epi8(in0, toColour0, in1));
        _mm512_storeu_si512(p + 64, _mm512_permutex2var_epi8(in1, toColour1, in2));
        _mm512_storeu_si512(p + 128, _mm512_permutex2var_epi8(in2, toColour2, in3));
        const __m512i alpha01 = _mm512_permutex2var_epi8(in0, toOpacity, in1);
        const __m512i alpha23 = _mm512_permutex2var_epi8(in2, toOpacity, in3);
        _mm512_storeu_si512(alpha + x, _mm512_mask_blend_epi8(0xFFFFFFFF00000000ull, alpha01, alpha23));
    }
    return x;
}

}  // namespace

namespace pngmill::avx512 {

void Palette8ToFour(const std::uint8_t* indices, std::uint8_t* out, std::uint32_t pixels, const std::uint32_t* words,
                    const std::uint8_t (*planes)[256])
{
    const std::uint32_t x = PaletteLookup(indices, out, pixels, planes);
    scalar::Palette8ToFour(indices + x, out + 4 * std::size_t{x}, pixels - x, words, planes);
}

void Rgba8ToBgr8AndAlpha(const std::uint8_t* src, std::uint8_t* out, std::uint8_t* alpha, std::uint32_t pixels)
{
    const std::uint32_t x = RgbaToBgrAndAlphaPermuted(src, out, alpha, pixels);
    ssse3::Rgba8ToBgr8AndAlpha(src + 4 * std::size_t{x}, out + 3 * std::size_t{x}, alpha + x, pixels - x);
}

}  // namespace pngmill::avx512
