// Writing the image's rows: unfiltering into the bottom-up storage, the
// grey palette's refresh.
//
// Memory beyond the pixel storage is two rows: each row is unfiltered
// against the previous one and stored at once.
#include "png/picture/row_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "png/picture/palette.h"
#include "png/picture/pngimage.h"
#include "png/filter/unfilter.h"
#include "png/filter/unfilter_group.h"

void RefreshGrayPalette(TPNGObject& image, TChunkIHDR& ihdr)
{
    if (ihdr.Header.ColorType != ColorTypeGrey && ihdr.Header.ColorType != ColorTypeGreyAlpha) return;
    HPALETTE palette = MakeGrayPalette(image.DecodeGammaTable, ihdr.StorageBitCount());
    if (palette == nullptr) RaiseImageError<EPNGOutMemory>(PngMessage::OutMemory);
    try {
        image.SetPalette(palette);
    } catch (...) {
        DeleteObject(palette);
        throw;
    }
}

namespace {

// The largest piece inflated into the storage at once: it stays in the cache
// until its rows are used.
constexpr std::size_t LargestStoragePiece = 512 * 1024;

// The most rows UnfilterRowGroup takes at once.
constexpr std::size_t MostGroupRows = 32;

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

// How rows go from the row buffer to the storage. Where the stored row is the
// unfiltered row itself (grey and palette rows of 1, 4 and 8 bits) or its
// pixels with red and blue swapped (8-bit RGB without gamma), the filter is
// undone straight into the storage against the stored row above, saving a
// pass over every row. Other formats are unfiltered in the row buffer and
// then unpacked. 16-bit grey rows, and 16-bit RGB rows without gamma, keep
// only the high byte of each sample, which the filters give without the low
// bytes: the high bytes are gathered in the row where it was inflated, and
// go on as 8-bit grey or RGB.
enum class RowPath { Packed, Bgr, HighBytesPacked, HighBytesBgr, Unpack };

RowPath ChooseRowPath(const TChunkIHDR& ihdr, bool identityGamma)
{
    const int colorType = ihdr.Header.ColorType;
    const int bitDepth = ihdr.Header.BitDepth;
    if ((colorType == ColorTypeGrey || colorType == ColorTypePalette) && (bitDepth == 1 || bitDepth == 4 || bitDepth == 8)) return RowPath::Packed;
    if (colorType == ColorTypeRgb && bitDepth == 8 && identityGamma) return RowPath::Bgr;
    if (colorType == ColorTypeGrey && bitDepth == 16) return RowPath::HighBytesPacked;
    if (colorType == ColorTypeRgb && bitDepth == 16 && identityGamma) return RowPath::HighBytesBgr;
    return RowPath::Unpack;
}

// The row counts a group may have: UnfilterRowGroup's wide and narrow (0
// where there is none).
struct GroupSizes {
    std::size_t wide = 0;
    std::size_t narrow = 0;
};

GroupSizes GroupSizesFor(std::size_t rowBytes, unsigned bpp)
{
    return {WideRowGroupSize(rowBytes, bpp), RowGroupSize(rowBytes, bpp)};
}

// Reads the rows in groups of as many rows as fit in the staging area, else
// two at a time, and hands them on: `one`(y, row, bytes got) for a single
// row, which may be short; `pair`(y, first, second) for two whole rows;
// `group`(y, first, count) for count whole rows one after another from
// `first`. `pair` and `group` may decline (false), leaving the rows to `pair`
// and `one`. room(y) is how much of the staging area may be filled when row y
// is next (none where the inflater reads row by row). Rows already staged go in the largest group they make (a group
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
    for (std::uint32_t y = 0; y < height;) {
        std::size_t space = inflater.RowByRow() ? 0 : room(y);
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
                         Room room, Store store)
{
    const std::size_t rowSize = rowBytes + 1;
    const auto unfilterOne = [&](std::uint32_t y, std::uint8_t* row, std::size_t got) {
        // The row is unfiltered into its buffer, which holds the row two
        // above; a short row keeps that row's bytes where its own are missing.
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
                       std::uint32_t width, StoredRow storedRow, Room room, Stored stored)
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
            UnfilterRow(row[0], row + 1, above(y), storedRow(y), rowBytes, 1);
        else
            UnfilterRowToBgr(row[0], row + 1, above(y), storedRow(y), width);
        stored(y, y);
    };
    const auto unfilterPair = [&](std::uint32_t y, std::uint8_t* first, std::uint8_t* second) {
        gather(y, first, rowSize);
        gather(y + 1, second, rowSize);
        const bool done = path == RowPath::Packed
                              ? UnfilterRowPair(first, second, above(y), storedRow(y), storedRow(y + 1), rowBytes, 1)
                              : UnfilterRowPairToBgr(first, second, above(y), storedRow(y), storedRow(y + 1), width);
        if (done) stored(y, y + 1);
        return done;
    };
    const unsigned groupStep = path == RowPath::Packed ? 1 : 3;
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

// Rows are inflated ahead into the storage of the rows still to come: the
// start of the storage, as rows are stored bottom-up. While rows stay to be
// stored, this clears what of that area the stored rows do not cover (their
// padding, and every row not stored), so the storage ends as if rows had been
// written one by one, also when decoding fails.
class StorageStaging {
public:
    StorageStaging(const IdatInflater& inflater, TChunkIHDR& ihdr)
        : inflater_(inflater), ihdr_(ihdr),
          dataBytes_((static_cast<std::size_t>(ihdr.Header.Width) * static_cast<std::size_t>(ihdr.StorageBitCount()) + 7) / 8)
    {
    }
    ~StorageStaging()
    {
        const auto stride = static_cast<std::size_t>(ihdr_.RowStride);
        const std::uint32_t height = ihdr_.Header.Height;
        for (std::uint32_t y = 0; y < stored_; ++y) ihdr_.MarkRowHoldsData(y);
        const std::size_t touched = inflater_.Touched();
        for (std::uint32_t r = height; r-- > 0;) {
            const std::size_t offset = stride * (height - 1 - r);
            if (offset >= touched) break;
            std::uint8_t* row = ihdr_.PixelRows + offset;
            if (r < stored_)
                std::memset(row + dataBytes_, 0, stride - dataBytes_);
            else
                std::memset(row, 0, stride);
        }
        // Storage made for decoding: the rest of what no row covers.
        ihdr_.ClearStorageNotWritten();
    }
    StorageStaging(const StorageStaging&) = delete;
    StorageStaging& operator=(const StorageStaging&) = delete;

