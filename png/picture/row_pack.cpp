#include "png/picture/row_pack.h"

#include <cstring>

#include "png/core/kernels.h"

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

// 8-bit RGB and RGBA without gamma are byte rearrangements: the active
// level's kernels (decode/convert.h). Trading red and blue undoes itself, so
// the reader's RGB to blue, green, red serves the writer too.
void BgrToRgb(const PackContext& c, const std::uint8_t* pixels, const std::uint8_t*, std::uint8_t* out, std::size_t)
{
    pngmill::ActiveKernels().rgb8ToBgr8(pixels, out, c.width);
}

void BgrAndAlphaToRgba(const PackContext& c, const std::uint8_t* pixels, const std::uint8_t* alpha, std::uint8_t* out,
                       std::size_t)
{
    pngmill::ActiveKernels().bgr8AndAlphaToRgba8(pixels, alpha, out, c.width);
}

// The last Adam7 pass takes every column of its rows: a whole row.
template <SequentialPacker Whole, class Format>
void PassWholeOrBytes(const PackContext& c, const std::uint8_t* pixels, const std::uint8_t* alpha, std::uint8_t* out,
                      const Adam7Pass& pass)
{
    if (pass.columnStep == 1 && pass.columnStart == 0)
        Whole(c, pixels, alpha, out, 0);
    else
        PassBytes<Format>(c, pixels, alpha, out, pass);
}

template <bool Gamma>
RowPackers ColourPackers(int colorType, int bitDepth)
{
    if (!Gamma && bitDepth == 8) {
        if (colorType == ColorTypeRgb) return {&BgrToRgb, &PassWholeOrBytes<&BgrToRgb, Colour<8, false, false>>};
        return {&BgrAndAlphaToRgba, &PassWholeOrBytes<&BgrAndAlphaToRgba, Colour<8, true, false>>};
    }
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
