// The deflate coder for flat images against zlib's raw inflate: every input,
// row layout, start in the window and effort comes back to the byte, alone
// and as pieces joined; and its code lengths against a reference: within the
// limit, complete, and as short as any code within the limit can be.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "png/encode/flat_deflate.h"
#include "support/code_length_reference.h"
#include "support/png_bytes.h"

namespace {

using testpng::Bytes;
namespace detail = pngmill::detail;
using detail::FlatEffort;
using detail::RowRun;

constexpr std::size_t Window = 32768;

const char* EffortName(FlatEffort effort)
{
    return effort == FlatEffort::Quick ? "quick" : "thorough";
}

struct Inflated {
    Bytes bytes;
    bool ended = false;     // the final block was read
    bool allTaken = false;  // every input byte was read
    std::string error;
};

// zlib's raw inflate of the stream, with the bytes before as its dictionary;
// room for more than `expected` bytes, so that too much output shows.
Inflated InflateRaw(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> dictionary, std::size_t expected)
{
    Inflated result;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) {
        result.error = "inflateInit2 failed";
        return result;
    }
    if (!dictionary.empty() &&
        inflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size())) != Z_OK) {
        result.error = "inflateSetDictionary failed";
        inflateEnd(&z);
        return result;
    }
    result.bytes.resize(expected + 1024);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = result.bytes.data();
    z.avail_out = static_cast<uInt>(result.bytes.size());
    int status = Z_OK;
    do {
        status = inflate(&z, Z_NO_FLUSH);
    } while (status == Z_OK && z.avail_in > 0 && z.avail_out > 0);
    result.ended = status == Z_STREAM_END;
    result.allTaken = z.avail_in == 0;
    if (status != Z_OK && status != Z_STREAM_END) result.error = z.msg != nullptr ? z.msg : "inflate: " + std::to_string(status);
    result.bytes.resize(result.bytes.size() - z.avail_out);
    inflateEnd(&z);
    return result;
}

Bytes Deflate(std::span<const std::uint8_t> window, std::size_t start, std::span<const RowRun> rows, FlatEffort effort, bool last,
              detail::FlatWorkspace& work)
{
    Bytes out;
    detail::DeflateFlat(window, start, rows, effort, last, work, out);
    return out;
}

// An input and the rows it is laid out in.
struct Input {
    std::string name;
    Bytes bytes;
    std::vector<RowRun> rows;
};

Bytes RandomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Rows of rowBytes each, most a copy of the row above, some with a few bytes
// changed, some new; the first byte of each is its filter type.
Bytes RepeatingRows(std::size_t rowBytes, std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bytes(rowBytes * count);
    for (std::size_t y = 0; y < count; ++y) {
        std::uint8_t* row = bytes.data() + rowBytes * y;
        const unsigned kind = y == 0 ? 3 : random() % 8;
        if (kind == 3) {
            // Flat stretches of a few grey levels.
            std::uint8_t level = 0;
            for (std::size_t i = 0; i < rowBytes; ++i) {
                if (random() % 37 == 0) level = static_cast<std::uint8_t>(random() % 4 * 85);
                row[i] = level;
            }
        } else {
            std::copy(row - rowBytes, row, row);
            if (kind == 1 || kind == 2)
                for (unsigned k = 1 + random() % 5; k > 0; --k) row[random() % rowBytes] = static_cast<std::uint8_t>(random());
        }
        row[0] = static_cast<std::uint8_t>(kind == 2 ? 2 : 0);
    }
    return bytes;
}

// A QR code's rows as a 1-bit grey image of `pixels` square holds them: dark
// and light modules of 8 pixels (a byte each), a quiet zone of 4 modules,
// each row of modules 8 times. With `up`, the repeated rows are filtered Up
// (all zero after the filter byte), as an encoder's filter chooses.
Bytes QrRows(std::size_t pixels, bool up, unsigned seed)
{
    std::mt19937 random(seed);
    const std::size_t modules = pixels / 8, rowBytes = modules + 1;
    Bytes bytes;
    bytes.reserve(rowBytes * pixels);
    for (std::size_t my = 0; my < modules; ++my) {
        Bytes row(rowBytes, 0xFF);
        row[0] = 0;
        for (std::size_t mx = 4; mx + 4 < modules; ++mx)
            if (my >= 4 && my + 4 < modules && random() % 2 == 0) row[1 + mx] = 0x00;
        for (int copy = 0; copy < 8; ++copy) {
            if (up && copy > 0) {
                bytes.push_back(2);
                bytes.insert(bytes.end(), rowBytes - 1, 0);
            } else {
                bytes.insert(bytes.end(), row.begin(), row.end());
            }
        }
    }
    return bytes;
}