    void Stored(std::uint32_t y) { stored_ = std::max(stored_, y + 1); }

    // How much of the storage may take rows inflated ahead when row y is next:
    // k whole rows of rowSize bytes, with every one of them below the storage
    // of rows y to y + k - 1, which go there as they are decoded.
    std::size_t Room(std::uint32_t y, std::size_t rowSize) const
    {
        const auto stride = static_cast<std::uint64_t>(ihdr_.RowStride);
        const std::uint64_t rows = stride * (ihdr_.Header.Height - y) / (rowSize + stride);
        return static_cast<std::size_t>(std::min<std::uint64_t>(rows * rowSize, LargestStoragePiece));
    }

private:
    const IdatInflater& inflater_;
    TChunkIHDR& ihdr_;
    std::size_t dataBytes_;
    std::uint32_t stored_ = 0;
};

}  // namespace

void WriteSequentialRows(IdatInflater& inflater, TChunkIHDR& ihdr, const UnpackContext& context, SequentialUnpacker unpack,
                         bool identityGamma, std::size_t rowBytes, unsigned filterStep)
{
    StorageStaging staging(inflater, ihdr);
    const RowPath path = ChooseRowPath(ihdr, identityGamma);
    RowPair rows(rowBytes);
    const std::uint32_t height = ihdr.Header.Height;
    const auto stride = static_cast<std::size_t>(ihdr.RowStride);
    const auto storedRow = [&](std::uint32_t y) { return ihdr.PixelRows + stride * (height - 1 - y); };
    std::uint8_t* alpha = ihdr.AlphaPlane.get();

    // Two rows are read at a time: each holds a chain from byte to byte, and
    // two chains run side by side.
    const std::size_t rowSize = rowBytes + 1;
    const auto room = [&](std::uint32_t y) { return staging.Room(y, rowSize); };

    if (path == RowPath::Unpack) {
        UnfilterIntoBuffers(inflater, rows, height, rowBytes, filterStep, room, [&](std::uint32_t y, const std::uint8_t* row) {
            unpack(context, row, storedRow(y), alpha, rowBytes);
            if (alpha != nullptr) alpha += ihdr.Header.Width;
            staging.Stored(y);
        });
        return;
    }

    WriteRowsStraight(inflater, rows, path, height, rowBytes, ihdr.Header.Width, storedRow, room,
                      [&](std::uint32_t, std::uint32_t last) { staging.Stored(last); });
}

namespace {

// How far the passes of an interlaced picture got. Where its storage was
// made uncleared (pixels of whole bytes), the pixels no pass stored are
// cleared when the passes end, however they end: those of the rows a pass
// reached before (rows no pass reached, and row padding, are left to
// ClearStorageNotWritten, which also hands long stretches back).
class PassProgress {
public:
    explicit PassProgress(TChunkIHDR& ihdr) : ihdr_(ihdr) {}
    ~PassProgress()
    {
        if (ihdr_.StorageUncleared()) ClearPixelsNotStored();
        ihdr_.ClearStorageNotWritten();
    }
    PassProgress(const PassProgress&) = delete;
    PassProgress& operator=(const PassProgress&) = delete;

