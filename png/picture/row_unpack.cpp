#include "png/picture/row_unpack.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "png/core/cpu_features.h"

namespace {

// --- packed grey levels and palette indices --------------------------------------------

// Depths 1, 4 and 8 are packed in the storage exactly as in the file.
void CopyPackedRow(const UnpackContext&, const std::uint8_t* source, std::uint8_t* pixels, std::uint8_t*,
                   std::size_t rowBytes)
{
    std::memcpy(pixels, source, rowBytes);
}

template <unsigned Depth>
void PassPacked(const UnpackContext& c, const std::uint8_t* source, std::uint8_t* pixels, std::uint8_t*,
                const Adam7Pass& pass)
{
    std::uint32_t k = 0;
    for (std::uint32_t x = static_cast<std::uint32_t>(pass.columnStart); x < c.width;
         x += static_cast<std::uint32_t>(pass.columnStep), ++k)
        StorePacked(pixels, x, Depth, PackedSample(source, k, Depth));
}

// 2-bit samples are stored at 4 bits: grey levels with their two bits
// repeated (times 5), palette indices as they are.
template <unsigned Scale>
constexpr std::array<std::uint16_t, 256> MakeWidenTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        const unsigned v0 = ((b >> 6) & 3) * Scale;
        const unsigned v1 = ((b >> 4) & 3) * Scale;
        const unsigned v2 = ((b >> 2) & 3) * Scale;
        const unsigned v3 = (b & 3) * Scale;
        // First storage byte in the low half, for a little-endian store.
        table[b] = static_cast<std::uint16_t>(((v0 << 4) | v1) | (((v2 << 4) | v3) << 8));
    }
    return table;
}

template <unsigned Scale>
void WidenTwoBitRow(const UnpackContext& c, const std::uint8_t* source, std::uint8_t* pixels, std::uint8_t*,
                    std::size_t rowBytes)
{
    static constexpr auto table = MakeWidenTable<Scale>();
    // The last source byte may hold padding samples past the row's end: they
    // must not reach the padding bytes of the stored row.
    const std::size_t storedBytes = (static_cast<std::size_t>(c.width) + 1) / 2;
    for (std::size_t i = 0; i < rowBytes; ++i) {
        const std::uint16_t pair = table[source[i]];
        pixels[2 * i] = static_cast<std::uint8_t>(pair);
        if (2 * i + 1 < storedBytes) pixels[2 * i + 1] = static_cast<std::uint8_t>(pair >> 8);
    }
}

template <unsigned Scale>
void PassTwoBit(const UnpackContext& c, const std::uint8_t* source, std::uint8_t* pixels, std::uint8_t*,
                const Adam7Pass& pass)
{
    std::uint32_t k = 0;
    for (std::uint32_t x = static_cast<std::uint32_t>(pass.columnStart); x < c.width;
         x += static_cast<std::uint32_t>(pass.columnStep), ++k)
        StorePacked(pixels, x, 4, PackedSample(source, k, 2) * Scale);
}

// --- byte-sized samples ------------------------------------------------------------------

// Formats whose pixels are whole bytes, described by where the stored bytes
// come from in a source pixel of SourceBytes bytes.
struct Grey16 {
    static constexpr unsigned SourceBytes = 2;
    static void Put(const UnpackContext&, const std::uint8_t* s, std::uint8_t* pixels, std::uint8_t*, std::uint32_t x)
    {
        pixels[x] = s[0];
    }
};

struct GreyAlpha8 {
    static constexpr unsigned SourceBytes = 2;
    static void Put(const UnpackContext&, const std::uint8_t* s, std::uint8_t* pixels, std::uint8_t* alpha,
                    std::uint32_t x)
    {
        pixels[x] = s[0];
        alpha[x] = s[1];
    }
};

struct GreyAlpha16 {
    static constexpr unsigned SourceBytes = 4;
    static void Put(const UnpackContext&, const std::uint8_t* s, std::uint8_t* pixels, std::uint8_t* alpha,
                    std::uint32_t x)
    {
        pixels[x] = s[0];
        alpha[x] = s[2];
    }
};

