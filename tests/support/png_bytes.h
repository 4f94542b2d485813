// Building PNG streams byte by byte in tests, with zlib as the independent
// reference for CRCs and compression.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace testpng {

using Bytes = std::vector<std::uint8_t>;

inline void Append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

inline void AppendBigEndian32(Bytes& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

inline Bytes Signature()
{
    return {137, 80, 78, 71, 13, 10, 26, 10};
}

// One chunk: length, type, data and the CRC zlib computes.
inline Bytes Chunk(const std::string& type, const Bytes& data)
{
    Bytes out;
    AppendBigEndian32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), type.begin(), type.end());
    Append(out, data);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
    // zlib's crc32 takes a null buffer as a request for the start value.
    if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    AppendBigEndian32(out, static_cast<std::uint32_t>(crc));
    return out;
}

inline Bytes IhdrData(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType, int interlace = 0,
                      int compression = 0)
{
    Bytes out;
    AppendBigEndian32(out, width);
    AppendBigEndian32(out, height);
    out.push_back(static_cast<std::uint8_t>(bitDepth));
    out.push_back(static_cast<std::uint8_t>(colorType));
    out.push_back(static_cast<std::uint8_t>(compression));
    out.push_back(0);
    out.push_back(static_cast<std::uint8_t>(interlace));
    return out;
}

// Bytes of a raw row of n pixels, without the filter-type byte.
inline std::size_t PackedRowSizeFor(std::size_t n, int colorType, int bitDepth)
{
    const std::size_t channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
    return (n * channels * static_cast<std::size_t>(bitDepth) + 7) / 8;
}

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes Compress(const Bytes& raw, int level = 6)
{
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level);
    out.resize(size);
    return out;
}

// raw as a zlib stream made with deflate's finer settings: ended
// (Z_FINISH), or flushed and left open (Z_SYNC_FLUSH, Z_FULL_FLUSH);
// strategy Z_FIXED gives fixed-code blocks. Empty if zlib fails.
inline Bytes Deflate(const Bytes& raw, int flush, int level = 6, int strategy = Z_DEFAULT_STRATEGY)
{
    Bytes out(compressBound(static_cast<uLong>(raw.size())) + 64);
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 15, 9, strategy) != Z_OK) return {};
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, flush);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (result != (flush == Z_FINISH ? Z_STREAM_END : Z_OK)) return {};
    return out;
}

inline Bytes Uncompress(const Bytes& compressed, std::size_t expected)
{
    Bytes out(expected);
    uLongf size = static_cast<uLongf>(expected);
    if (uncompress(out.data(), &size, compressed.data(), static_cast<uLong>(compressed.size())) != Z_OK) return {};
    out.resize(size);
    return out;
}

// A whole PNG: signature, IHDR, the chunks given, one IDAT of the raw
// (already filtered) rows compressed, IEND.
inline Bytes SimplePng(const Bytes& ihdr, const Bytes& raw, const std::vector<Bytes>& before = {})
{
    Bytes out = Signature();
    Append(out, Chunk("IHDR", ihdr));
    for (const Bytes& chunk : before) Append(out, chunk);
    Append(out, Chunk("IDAT", Compress(raw)));
    Append(out, Chunk("IEND", {}));
    return out;
}

inline Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The chunks of a PNG stream as (type, data) pairs, CRCs not checked.
struct RawChunk {
    std::string type;
    Bytes data;
};

inline std::vector<RawChunk> SplitChunks(const Bytes& png)
{
    std::vector<RawChunk> chunks;
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::uint32_t length = (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
                                     (std::uint32_t{png[at + 2]} << 8) | png[at + 3];
        if (at + 12 + length > png.size()) break;
        RawChunk chunk;
        chunk.type.assign(reinterpret_cast<const char*>(&png[at + 4]), 4);
        chunk.data.assign(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                          png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    return chunks;
}

}  // namespace testpng
