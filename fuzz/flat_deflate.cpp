// The flat images' deflate coder gives a stream zlib's raw inflate reads back
// to exactly the bytes, whatever the bytes, rows, start, effort and pieces;
// each piece the same from a fresh workspace as from one used before; and
// its code lengths keep to the limit, make a complete code and cost no more
// than any code within the limit.
//
// The input's last 8 bytes choose (when there are more than 8):
//   [0] bit 0 the effort (thorough), bit 1 a final stream, bits 2-3 the
//       pieces less one, bit 4 each piece's window the whole input before it
//       (else the last 32 KiB), bit 5 a second run of rows of another size,
//       bits 6-7 the code-length check's symbols (19, 30, 286, 288)
//   [1..2] the row size with its filter byte (0: no rows given)
//   [3..4] the start, as a fraction of the bytes (the bytes before it are
//       the dictionary)
//   [5..6] where the pieces end, as fractions of what is left (a third at
//       their sum's low byte)
//   [7] bits 0-3 the copies of the rest made (1 to 16), each with one byte
//       changed where bit 4 is set, so that rows repeat and the input grows
//       past the window; bits 5-7 the rows given, in eighths of those there
//       are (0: all)
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <span>
#include <vector>

#include "png/encode/flat_deflate.h"
#include "tests/support/code_length_reference.h"

namespace {

namespace detail = pngmill::detail;

constexpr std::size_t Window = 32768;
constexpr std::size_t MaxBytes = std::size_t{1} << 21;

[[noreturn]] void Fail(const char* what, std::size_t a = 0, std::size_t b = 0)
{
    std::fprintf(stderr, "flat deflate: %s (%zu, %zu)\n", what, a, b);
    std::abort();
}

// Inflates the stream with the dictionary, expecting exactly `want` and,
// when `final`, the end of the stream with every byte read.
void ExpectInflatesTo(const std::vector<std::uint8_t>& stream, std::span<const std::uint8_t> dictionary, std::span<const std::uint8_t> want,
                      bool final)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) Fail("inflateInit2");
    if (!dictionary.empty() && inflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size())) != Z_OK)
        Fail("inflateSetDictionary");
    std::vector<std::uint8_t> out(want.size() + 1024);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int status = Z_OK;
    do {
        status = inflate(&z, Z_NO_FLUSH);
    } while (status == Z_OK && z.avail_in > 0 && z.avail_out > 0);
    const std::size_t produced = out.size() - z.avail_out;
    if (status != Z_OK && status != Z_STREAM_END) {
        std::fprintf(stderr, "zlib: %s after %zu bytes\n", z.msg != nullptr ? z.msg : "?", produced);
        Fail("zlib refuses the stream", stream.size(), want.size());
    }
    if ((status == Z_STREAM_END) != final) Fail(final ? "no final block" : "a final block in a stream not final");
    if (z.avail_in != 0) Fail("bytes left after the stream", z.avail_in);
    if (produced != want.size()) Fail("inflated size", produced, want.size());
    if (!want.empty() && std::memcmp(out.data(), want.data(), want.size()) != 0) {
        const auto at = std::mismatch(want.begin(), want.end(), out.begin());
        Fail("inflated bytes differ", static_cast<std::size_t>(at.first - want.begin()), want.size());
    }
    inflateEnd(&z);
}

using testpng::HuffmanCost;
using testpng::LimitedCostByLevels;

