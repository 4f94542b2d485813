// How the image data of an 8-bit grey image is read, written out plainly as
// the reader's rules give it, for tests and fuzz targets to hold the decoder
// to, whatever way it reads:
// - zlib is given the data of one IDAT chunk at a time, in pieces of at most
//   65535 bytes from the chunk's start;
// - rows are inflated one at a time (Adam7's passes in order), each into one
//   of two row buffers, and unfiltered against the other;
// - when a piece is used up while bytes of a row are still owed, the next is
//   fetched, from the next chunk at a chunk's end: its CRC is checked then,
//   and a chunk that is not IDAT ends the load (also where zlib could give the
//   bytes owed from what it holds);
// - a fault met while a row is inflated ends the load without that row;
// - the end of the zlib stream, or of the file, ends the rows (the rest stay
//   zero; a short row is stored as it stands);
// - after the rows, the rest of the chunk is read for its CRC only, and IDAT
//   chunks after it are passed over unread.
// The file is signature, IHDR, then the IDAT chunks and whatever follows.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "png/picture/pngimage.h"
#include "png/picture/pnglang.h"

namespace testpng {

struct RuleOutcome {
    std::string error;                // class and text, "" when the load succeeds
    std::vector<std::uint8_t> pixels;  // the stored samples, width × height, top row first
    std::string chunks;               // the types kept, separated by spaces
    std::size_t end = 0;              // where the stream stands after a successful load
    bool operator==(const RuleOutcome&) const = default;
};

namespace rule_detail {

inline std::uint32_t Word(const std::vector<std::uint8_t>& file, std::size_t at)
{
    return (std::uint32_t{file[at]} << 24) | (std::uint32_t{file[at + 1]} << 16) | (std::uint32_t{file[at + 2]} << 8) |
           file[at + 3];
}

inline int Paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Undoes the filter of row r (byte 0 its type) against p, one byte a pixel.
inline void Unfilter(std::uint8_t* r, const std::uint8_t* p, std::size_t n)
{
    for (std::size_t i = 1; i <= n; ++i) {
        const int a = i > 1 ? r[i - 1] : 0;
        const int c = i > 1 ? p[i - 1] : 0;
        const int b = p[i];
        int add = 0;
        switch (r[0]) {
        case 1: add = a; break;
        case 2: add = b; break;
        case 3: add = (a + b) / 2; break;
        case 4: add = Paeth(a, b, c); break;
        default: return;
        }
        r[i] = static_cast<std::uint8_t>(r[i] + add);
    }
}

}  // namespace rule_detail

// checkCrc: whether CRCs are checked (a fuzzing build of the library skips
// them).
inline RuleOutcome DecodeByTheRule(const std::vector<std::uint8_t>& file, std::uint32_t width, std::uint32_t height,
                                   bool interlaced, bool checkCrc = true)
{
    using rule_detail::Word;
    RuleOutcome outcome;
    outcome.pixels.assign(static_cast<std::size_t>(width) * height, 0);
    const std::size_t size = file.size();
    std::size_t pos = 8 + 25;
    std::size_t chunkEnd = pos + 8 + Word(file, pos);
    pos += 8;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4);
    const auto readCrc = [&] {
        if (pos + 4 > size) return false;
        const bool good = !checkCrc || Word(file, pos) == static_cast<std::uint32_t>(crc);
        pos += 4;
        return good;
    };

