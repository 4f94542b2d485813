// Reading the image data: inflating the zlib stream that runs through one or
// more IDAT chunks, unfiltering each row and storing it.
//
// Memory beyond the pixel storage is one 64 KiB work buffer and two rows: the
// compressed data is never gathered whole, and each row is unfiltered against
// the previous one and stored at once.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "png/crc32.h"
#include "png/pngimage.h"
#include "png/row_unpack.h"
#include "png/unfilter.h"

namespace {

#ifdef PNG_FUZZING_SKIP_CRC
constexpr bool CheckCrc = false;
#else
constexpr bool CheckCrc = true;
#endif

constexpr TChunkName IDAT = ChunkName("IDAT");
// The work buffer: compressed input in one half, inflated output in the other.
constexpr std::size_t InBufferSize = 16384;
constexpr std::size_t StagingSize = 49152;

[[noreturn]] void RaiseCrcError()
{
    RaiseImageError<EPngInvalidCRC>(PngMessage::InvalidCRC);
}

// The reader's state: the zlib stream, the work buffer and where the stream
// stands. Reading never passes the end of the current chunk's data, so no
// seeking is needed.
//
// Inflating a row at a time would leave zlib's fast loop at the end of every
// row (it needs room for a whole match) and pay a call per row, so output is
// inflated ahead into the staging half and rows are copied out of it. It
// never inflates past the image's own bytes, and an error met while inflating
// ahead is raised only when a row reaches it, so what is stored, and when a
// damaged file fails, is the same as with a row at a time.
class InflateState {
public:
    InflateState(TStream& source, std::uint64_t imageBytes)
        : source_(source), buffer_(new std::uint8_t[InBufferSize + StagingSize]), remaining_(imageBytes)
    {
        if (inflateInit(&stream_) != Z_OK) RaiseImageError<EPNGZLIBError>(PngMessage::ZLIBError, ZlibResultText(Z_MEM_ERROR));
        initialised_ = true;
    }
    ~InflateState()
    {
        if (initialised_) inflateEnd(&stream_);
    }
    InflateState(const InflateState&) = delete;
    InflateState& operator=(const InflateState&) = delete;

    // Starts at the data of the first IDAT chunk.
    void BeginChunk(const TChunkName& type, std::uint32_t length)
    {
        if (length > 0x7FFFFFFFu) RaiseCrcError();
        runningCrc_ = Crc32Update(Crc32Start, type.data(), 4);
        chunkDataEnd_ = position_ + length;
    }

    // Fills buffer with count inflated bytes, fetching further IDAT chunks as
    // needed. Returns count, or fewer once the data has ended (the stream
    // ran out, or the zlib stream ended); later calls then give 0.
    std::size_t ReadInflated(std::uint8_t* buffer, std::size_t count)
    {
        std::size_t done = 0;
        while (done < count) {
            if (stagedBegin_ < stagedEnd_) {
                const std::size_t n = std::min(count - done, stagedEnd_ - stagedBegin_);
                std::memcpy(buffer + done, Staging() + stagedBegin_, n);
                stagedBegin_ += n;
                done += n;
                continue;
            }
            if (pendingError_) std::rethrow_exception(std::exchange(pendingError_, nullptr));
            if (ended_) break;
            const std::size_t want = count - done;
            if (want >= StagingSize) {
                // Rows this long gain nothing from staging.
                done += Inflate(buffer + done, want);
                if (pendingError_) std::rethrow_exception(std::exchange(pendingError_, nullptr));
            } else {
                stagedBegin_ = 0;
                stagedEnd_ = Inflate(Staging(), static_cast<std::size_t>(std::min<std::uint64_t>(StagingSize, remaining_)));
            }
        }
        return done;
    }

    // The next count inflated bytes, in place where possible: a pointer into
    // the staging half (or, for rows too long for it, to `own`, filled) and
    // in `got` how many bytes came. Bytes past `got` may be written by the
    // caller: there is room for count bytes. A row is always contiguous, as
    // the part of a row left at the end of the staging half moves to its
    // start before more is inflated.
    // The longest read ReadRow serves from the staging buffer itself.
    static constexpr std::size_t LongestStagedRead = StagingSize / 2;

