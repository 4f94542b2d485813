// The chunks around the image data as Metadata: read from their bytes, and
// written back.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "png/chunks/chunk_reader.h"
#include "pngmill/pngmill.hpp"

namespace pngmill::detail {

// What the metadata may take of the limits so far.
struct MetadataBudget {
    std::uint32_t chunks = 0;
    std::uint64_t bytes = 0;
};

// Takes a chunk other than IHDR, IDAT and IEND into the metadata: PLTE,
// tRNS, gAMA, pHYs, tIME and the texts by their meaning, every other chunk
// (and a known ancillary chunk that cannot be, unless strict) as it is.
// Raises InvalidPalette for a PLTE or tRNS that cannot be, InvalidChunk for
// other ancillary chunks that cannot be where strict, TextTooLarge past the
// limit, UnknownCriticalChunk.
void TakeChunk(const ChunkHead& head, std::vector<std::uint8_t>&& data, const Header& header, Place place,
               const Limits& limits, Strictness strictness, MetadataBudget& budget, Metadata& metadata);

// The chunks of the metadata that go at `place`, as type and data, in
// the order they are written: before the palette gAMA and the raw chunks
// placed there; before the image data tRNS, pHYs, tIME and the raw chunks
// and texts placed there; after it the rest. The palette itself is the
// caller's.
void ForEachChunkAt(const Metadata& metadata, const Header& header, Place place,
                    const std::function<void(std::string_view type, const std::vector<std::uint8_t>& data)>& chunk);

// A whole chunk: length, type, data, CRC.
std::vector<std::uint8_t> ChunkBytes(std::string_view type, const std::uint8_t* data, std::size_t size);

}  // namespace pngmill::detail