std::vector<Input> Inputs()
{
    std::vector<Input> inputs;
    inputs.push_back({"empty", {}, {}});
    inputs.push_back({"one byte", {0x5A}, {}});
    inputs.push_back({"one byte, a row", {0x00}, {{1, 1}}});
    inputs.push_back({"two bytes", {7, 7}, {}});
    inputs.push_back({"three bytes alike", {7, 7, 7}, {}});
    inputs.push_back({"random 1000", RandomBytes(1000, 1), {}});
    // Past the largest stored block.
    inputs.push_back({"random 70000", RandomBytes(70000, 2), {{7000, 10}}});
    inputs.push_back({"one byte 100000 times", Bytes(100000, 0xAB), {}});
    // Runs of every length 1 to 300 and past the longest match.
    {
        Bytes bytes;
        for (std::size_t n = 1; n <= 300; ++n) bytes.insert(bytes.end(), n, static_cast<std::uint8_t>(n % 2 == 0 ? 0 : n));
        inputs.push_back({"runs of every length to 300", bytes, {}});
    }
    // Matches of every length 3 to 260 at a distance beyond a run.
    {
        Bytes bytes = RandomBytes(600, 3), tail;
        for (std::size_t n = 3; n <= 260; ++n) {
            bytes.insert(bytes.end(), bytes.begin() + 10, bytes.begin() + 10 + static_cast<std::ptrdiff_t>(n));
            bytes.push_back(static_cast<std::uint8_t>(n));
        }
        inputs.push_back({"matches of every length to 260", bytes, {}});
    }
    for (const std::size_t rowBytes : {std::size_t{1}, std::size_t{2}, std::size_t{126}, std::size_t{127}, std::size_t{32768},
                                       std::size_t{40000}}) {
        const std::size_t count = std::max<std::size_t>(8, 100000 / rowBytes);
        inputs.push_back({"rows of " + std::to_string(rowBytes), RepeatingRows(rowBytes, count, static_cast<unsigned>(rowBytes)),
                          {{rowBytes, count}}});
        // The same bytes with no rows given, and with rows for half of them.
        inputs.push_back({"rows of " + std::to_string(rowBytes) + ", none given", inputs.back().bytes, {}});
        inputs.push_back({"rows of " + std::to_string(rowBytes) + ", half given", inputs.back().bytes, {{rowBytes, count / 2}}});
    }
    // Rows that repeat exactly, one window apart.
    {
        Bytes row = RandomBytes(Window, 4);
        Bytes bytes;
        for (int i = 0; i < 4; ++i) bytes.insert(bytes.end(), row.begin(), row.end());
        inputs.push_back({"random rows of 32768, repeated", bytes, {{Window, 4}}});
    }
    inputs.push_back({"QR code 1000", QrRows(1000, false, 5), {{126, 1000}}});
    inputs.push_back({"QR code 1000, Up", QrRows(1000, true, 6), {{126, 1000}}});
    inputs.push_back({"QR code 296", QrRows(296, false, 7), {{38, 296}}});
    // Adam7's passes: runs of rows of several sizes, one of none.
    {
        const std::vector<RowRun> passes = {{17, 16}, {0, 5}, {17, 16}, {33, 32}, {33, 32}, {65, 64}, {65, 64}, {129, 128}};
        Bytes bytes;
        unsigned seed = 8;
        for (const RowRun& run : passes)
            if (run.bytes != 0) testpng::Append(bytes, RepeatingRows(run.bytes, run.count, seed++));
        inputs.push_back({"rows of several sizes", bytes, passes});
    }
    // Several blocks: rows that repeat, noisy rows and a QR code, 1.3 MB.
    {
        Bytes bytes;
        for (int part = 0; part < 3; ++part) {
            testpng::Append(bytes, QrRows(1000, part == 1, 10 + static_cast<unsigned>(part)));
            testpng::Append(bytes, RepeatingRows(4001, 40, 20 + static_cast<unsigned>(part)));
            testpng::Append(bytes, RandomBytes(4001 * 20, 30 + static_cast<unsigned>(part)));
        }
        inputs.push_back({"mixed 1.3 MB", bytes, {}});
    }
    {
        Bytes bytes = RepeatingRows(3001, 400, 40);
        inputs.push_back({"rows of 3001, 1.2 MB", bytes, {{3001, 400}}});
    }
    return inputs;
}

