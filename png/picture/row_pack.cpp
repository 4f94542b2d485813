#include "png/picture/row_pack.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "png/core/cpu_features.h"

namespace {

// --- packed grey levels and palette indices --------------------------------------------

void CopyPackedRow(const PackContext&, const std::uint8_t* pixels, const std::uint8_t*, std::uint8_t* out,
                   std::size_t rowBytes)
{
    std::memcpy(out, pixels, rowBytes);
}

// The pass's pixels repacked at the same depth, most significant bits first;
// the low bits after the last pixel stay 0.
template <unsigned Depth>
void PassPacked(const PackContext& c, const std::uint8_t* pixels, const std::uint8_t*, std::uint8_t* out,
                const Adam7Pass& pass)
{
    std::size_t k = 0;
    for (std::uint32_t x = static_cast<std::uint32_t>(pass.columnStart); x < c.width;
         x += static_cast<std::uint32_t>(pass.columnStep), ++k) {
        const unsigned value = PackedSample(pixels, x, Depth);
        const std::size_t to = k * Depth;
        if (to % 8 == 0) out[to / 8] = 0;
        out[to / 8] = static_cast<std::uint8_t>(out[to / 8] | (value << (8 - Depth - to % 8)));
    }
}

// --- byte-sized samples ------------------------------------------------------------------

// Sixteen-bit samples go out high byte first with a low byte of 0: only the
// high byte is kept in storage.
struct Grey16 {
    static constexpr unsigned OutBytes = 2;
    static void Put(const PackContext&, const std::uint8_t* pixels, const std::uint8_t*, std::uint32_t x,
                    std::uint8_t* o)
    {
        o[0] = pixels[x];
        o[1] = 0;
    }
};

template <unsigned Depth>
struct GreyAlpha {
    static constexpr unsigned OutBytes = Depth / 4;
    static void Put(const PackContext&, const std::uint8_t* pixels, const std::uint8_t* alpha, std::uint32_t x,
                    std::uint8_t* o)
    {
        if constexpr (Depth == 8) {
            o[0] = pixels[x];
            o[1] = alpha[x];
        } else {
            o[0] = pixels[x];
            o[1] = 0;
            o[2] = alpha[x];
            o[3] = 0;
        }
    }
};

// Stored blue, green, red written red, green, blue through the table; alpha
// after them when the format has it.
template <unsigned Depth, bool Alpha, bool Gamma>
struct Colour {
    static constexpr unsigned Step = Depth / 8;
    static constexpr unsigned OutBytes = Step * (Alpha ? 4 : 3);
    static void Put(const PackContext& c, const std::uint8_t* pixels, const std::uint8_t* alpha, std::uint32_t x,
                    std::uint8_t* o)
    {
        const std::uint8_t* p = pixels + 3 * static_cast<std::size_t>(x);
        if constexpr (Gamma) {
            o[0] = c.gamma[p[2]];
            o[Step] = c.gamma[p[1]];
            o[2 * Step] = c.gamma[p[0]];
        } else {
            o[0] = p[2];
            o[Step] = p[1];
            o[2 * Step] = p[0];
        }
        if constexpr (Alpha) o[3 * Step] = alpha[x];
        if constexpr (Step == 2) {
            o[1] = 0;
            o[3] = 0;
            o[5] = 0;
            if constexpr (Alpha) o[7] = 0;
        }
    }
};

template <class Format>
void SequentialBytes(const PackContext& c, const std::uint8_t* pixels, const std::uint8_t* alpha, std::uint8_t* out,
                     std::size_t)
{
    for (std::uint32_t x = 0; x < c.width; ++x) Format::Put(c, pixels, alpha, x, out + Format::OutBytes * x);
}

template <class Format>
void PassBytes(const PackContext& c, const std::uint8_t* pixels, const std::uint8_t* alpha, std::uint8_t* out,
               const Adam7Pass& pass)
{
    for (std::uint32_t x = static_cast<std::uint32_t>(pass.columnStart); x < c.width;
         x += static_cast<std::uint32_t>(pass.columnStep), out += Format::OutBytes)
        Format::Put(c, pixels, alpha, x, out);
}

template <class Format>
RowPackers BytesPackers()
{
    return RowPackers{&SequentialBytes<Format>, &PassBytes<Format>};
}

#if defined(__x86_64__) || defined(__i386__)
// 8-bit RGB and RGBA without gamma are a byte shuffle, 16 bytes a step where
// the processor has SSSE3. The vector loops stop while a 16-byte load or
// store still ends inside the row; the scalar loop does the rest.

__attribute__((target("ssse3"))) void BgrToRgbShuffled(const PackContext& c, const std::uint8_t* pixels,
                                                       const std::uint8_t*, std::uint8_t* out, std::size_t)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    std::uint32_t x = 0;
    for (; x + 6 <= c.width; x += 5) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 3 * static_cast<std::size_t>(x)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * static_cast<std::size_t>(x)), _mm_shuffle_epi8(in, order));
    }
    for (; x < c.width; ++x) Colour<8, false, false>::Put(c, pixels, nullptr, x, out + 3 * static_cast<std::size_t>(x));
}