    std::uint8_t* ReadRow(std::size_t count, std::uint8_t* own, std::size_t& got)
    {
        if (count > LongestStagedRead) {
            got = ReadInflated(own, count);
            return own;
        }
        if (stagedEnd_ - stagedBegin_ < count) {
            const std::size_t kept = stagedEnd_ - stagedBegin_;
            std::memmove(Staging(), Staging() + stagedBegin_, kept);
            stagedBegin_ = 0;
            stagedEnd_ = kept;
            while (stagedEnd_ < count && !ended_ && !pendingError_)
                stagedEnd_ += Inflate(Staging() + stagedEnd_,
                                      static_cast<std::size_t>(std::min<std::uint64_t>(StagingSize - stagedEnd_, remaining_)));
            if (stagedEnd_ < count) {
                // The row cannot be completed: an error before its end is
                // raised now; an end of the data leaves a short row.
                if (pendingError_) std::rethrow_exception(std::exchange(pendingError_, nullptr));
                got = stagedEnd_;
                stagedBegin_ = stagedEnd_ = 0;
                return Staging();
            }
        }
        std::uint8_t* row = Staging() + stagedBegin_;
        stagedBegin_ += count;
        got = count;
        return row;
    }

    // Reads what is left of the current chunk's data, then its CRC.
    void FinishChunk()
    {
        while (position_ < chunkDataEnd_) {
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(InBufferSize, chunkDataEnd_ - position_));
            const std::size_t got = source_.Read(Input(), want);
            if (got == 0) break;
            position_ += static_cast<std::int64_t>(got);
            runningCrc_ = Crc32Update(runningCrc_, Input(), got);
        }
        CheckStoredCrc();
    }

private:
    std::uint8_t* Input() { return buffer_.get(); }
    std::uint8_t* Staging() { return buffer_.get() + InBufferSize; }

    // Inflates up to count bytes into out; returns how many came. The end of
    // the data sets ended_; a failure is kept in pendingError_ for the caller
    // to raise once the bytes before it are used.
    std::size_t Inflate(std::uint8_t* out, std::size_t count)
    {
        if (count == 0) return 0;
        stream_.next_out = out;
        stream_.avail_out = static_cast<uInt>(count);
        try {
            while (stream_.avail_out > 0) {
                // zlib may still owe output for input it has taken in: it
                // gives that first, and says "no progress" (a buffer error)
                // only when it needs more input. Fetching input before that
                // would make the result depend on how the stream hands out
                // its bytes, and could meet the end of the image data, or of
                // the stream, while rows were still owed.
                const int result = inflate(&stream_, Z_NO_FLUSH);
                if (result == Z_STREAM_END) {
                    ended_ = true;
                    break;
                }
                if (result == Z_BUF_ERROR && stream_.avail_in == 0) {
                    while (position_ >= chunkDataEnd_) NextChunk();
                    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(InBufferSize, chunkDataEnd_ - position_));
                    const std::size_t got = source_.Read(Input(), want);
                    if (got == 0) {
                        ended_ = true;
                        break;
                    }
                    position_ += static_cast<std::int64_t>(got);
                    runningCrc_ = Crc32Update(runningCrc_, Input(), got);
                    stream_.next_in = Input();
                    stream_.avail_in = static_cast<uInt>(got);
                    continue;
                }
                // Errors, and a stream that asks for a preset dictionary (which
                // PNG never has and which would make no progress), end the load.
                if (result != Z_OK) RaiseImageError<EPNGZLIBError>(PngMessage::ZLIBError, ZlibResultText(result));
            }
        } catch (...) {
            pendingError_ = std::current_exception();
        }
        const std::size_t produced = count - stream_.avail_out;
        remaining_ -= std::min<std::uint64_t>(remaining_, produced);
        return produced;
    }

    void CheckStoredCrc()
    {
        std::uint8_t stored[4] = {};
        const std::size_t got = source_.ReadFully(stored, 4);
        position_ += static_cast<std::int64_t>(got);
        if (got != 4) RaiseCrcError();
        if (CheckCrc && ReadBigEndian32(stored) != Crc32Final(runningCrc_)) RaiseCrcError();
    }

    // Moves on to the IDAT chunk that follows the one just finished.
    void NextChunk()
    {
        CheckStoredCrc();
        std::uint8_t head[8] = {};
        position_ += static_cast<std::int64_t>(source_.ReadFully(head, 8));
        TChunkName type;
        std::memcpy(type.data(), head + 4, 4);
        if (type != IDAT) RaiseImageError<EPNGMissingMultipleIDAT>(PngMessage::MissingMultipleIDAT);
        BeginChunk(type, ReadBigEndian32(head));
    }

    TStream& source_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    z_stream stream_{};
    bool initialised_ = false;
    bool ended_ = false;
    std::exception_ptr pendingError_;
    std::size_t stagedBegin_ = 0;
    std::size_t stagedEnd_ = 0;
    std::uint64_t remaining_;    // image bytes not yet inflated
    std::int64_t position_ = 0;  // relative to where decoding started
    std::int64_t chunkDataEnd_ = 0;
    std::uint32_t runningCrc_ = Crc32Start;
};

