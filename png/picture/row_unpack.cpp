#include "png/picture/row_unpack.h"

#include <array>
#include <cstring>

#include "png/core/kernels.h"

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

// 8-bit RGB and RGBA, and 16-bit RGB, without gamma are byte
// rearrangements: the active level's kernels (decode/convert.h).
void RgbToBgrRow(const UnpackContext& c, const std::uint8_t* source, std::uint8_t* pixels, std::uint8_t*, std::size_t)
{
    pngmill::ActiveKernels().rgb8ToBgr8(source, pixels, c.width);
}

void RgbaToBgrAndAlphaRow(const UnpackContext& c, const std::uint8_t* source, std::uint8_t* pixels, std::uint8_t* alpha,
                          std::size_t)
{
    pngmill::ActiveKernels().rgba8ToBgr8AndAlpha(source, pixels, alpha, c.width);
}

void Rgb16ToBgrRow(const UnpackContext& c, const std::uint8_t* source, std::uint8_t* pixels, std::uint8_t*, std::size_t)
{
    pngmill::ActiveKernels().rgb16ToBgr8(source, pixels, c.width);
}

// The last Adam7 pass takes every column of its rows: a whole row. The RGB
// pixels of passes of every second, fourth and eighth column are spread over
// the row by a kernel too.
template <SequentialUnpacker Whole, class Format>
void PassRearranged(const UnpackContext& c, const std::uint8_t* source, std::uint8_t* pixels, std::uint8_t* alpha,
                    const Adam7Pass& pass)
{
    if (pass.columnStep == 1 && pass.columnStart == 0)
        Whole(c, source, pixels, alpha, 0);
    else if (Whole == &RgbToBgrRow && (pass.columnStep == 2 || pass.columnStep == 4 || pass.columnStep == 8))
        pngmill::ActiveKernels().rgb8ToBgr8Spread(source, pixels, static_cast<std::uint32_t>(pass.columnStart), c.width,
                                                  static_cast<unsigned>(pass.columnStep));
    else
        PassBytes<Format>(c, source, pixels, alpha, pass);
}

template <bool Gamma>
RowUnpackers ColourUnpackers(int colorType, int bitDepth)
{
    if (!Gamma && bitDepth == 16 && colorType == ColorTypeRgb)
        return {&Rgb16ToBgrRow, &PassRearranged<&Rgb16ToBgrRow, Colour<6, 2, false, -1>>};
    if (!Gamma && bitDepth == 8) {
        if (colorType == ColorTypeRgb) return {&RgbToBgrRow, &PassRearranged<&RgbToBgrRow, Colour<3, 1, false, -1>>};
        return {&RgbaToBgrAndAlphaRow, &PassRearranged<&RgbaToBgrAndAlphaRow, Colour<4, 1, false, 3>>};
    }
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
