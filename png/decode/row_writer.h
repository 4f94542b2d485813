// Reading rows from the inflated image data and undoing their filters: in
// groups, in pairs or one at a time, into the decoder's two row buffers or
// straight into rows of the caller's (a target's storage). Where the rows go
// then is the target's: the picture object's bottom-up storage, or the rows
// of the public interface in the format asked for.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "png/decode/idat_inflate.h"
#include "png/filter/unfilter.h"
#include "png/filter/unfilter_group.h"

// How rows go from the row buffer to where they are stored. Where the stored
// row is the unfiltered row itself (Packed: grey and palette rows of 1, 4 and
// 8 bits in the picture object, any row in the file's own format) or its
// pixels with red and blue swapped (Bgr: 8-bit RGB without gamma), the filter
// is undone straight into the stored row, against the stored row above,
// saving a pass over every row. Other rows are unfiltered in the row buffer
// and then unpacked. 16-bit grey rows, and 16-bit RGB rows without gamma,
// keep only the high byte of each sample where that is what is stored, which
// the filters give without the low bytes: the high bytes are gathered in the
// row where it was inflated, and go on as 8-bit grey or RGB.
enum class RowPath { Packed, Bgr, HighBytesPacked, HighBytesBgr, Unpack };

// The most rows UnfilterRowGroup takes at once.
inline constexpr std::size_t MostGroupRows = 32;

// The decoder's two row buffers: byte 0 the filter type, then the row. One
// receives the next row while the other holds the previous one.
class RowPair {
public:
    explicit RowPair(std::size_t rowBytes) : size_(rowBytes + 1), storage_(2 * size_, 0) {}
    std::uint8_t* Current() { return storage_.data() + current_ * size_; }
    std::uint8_t* Previous() { return storage_.data() + (1 - current_) * size_; }
    void Flip() { current_ = 1 - current_; }

private:
    std::size_t size_;
    std::vector<std::uint8_t> storage_;
    std::size_t current_ = 1;  // the first row sees buffer 0, all zero, above it
};

// The row counts a group may have: UnfilterRowGroup's wide and narrow (0
// where there is none).
struct GroupSizes {
    std::size_t wide = 0;
    std::size_t narrow = 0;
};

inline GroupSizes GroupSizesFor(std::size_t rowBytes, unsigned bpp)
{
    return {WideRowGroupSize(rowBytes, bpp), RowGroupSize(rowBytes, bpp)};
}

// Reads the rows in groups of as many rows as fit in the staging area, else
// two at a time, and hands them on: `one`(y, row, bytes got) for a single
// row, which may be short; `pair`(y, first, second) for two whole rows;
// `group`(y, first, count) for count whole rows one after another from
// `first`. `pair` and `group` may decline (false), leaving the rows to `pair`
// and `one`. room(y) is how much of the staging area may be filled when row y
// is next (unused where the inflater cannot stage). Rows already staged go in the largest group they make (a group
// read past them would first move them to the area's start). Stops where
// the data ends.
template <class Room, class One, class Pair, class Group>
void ForEachRow(IdatInflater& inflater, RowPair& rows, std::uint32_t height, std::size_t rowSize, GroupSizes groups,
                Room room, One one, Pair pair, Group group)
{
    const auto pairOrOnes = [&](std::uint32_t y, std::uint8_t* first) {
        if (!pair(y, first, first + rowSize)) {
            one(y, first, rowSize);
            one(y + 1, first + rowSize, rowSize);
        }
    };
    const std::size_t counts[] = {groups.wide, groups.narrow, 2, 1};
    inflater.SetRowSize(rowSize);
    for (std::uint32_t y = 0; y < height;) {
        std::size_t space = inflater.CanStage() ? room(y) : 0;
        // Inflating whole groups at a time leaves no rows to pair up or to
        // move before the next group.
        for (const std::size_t c : {groups.wide, groups.narrow}) {
            if (c >= 2 && space >= c * rowSize) {
                space -= space % (c * rowSize);
                break;
            }
        }
        const std::size_t staged = inflater.Staged();
        const bool refill = staged < 2 * rowSize;
        std::size_t count = 1;
        for (const std::size_t c : counts) {
            if (c == 0 || c > height - y || c * rowSize > space) continue;
            if (refill || staged >= c * rowSize) {
                count = c;
                break;
            }
        }
        const std::size_t wanted = count * rowSize;
        const std::span<std::uint8_t> read = inflater.ReadRow(wanted, rows.Current(), space);
        std::uint8_t* first = read.data();
        const std::size_t got = read.size();
        if (got == 0) return;
        if (got < wanted) {
            for (std::size_t at = 0; at < got; at += rowSize, ++y) one(y, first + at, std::min(got - at, rowSize));
            return;
        }
        if (count == 1) {
            one(y, first, rowSize);
        } else if (count == 2) {
            pairOrOnes(y, first);
        } else if (!group(y, first, count)) {
            for (std::size_t i = 0; i < count; i += 2) pairOrOnes(y + static_cast<std::uint32_t>(i), first + i * rowSize);
        }
        y += static_cast<std::uint32_t>(count);
    }
}