void CheckCodeLengths(const std::uint8_t* data, std::size_t size, unsigned symbolsChoice)
{
    static constexpr std::size_t Symbols[] = {19, 30, 286, 288};
    const std::size_t symbols = Symbols[symbolsChoice];
    std::vector<std::uint32_t> counts(symbols, 0);
    // Two bytes a count: a small count, or a large one by its bit length.
    for (std::size_t s = 0; s < symbols && 2 * s + 1 < size; ++s) {
        const std::uint8_t kind = data[2 * s], value = data[2 * s + 1];
        counts[s] = kind < 128 ? value % 8 : kind < 224 ? value : (std::uint32_t{value} + 1) << (kind % 16);
    }
    std::size_t counted = 0;
    for (std::uint32_t c : counts) counted += c != 0 ? 1 : 0;
    unsigned least = 1;
    while ((std::size_t{1} << least) < std::max<std::size_t>(counted, 2)) ++least;
    const unsigned limit = symbols == 19 ? 7 : std::max(least, 9 + (size > 0 ? data[size - 1] % 7u : 0u));
    std::vector<std::uint8_t> lengths(symbols, 0xEE);
    detail::LimitedCodeLengths(counts, limit, lengths);
    std::uint64_t kraft = 0, cost = 0;
    std::size_t coded = 0;
    for (std::size_t s = 0; s < symbols; ++s) {
        if (lengths[s] > limit) Fail("a code length past the limit", s, lengths[s]);
        if (counts[s] != 0 && lengths[s] == 0) Fail("no code for a counted symbol", s);
        if (lengths[s] != 0) {
            ++coded;
            kraft += std::uint64_t{1} << (15 - lengths[s]);
        }
        cost += std::uint64_t{counts[s]} * lengths[s];
    }
    if (kraft != std::uint64_t{1} << 15) Fail("an incomplete or oversubscribed code", kraft);
    if (coded != std::max<std::size_t>(counted, 2)) Fail("codes for unused symbols", coded, counted);
    unsigned deepest = 0;
    const std::uint64_t huffman = HuffmanCost(counts, deepest);
    if (counted >= 2 && deepest <= limit && cost != huffman) Fail("longer than Huffman's code, which fits", cost, huffman);
    if (counted >= 2 && cost < huffman) Fail("shorter than Huffman's code", cost, huffman);
    // The least cost within the limit, where few symbols keep it quick.
    if (counted >= 2 && symbols <= 30 && cost != LimitedCostByLevels(counts, limit))
        Fail("longer than the least within the limit", cost, LimitedCostByLevels(counts, limit));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size <= 8) return 0;
    const std::uint8_t* options = data + size - 8;
    const std::size_t payload = size - 8;
    const bool thorough = options[0] & 1, final = options[0] & 2, wholeBefore = options[0] & 16, secondRun = options[0] & 32;
    const std::size_t pieces = 1 + (options[0] >> 2 & 3);
    const std::size_t rowBytes = std::size_t{options[1]} | std::size_t{options[2]} << 8;
    const std::size_t startFraction = std::size_t{options[3]} | std::size_t{options[4]} << 8;
    const std::size_t copies = 1 + (options[7] & 15);
    const bool changeACopy = options[7] & 16;
    const std::size_t rowEighths = options[7] >> 5;

    CheckCodeLengths(data, payload, options[0] >> 6);

    std::vector<std::uint8_t> bytes;
    bytes.reserve(std::min(payload * copies, MaxBytes));
    for (std::size_t c = 0; c < copies && bytes.size() + payload <= MaxBytes; ++c) {
        bytes.insert(bytes.end(), data, data + payload);
        if (changeACopy && c > 0) bytes[bytes.size() - payload + (c * 7919) % payload] ^= static_cast<std::uint8_t>(c);
    }
    const std::size_t start = bytes.size() * startFraction >> 16;
    const std::size_t left = bytes.size() - start;
    std::vector<std::size_t> ends = {start + left * options[5] / 256, start + left * options[6] / 256,
                                     start + left * static_cast<std::uint8_t>(options[5] + options[6]) / 256};
    std::sort(ends.begin(), ends.end());
    ends.resize(pieces - 1);
    ends.push_back(bytes.size());

    const detail::FlatEffort effort = thorough ? detail::FlatEffort::Thorough : detail::FlatEffort::Quick;
    static detail::FlatWorkspace work;
    std::vector<std::uint8_t> stream, piece;
    std::size_t from = start;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        const std::size_t to = std::max(ends[i], from);
        const std::size_t windowStart = wholeBefore ? 0 : from - std::min(from, Window);
        const std::span<const std::uint8_t> window(bytes.data() + windowStart, to - windowStart);
        // Rows that stay within the piece, the first run of them up to the
        // eighths chosen, then, where chosen, rows of another size.
        std::vector<detail::RowRun> rows;
        if (rowBytes != 0) {
            const std::size_t whole = (to - from) / rowBytes;
            const std::size_t first = rowEighths == 0 ? whole : whole * rowEighths / 8;
            rows.push_back({rowBytes, first});
            if (secondRun) {
                const std::size_t other = rowBytes / 2 + 1;
                rows.push_back({0, 3});
                rows.push_back({other, (to - from - first * rowBytes) / other});
            }
        }
        const bool lastPiece = i + 1 == ends.size();
        detail::DeflateFlat(window, from - windowStart, rows, effort, final && lastPiece, work, piece);
        if (!(final && lastPiece)) {
            static const std::uint8_t emptyStored[] = {0x00, 0x00, 0xFF, 0xFF};
            if (piece.size() < 4 || std::memcmp(piece.data() + piece.size() - 4, emptyStored, 4) != 0)
                Fail("a piece not final ends without an empty stored block", i);
        }
        if (i == 0) {
            detail::FlatWorkspace fresh;
            std::vector<std::uint8_t> again;
            detail::DeflateFlat(window, from - windowStart, rows, effort, final && lastPiece, fresh, again);
            if (again != piece) Fail("a fresh workspace codes the piece otherwise", piece.size(), again.size());
        }
        stream.insert(stream.end(), piece.begin(), piece.end());
        from = to;
    }
    ExpectInflatesTo(stream, std::span<const std::uint8_t>(bytes.data(), start),
                     std::span<const std::uint8_t>(bytes.data() + start, bytes.size() - start), final);
    return 0;
}