// The rows past the first `skip` bytes, whole rows dropped; skip becomes the
// bytes dropped.
std::vector<RowRun> RowsAfter(const std::vector<RowRun>& rows, std::size_t& skip)
{
    std::vector<RowRun> after;
    std::size_t dropped = 0;
    for (const RowRun& run : rows) {
        RowRun rest = run;
        while (rest.count > 0 && rest.bytes != 0 && dropped + rest.bytes <= skip && after.empty()) {
            dropped += rest.bytes;
            --rest.count;
        }
        if (rest.count > 0) after.push_back(rest);
    }
    skip = dropped;
    return after;
}

// Whole, final and not, and from a start past the first third with the
// bytes before as the dictionary.
TEST(FlatDeflate, EveryInputInflatesBackAtEitherEffort)
{
    detail::FlatWorkspace shared;
    for (const Input& input : Inputs()) {
        for (const FlatEffort effort : {FlatEffort::Quick, FlatEffort::Thorough}) {
            const std::string label = input.name + ", " + EffortName(effort);
            for (const bool last : {true, false}) {
                const Bytes out = Deflate(input.bytes, 0, input.rows, effort, last, shared);
                const Inflated back = InflateRaw(out, {}, input.bytes.size());
                EXPECT_EQ(back.error, "") << label;
                EXPECT_EQ(back.ended, last) << label;
                EXPECT_TRUE(back.allTaken) << label;
                EXPECT_TRUE(back.bytes == input.bytes) << label << (last ? "" : ", not last") << ": " << back.bytes.size() << " of "
                                                       << input.bytes.size() << " bytes";
                if (!last) {
                    // An empty stored block ends it, so that the next piece follows on a byte.
                    ASSERT_GE(out.size(), 4u) << label;
                    EXPECT_EQ(Bytes(out.end() - 4, out.end()), (Bytes{0x00, 0x00, 0xFF, 0xFF})) << label;
                }
                // What the coder coded before does not change what it codes.
                detail::FlatWorkspace fresh;
                EXPECT_TRUE(Deflate(input.bytes, 0, input.rows, effort, last, fresh) == out) << label << ": a fresh workspace";
            }
            std::size_t start = input.bytes.size() / 3;
            const std::vector<RowRun> rows = RowsAfter(input.rows, start);
            if (input.rows.empty()) start = input.bytes.size() / 3;
            const Bytes out = Deflate(input.bytes, start, rows, effort, true, shared);
            const std::span<const std::uint8_t> before(input.bytes.data(), start);
            const Inflated back = InflateRaw(out, before, input.bytes.size() - start);
            EXPECT_EQ(back.error, "") << label << ", from " << start;
            EXPECT_TRUE(back.ended && back.allTaken) << label << ", from " << start;
            EXPECT_TRUE(back.bytes == Bytes(input.bytes.begin() + static_cast<std::ptrdiff_t>(start), input.bytes.end()))
                << label << ", from " << start;
        }
    }
}

// Starts a row in, a few rows in, and past a window's length: the output
// holds the bytes from the start alone, copying from the bytes before.
TEST(FlatDeflate, TheBytesBeforeTheStartAreLookedBackAtButNotCoded)
{
    detail::FlatWorkspace work;
    Bytes window = RepeatingRows(126, 600, 50);
    const Bytes rest = RepeatingRows(126, 50, 51);
    for (const std::size_t start : {std::size_t{126}, std::size_t{5 * 126}, std::size_t{300 * 126}, std::size_t{600 * 126}}) {
        Bytes bytes(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(start));
        testpng::Append(bytes, rest);
        for (const FlatEffort effort : {FlatEffort::Quick, FlatEffort::Thorough}) {
            const std::vector<RowRun> rows = {{126, 50}};
            const Bytes out = Deflate(bytes, start, rows, effort, true, work);
            const Inflated back = InflateRaw(out, std::span<const std::uint8_t>(bytes.data(), start), rest.size());
            EXPECT_EQ(back.error, "") << EffortName(effort) << " from " << start;
            EXPECT_TRUE(back.bytes == rest) << EffortName(effort) << " from " << start;
        }
        // A start at the end: nothing to code, but a stream that ends.
        const Bytes none = Deflate(bytes, bytes.size(), {}, FlatEffort::Quick, true, work);
        const Inflated back = InflateRaw(none, bytes, 0);
        EXPECT_TRUE(back.ended && back.bytes.empty() && back.error.empty()) << start;
    }
}

