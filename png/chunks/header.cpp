/*
 * Converts between the 13 bytes of IHDR and a Header, checks the field values, and derives row and
 * image sizes from them. ParseHeader looks only at the length of the data, so a parsed header may
 * hold any values until CheckHeader has passed it. The sizes all rest on channels times bit depth,
 * the bits of one pixel.
 */
#include "png/chunks/header.h"

#include "png/core/error.h"
#include "png/core/pngshared.h"

namespace pngmill::detail {

Header ParseHeader(std::span<const std::uint8_t> data, std::uint64_t offset)
{
    if (data.size() != 13) Fail(ErrorCode::InvalidHeader, "IHDR", offset);
    Header header;
    header.width = ReadBigEndian32(data.data());
    header.height = ReadBigEndian32(data.data() + 4);
    header.bitDepth = data[8];
    // Any byte value passes the cast; CheckHeader refuses the undefined ones through
    // IsAllowedFormat.
    header.colorType = static_cast<ColorType>(data[9]);
    header.compression = data[10];
    header.filter = data[11];
    header.interlace = data[12];
    return header;
}

void CheckHeader(const Header& header, std::uint64_t offset)
{
    if (header.width == 0 || header.height == 0 || header.width > 0x7FFFFFFFu || header.height > 0x7FFFFFFFu ||
        !IsAllowedFormat(static_cast<int>(header.colorType), header.bitDepth))
        Fail(ErrorCode::InvalidHeader, "IHDR", offset);
    if (header.compression != 0 || header.filter != 0) Fail(ErrorCode::UnknownCompression, "IHDR", offset);
    if (header.interlace > 1) Fail(ErrorCode::UnknownInterlace, "IHDR", offset);
}

void SerializeHeader(const Header& header, std::uint8_t out[13])
{
    WriteBigEndian32(out, header.width);
    WriteBigEndian32(out + 4, header.height);
    out[8] = header.bitDepth;
    out[9] = static_cast<std::uint8_t>(header.colorType);
    out[10] = header.compression;
    out[11] = header.filter;
    out[12] = header.interlace;
}

unsigned ChannelsOf(ColorType type)
{
    switch (type) {
    case ColorType::Rgb: return 3;
    case ColorType::GreyAlpha: return 2;
    case ColorType::Rgba: return 4;
    default: return 1;
    }
}

std::size_t FileRowBytes(const Header& header, std::uint64_t n)
{
    // Rounds up to whole bytes: 10 pixels of 1 bit give (10 + 7) / 8 = 2. The product is worked
    // out in the 64 bits of n.
    return static_cast<std::size_t>((n * ChannelsOf(header.colorType) * header.bitDepth + 7) / 8);
}

unsigned FilterStepOf(const Header& header)
{
    const unsigned bits = ChannelsOf(header.colorType) * header.bitDepth;
    // RGBA at 16 bits gives 64 / 8 = 8; grey at 4 bits gives 1.
    return bits < 8 ? 1 : bits / 8;
}

std::uint64_t ImageDataBytes(const Header& header)
{
    if (header.interlace == 0) return std::uint64_t{header.height} * (FileRowBytes(header, header.width) + 1);
    std::uint64_t total = 0;
    for (const Adam7Pass& pass : Adam7Passes) {
        // Columns of the pass, rounded up: from column 4 in steps of 8, a width of 5 gives (5 - 4
        // + 7) / 8 = 1. The comparison comes first because a width below the start would wrap the
        // unsigned subtraction.
        const std::uint64_t columns =
            header.width > static_cast<std::uint32_t>(pass.columnStart)
                ? (std::uint64_t{header.width} - pass.columnStart + pass.columnStep - 1) / pass.columnStep
                : 0;
        const std::uint64_t rows =
            header.height > static_cast<std::uint32_t>(pass.rowStart)
                ? (std::uint64_t{header.height} - pass.rowStart + pass.rowStep - 1) / pass.rowStep
                : 0;
        // A pass without columns has no filter-type bytes either, so its rows must not count; one
        // without rows adds 0 by the product.
        if (columns > 0) total += rows * (FileRowBytes(header, columns) + 1);
    }
    return total;
}

}  // namespace pngmill::detail
