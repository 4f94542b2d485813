// What the fuzz targets share: loading bytes with the size capped, and the
// picture an image holds, for comparisons.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "png/picture/pngimage.h"

namespace fuzz {

// Images up to this many pixels are drawn, read and copied; larger headers
// are still loaded, but only so far, so a run stays within the fuzzer's
// memory limit.
inline constexpr std::uint64_t MaxPixels = 1u << 22;

// The width and height an IHDR at its usual place announces, 0 when none.
inline std::uint64_t AnnouncedPixels(const std::uint8_t* data, std::size_t size)
{
    if (size < 24) return 0;
    const auto word = [&](std::size_t at) {
        return (std::uint64_t{data[at]} << 24) | (std::uint64_t{data[at + 1]} << 16) | (std::uint64_t{data[at + 2]} << 8) |
               data[at + 3];
    };
    return word(16) * word(20);
}

// Loads the bytes; returns the class name of the error, "" on success.
inline std::string Load(TPNGObject& image, TStream& stream)
{
    try {
        image.LoadFromStream(stream);
    } catch (const Exception& error) {
        return error.ClassName();
    } catch (const std::bad_alloc&) {
        return "bad_alloc";
    }
    return "";
}

// Everything the loaded image holds that a reader can see.
inline std::vector<std::uint8_t> Picture(TPNGObject& image)
{
    std::vector<std::uint8_t> out;
    for (int i = 0; i < image.ChunkList().ItemCount(); ++i) {
        const TChunk* chunk = image.ChunkList().ChunkAt(i);
        out.insert(out.end(), chunk->ChunkType.begin(), chunk->ChunkType.end());
    }
    if (!image.HeaderPresent()) return out;
    TChunkIHDR* header = image.RequireHeader();
    if (header->PixelRows == nullptr) return out;
    const std::size_t bits = static_cast<std::size_t>(header->Header.Width) * header->StorageBitCount();
    for (int y = 0; y < image.Height(); ++y) {
        const std::uint8_t* row = image.StoredPixelRow(y);
        out.insert(out.end(), row, row + bits / 8);
        if (bits % 8) out.push_back(static_cast<std::uint8_t>(row[bits / 8] & (0xFF00u >> (bits % 8))));
        if (const std::uint8_t* alpha = image.StoredAlphaRow(y)) out.insert(out.end(), alpha, alpha + image.Width());
    }
    const auto* colours = reinterpret_cast<const std::uint8_t*>(header->DibHeader.bmiColors);
    out.insert(out.end(), colours, colours + sizeof header->DibHeader.bmiColors);
    return out;
}

// Whether zlib refuses the image data for a Huffman code that leaves bit
// patterns unassigned ("invalid ... set"), the one fault the decoder cannot
// always see in ISA-L's state: a block whose code is incomplete only beyond
// ISA-L's first-level table, or that starts and ends within one call, or
// whose code for the code lengths is incomplete, is decoded by ISA-L where
// zlib refuses it (see png/image_inflater.cpp). That difference is known and
// tracked; the targets that compare ISA-L's outcome with zlib's let it pass,
// and any other difference stops the run.
inline bool ZlibRefusesAnIncompleteCode(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> idat;
    for (std::size_t at = 8; at + 12 <= size;) {
        const std::size_t length = (std::size_t{data[at]} << 24) | (std::size_t{data[at + 1]} << 16) |
                                   (std::size_t{data[at + 2]} << 8) | data[at + 3];
        // A file cut inside a chunk gives the reader what is there of it.
        const std::size_t there = std::min(length, size - at - 8);
        if (std::memcmp(data + at + 4, "IDAT", 4) == 0) idat.insert(idat.end(), data + at + 8, data + at + 8 + there);
        if (length > size - at - 12) break;
        at += 12 + length;
    }
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    std::vector<std::uint8_t> out(1 << 16);
    stream.next_in = idat.data();
    stream.avail_in = static_cast<uInt>(idat.size());
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_BUF_ERROR && stream.avail_out != 0) break;
        if (result == Z_BUF_ERROR) result = Z_OK;
    }
    const bool incomplete = result == Z_DATA_ERROR && stream.msg != nullptr &&
                            (std::strcmp(stream.msg, "invalid code lengths set") == 0 ||
                             std::strcmp(stream.msg, "invalid literal/lengths set") == 0 ||
                             std::strcmp(stream.msg, "invalid distances set") == 0);
    inflateEnd(&stream);
    return incomplete;
}

}  // namespace fuzz