// A buffer used before (as each thread's is, piece after piece) holds the
// new piece's bytes alone.
TEST(FlatDeflate, TheOutputTakesThePlaceOfWhatTheBufferHeld)
{
    detail::FlatWorkspace work;
    const Bytes first = RepeatingRows(126, 40, 90), second = RepeatingRows(126, 40, 91);
    Bytes whole = first;
    testpng::Append(whole, second);
    const std::vector<RowRun> rows = {{126, 40}};
    Bytes out(5000, 0xA5);
    detail::DeflateFlat(second, 0, rows, FlatEffort::Quick, true, work, out);
    const Inflated alone = InflateRaw(out, {}, second.size());
    EXPECT_TRUE(alone.ended && alone.error.empty() && alone.bytes == second) << alone.bytes.size() << " of " << second.size() << " bytes";
    // And after the bytes before it, in the same buffer again.
    detail::DeflateFlat(whole, first.size(), rows, FlatEffort::Quick, true, work, out);
    const Inflated after = InflateRaw(out, first, second.size());
    EXPECT_TRUE(after.ended && after.error.empty() && after.bytes == second) << after.bytes.size() << " of " << second.size() << " bytes";
}

// Pieces coded one after the other, each with the bytes before it in its
// window and all but the last not final, joined: one stream of the whole.
TEST(FlatDeflate, PiecesJoinedInflateToTheWhole)
{
    struct Split {
        std::string name;
        Bytes bytes;
        std::size_t rowBytes;          // 0: no rows given
        std::vector<std::size_t> cuts;  // where pieces end, the last at the end
        std::size_t lookBack;          // bytes of the window before each piece
    };
    const Bytes qr = QrRows(1000, false, 60);
    const Bytes rows40000 = RepeatingRows(40000, 8, 61);
    const Bytes mixed = [] {
        Bytes bytes = RepeatingRows(333, 900, 62);
        testpng::Append(bytes, RandomBytes(50000, 63));
        testpng::Append(bytes, Bytes(70000, 0));
        return bytes;
    }();
    const std::vector<Split> splits = {
        {"QR code in row pieces", qr, 126, {126 * 100, 126 * 101, 126 * 500, 126 * 1000}, Window},
        {"QR code in pieces of whole rows, no look-back", qr, 126, {126 * 300, 126 * 600, 126 * 1000}, 0},
        {"QR code cut inside rows", qr, 0, {1, 1000, 33333, 100000, qr.size()}, Window},
        {"rows of 40000, one a piece", rows40000, 40000, {40000, 80000, 120000, 160000, 200000, 240000, 280000, 320000}, Window},
        {"rows of 40000 with the whole before", rows40000, 40000, {120000, 200000, 320000}, 320000},
        {"mixed, uneven", mixed, 0, {5, 70000, 70001, 299700, 299701, 349700, mixed.size()}, Window},
        {"mixed, the last piece empty", mixed, 0, {mixed.size() / 2, mixed.size(), mixed.size()}, Window},
        {"one byte a piece", Bytes(12, 9), 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, Window},
    };
    detail::FlatWorkspace work;
    for (const Split& split : splits) {
        for (const FlatEffort effort : {FlatEffort::Quick, FlatEffort::Thorough}) {
            const std::string label = split.name + ", " + EffortName(effort);
            Bytes stream;
            std::size_t from = 0;
            for (std::size_t i = 0; i < split.cuts.size(); ++i) {
                const std::size_t to = split.cuts[i];
                const std::size_t windowStart = from - std::min(from, split.lookBack);
                const std::span<const std::uint8_t> window(split.bytes.data() + windowStart, to - windowStart);
                std::vector<RowRun> rows;
                if (split.rowBytes != 0) rows.push_back({split.rowBytes, (to - from) / split.rowBytes});
                testpng::Append(stream, Deflate(window, from - windowStart, rows, effort, i + 1 == split.cuts.size(), work));
                from = to;
            }
            ASSERT_EQ(from, split.bytes.size()) << label;
            const Inflated back = InflateRaw(stream, {}, split.bytes.size());
            EXPECT_EQ(back.error, "") << label;
            EXPECT_TRUE(back.ended && back.allTaken) << label;
            EXPECT_TRUE(back.bytes == split.bytes) << label << ": " << back.bytes.size() << " of " << split.bytes.size() << " bytes";
        }
    }
}