// Red, green and blue at byte offsets 0, Step and 2 Step of the source pixel,
// stored blue, green, red; alpha, when there is one, at AlphaOffset.
template <unsigned Bytes, unsigned Step, bool Gamma, int AlphaOffset>
struct Colour {
    static constexpr unsigned SourceBytes = Bytes;
    static void Put(const UnpackContext& c, const std::uint8_t* s, std::uint8_t* pixels, std::uint8_t* alpha,
                    std::uint32_t x)
    {
        std::uint8_t* p = pixels + 3 * static_cast<std::size_t>(x);
        if constexpr (Gamma) {
            p[0] = c.gamma[s[2 * Step]];
            p[1] = c.gamma[s[Step]];
            p[2] = c.gamma[s[0]];
        } else {
            p[0] = s[2 * Step];
            p[1] = s[Step];
            p[2] = s[0];
        }
        if constexpr (AlphaOffset >= 0) alpha[x] = s[AlphaOffset];
    }
};

template <class Format>
void SequentialBytes(const UnpackContext& c, const std::uint8_t* source, std::uint8_t* pixels, std::uint8_t* alpha,
                     std::size_t)
{
    for (std::uint32_t x = 0; x < c.width; ++x) Format::Put(c, source + Format::SourceBytes * x, pixels, alpha, x);
}

// Passes whose columns follow one another (the seventh, and any pass of a
// one-column image) are stored like whole rows.
template <class Format>
void PassBytesContiguous(const UnpackContext& c, const std::uint8_t* source, std::uint8_t* pixels, std::uint8_t* alpha,
                         std::uint32_t first)
{
    for (std::uint32_t x = first; x < c.width; ++x, source += Format::SourceBytes) Format::Put(c, source, pixels, alpha, x);
}

template <class Format>
void PassBytes(const UnpackContext& c, const std::uint8_t* source, std::uint8_t* pixels, std::uint8_t* alpha,
               const Adam7Pass& pass)
{
    if (pass.columnStep == 1) {
        PassBytesContiguous<Format>(c, source, pixels, alpha, static_cast<std::uint32_t>(pass.columnStart));
        return;
    }
    const std::uint8_t* s = source;
    for (std::uint32_t x = static_cast<std::uint32_t>(pass.columnStart); x < c.width;
         x += static_cast<std::uint32_t>(pass.columnStep), s += Format::SourceBytes)
        Format::Put(c, s, pixels, alpha, x);
}

template <class Format>
RowUnpackers BytesUnpackers()
{
    return RowUnpackers{&SequentialBytes<Format>, &PassBytes<Format>};
}

#if defined(__x86_64__) || defined(__i386__)
// 8-bit RGB and RGBA without gamma are a byte shuffle, 16 bytes a step where
// the processor has SSSE3. The vector loops stop while a 16-byte store still
// ends inside the row; the scalar loop does the rest.

__attribute__((target("ssse3"))) void RgbToBgrShuffled(const UnpackContext& c, const std::uint8_t* source,
                                                       std::uint8_t* pixels, std::uint8_t*, std::size_t)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    std::uint32_t x = 0;
    for (; x + 6 <= c.width; x += 5) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 3 * static_cast<std::size_t>(x)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + 3 * static_cast<std::size_t>(x)), _mm_shuffle_epi8(in, order));
    }
    for (; x < c.width; ++x) Colour<3, 1, false, -1>::Put(c, source + 3 * static_cast<std::size_t>(x), pixels, nullptr, x);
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

// 64 pixels a step where the processor permutes bytes across 512-bit
// registers: four loads, three colour stores and one alpha store, each a
// whole register. Returns the pixels done.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) std::uint32_t RgbaToBgrAndAlphaPermuted(const std::uint8_t* source,
                                                                                             std::uint8_t* pixels,
                                                                                             std::uint8_t* alpha,
                                                                                             std::uint32_t width)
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

