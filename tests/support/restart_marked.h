// Files with restart markers (mARK) built in the test: rows filtered with the
// types given, each segment deflated by zlib with the flush given, its
// chunks, and the mARK chunk pointing at them; parts may be spoilt on purpose.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pngmill/pngmill.hpp"
#include "tests/support/png_bytes.h"

namespace testpng {

struct MarkedLayout {
    std::uint32_t width = 256;
    std::uint32_t height = 600;  // 8-bit grey
    std::uint32_t segments = 4;
    // The filter type of each segment's first row, and of the other rows.
    std::uint8_t firstRows = 1;
    std::uint8_t otherRows = 1;
    // The flush that ends each segment but the last (Z_FULL_FLUSH as the
    // markers want, Z_SYNC_FLUSH lets a segment look back, Z_NO_FLUSH runs
    // segments together).
    int flush = Z_FULL_FLUSH;
    std::uint32_t chunkBytes = 8192;
    // Added to the mARK offset of the segment given (1-based), 0: none.
    std::uint32_t spoiltOffset = 0;
    int offsetChange = 0;
    std::uint32_t markedSegments = 0;  // the count written, 0: segments
    bool badAdler = false;
    std::size_t cutFromEnd = 0;  // bytes cut off the file's end
    std::size_t flipAt = 0;  // a byte of the image data changed, 0: none
};

inline std::uint8_t PaethOf(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The grey rows a file of this layout carries.
inline Bytes MarkedRows(const MarkedLayout& layout)
{
    Bytes rows(std::size_t{layout.width} * layout.height);
    for (std::uint32_t y = 0; y < layout.height; ++y)
        for (std::uint32_t x = 0; x < layout.width; ++x)
            rows[std::size_t{y} * layout.width + x] = static_cast<std::uint8_t>((x * 3 + y * 5 + (x * y) % 7) & 0xFF);
    return rows;
}

inline Bytes MarkedFile(const MarkedLayout& layout)
{
    const Bytes rows = MarkedRows(layout);
    const std::size_t w = layout.width;
    Bytes filtered;
    const std::uint32_t base = layout.height / layout.segments;
    const std::uint32_t firstHeight = base + layout.height % layout.segments;
    for (std::uint32_t y = 0; y < layout.height; ++y) {
        const bool starts = y == 0 || (y >= firstHeight && (y - firstHeight) % base == 0);
        const std::uint8_t type = starts ? layout.firstRows : layout.otherRows;
        filtered.push_back(type);
        for (std::size_t x = 0; x < w; ++x) {
            const int raw = rows[y * w + x];
            const int a = x > 0 ? rows[y * w + x - 1] : 0;
            const int b = y > 0 ? rows[(y - 1) * w + x] : 0;
            const int c = x > 0 && y > 0 ? rows[(y - 1) * w + x - 1] : 0;
            const int predicted = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : type == 4 ? PaethOf(a, b, c) : 0;
            filtered.push_back(static_cast<std::uint8_t>(raw - predicted));
        }
    }
    // One zlib stream, flushed at each segment's end.
    std::vector<Bytes> parts(layout.segments);
    z_stream z{};
    deflateInit(&z, 6);
    std::uint32_t row = 0;
    for (std::uint32_t i = 0; i < layout.segments; ++i) {
        const std::uint32_t count = base + (i == 0 ? layout.height % layout.segments : 0);
        const bool last = i + 1 == layout.segments;
        z.next_in = filtered.data() + std::size_t{row} * (w + 1);
        z.avail_in = static_cast<uInt>(std::size_t{count} * (w + 1));
        row += count;
        Bytes out(deflateBound(&z, z.avail_in) + 64);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, last ? Z_FINISH : layout.flush);
        out.resize(out.size() - z.avail_out);
        parts[i] = out;
    }
    deflateEnd(&z);
    if (layout.badAdler) parts.back().back() ^= 1;
    if (layout.flipAt > 0) {
        for (Bytes& part : parts) {
            if (layout.flipAt < part.size()) {
                part[layout.flipAt] ^= 0x5A;
                break;
            }
        }
    }
    // Each segment its chunks; the mARK offsets from segment to segment.
    std::vector<Bytes> chunks(layout.segments);
    for (std::uint32_t i = 0; i < layout.segments; ++i)
        for (std::size_t at = 0; at < parts[i].size(); at += layout.chunkBytes)
            Append(chunks[i], Chunk("IDAT", Bytes(parts[i].begin() + static_cast<std::ptrdiff_t>(at),
                                                  parts[i].begin() + static_cast<std::ptrdiff_t>(std::min(parts[i].size(), at + layout.chunkBytes)))));
    Bytes mark = {0, 0};
    AppendBigEndian32(mark, layout.markedSegments > 0 ? layout.markedSegments : layout.segments);
    for (std::uint32_t i = 1; i < layout.segments; ++i) {
        std::int64_t offset = static_cast<std::int64_t>(chunks[i - 1].size());
        if (layout.spoiltOffset == i) offset += layout.offsetChange;
        AppendBigEndian32(mark, static_cast<std::uint32_t>(offset));
    }
    Bytes file = Signature() + Chunk("IHDR", IhdrData(layout.width, layout.height, 8, 0)) + Chunk("mARK", mark);
    for (const Bytes& c : chunks) Append(file, c);
    Append(file, Chunk("IEND", {}));
    file.resize(file.size() - std::min(file.size(), layout.cutFromEnd));
    return file;
}

// Rows of one colour type encoded by the public encoder with restart
// markers as asked, in chunks of the size given.
inline Bytes EncodeMarked(const Bytes& rows, std::uint32_t width, std::uint32_t height, pngmill::ColorType type, pngmill::EncodeMode mode,
                          unsigned threads, pngmill::RestartMarkers markers = pngmill::RestartMarkers::Always,
                          std::uint32_t chunkBytes = 1u << 16)
{
    pngmill::ImageView view;
    view.pixels = rows.data();
    view.width = width;
    view.height = height;
    view.format = pngmill::Format::File;
    view.colorType = type;
    pngmill::EncodeOptions options;
    options.mode = mode;
    options.threads = threads;
    options.restartMarkers = markers;
    options.idatChunkBytes = chunkBytes;
    return pngmill::EncodeToMemory(view, options);
}

}  // namespace testpng