// Rows that repeat cost little: a QR code of 1000 pixels comes to no more
// than any of zlib's fast levels (1 to 4) makes of it, which look for matches
// everywhere (about 10, 6, 7 and 4 KB; the coder makes about 3.5 KB, zlib's
// default level 3.3 KB).
TEST(FlatDeflate, AQrCodeComesOutAsSmallAsZlibsFastLevelsMakeIt)
{
    detail::FlatWorkspace work;
    const Bytes qr = QrRows(1000, false, 70);
    const std::vector<RowRun> rows = {{126, 1000}};
    for (const FlatEffort effort : {FlatEffort::Quick, FlatEffort::Thorough}) {
        const std::size_t size = Deflate(qr, 0, rows, effort, true, work).size();
        for (int level = 1; level <= 4; ++level)
            EXPECT_LE(size, testpng::Deflate(qr, Z_FINISH, level).size()) << EffortName(effort) << " against level " << level;
    }
}

using testpng::HuffmanCost;
using testpng::LimitedCostByLevels;

// Rows of rowBytes from `start` on, with each run of rows that are the row
// before again marked, as the encoder marks those it saw repeat (the first
// row is never marked: the row before it is not in the piece).
std::vector<RowRun> MarkedCopies(const Bytes& bytes, std::size_t start, std::size_t rowBytes)
{
    std::vector<RowRun> rows;
    for (std::size_t at = start; at + rowBytes <= bytes.size(); at += rowBytes) {
        const bool copies = at > start && std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                     bytes.begin() + static_cast<std::ptrdiff_t>(at + rowBytes),
                                                     bytes.begin() + static_cast<std::ptrdiff_t>(at - rowBytes));
        if (rows.empty() || rows.back().copies != copies)
            rows.push_back({rowBytes, 1, copies});
        else
            ++rows.back().count;
    }
    return rows;
}

// Rows told to be copies are taken without being compared, which must code
// them as the compares do: the same output to the byte, from the start and
// after bytes before; rows whose ends match the row above run into the
// copies after them, and a start part-way into the bytes.
TEST(FlatDeflate, RowsToldToBeCopiesCodeAsWhenCompared)
{
    struct Case {
        std::string name;
        Bytes bytes;
        std::size_t rowBytes;
    };
    const std::vector<Case> cases = {
        {"QR code 1000", QrRows(1000, false, 60), 126},
        {"QR code 296", QrRows(296, false, 61), 38},
        {"rows of 126, some a few bytes changed", RepeatingRows(126, 900, 62), 126},
        {"rows of 9, some a few bytes changed", RepeatingRows(9, 3000, 63), 9},
        {"rows of 4001", RepeatingRows(4001, 60, 64), 4001},
    };
    detail::FlatWorkspace work;
    for (const Case& c : cases) {
        const std::size_t rows = c.bytes.size() / c.rowBytes;
        for (const std::size_t startRow : {std::size_t{0}, rows / 3}) {
            const std::size_t start = startRow * c.rowBytes;
            const std::vector<RowRun> marked = MarkedCopies(c.bytes, start, c.rowBytes);
            ASSERT_TRUE(std::any_of(marked.begin(), marked.end(), [](const RowRun& run) { return run.copies; })) << c.name;
            const std::vector<RowRun> plain = {{c.rowBytes, rows - startRow}};
            for (const FlatEffort effort : {FlatEffort::Quick, FlatEffort::Thorough}) {
                const std::string label = c.name + ", " + EffortName(effort) + ", from row " + std::to_string(startRow);
                const Bytes told = Deflate(c.bytes, start, marked, effort, true, work);
                EXPECT_TRUE(told == Deflate(c.bytes, start, plain, effort, true, work)) << label;
                const Inflated back = InflateRaw(told, std::span<const std::uint8_t>(c.bytes.data(), start), c.bytes.size() - start);
                EXPECT_TRUE(back.error.empty() && back.ended) << label << ": " << back.error;
                EXPECT_TRUE(back.bytes == Bytes(c.bytes.begin() + static_cast<std::ptrdiff_t>(start), c.bytes.end())) << label;
            }
        }
    }
}