    void Begin(std::size_t pass) { pass_ = pass; }
    // Rows 0 to i of the current pass are stored.
    void Stored(std::uint32_t i) { rowsDone_[pass_] = std::max(rowsDone_[pass_], i + 1); }

private:
    void ClearPixelsNotStored()
    {
        const std::uint32_t width = ihdr_.Header.Width;
        const std::uint32_t height = ihdr_.Header.Height;
        const auto stride = static_cast<std::size_t>(ihdr_.RowStride);
        const auto pixelBytes = static_cast<std::size_t>(ihdr_.StorageBitCount() / 8);
        for (std::size_t p = 0; p < Adam7Passes.size(); ++p) {
            const Adam7Pass& pass = Adam7Passes[p];
            const auto firstColumn = static_cast<std::uint32_t>(pass.columnStart);
            const auto columnStep = static_cast<std::uint32_t>(pass.columnStep);
            const std::uint32_t done = rowsDone_[p];
            for (std::uint32_t y = static_cast<std::uint32_t>(pass.rowStart) + done * static_cast<std::uint32_t>(pass.rowStep); y < height;
                 y += static_cast<std::uint32_t>(pass.rowStep)) {
                if (!ihdr_.RowStored(y)) continue;
                std::uint8_t* row = ihdr_.PixelRows + stride * (height - 1 - y);
                std::uint8_t* alpha = ihdr_.AlphaPlane ? ihdr_.AlphaPlane.get() + static_cast<std::size_t>(width) * y : nullptr;
                for (std::uint32_t x = firstColumn; x < width; x += columnStep) {
                    std::memset(row + pixelBytes * x, 0, pixelBytes);
                    if (alpha != nullptr) alpha[x] = 0;
                }
            }
        }
    }

    TChunkIHDR& ihdr_;
    std::size_t pass_ = 0;
    std::array<std::uint32_t, Adam7Passes.size()> rowsDone_{};  // rows each pass stored
};

}  // namespace

void WriteInterlacedRows(IdatInflater& inflater, TChunkIHDR& ihdr, const UnpackContext& context, PassUnpacker unpack,
                         bool identityGamma, std::size_t fullRowBytes, unsigned filterStep)
{
    PassProgress progress(ihdr);
    RowPair rows(fullRowBytes);
    const RowPath path = ChooseRowPath(ihdr, identityGamma);
    const auto width = static_cast<int>(ihdr.Header.Width);
    const auto height = static_cast<int>(ihdr.Header.Height);
    const auto stride = static_cast<std::size_t>(ihdr.RowStride);
    for (const Adam7Pass& pass : Adam7Passes) {
        progress.Begin(static_cast<std::size_t>(&pass - Adam7Passes.data()));
        const std::size_t rowBytes =
            PackedRowSize(static_cast<std::size_t>(Adam7PassWidth(pass, width)), ihdr.Header.ColorType, ihdr.Header.BitDepth);
        // Every pass begins against an all-zero row.
        std::memset(rows.Previous(), 0, rowBytes + 1);
        if (rowBytes == 0 || height <= pass.rowStart) continue;
        const auto passRows = static_cast<std::uint32_t>((height - pass.rowStart + pass.rowStep - 1) / pass.rowStep);
        const auto room = [&](std::uint32_t) { return inflater.OwnStaging(); };
        const auto imageRow = [&](std::uint32_t i) { return static_cast<std::uint32_t>(pass.rowStart) + i * static_cast<std::uint32_t>(pass.rowStep); };
        if (pass.columnStep == 1 && path != RowPath::Unpack && ihdr.Header.BitDepth == 8) {
            // The last pass holds whole rows of the image: they go straight
            // into the storage, as an image's rows do when not interlaced.
            // (Not rows of 1 and 4 bits, whose last byte would then keep the
            // file's padding bits, which the passes before leave 0.)
            const auto storedRow = [&](std::uint32_t i) { return ihdr.PixelRows + stride * (static_cast<std::size_t>(height) - 1 - imageRow(i)); };
            WriteRowsStraight(inflater, rows, path, passRows, rowBytes, ihdr.Header.Width, storedRow, room,
                              [&](std::uint32_t first, std::uint32_t last) {
                                  for (std::uint32_t i = first; i <= last; ++i) ihdr.MarkRowHoldsData(imageRow(i));
                                  progress.Stored(last);
                              });
            continue;
        }
        UnfilterIntoBuffers(inflater, rows, passRows, rowBytes, filterStep, room, [&](std::uint32_t i, const std::uint8_t* row) {
            const int y = pass.rowStart + static_cast<int>(i) * pass.rowStep;
            std::uint8_t* pixels =
                ihdr.PixelRows + static_cast<std::size_t>(ihdr.RowStride) * static_cast<std::size_t>(height - 1 - y);
            std::uint8_t* alpha = ihdr.AlphaPlane ? ihdr.AlphaPlane.get() + static_cast<std::size_t>(width) * y : nullptr;
            unpack(context, row, pixels, alpha, pass);
            ihdr.MarkRowHoldsData(static_cast<std::uint32_t>(y));
            progress.Stored(i);
        });
    }
}
