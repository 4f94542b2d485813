// The header chunk: its fields from the bytes, and the rules a header must
// keep, the same for reading and for writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "pngmill/pngmill.hpp"

namespace pngmill::detail {

// Raises InvalidHeader for data that is not 13 bytes.
Header ParseHeader(std::span<const std::uint8_t> data, std::uint64_t offset = 0);
// Raises InvalidHeader (size 0 or over 2^31 - 1, a colour type and bit depth
// the PNG standard does not pair), UnknownCompression (compression or
// filter method not 0) or UnknownInterlace.
void CheckHeader(const Header& header, std::uint64_t offset = 0);
void SerializeHeader(const Header& header, std::uint8_t out[13]);

// Channels of the colour type (palette indices count as one).
unsigned ChannelsOf(ColorType type);
// Bytes of a file row of n pixels, without the filter-type byte.
std::size_t FileRowBytes(const Header& header, std::uint64_t n);
// Bytes per complete pixel as the filters count them (1 below 8 bits).
unsigned FilterStepOf(const Header& header);
// The image data's size: every row with its filter-type byte, in every pass
// with columns.
std::uint64_t ImageDataBytes(const Header& header);

}  // namespace pngmill::detail
