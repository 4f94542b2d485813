// A deflate coder of our own for flat images (drawings, charts, QR codes):
// rows that repeat the row above become runs of matches one row back, and the
// other rows are matched against runs of a byte, the row above and earlier
// bytes of the same hash, then coded with Huffman codes made for the piece
// (RFC 1951). zlib and ISA-L find those matches too, but at the cost of
// looking for matches everywhere else; on a QR code a row above is a few
// compares away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace pngmill::detail {

// Rows of one size that follow each other: where the row above a byte is.
struct RowRun {
    std::size_t bytes = 0;  // with the filter-type byte
    std::size_t count = 0;
    // Each row of the run is the row before it again, byte for byte, as
    // told when the rows were made: the coder takes them as matches one row
    // back without comparing them. Never set on a guess.
    bool copies = false;
};

// How hard the coder looks for matches.
enum class FlatEffort : std::uint8_t {
    // The row above, runs of a byte, and one earlier place of the same hash;
    // the first match taken.
    Quick,
    // Chains of earlier places of the same hash, and a match put off by a
    // byte where the next one is longer.
    Thorough,
};

// The bytes of a workspace's chain.
constexpr std::size_t FlatChainBytes = 32768 * sizeof(std::uint32_t);

// Tables and buffers one thread keeps from piece to piece.
struct FlatWorkspace {
    std::vector<std::uint32_t> head;    // the latest place of each hash, + 1
    // The place before of the same hash, + 1, at each place mod 32 KiB: left
    // unset until a place is entered, as only entered places are read.
    std::unique_ptr<std::uint32_t[]> chain;
    std::vector<std::uint32_t> tokens;  // literals and matches, in order
};

// Raw deflate of window[start, end) with window[0, start) as the bytes
// before it (the last 32 KiB looked back at), into out (in place of what it
// held, as the other coders do). `rows` lays
// out the rows of window[start, end) in order (empty, or short of the end:
// no row above for the bytes past them). The output ends with the final
// block with `last`; else with an empty stored block, byte-aligned, so that
// the output of the next bytes follows on.
void DeflateFlat(std::span<const std::uint8_t> window, std::size_t start, std::span<const RowRun> rows, FlatEffort effort,
                 bool last, FlatWorkspace& work, std::vector<std::uint8_t>& out);

// Code lengths of at most `limit` bits, optimal for the counts (the sum of
// count times length smallest), by package-merge; 0 for a count of 0, but at
// least two symbols get a code (the first unused ones, where fewer are
// counted), so that the code is complete. Exposed for tests.
void LimitedCodeLengths(std::span<const std::uint32_t> counts, unsigned limit, std::span<std::uint8_t> lengths);

}  // namespace pngmill::detail
