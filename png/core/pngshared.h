// What the reader and the writer share: the signature, chunk type helpers,
// big-endian access, filter types, the Adam7 passes and the raw row size.
// The filters' predictors are in predict.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

inline constexpr std::array<std::uint8_t, 8> PngSignature = {137, 80, 78, 71, 13, 10, 26, 10};

// A chunk type: four bytes, compared case-sensitively.
using TChunkName = std::array<char, 4>;

constexpr TChunkName ChunkName(const char (&text)[5])
{
    return TChunkName{text[0], text[1], text[2], text[3]};
}

// Bit 5 of the first byte clear marks a chunk a decoder must understand.
inline bool IsCriticalChunk(const TChunkName& type)
{
    return (static_cast<std::uint8_t>(type[0]) & 0x20) == 0;
}

// The type as text: its bytes up to the first zero byte.
inline std::string ChunkNameText(const TChunkName& type)
{
    std::size_t n = 0;
    while (n < 4 && type[n] != 0) ++n;
    return std::string(type.data(), n);
}

inline std::uint32_t ReadBigEndian32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

inline void WriteBigEndian32(std::uint8_t* p, std::uint32_t value)
{
    p[0] = static_cast<std::uint8_t>(value >> 24);
    p[1] = static_cast<std::uint8_t>(value >> 16);
    p[2] = static_cast<std::uint8_t>(value >> 8);
    p[3] = static_cast<std::uint8_t>(value);
}

// Colour types of the PNG standard.
enum PngColorType : std::uint8_t {
    ColorTypeGrey = 0,
    ColorTypeRgb = 2,
    ColorTypePalette = 3,
    ColorTypeGreyAlpha = 4,
    ColorTypeRgba = 6,
};

// Filter types of the PNG standard, and the bits of a filter set.
enum PngFilterType : std::uint8_t { FilterNone = 0, FilterSub = 1, FilterUp = 2, FilterAverage = 3, FilterPaeth = 4 };

inline constexpr std::uint8_t pfNone = 1 << FilterNone;
inline constexpr std::uint8_t pfSub = 1 << FilterSub;
inline constexpr std::uint8_t pfUp = 1 << FilterUp;
inline constexpr std::uint8_t pfAverage = 1 << FilterAverage;
inline constexpr std::uint8_t pfPaeth = 1 << FilterPaeth;
inline constexpr std::uint8_t pfAll = pfNone | pfSub | pfUp | pfAverage | pfPaeth;

// The seven passes of Adam7, in order.
struct Adam7Pass {
    int rowStart;
    int columnStart;
    int rowStep;
    int columnStep;
};
inline constexpr std::array<Adam7Pass, 7> Adam7Passes = {{
    {0, 0, 8, 8},
    {0, 4, 8, 8},
    {4, 0, 8, 4},
    {0, 2, 4, 4},
    {2, 0, 4, 2},
    {0, 1, 2, 2},
    {1, 0, 2, 1},
}};

// Columns of a pass in an image of the given width (0 when it has none).
inline int Adam7PassWidth(const Adam7Pass& pass, int width)
{
    return width > pass.columnStart ? (width - pass.columnStart + pass.columnStep - 1) / pass.columnStep : 0;
}

// Pixel x of a packed row of b bits per pixel (1, 2, 4 or 8), leftmost pixel
// in the most significant bits.
inline unsigned PackedSample(const std::uint8_t* row, std::size_t x, unsigned b)
{
    const std::size_t bit = x * b;
    return (row[bit / 8] >> (8 - b - bit % 8)) & (0xFFu >> (8 - b));
}

// Sets pixel x of a packed row of b bits per pixel to value (its low b bits).
inline void StorePacked(std::uint8_t* row, std::size_t x, unsigned b, unsigned value)
{
    const std::size_t bit = x * b;
    const unsigned shift = 8 - b - static_cast<unsigned>(bit % 8);
    const unsigned mask = (0xFFu >> (8 - b)) << shift;
    std::uint8_t& byte = row[bit / 8];
    byte = static_cast<std::uint8_t>((byte & ~mask) | ((value << shift) & mask));
}

// Bytes of a bottom-up storage row of width pixels at bitCount bits per
// pixel, padded to whole 32-bit words.
inline std::size_t DibRowStride(int bitCount, std::uint32_t width)
{
    return (static_cast<std::size_t>(bitCount) * width + 31) / 32 * 4;
}

// True when a 256-entry lookup table maps every byte to itself.
inline bool IsIdentity(const std::array<std::uint8_t, 256>& table)
{
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i] != i) return false;
    return true;
}

// Raw bytes of n pixels of a row, without the filter-type byte; 0 for colour
// types without a layout.
inline std::size_t PackedRowSize(std::size_t n, int colorType, int bitDepth)
{
    const auto depth = static_cast<std::size_t>(bitDepth);
    switch (colorType) {
    case ColorTypeGrey:
    case ColorTypePalette: return (n * depth + 7) / 8;
    case ColorTypeRgb: return n * depth * 3 / 8;
    case ColorTypeGreyAlpha: return n * depth * 2 / 8;
    case ColorTypeRgba: return n * depth * 4 / 8;
    default: return 0;
    }
}

// Bytes per complete pixel as the filters count them (1 below 8 bits).
inline unsigned FilterStepFor(int colorType, int bitDepth)
{
    switch (colorType) {
    case ColorTypeGrey: return bitDepth == 16 ? 2 : 1;
    case ColorTypePalette: return 1;
    case ColorTypeRgb: return static_cast<unsigned>(bitDepth * 3 / 8);
    case ColorTypeGreyAlpha: return static_cast<unsigned>(bitDepth * 2 / 8);
    case ColorTypeRgba: return static_cast<unsigned>(bitDepth * 4 / 8);
    default: return 0;
    }
}

// Colour type and bit depth pairs the PNG standard allows.
inline bool IsAllowedFormat(int colorType, int bitDepth)
{
    switch (colorType) {
    case ColorTypeGrey: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
    case ColorTypePalette: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
    case ColorTypeRgb:
    case ColorTypeGreyAlpha:
    case ColorTypeRgba: return bitDepth == 8 || bitDepth == 16;
    default: return false;
    }
}
