// The image data of an 8-bit grey image, made from the input (its size,
// interlacing, how it is deflated and flushed, bytes changed, cut or added,
// how it is split into IDAT chunks), gives the outcome the reader's rules
// give (tests/support/image_data_rule.h) from memory, inflated by ISA-L or
// zlib, a byte at a time, and chunk by chunk from a stream that cannot seek.
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_support.h"
#include "png/decode/image_inflater.h"
#include "tests/support/image_data_rule.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using fuzz::Input;

void AppendWord(Bytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void AppendChunk(Bytes& out, const char* type, const Bytes& data)
{
    AppendWord(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    AppendWord(out, static_cast<std::uint32_t>(crc));
}

// Rows with every filter type, deflated at the level and with the flushes
// the input chooses.
Bytes Deflated(const Bytes& raw, Input& in)
{
    const std::uint8_t how = in.Byte();
    z_stream z{};
    if (deflateInit2(&z, how % 10, Z_DEFLATED, 15, 8, (how & 0x10) != 0 ? Z_FIXED : Z_DEFAULT_STRATEGY) != Z_OK) return {};
    Bytes out(compressBound(static_cast<uLong>(raw.size())) + 1024);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    z.next_in = const_cast<Bytef*>(raw.data());
    // Flushes at places the input gives, then the end.
    std::size_t at = 0;
    for (int i = 0; i < (how >> 5) && at < raw.size(); ++i) {
        const std::size_t next = at + (in.Word() % (raw.size() - at + 1));
        z.avail_in = static_cast<uInt>(next - at);
        deflate(&z, (in.Byte() & 1) != 0 ? Z_FULL_FLUSH : Z_SYNC_FLUSH);
        at = next;
    }
    z.avail_in = static_cast<uInt>(raw.size() - at);
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in(data, size);
    const std::uint8_t shape = in.Byte();
    // Mostly small images; now and then one whose data fills the input
    // buffer several times over.
    const bool large = (shape & 0x80) != 0;
    const std::uint32_t width = 1 + (large ? in.Byte() * 2u : in.Byte() % 40u);
    const std::uint32_t height = 1 + (large ? in.Byte() * 2u : in.Byte() % 40u);
    const bool interlaced = (shape & 0x40) != 0;

    Bytes raw;
    const std::uint8_t seed = in.Byte();
    for (std::uint32_t y = 0; y < (interlaced ? 2 * height + 16 : height); ++y) {
        raw.push_back(static_cast<std::uint8_t>((y + seed) % 5));
        for (std::uint32_t x = 0; x < width; ++x) raw.push_back(static_cast<std::uint8_t>((x * seed) / 7 + y));
    }
    // The interlaced image's data: its passes' rows, filter byte first; the
    // bytes above are enough for every pass.
    if (interlaced) {
        std::size_t total = 0;
        const int starts[7][4] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4}, {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};
        for (const auto& p : starts) {
            const std::uint32_t columns = width > static_cast<std::uint32_t>(p[1]) ? (width - p[1] + p[3] - 1) / p[3] : 0;
            const std::uint32_t rows = height > static_cast<std::uint32_t>(p[0]) ? (height - p[0] + p[2] - 1) / p[2] : 0;
            if (columns > 0) total += static_cast<std::size_t>(rows) * (columns + 1);
        }
        raw.resize(total);
    }
    Bytes stream = Deflated(raw, in);
    if (stream.empty()) return 0;

    // Bytes changed (their places near the end more often), cut off, added.
    const std::uint8_t damage = in.Byte();
    for (int i = 0; i < (damage & 3); ++i) {
        const std::uint32_t back = in.Word();
        const std::size_t place = (damage & 4) != 0 ? stream.size() - 1 - back % std::min<std::size_t>(stream.size(), 24)
                                                    : back % stream.size();
        stream[place] ^= static_cast<std::uint8_t>(1 + in.Byte() % 255);
    }
    if ((damage & 0x08) != 0) stream.resize(stream.size() - std::min<std::size_t>(stream.size(), in.Byte() % 12));
    if ((damage & 0x10) != 0) stream.insert(stream.end(), in.Byte() % 16, static_cast<std::uint8_t>(in.Byte()));

    // Split into chunks: sizes from the input, the tail in a few small ones.
    std::vector<Bytes> chunks;
    std::size_t at = 0;
    const std::size_t bulk = (damage & 0x20) != 0 ? 8192 : 1 + in.Byte() % 64 * 16;
    const std::size_t tail = in.Byte() % 16;
    while (at + tail < stream.size()) {
        const std::size_t n = std::min(bulk, stream.size() - tail - at);
        chunks.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    while (at < stream.size() || chunks.empty()) {
        const std::size_t n = std::min<std::size_t>(in.Left() ? in.Byte() % 6 : stream.size() - at, stream.size() - at);
        chunks.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        if (chunks.size() > 4096) break;
    }
    if (at < stream.size()) return 0;

    Bytes file = {137, 80, 78, 71, 13, 10, 26, 10};
    Bytes ihdr;
    AppendWord(ihdr, width);
    AppendWord(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});
    AppendChunk(file, "IHDR", ihdr);
    for (const Bytes& chunk : chunks) AppendChunk(file, "IDAT", chunk);
    AppendChunk(file, "IEND", {});

    // This build checks no CRC.
    const testpng::RuleOutcome expected = testpng::DecodeByTheRule(file, width, height, interlaced, false);
    for (int way = 0; way < 5; ++way) {
        TPNGObject image;
        std::string error;
        std::size_t end = 0;
        if (way < 2) {
            ForceZlibForImageData(way == 1);
            TReadOnlyMemoryStream memory(file.data(), file.size());
            error = testpng::LoadWithText(image, memory);
            ForceZlibForImageData(false);
            end = static_cast<std::size_t>(memory.Position());
        } else {
            testpng::TrickleStream trickle(file, way == 3 ? file.size() : 1, way == 4);
            error = testpng::LoadWithText(image, trickle);
            end = trickle.Where();
        }
        if (testpng::Observe(image, error, end) != expected) {
            // ISA-L takes some incomplete Huffman codes zlib refuses (see
            // fuzz_support.h).
            if (way == 0 && expected.error.find("EPNGZLIBError") == 0 && fuzz::ZlibRefusesAnIncompleteCode(file.data(), file.size()))
                continue;
            std::abort();
        }
    }
    return 0;
}