    struct Pass {
        std::uint32_t row, column, rowStep, columnStep;
    };
    const std::vector<Pass> passes = interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                                                                     {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}}
                                                : std::vector<Pass>{{0, 0, 1, 1}};
    std::array<std::vector<std::uint8_t>, 2> buffers{std::vector<std::uint8_t>(width + 1, 0), std::vector<std::uint8_t>(width + 1, 0)};
    std::size_t current = 1;

    z_stream z{};
    inflateInit(&z);
    std::string error;
    bool ended = false;
    for (const Pass& pass : passes) {
        const std::uint32_t columns = width > pass.column ? (width - pass.column + pass.columnStep - 1) / pass.columnStep : 0;
        std::fill(buffers[1 - current].begin(), buffers[1 - current].end(), 0);
        if (columns == 0) continue;
        for (std::uint32_t y = pass.row; y < height && !ended && error.empty(); y += pass.rowStep) {
            std::uint8_t* row = buffers[current].data();
            z.next_out = row;
            z.avail_out = columns + 1;
            while (z.avail_out > 0 && error.empty()) {
                if (z.avail_in == 0 && pos == chunkEnd) {
                    if (!readCrc()) {
                        error = std::string("EPngInvalidCRC: ") + PngMessageText(PngMessage::InvalidCRC);
                        break;
                    }
                    if (pos + 8 > size || std::memcmp(&file[pos + 4], "IDAT", 4) != 0) {
                        error = std::string("EPNGMissingMultipleIDAT: ") + PngMessageText(PngMessage::MissingMultipleIDAT);
                        break;
                    }
                    chunkEnd = pos + 8 + Word(file, pos);
                    crc = crc32(0, &file[pos + 4], 4);
                    pos += 8;
                    continue;
                }
                if (z.avail_in == 0) {
                    const std::size_t n = std::min({std::size_t{65535}, chunkEnd - pos, size > pos ? size - pos : 0});
                    if (n == 0) {
                        ended = true;
                        break;
                    }
                    crc = crc32(crc, &file[pos], static_cast<uInt>(n));
                    z.next_in = const_cast<Bytef*>(&file[pos]);
                    z.avail_in = static_cast<uInt>(n);
                    pos += n;
                }
                const int result = inflate(&z, Z_NO_FLUSH);
                // The end of the stream is remembered, with the row's last
                // byte or before it: no further chunk is read for it.
                if (result == Z_STREAM_END) {
                    ended = true;
                    break;
                }
                // A stream asking for a preset dictionary would make no
                // progress: it fails as zlib's errors do.
                if (result != Z_OK)
                    error = std::string("EPNGZLIBError: ") + PngMessageText(PngMessage::ZLIBError) + ZlibResultText(result);
            }
            if (!error.empty()) break;
            const std::size_t got = columns + 1 - z.avail_out;
            if (got == 0) break;
            rule_detail::Unfilter(row, buffers[1 - current].data(), columns);
            for (std::uint32_t i = 0; i < columns; ++i)
                outcome.pixels[static_cast<std::size_t>(y) * width + pass.column + i * pass.columnStep] = row[1 + i];
            current = 1 - current;
        }
        if (ended || !error.empty()) break;
    }
    // Interlaced passes that the data ended in leave the later passes empty.
    inflateEnd(&z);
    if (error.empty()) {
        const std::size_t rest = std::min(chunkEnd, size);
        if (rest > pos) crc = crc32(crc, &file[pos], static_cast<uInt>(rest - pos));
        pos = std::max(pos, rest);
        if (!readCrc()) error = std::string("EPngInvalidCRC: ") + PngMessageText(PngMessage::InvalidCRC);
    }
    if (!error.empty()) {
        outcome.error = error;
        outcome.chunks = "IHDR IDAT";
        return outcome;
    }
    // The chunk loop goes on: IDAT chunks left over are passed over unread;
    // the files end with IEND.
    while (pos + 12 <= size && std::memcmp(&file[pos + 4], "IDAT", 4) == 0) pos += 12 + Word(file, pos);
    outcome.chunks = "IHDR IDAT IEND";
    outcome.end = size;
    return outcome;
}

// What a load by the picture object left, in the same terms: the error (class
// and text), the stored samples of an 8-bit grey image, the chunks kept, and
// where the stream stood after a success.
inline RuleOutcome Observe(TPNGObject& image, const std::string& error, std::size_t end)
{
    RuleOutcome outcome;
    outcome.error = error;
    for (int i = 0; i < image.ChunkList().ItemCount(); ++i) {
        if (i > 0) outcome.chunks += ' ';
        outcome.chunks += ChunkNameText(image.ChunkList().ChunkAt(i)->ChunkType);
    }
    if (image.HeaderPresent() && image.RequireHeader()->PixelRows != nullptr)
        for (int y = 0; y < image.Height(); ++y) {
            const std::uint8_t* row = image.StoredPixelRow(y);
            outcome.pixels.insert(outcome.pixels.end(), row, row + image.Width());
        }
    outcome.end = error.empty() ? end : 0;
    return outcome;
}

// Loads; "" or the class and text of what was raised.
inline std::string LoadWithText(TPNGObject& image, TStream& stream)
{
    try {
        image.LoadFromStream(stream);
    } catch (const Exception& e) {
        return std::string(e.ClassName()) + ": " + e.Message();
    }
    return "";
}

// Hands out at most `most` bytes a read; seeks, or cannot (as a pipe).
class TrickleStream : public TStream {
public:
    TrickleStream(const std::vector<std::uint8_t>& bytes, std::size_t most, bool seekable = false)
        : inner_(bytes.data(), bytes.size()), most_(most), seekable_(seekable)
    {
    }
    std::size_t Read(void* buffer, std::size_t count) override { return inner_.Read(buffer, std::min(count, most_)); }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return seekable_ ? inner_.Seek(offset, origin) : -1; }
    std::size_t Where() { return static_cast<std::size_t>(inner_.Position()); }

private:
    TReadOnlyMemoryStream inner_;
    std::size_t most_;
    bool seekable_;
};

}  // namespace testpng