// Bytes of the image data: every row with its filter-type byte, in every
// pass with columns.
std::uint64_t ImageDataSize(const TIHDRData& header, std::size_t rowBytes, bool interlaced)
{
    if (!interlaced) return static_cast<std::uint64_t>(header.Height) * (rowBytes + 1);
    std::uint64_t total = 0;
    for (const Adam7Pass& pass : Adam7Passes) {
        const std::size_t bytes =
            PackedRowSize(static_cast<std::size_t>(Adam7PassWidth(pass, static_cast<int>(header.Width))), header.ColorType, header.BitDepth);
        const auto height = static_cast<std::int64_t>(header.Height);
        const std::int64_t rows = height > pass.rowStart ? (height - pass.rowStart + pass.rowStep - 1) / pass.rowStep : 0;
        if (bytes > 0) total += static_cast<std::uint64_t>(rows) * (bytes + 1);
    }
    return total;
}

// Rebuilds the grey palette of an indexed grey image with the gamma of the
// file, which a gAMA chunk may have set after the header built it.
void RefreshGrayPalette(TPNGObject& image, TChunkIHDR& header)
{
    if (header.Header.ColorType != 0 && header.Header.ColorType != 4) return;
    const int n = 1 << header.StorageBitCount();
    LOGPALETTE description{};
    description.palVersion = 0x300;
    description.palNumEntries = static_cast<WORD>(n);
    for (int i = 0; i < n; ++i) {
        const std::uint8_t level = image.DecodeGammaTable[static_cast<std::size_t>(MulDiv(i, 255, n - 1))];
        description.palPalEntry[i] = PALETTEENTRY{level, level, level, 0};
    }
    HPALETTE palette = CreatePalette(&description);
    if (palette == nullptr) RaiseImageError<EPNGOutMemory>(PngMessage::OutMemory);
    try {
        image.SetPalette(palette);
    } catch (...) {
        DeleteObject(palette);
        throw;
    }
}

bool IsIdentity(const std::array<std::uint8_t, 256>& table)
{
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i] != i) return false;
    return true;
}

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
// then unpacked.
enum class RowPath { Packed, Bgr, Unpack };

RowPath ChooseRowPath(const TChunkIHDR& header, bool identityGamma)
{
    const int colorType = header.Header.ColorType;
    const int bitDepth = header.Header.BitDepth;
    if ((colorType == 0 || colorType == 3) && (bitDepth == 1 || bitDepth == 4 || bitDepth == 8)) return RowPath::Packed;
    if (colorType == 2 && bitDepth == 8 && identityGamma) return RowPath::Bgr;
    return RowPath::Unpack;
}