// Reads `count` rows of rowBytes each, unfilters them in the row buffers, two
// at a time where it can, and hands each to store(y, row) with y counting
// from 0.
template <class Room, class Store>
void UnfilterIntoBuffers(IdatInflater& inflater, RowPair& rows, std::uint32_t count, std::size_t rowBytes, unsigned filterStep,
                         Room room, Store store, bool storeShortRows = true)
{
    const std::size_t rowSize = rowBytes + 1;
    const auto unfilterOne = [&](std::uint32_t y, std::uint8_t* row, std::size_t got) {
        // The row is unfiltered into its buffer, which holds the row two
        // above; a short row keeps that row's bytes where its own are missing
        // (or is not stored, where a row the data ended in does not count).
        if (got < rowSize && !storeShortRows) return;
        std::uint8_t* buffer = rows.Current();
        if (got < rowSize && row != buffer) std::memcpy(row + got, buffer + got, rowSize - got);
        buffer[0] = row[0];
        UnfilterRow(row[0], row + 1, rows.Previous() + 1, buffer + 1, rowBytes, filterStep);
        store(y, buffer + 1);
        rows.Flip();
    };
    // The second row of a pair replaces the row above the first in its
    // buffer, which leaves the buffers as two single rows would.
    const auto unfilterPair = [&](std::uint32_t y, const std::uint8_t* first, const std::uint8_t* second) {
        std::uint8_t* buffer0 = rows.Current();
        std::uint8_t* buffer1 = rows.Previous();
        if (!UnfilterRowPair(first, second, buffer1 + 1, buffer0 + 1, buffer1 + 1, rowBytes, filterStep)) return false;
        buffer0[0] = first[0];
        buffer1[0] = second[0];
        store(y, buffer0 + 1);
        store(y + 1, buffer1 + 1);
        return true;
    };
    // A group is unfiltered in place, but for its last two rows, which go
    // to the row buffers as two single rows would leave them: the last one
    // over the row above the group, which is read before it is replaced.
    const auto unfilterGroup = [&](std::uint32_t y, std::uint8_t* first, std::size_t groupSize) {
        std::array<const std::uint8_t*, MostGroupRows> raw;
        std::array<std::uint8_t*, MostGroupRows> out;
        for (std::size_t k = 0; k < groupSize; ++k) {
            raw[k] = first + k * rowSize;
            out[k] = first + k * rowSize + 1;
        }
        out[groupSize - 2] = rows.Current() + 1;
        out[groupSize - 1] = rows.Previous() + 1;
        if (!UnfilterRowGroup(raw.data(), out.data(), rows.Previous() + 1, rowBytes, filterStep, false, groupSize)) return false;
        rows.Current()[0] = raw[groupSize - 2][0];
        rows.Previous()[0] = raw[groupSize - 1][0];
        for (std::size_t k = 0; k < groupSize; ++k) store(y + static_cast<std::uint32_t>(k), out[k]);
        return true;
    };
    ForEachRow(inflater, rows, count, rowSize, GroupSizesFor(rowBytes, filterStep), room, unfilterOne, unfilterPair, unfilterGroup);
}