__attribute__((target("ssse3"))) void BgrAndAlphaToRgbaShuffled(const PackContext& c, const std::uint8_t* pixels,
                                                                const std::uint8_t* alpha, std::uint8_t* out, std::size_t)
{
    const __m128i colour = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i opacity = _mm_setr_epi8(-1, -1, -1, 0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3);
    std::uint32_t x = 0;
    for (; x + 6 <= c.width; x += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 3 * static_cast<std::size_t>(x)));
        std::uint32_t four;
        std::memcpy(&four, alpha + x, 4);
        const __m128i a = _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(four)), opacity);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * static_cast<std::size_t>(x)),
                         _mm_or_si128(_mm_shuffle_epi8(in, colour), a));
    }
    for (; x < c.width; ++x) Colour<8, true, false>::Put(c, pixels, alpha, x, out + 4 * static_cast<std::size_t>(x));
}

// The last Adam7 pass takes every column of its rows: a whole row.
template <SequentialPacker Whole, class Format>
void PassShuffled(const PackContext& c, const std::uint8_t* pixels, const std::uint8_t* alpha, std::uint8_t* out,
                  const Adam7Pass& pass)
{
    if (pass.columnStep == 1 && pass.columnStart == 0)
        Whole(c, pixels, alpha, out, 0);
    else
        PassBytes<Format>(c, pixels, alpha, out, pass);
}
#endif

template <bool Gamma>
RowPackers ColourPackers(int colorType, int bitDepth)
{
#if defined(__x86_64__) || defined(__i386__)
    if (!Gamma && bitDepth == 8 && cpu::HasSsse3()) {
        if (colorType == ColorTypeRgb) return {&BgrToRgbShuffled, &PassShuffled<&BgrToRgbShuffled, Colour<8, false, false>>};
        return {&BgrAndAlphaToRgbaShuffled, &PassShuffled<&BgrAndAlphaToRgbaShuffled, Colour<8, true, false>>};
    }
#endif
    if (colorType == ColorTypeRgb)
        return bitDepth == 8 ? BytesPackers<Colour<8, false, Gamma>>() : BytesPackers<Colour<16, false, Gamma>>();
    return bitDepth == 8 ? BytesPackers<Colour<8, true, Gamma>>() : BytesPackers<Colour<16, true, Gamma>>();
}

}  // namespace

RowPackers ChooseRowPackers(int colorType, int bitDepth, bool identityGamma)
{
    if (bitDepth == 2 || !IsAllowedFormat(colorType, bitDepth)) return {};
    switch (colorType) {
    case ColorTypeGrey:
    case ColorTypePalette:
        switch (bitDepth) {
        case 1: return {&CopyPackedRow, &PassPacked<1>};
        case 4: return {&CopyPackedRow, &PassPacked<4>};
        case 8: return {&CopyPackedRow, &PassPacked<8>};
        default: return BytesPackers<Grey16>();
        }
    case ColorTypeGreyAlpha: return bitDepth == 8 ? BytesPackers<GreyAlpha<8>>() : BytesPackers<GreyAlpha<16>>();
    default: return identityGamma ? ColourPackers<false>(colorType, bitDepth) : ColourPackers<true>(colorType, bitDepth);
    }
}