// Sixteen pixels a step: four loads, the 48 colour bytes as three stores
// and the 16 alpha bytes as one, none of them overlapping (stores that
// overlap the one before, or split a cache line more often than they must,
// cost the store unit more than the shuffles do); 64 a step where the
// processor has the permutes for it.
__attribute__((target("ssse3"))) void RgbaToBgrAndAlphaShuffled(const UnpackContext& c, const std::uint8_t* source,
                                                                std::uint8_t* pixels, std::uint8_t* alpha, std::size_t)
{
    // Where each of the four loads' colour bytes go in the three stores.
    const __m128i firstOf0 = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m128i firstOf1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 1, 0, 6);
    const __m128i secondOf1 = _mm_setr_epi8(5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i secondOf2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10, 9);
    const __m128i thirdOf2 = _mm_setr_epi8(8, 14, 13, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i thirdOf3 = _mm_setr_epi8(-1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12);
    const __m128i opacity = _mm_setr_epi8(3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    std::uint32_t x = cpu::HasAvx512Vbmi() ? RgbaToBgrAndAlphaPermuted(source, pixels, alpha, c.width) : 0;
    for (; x + 16 <= c.width; x += 16) {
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
    for (; x < c.width; ++x) Colour<4, 1, false, 3>::Put(c, source + 4 * static_cast<std::size_t>(x), pixels, alpha, x);
}

// 16-bit RGB keeps the high byte of each sample: twelve source bytes (two
// pixels) give six stored bytes, four pixels a step.
__attribute__((target("ssse3"))) void Rgb16ToBgrShuffled(const UnpackContext& c, const std::uint8_t* source,
                                                         std::uint8_t* pixels, std::uint8_t*, std::size_t)
{
    const __m128i first = _mm_setr_epi8(4, 2, 0, 10, 8, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i second = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 4, 2, 0, 10, 8, 6, -1, -1, -1, -1);
    std::uint32_t x = 0;
    // The second load ends 28 bytes into the four pixels' 24 (inside the
    // row while a fifth follows); the store writes 16 of their 12 bytes,
    // inside while a sixth follows, and the next step rewrites the rest.
    for (; x + 6 <= c.width; x += 4) {
        const std::uint8_t* s = source + 6 * static_cast<std::size_t>(x);
        const __m128i low = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), first);
        const __m128i high = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 12)), second);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + 3 * static_cast<std::size_t>(x)), _mm_or_si128(low, high));
    }
    for (; x < c.width; ++x) Colour<6, 2, false, -1>::Put(c, source + 6 * static_cast<std::size_t>(x), pixels, nullptr, x);
}

// Adam7 passes 5 and 6 take every other column (three eighths of the
// pixels), passes 3 and 4 every fourth (three thirty-seconds), passes 1 and
// 2 every eighth: 16 / Step pixels a step go to their 3-byte slots of 48
// stored bytes, 16 columns, the slots between (other passes' pixels) read
// and written back unchanged, as whole 16-byte stores (the two that hold
// pixels, every eighth column).
template <unsigned Step>
__attribute__((target("ssse3"))) void RgbToBgrSpread(const UnpackContext& c, const std::uint8_t* source, std::uint8_t* pixels,
                                                     const Adam7Pass& pass)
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
    const auto first = static_cast<std::uint32_t>(pass.columnStart);
    const std::uint32_t count = (c.width - first + Step - 1) / Step;
    std::uint32_t k = 0;
    // The stores cover the 48 stored bytes of columns x to x + 15, inside
    // while x + 16 <= width; the loads 24 source bytes, pixels k to k + 7
    // (every other column), or else 16 of pixels k to k + 5.
    for (; first + Step * k + 16 <= c.width && k + (Step == 2 ? 8 : 6) <= count; k += PerStep) {
        const std::uint8_t* s = source + 3 * static_cast<std::size_t>(k);
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i high = Step == 2 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8)) : low;
        auto* out = reinterpret_cast<__m128i*>(pixels + 3 * static_cast<std::size_t>(first + Step * k));
        for (int i = 0; i < Stores; ++i) {
            const __m128i value = _mm_shuffle_epi8(i == 0 ? low : high, order[i]);
            _mm_storeu_si128(out + i, _mm_or_si128(_mm_and_si128(keep[i], _mm_loadu_si128(out + i)), value));
        }
    }
    for (; k < count; ++k)
        Colour<3, 1, false, -1>::Put(c, source + 3 * static_cast<std::size_t>(k), pixels, nullptr, first + Step * k);
}