// Rows that go straight into the storage (every RowPath but Unpack),
// unfiltered against the stored row above: `count` rows of fileRowBytes
// each, row i at storedRow(i), whose pixels are the image's full width. The
// first row's row above is all zero: the other row buffer, which this path
// never writes. stored(first, last) follows rows first to last being stored.
template <class StoredRow, class Room, class Stored>
void WriteRowsStraight(IdatInflater& inflater, RowPair& rows, RowPath path, std::uint32_t count, std::size_t fileRowBytes,
                       std::uint32_t width, StoredRow storedRow, Room room, Stored stored, unsigned packedStep = 1)
{
    const std::size_t rowSize = fileRowBytes + 1;
    const bool highBytes = path == RowPath::HighBytesPacked || path == RowPath::HighBytesBgr;
    // The bytes unfiltered of each row: the high bytes alone of 16-bit samples.
    const std::size_t rowBytes = highBytes ? fileRowBytes / 2 : fileRowBytes;
    if (path == RowPath::HighBytesPacked) path = RowPath::Packed;
    if (path == RowPath::HighBytesBgr) path = RowPath::Bgr;
    // Rows whose high bytes are gathered, each once: a group or pair that
    // declines its rows leaves them gathered for the pairs or single rows
    // that then take them.
    std::uint32_t gathered = 0;
    const auto gather = [&](std::uint32_t y, std::uint8_t* row, std::size_t got) {
        if (!highBytes || y < gathered) return got;
        gathered = y + 1;
        const std::size_t samples = got > 0 ? got / 2 : 0;  // high bytes among the got - 1 data bytes
        KeepHighBytes(row + 1, samples);
        return got == rowSize ? rowBytes + 1 : samples + 1;
    };
    const std::uint8_t* zeroRow = rows.Previous() + 1;
    const auto above = [&](std::uint32_t y) -> const std::uint8_t* { return y == 0 ? zeroRow : storedRow(y - 1); };
    const auto unfilterOne = [&](std::uint32_t y, std::uint8_t* row, std::size_t got) {
        got = gather(y, row, got);
        if (got < rowBytes + 1) {
            // A short row keeps what a row buffer would hold: the unfiltered
            // row two above, in file order, as the buffers alternate.
            std::uint8_t* tail = row + got;
            const std::size_t missing = rowBytes + 1 - got;
            const std::size_t from = got - 1;
            if (y == 0) {
                // The buffer a first row is read into holds what the last
                // rows left there: nothing in an image's first rows, a row of
                // the pass before in an Adam7 pass.
                // (Rows whose high bytes are gathered are never interlaced,
                // so that buffer held zeros; but a row read into it leaves
                // its own bytes past the high bytes gathered, so the zeros
                // are written.)
                if (highBytes)
                    std::memset(tail, 0, missing);
                else if (row != rows.Current())
                    std::memcpy(tail, rows.Current() + got, missing);
            } else if (y == 1) {
                std::memset(tail, 0, missing);  // the other buffer, cleared for a pass's first row
            } else if (path == RowPath::Packed) {
                std::memcpy(tail, storedRow(y - 2) + from, missing);
            } else {
                const std::uint8_t* two = storedRow(y - 2);
                for (std::size_t i = 0; i < missing; ++i) {
                    const std::size_t at = from + i;
                    tail[i] = two[at - at % 3 + (2 - at % 3)];
                }
            }
        }
        if (path == RowPath::Packed)
            UnfilterRow(row[0], row + 1, above(y), storedRow(y), rowBytes, packedStep);
        else
            UnfilterRowToBgr(row[0], row + 1, above(y), storedRow(y), width);
        stored(y, y);
    };
    const auto unfilterPair = [&](std::uint32_t y, std::uint8_t* first, std::uint8_t* second) {
        gather(y, first, rowSize);
        gather(y + 1, second, rowSize);
        const bool done = path == RowPath::Packed
                              ? UnfilterRowPair(first, second, above(y), storedRow(y), storedRow(y + 1), rowBytes, packedStep)
                              : UnfilterRowPairToBgr(first, second, above(y), storedRow(y), storedRow(y + 1), width);
        if (done) stored(y, y + 1);
        return done;
    };
    const unsigned groupStep = path == RowPath::Packed ? packedStep : 3;
    const auto unfilterGroup = [&](std::uint32_t y, std::uint8_t* first, std::size_t groupSize) {
        std::array<const std::uint8_t*, MostGroupRows> raw;
        std::array<std::uint8_t*, MostGroupRows> out;
        for (std::size_t k = 0; k < groupSize; ++k) {
            gather(y + static_cast<std::uint32_t>(k), first + k * rowSize, rowSize);
            raw[k] = first + k * rowSize;
            out[k] = storedRow(y + static_cast<std::uint32_t>(k));
        }
        if (!UnfilterRowGroup(raw.data(), out.data(), above(y), rowBytes, groupStep, path == RowPath::Bgr, groupSize)) return false;
        stored(y, y + static_cast<std::uint32_t>(groupSize) - 1);
        return true;
    };
    ForEachRow(inflater, rows, count, rowSize, GroupSizesFor(rowBytes, groupStep), room, unfilterOne, unfilterPair, unfilterGroup);
}