TEST(LimitedCodeLengths, WithinTheLimitCompleteAndOptimal)
{
    struct Case {
        std::string name;
        std::vector<std::uint32_t> counts;
        unsigned limit;
    };
    std::vector<Case> cases = {
        {"all zero", std::vector<std::uint32_t>(286, 0), 15},
        {"one counted", {0, 0, 0, 9, 0}, 15},
        {"only the first counted", {4, 0, 0}, 7},
        {"one symbol in all", {5}, 15},
        {"two counted", {0, 3, 0, 0, 1000000}, 15},
        {"two of two", {1, 1}, 1},
        {"uniform 286", std::vector<std::uint32_t>(286, 17), 15},
        {"uniform 19", std::vector<std::uint32_t>(19, 1), 7},
        {"uniform 256 at 8 bits", std::vector<std::uint32_t>(256, 3), 8},
    };
    {
        // Weights that make Huffman's tree a chain: as deep as symbols, less one.
        std::vector<std::uint32_t> fibonacci = {1, 1};
        while (fibonacci.size() < 30) fibonacci.push_back(fibonacci[fibonacci.size() - 1] + fibonacci[fibonacci.size() - 2]);
        cases.push_back({"Fibonacci 30 at 15 bits", fibonacci, 15});
        cases.push_back({"Fibonacci 19 at 7 bits", std::vector<std::uint32_t>(fibonacci.begin(), fibonacci.begin() + 19), 7});
        std::vector<std::uint32_t> spread(286, 0);
        for (std::size_t i = 0; i < fibonacci.size(); ++i) spread[i * 9] = fibonacci[i];
        spread[256] = 1;
        cases.push_back({"Fibonacci among zeros", spread, 15});
        cases.push_back({"Fibonacci 19 at 5 bits", std::vector<std::uint32_t>(fibonacci.begin(), fibonacci.begin() + 19), 5});
    }
    {
        // A block's counts: a few symbols very common, the rest rare.
        std::mt19937 random(80);
        for (int k = 0; k < 12; ++k) {
            const std::size_t symbols = k % 3 == 0 ? 19 : k % 3 == 1 ? 30 : 286;
            std::vector<std::uint32_t> counts(symbols);
            for (auto& c : counts) {
                const unsigned r = random() % 10;
                c = r < 3 ? 0 : r < 8 ? random() % 4 : static_cast<std::uint32_t>(random() % (1u << (random() % 24)));
            }
            cases.push_back({"random " + std::to_string(symbols) + " #" + std::to_string(k), counts, symbols == 19 ? 7u : 15u});
        }
    }
    for (const Case& c : cases) {
        std::vector<std::uint8_t> lengths(c.counts.size(), 0xEE);
        detail::LimitedCodeLengths(c.counts, c.limit, lengths);
        std::size_t counted = 0, coded = 0;
        std::uint64_t kraft = 0, cost = 0;  // Kraft's sum in units of 2^-15
        for (std::size_t s = 0; s < c.counts.size(); ++s) {
            ASSERT_LE(lengths[s], c.limit) << c.name << " symbol " << s;
            if (c.counts[s] != 0) {
                ++counted;
                EXPECT_NE(lengths[s], 0) << c.name << ": symbol " << s << " is counted";
            }
            if (lengths[s] != 0) {
                ++coded;
                kraft += std::uint64_t{1} << (15 - lengths[s]);
            }
            cost += std::uint64_t{c.counts[s]} * lengths[s];
        }
        if (c.counts.size() >= 2) {
            // Complete: two codes at least, the first unused symbols where too few are counted.
            EXPECT_EQ(kraft, std::uint64_t{1} << 15) << c.name;
            EXPECT_EQ(coded, std::max<std::size_t>(counted, 2)) << c.name;
            std::size_t unusedWanted = counted >= 2 ? 0 : 2 - counted;
            for (std::size_t s = 0; s < c.counts.size(); ++s) {
                if (c.counts[s] != 0) continue;
                EXPECT_EQ(lengths[s] != 0, unusedWanted > 0) << c.name << ": unused symbol " << s;
                if (unusedWanted > 0) --unusedWanted;
            }
        } else {
            EXPECT_EQ(lengths[0], 1) << c.name;
        }
        unsigned deepest = 0;
        const std::uint64_t huffman = HuffmanCost(c.counts, deepest);
        if (deepest <= c.limit) {
            EXPECT_EQ(cost, huffman) << c.name << ": Huffman's code fits";
        }
        if (counted >= 2) {
            EXPECT_EQ(cost, LimitedCostByLevels(c.counts, c.limit)) << c.name << ": the least cost within the limit";
        }
        if (c.name.rfind("Fibonacci", 0) == 0) {
            EXPECT_GT(deepest, c.limit) << c.name << ": the case is meant to need the limit";
        }
    }
}

}  // namespace