// The last Adam7 pass takes every column of its rows: a whole row.
template <SequentialUnpacker Whole, class Format>
void PassShuffled(const UnpackContext& c, const std::uint8_t* source, std::uint8_t* pixels, std::uint8_t* alpha,
                  const Adam7Pass& pass)
{
    if (pass.columnStep == 1 && pass.columnStart == 0)
        Whole(c, source, pixels, alpha, 0);
    else if (Whole == &RgbToBgrShuffled && pass.columnStep == 2)
        RgbToBgrSpread<2>(c, source, pixels, pass);
    else if (Whole == &RgbToBgrShuffled && pass.columnStep == 4)
        RgbToBgrSpread<4>(c, source, pixels, pass);
    else if (Whole == &RgbToBgrShuffled && pass.columnStep == 8)
        RgbToBgrSpread<8>(c, source, pixels, pass);
    else
        PassBytes<Format>(c, source, pixels, alpha, pass);
}
#endif

template <bool Gamma>
RowUnpackers ColourUnpackers(int colorType, int bitDepth)
{
#if defined(__x86_64__) || defined(__i386__)
    if (!Gamma && bitDepth == 16 && colorType == ColorTypeRgb && cpu::HasSsse3())
        return {&Rgb16ToBgrShuffled, &PassShuffled<&Rgb16ToBgrShuffled, Colour<6, 2, false, -1>>};
    if (!Gamma && bitDepth == 8 && cpu::HasSsse3()) {
        if (colorType == ColorTypeRgb)
            return {&RgbToBgrShuffled, &PassShuffled<&RgbToBgrShuffled, Colour<3, 1, false, -1>>};
        return {&RgbaToBgrAndAlphaShuffled, &PassShuffled<&RgbaToBgrAndAlphaShuffled, Colour<4, 1, false, 3>>};
    }
#endif
    if (colorType == ColorTypeRgb)
        return bitDepth == 8 ? BytesUnpackers<Colour<3, 1, Gamma, -1>>() : BytesUnpackers<Colour<6, 2, Gamma, -1>>();
    return bitDepth == 8 ? BytesUnpackers<Colour<4, 1, Gamma, 3>>() : BytesUnpackers<Colour<8, 2, Gamma, 6>>();
}

}  // namespace

RowUnpackers ChooseRowUnpackers(int colorType, int bitDepth, bool identityGamma)
{
    if (!IsAllowedFormat(colorType, bitDepth)) return {};
    switch (colorType) {
    case ColorTypeGrey:
    case ColorTypePalette:
        switch (bitDepth) {
        case 1: return {&CopyPackedRow, &PassPacked<1>};
        case 2: return colorType == ColorTypeGrey ? RowUnpackers{&WidenTwoBitRow<5>, &PassTwoBit<5>}
                                      : RowUnpackers{&WidenTwoBitRow<1>, &PassTwoBit<1>};
        case 4: return {&CopyPackedRow, &PassPacked<4>};
        case 8: return {&CopyPackedRow, &PassPacked<8>};
        default: return BytesUnpackers<Grey16>();
        }
    case ColorTypeGreyAlpha: return bitDepth == 8 ? BytesUnpackers<GreyAlpha8>() : BytesUnpackers<GreyAlpha16>();
    default: return identityGamma ? ColourUnpackers<false>(colorType, bitDepth) : ColourUnpackers<true>(colorType, bitDepth);
    }
}