// Reads the rows, two at a time where both fit the staging buffer, and hands
// them on: `one`(y, row, bytes got) for a single row, which may be short;
// `pair`(y, first, second) for two whole rows, which may decline (false) and
// leave them to `one`. Stops where the data ends.
template <class One, class Pair>
void ForEachRow(InflateState& state, RowPair& rows, std::uint32_t height, std::size_t rowSize, bool pairs, One one,
                Pair pair)
{
    for (std::uint32_t y = 0; y < height;) {
        const std::size_t wanted = pairs && y + 1 < height ? 2 * rowSize : rowSize;
        std::size_t got = 0;
        std::uint8_t* first = state.ReadRow(wanted, rows.Current(), got);
        if (got == 0) return;
        if (wanted == rowSize || got < wanted) {
            one(y, first, std::min(got, rowSize));
            if (got > rowSize) one(y + 1, first + rowSize, got - rowSize);
            if (got < wanted) return;
            y += static_cast<std::uint32_t>(wanted / rowSize);
            continue;
        }
        std::uint8_t* second = first + rowSize;
        if (!pair(y, first, second)) {
            one(y, first, rowSize);
            one(y + 1, second, rowSize);
        }
        y += 2;
    }
}

void ReadSequentialRows(InflateState& state, TChunkIHDR& header, const UnpackContext& context,
                        SequentialUnpacker unpack, RowPath path, std::size_t rowBytes, unsigned filterStep)
{
    RowPair rows(rowBytes);
    const std::uint32_t height = header.Header.Height;
    const auto stride = static_cast<std::size_t>(header.RowStride);
    const auto storedRow = [&](std::uint32_t y) { return header.PixelRows + stride * (height - 1 - y); };
    std::uint8_t* alpha = header.AlphaPlane.get();

    // Two rows are read at a time where both fit the staging buffer: each
    // holds a chain from byte to byte, and two chains run side by side.
    const std::size_t rowSize = rowBytes + 1;
    const bool pairs = 2 * rowSize <= InflateState::LongestStagedRead;

    if (path == RowPath::Unpack) {
        const auto store = [&](std::uint32_t y, const std::uint8_t* buffer) {
            unpack(context, buffer + 1, storedRow(y), alpha, rowBytes);
            if (alpha != nullptr) alpha += header.Header.Width;
        };
        const auto unfilterOne = [&](std::uint32_t y, std::uint8_t* row, std::size_t got) {
            // The row is unfiltered into its buffer, which holds the row two
            // above; a short row keeps that row's bytes where its own are missing.
            std::uint8_t* buffer = rows.Current();
            if (got < rowSize && row != buffer) std::memcpy(row + got, buffer + got, rowSize - got);
            buffer[0] = row[0];
            UnfilterRow(row[0], row + 1, rows.Previous() + 1, buffer + 1, rowBytes, filterStep);
            store(y, buffer);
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
            store(y, buffer0);
            store(y + 1, buffer1);
            return true;
        };
        ForEachRow(state, rows, height, rowSize, pairs, unfilterOne, unfilterPair);
        return;
    }

    // Rows go straight into the storage, unfiltered against the stored row above.
    const std::vector<std::uint8_t> zeroRow(rowBytes, 0);
    const auto above = [&](std::uint32_t y) { return y == 0 ? zeroRow.data() : storedRow(y - 1); };
    const auto unfilterOne = [&](std::uint32_t y, std::uint8_t* row, std::size_t got) {
        if (got < rowBytes + 1) {
            // A short row keeps what a row buffer would hold: the unfiltered
            // row two above, in file order, as the buffers alternate.
            std::uint8_t* tail = row + got;
            const std::size_t missing = rowBytes + 1 - got;
            const std::size_t from = got - 1;
            if (y < 2) {
                std::memset(tail, 0, missing);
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
            UnfilterRowToBgr(row[0], row + 1, above(y), storedRow(y), header.Header.Width);
    };
    const auto unfilterPair = [&](std::uint32_t y, const std::uint8_t* first, const std::uint8_t* second) {
        return path == RowPath::Packed
                   ? UnfilterRowPair(first, second, above(y), storedRow(y), storedRow(y + 1), rowBytes, 1)
                   : UnfilterRowPairToBgr(first, second, above(y), storedRow(y), storedRow(y + 1), header.Header.Width);
    };
    ForEachRow(state, rows, height, rowSize, pairs, unfilterOne, unfilterPair);
}

void ReadAdam7Passes(InflateState& state, TChunkIHDR& header, const UnpackContext& context, PassUnpacker unpack,
                     std::size_t fullRowBytes, unsigned filterStep)
{
    RowPair rows(fullRowBytes);
    const auto width = static_cast<int>(header.Header.Width);
    const auto height = static_cast<int>(header.Header.Height);
    for (const Adam7Pass& pass : Adam7Passes) {
        const std::size_t rowBytes =
            PackedRowSize(static_cast<std::size_t>(Adam7PassWidth(pass, width)), header.Header.ColorType, header.Header.BitDepth);
        // Every pass begins against an all-zero row.
        std::memset(rows.Previous(), 0, rowBytes + 1);
        if (rowBytes == 0) continue;
        for (int y = pass.rowStart; y < height; y += pass.rowStep) {
            std::uint8_t* row = rows.Current();
            std::size_t got = 0;
            std::uint8_t* in = state.ReadRow(rowBytes + 1, row, got);
            if (got == 0) break;
            // A short row keeps the bytes its buffer held where its own are missing.
            if (got < rowBytes + 1 && in != row) std::memcpy(in + got, row + got, rowBytes + 1 - got);
            row[0] = in[0];
            UnfilterRow(in[0], in + 1, rows.Previous() + 1, row + 1, rowBytes, filterStep);
            std::uint8_t* pixels =
                header.PixelRows + static_cast<std::size_t>(header.RowStride) * static_cast<std::size_t>(height - 1 - y);
            std::uint8_t* alpha = header.AlphaPlane ? header.AlphaPlane.get() + static_cast<std::size_t>(width) * y : nullptr;
            unpack(context, row + 1, pixels, alpha, pass);
            rows.Flip();
        }
    }
}

}  // namespace

bool TChunkIDAT::LoadChunk(TStream& stream, const TChunkName& type, std::uint32_t length)
{
    TPNGObject& image = *OwnerImage();
    TChunkIHDR& header = *HeaderChunk();
    // A header that was refused left no storage to decode into.
    if (header.PixelRows == nullptr) RaiseImageError<EPngInvalidIHDR>(PngMessage::InvalidIHDR);
    if (header.IndexedStorage) RefreshGrayPalette(image, header);

    const int colorType = header.Header.ColorType;
    const int bitDepth = header.Header.BitDepth;
    const bool identityGamma = IsIdentity(image.DecodeGammaTable);
    decodedWith_ = image.DecodeGammaTable;
    const RowUnpackers unpackers = ChooseRowUnpackers(colorType, bitDepth, identityGamma);
    if (unpackers.sequential == nullptr) RaiseImageError<EPngInvalidIHDR>(PngMessage::InvalidIHDR);

    std::size_t rowBytes = 0;
    unsigned filterStep = 0;
    image.GetRowLayout(rowBytes, filterStep);
    const UnpackContext context{image.DecodeGammaTable.data(), header.Header.Width};

    const bool interlaced = image.InterlaceSetting() == 1;
    InflateState state(stream, ImageDataSize(header.Header, rowBytes, interlaced));
    state.BeginChunk(type, length);
    if (interlaced)
        ReadAdam7Passes(state, header, context, unpackers.pass, rowBytes, filterStep);
    else
        ReadSequentialRows(state, header, context, unpackers.sequential, ChooseRowPath(header, identityGamma), rowBytes,
                           filterStep);
    state.FinishChunk();
    return true;
}
