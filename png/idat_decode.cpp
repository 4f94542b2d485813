// Reading the image data: inflating the zlib stream that runs through one or
// more IDAT chunks, unfiltering each row and storing it.
//
// Memory beyond the pixel storage is one 64 KiB work buffer and two rows: the
// compressed data is never gathered whole, and each row is unfiltered against
// the previous one and stored at once.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "png/crc32.h"
#include "png/image_inflater.h"
#include "png/palette.h"
#include "png/pngimage.h"
#include "png/row_unpack.h"
#include "png/unfilter.h"

namespace {

constexpr TChunkName IDAT = ChunkName("IDAT");
// The work buffer. Interlaced images use a quarter of it for compressed input
// and the rest to stage inflated rows; other images stage their rows in the
// storage of rows still to come, and the whole buffer takes input.
constexpr std::size_t WorkBufferSize = 65536;
constexpr std::size_t InterlacedInputSize = 16384;
// The largest piece inflated into the storage at once: it stays in the cache
// until its rows are used.
constexpr std::size_t LargestStoragePiece = 512 * 1024;
// Chunks whose data one fill of the input buffer may join.
constexpr std::size_t MaxChunksPerFill = 64;
// Where the image's last bytes were inflated from ISA-L may have inflated up
// to this many bytes fewer than the input before that chunk allows (it holds
// back the symbols of a lookup it cannot complete).
constexpr std::uint64_t IsalHeldBackBytes = 512;

[[noreturn]] void RaiseCrcError()
{
    RaiseImageError<EPngInvalidCRC>(PngMessage::InvalidCRC);
}

// The reader's state: the zlib stream, the work buffer and where the stream
// stands.
//
// zlib is slowest at the edges of its input and output: at the start of each
// call, matches reach back into its window rather than into the output, and
// it leaves its fast loop near the end of either buffer. So input is read
// ahead across IDAT chunks to fill the buffer (libpng writes chunks of 8 KiB),
// and output is inflated ahead in large pieces and rows are used where they
// lie.
//
// Neither changes the outcome. Inflating never passes the image's own bytes,
// and an error met while inflating ahead is raised only when a row reaches
// it. A problem met while reading ahead (a bad CRC, a chunk that is not IDAT,
// a failing stream) is raised only when zlib needs the input beyond it, as if
// chunks were read one at a time; and once the rows are done, the stream is
// put back just after the chunk that held the last byte zlib took. Reading
// ahead needs a stream that can seek; others are read a chunk at a time.
class InflateState {
public:
    // staging: where rows are inflated ahead, or null for the work buffer's own.
    InflateState(TStream& source, std::uint64_t imageBytes, std::uint8_t* staging, bool mayUseIsal)
        : source_(source),
          buffer_(new std::uint8_t[WorkBufferSize]),
          staging_(staging != nullptr ? staging : buffer_.get() + InterlacedInputSize),
          inputSize_(staging != nullptr ? WorkBufferSize : InterlacedInputSize),
          startPosition_(source.Seek(0, TSeekOrigin::soCurrent)),
          readAhead_(startPosition_ >= 0),
          stream_(mayUseIsal && readAhead_),
          imageBytes_(imageBytes),
          remaining_(imageBytes)
    {
    }
    InflateState(const InflateState&) = delete;
    InflateState& operator=(const InflateState&) = delete;

    // The room of the work buffer's own staging part.
    static constexpr std::size_t OwnStagingSize = WorkBufferSize - InterlacedInputSize;

    // Starts at the data of the first IDAT chunk.
    void BeginChunk(const TChunkName& type, std::uint32_t length)
    {
        if (length > 0x7FFFFFFFu) RaiseCrcError();
        runningCrc_ = Crc32Update(Crc32Start, type.data(), 4);
        chunkDataEnd_ = position_ + length;
        ++chunkSerial_;
    }

    // The next count inflated bytes, in place where possible: a pointer into
    // the staging area (or to `own`, filled) and in `got` how many bytes
    // came. Bytes past `got` may be written by the caller: there is room for
    // count bytes. room is how much of the staging area, from its start, may
    // be filled now; a read longer than that goes to `own`. A row is always
    // contiguous, as the part of a row left at the end of the staged bytes
    // moves to the start of the area before more is inflated.
    std::uint8_t* ReadRow(std::size_t count, std::uint8_t* own, std::size_t& got, std::size_t room)
    {
        if (stagedEnd_ - stagedBegin_ >= count) {
            std::uint8_t* row = staging_ + stagedBegin_;
            stagedBegin_ += count;
            got = count;
            return row;
        }
        if (count > room) {
            got = ReadInflated(own, count, room);
            return own;
        }
        const std::size_t kept = stagedEnd_ - stagedBegin_;
        std::memmove(staging_, staging_ + stagedBegin_, kept);
        stagedBegin_ = 0;
        stagedEnd_ = kept;
        while (stagedEnd_ < count && !ended_ && !pendingError_)
            stagedEnd_ += InflateIntoStaging(stagedEnd_, static_cast<std::size_t>(std::min<std::uint64_t>(room - stagedEnd_, remaining_)));
        touched_ = std::max(touched_, std::max(stagedEnd_, count));
        if (stagedEnd_ < count) {
            // The row cannot be completed: an error before its end is raised
            // now; an end of the data leaves a short row.
            if (pendingError_) std::rethrow_exception(std::exchange(pendingError_, nullptr));
            got = stagedEnd_;
            stagedBegin_ = stagedEnd_ = 0;
            return staging_;
        }
        stagedBegin_ = count;
        got = count;
        return staging_;
    }

    // How far from its start the staging area was written.
    std::size_t Touched() const { return touched_; }

    // Whether ISA-L inflates the image data.
    bool UsesIsal() const { return stream_.UsesIsal(); }

    // Once the rows are done: raises what zlib met right after the image's
    // last byte, reads what is left of the chunk that held the last byte zlib
    // took, then its CRC, and leaves the stream just after it.
    //
    // After the last byte zlib goes on through what needs no room for output
    // (the end of the block, empty blocks, the checksum) as long as it has
    // input, and fails there on a bad checksum or block. It is given the rest
    // of that chunk for this, and nothing of a later chunk: so a fault there
    // is raised wherever the work buffer happened to end, and a checksum in a
    // later chunk is never read.
    void FinishChunk()
    {
        if (pendingError_) std::rethrow_exception(std::exchange(pendingError_, nullptr));
        if (stream_.UsesIsal() && remaining_ == 0 && inflatedAtExposure_ + IsalHeldBackBytes >= imageBytes_) {
            // The last bytes may come from the chunk before in zlib's hands,
            // and zlib would then stop reading there.
            throw InflateAgainWithZlib{};
        }
        bool feeding = remaining_ == 0 && !ended_;
        if (feeding && stream_.avail_in > 0) {
            // What the buffer still holds of that chunk (ISA-L may not have
            // gone on past the last byte yet; zlib has, and takes no more).
            const std::uint64_t lastChunk = exposedSerial_;
            NarrowToChunk();
            if (visibleSerial_ == lastChunk && stream_.avail_in > 0) feeding = InflateWithoutOutput();
            stream_.avail_in += static_cast<unsigned>(std::exchange(hidden_, 0));
            feeding = feeding && stream_.avail_in == 0;
        }
        if (fillChunks_ > 0) {
            const std::size_t taken = filled_ - stream_.avail_in;
            const std::size_t lastByte = taken > 0 ? taken - 1 : 0;
            std::size_t i = 0;
            while (i + 1 < fillChunks_ && chunks_[i].bufferEnd <= lastByte) ++i;
            const FilledChunk& chunk = chunks_[i];
            if (chunk.badCrc) RaiseCrcError();
            if (chunk.afterCrc >= 0) {
                // Read ahead past it: go back to its end.
                if (chunk.afterCrc != position_) {
                    const std::int64_t target = startPosition_ + chunk.afterCrc;
                    if (source_.Seek(target, TSeekOrigin::soBeginning) != target) throw EReadError(SReadError);
                    position_ = chunk.afterCrc;
                }
                return;
            }
        }
        feeding = feeding && stream_.avail_in == 0;
        while (position_ < chunkDataEnd_) {
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(inputSize_, chunkDataEnd_ - position_));
            const std::size_t got = source_.Read(buffer_.get(), want);
            if (got == 0) break;
            position_ += static_cast<std::int64_t>(got);
            runningCrc_ = Crc32Update(runningCrc_, buffer_.get(), got);
            if (feeding) {
                stream_.next_in = buffer_.get();
                stream_.avail_in = static_cast<unsigned>(got);
                feeding = InflateWithoutOutput();
            }
        }
        if (CheckStoredCrc() != Fault::None) RaiseCrcError();
    }

private:
    // Lets zlib take the input past the image's last byte where it needs no
    // room for output. Returns whether it may take more; raises what it
    // fails on.
    bool InflateWithoutOutput()
    {
        const int result = stream_.InflateWithoutOutput();
        if (result == Z_STREAM_END) {
            ended_ = true;
            return false;
        }
        // No progress: zlib needs room for output next.
        if (result == Z_BUF_ERROR) return false;
        if (result != Z_OK) RaiseImageError<EPNGZLIBError>(PngMessage::ZLIBError, ZlibResultText(result));
        return stream_.avail_in == 0;
    }

    // Fills buffer with count inflated bytes: what is staged first, then
    // inflated straight into buffer, or staged within room when less than
    // that is wanted. Returns count, or fewer once the data has ended (the
    // stream ran out, or the zlib stream ended); later calls then give 0.
    std::size_t ReadInflated(std::uint8_t* buffer, std::size_t count, std::size_t room)
    {
        std::size_t done = 0;
        while (done < count) {
            if (stagedBegin_ < stagedEnd_) {
                const std::size_t n = std::min(count - done, stagedEnd_ - stagedBegin_);
                std::memcpy(buffer + done, staging_ + stagedBegin_, n);
                stagedBegin_ += n;
                done += n;
                continue;
            }
            if (pendingError_) std::rethrow_exception(std::exchange(pendingError_, nullptr));
            if (ended_) break;
            const std::size_t want = count - done;
            if (want >= room) {
                // A failure after the bytes wanted is raised when a row reaches it.
                done += Inflate(buffer + done, want);
            } else {
                stagedBegin_ = 0;
                stagedEnd_ = InflateIntoStaging(0, static_cast<std::size_t>(std::min<std::uint64_t>(room, remaining_)));
                touched_ = std::max(touched_, stagedEnd_);
            }
        }
        return done;
    }

    // Inflates into the staging area from at; what the call may have written
    // counts as touched also when it raises (going back to zlib), so that
    // the storage is cleared there.
    std::size_t InflateIntoStaging(std::size_t at, std::size_t count)
    {
        try {
            return Inflate(staging_ + at, count);
        } catch (...) {
            touched_ = std::max(touched_, at + count);
            throw;
        }
    }

    // Inflates up to count bytes into out; returns how many came. The end of
    // the data sets ended_; a failure is kept in pendingError_ for the caller
    // to raise once the bytes before it are used.
    //
    // After the image's last byte zlib goes on reading what it can without
    // room for output (the next code, a block header, the checksum), and may
    // fail there. So the last byte is inflated on its own, with zlib seeing
    // the input of one chunk at a time: how far it reads, and so which chunk
    // the image data ends in, is then what it would be if chunks were read
    // one at a time.
    std::size_t Inflate(std::uint8_t* out, std::size_t count)
    {
        if (count < remaining_ || count < 2) return InflatePart(out, count, count >= remaining_);
        const std::size_t first = InflatePart(out, count - 1, false);
        if (first < count - 1 || ended_ || pendingError_) return first;
        return first + InflatePart(out + first, 1, true);
    }

    std::size_t InflatePart(std::uint8_t* out, std::size_t count, bool chunkByChunk)
    {
        if (count == 0) return 0;
        stream_.next_out = out;
        stream_.avail_out = static_cast<unsigned>(count);
        // ISA-L sees one chunk at a time, so that where its input ends tells
        // which chunk the image's last bytes came from.
        const auto narrow = [&] { return chunkByChunk || stream_.MayUseIsal(); };
        if (narrow()) NarrowToChunk();
        try {
            while (stream_.avail_out > 0) {
                // zlib may still owe output for input it has taken in: it
                // gives that first, and says "no progress" (a buffer error)
                // only when it needs more input. Fetching input before that
                // would make the result depend on how the stream hands out
                // its bytes, and could meet the end of the image data, or of
                // the stream, while rows were still owed.
                const int result = stream_.Inflate();
                if (result == Z_STREAM_END) {
                    ended_ = true;
                    break;
                }
                if (result == Z_BUF_ERROR && stream_.avail_in == 0) {
                    if (hidden_ == 0) {
                        const std::size_t got = FillInput();
                        if (got == 0) {
                            // ISA-L may hold back bytes zlib would give.
                            if (stream_.UsesIsal()) throw InflateAgainWithZlib{};
                            ended_ = true;
                            break;
                        }
                        stream_.next_in = buffer_.get();
                        stream_.avail_in = static_cast<unsigned>(got);
                    }
                    if (narrow()) {
                        NarrowToChunk();
                    } else {
                        stream_.avail_in += static_cast<unsigned>(std::exchange(hidden_, 0));
                    }
                    continue;
                }
                // Errors, and a stream that asks for a preset dictionary (which
                // PNG never has and which would make no progress), end the load.
                if (result != Z_OK) RaiseImageError<EPNGZLIBError>(PngMessage::ZLIBError, ZlibResultText(result));
            }
        } catch (const InflateAgainWithZlib&) {
            throw;
        } catch (...) {
            // With ISA-L, where zlib fails (or whether it does) may differ.
            if (stream_.UsesIsal()) throw InflateAgainWithZlib{};
            pendingError_ = std::current_exception();
        }
        stream_.avail_in += static_cast<unsigned>(std::exchange(hidden_, 0));
        const std::size_t produced = count - stream_.avail_out;
        remaining_ -= std::min<std::uint64_t>(remaining_, produced);
        return produced;
    }

    // Lets zlib see the buffered input only up to the end of the chunk its
    // next byte comes from.
    void NarrowToChunk()
    {
        const std::size_t held = stream_.avail_in + hidden_;
        const std::size_t taken = filled_ - held;
        std::size_t i = 0;
        while (i < fillChunks_ && chunks_[i].bufferEnd <= taken) ++i;
        const std::size_t visible = i < fillChunks_ ? std::min(held, chunks_[i].bufferEnd - taken) : held;
        stream_.avail_in = static_cast<unsigned>(visible);
        hidden_ = held - visible;
        visibleSerial_ = i < fillChunks_ ? chunks_[i].serial : 0;
        if (visibleSerial_ != exposedSerial_ && visible > 0) {
            exposedSerial_ = visibleSerial_;
            inflatedAtExposure_ = stream_.Inflated();
        }
    }

    // Fills the input buffer with IDAT data once zlib has taken all it held,
    // joining chunks while reading ahead. Returns the bytes read; 0 when the
    // stream has ended. Raises what stops the data, unless some data came
    // first: then that is kept for the next call. The usual end of the image
    // data, a chunk that is not IDAT, is kept as a code, not an exception.
    std::size_t FillInput()
    {
        if (fenceError_) std::rethrow_exception(std::exchange(fenceError_, nullptr));
        if (fenceFault_ != Fault::None) Raise(std::exchange(fenceFault_, Fault::None));
        if (fenceEnded_) return 0;
        std::size_t fill = 0;
        fillChunks_ = 0;
        while (fill < inputSize_) {
            if (position_ < chunkDataEnd_) {
                const auto want = static_cast<std::size_t>(std::min<std::int64_t>(inputSize_ - fill, chunkDataEnd_ - position_));
                std::size_t got = 0;
                try {
                    got = source_.Read(buffer_.get() + fill, want);
                } catch (...) {
                    if (fill == 0) throw;
                    fenceError_ = std::current_exception();
                    break;
                }
                if (got == 0) {
                    fenceEnded_ = fill > 0;
                    break;
                }
                position_ += static_cast<std::int64_t>(got);
                runningCrc_ = Crc32Update(runningCrc_, buffer_.get() + fill, got);
                fill += got;
                if (fillChunks_ == 0 || chunks_[fillChunks_ - 1].serial != chunkSerial_)
                    chunks_[fillChunks_++] = FilledChunk{chunkSerial_, fill, -1, false};
                else
                    chunks_[fillChunks_ - 1].bufferEnd = fill;
                continue;
            }
            if (fill > 0 && (!readAhead_ || fillChunks_ == MaxChunksPerFill)) break;
            Fault fault = Fault::None;
            try {
                fault = NextChunk();
            } catch (...) {
                if (fill == 0) throw;
                fenceError_ = std::current_exception();
                break;
            }
            if (fault != Fault::None) {
                if (fill == 0) Raise(fault);
                fenceFault_ = fault;
                break;
            }
        }
        filled_ = fill;
        return fill;
    }

    enum class Fault { None, Crc, NotImageData };

    [[noreturn]] static void Raise(Fault fault)
    {
        if (fault == Fault::NotImageData) RaiseImageError<EPNGMissingMultipleIDAT>(PngMessage::MissingMultipleIDAT);
        RaiseCrcError();
    }

    Fault CheckStoredCrc()
    {
        std::uint8_t stored[4] = {};
        const std::size_t got = source_.ReadFully(stored, 4);
        position_ += static_cast<std::int64_t>(got);
        const bool inFill = fillChunks_ > 0 && chunks_[fillChunks_ - 1].serial == chunkSerial_;
        if (got != 4 || (CheckCrc && ReadBigEndian32(stored) != Crc32Final(runningCrc_))) {
            if (inFill) chunks_[fillChunks_ - 1].badCrc = true;
            return Fault::Crc;
        }
        if (inFill) chunks_[fillChunks_ - 1].afterCrc = position_;
        return Fault::None;
    }

    // Moves on to the IDAT chunk that follows the one whose data is all read.
    Fault NextChunk()
    {
        if (const Fault fault = CheckStoredCrc(); fault != Fault::None) return fault;
        std::uint8_t head[8] = {};
        position_ += static_cast<std::int64_t>(source_.ReadFully(head, 8));
        TChunkName type;
        std::memcpy(type.data(), head + 4, 4);
        if (type != IDAT) return Fault::NotImageData;
        if (ReadBigEndian32(head) > 0x7FFFFFFFu) return Fault::Crc;
        BeginChunk(type, ReadBigEndian32(head));
        return Fault::None;
    }

    // A chunk whose data is in the input buffer: where its data ends there,
    // and, once its CRC is read, where it ends in the stream.
    struct FilledChunk {
        std::uint64_t serial;
        std::size_t bufferEnd;
        std::int64_t afterCrc;
        bool badCrc;
    };

    TStream& source_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint8_t* staging_;
    std::size_t inputSize_;
    std::int64_t startPosition_;
    bool readAhead_;
    ImageInflater stream_;
    bool ended_ = false;
    std::exception_ptr pendingError_;
    // What stopped reading ahead, raised when zlib needs the input beyond it.
    std::exception_ptr fenceError_;
    Fault fenceFault_ = Fault::None;
    bool fenceEnded_ = false;
    std::size_t stagedBegin_ = 0;
    std::size_t stagedEnd_ = 0;
    std::size_t touched_ = 0;
    std::uint64_t imageBytes_;
    std::uint64_t remaining_;    // image bytes not yet inflated
    std::int64_t position_ = 0;  // relative to where decoding started
    std::int64_t chunkDataEnd_ = 0;
    std::uint32_t runningCrc_ = Crc32Start;
    std::uint64_t chunkSerial_ = 0;
    std::array<FilledChunk, MaxChunksPerFill> chunks_{};
    std::size_t fillChunks_ = 0;
    std::size_t filled_ = 0;
    std::size_t hidden_ = 0;  // input held past what zlib is let see
    // The chunk whose data the inflater sees (0: none yet), the last one it
    // was shown, and how much it had inflated when shown that one.
    std::uint64_t visibleSerial_ = 0;
    std::uint64_t exposedSerial_ = 0;
    std::uint64_t inflatedAtExposure_ = 0;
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

RowPath ChooseRowPath(const TChunkIHDR& ihdr, bool identityGamma)
{
    const int colorType = ihdr.Header.ColorType;
    const int bitDepth = ihdr.Header.BitDepth;
    if ((colorType == ColorTypeGrey || colorType == ColorTypePalette) && (bitDepth == 1 || bitDepth == 4 || bitDepth == 8)) return RowPath::Packed;
    if (colorType == ColorTypeRgb && bitDepth == 8 && identityGamma) return RowPath::Bgr;
    return RowPath::Unpack;
}

// Reads the rows, two at a time where `pairs` allows, and hands them on:
// `one`(y, row, bytes got) for a single row, which may be short;
// `pair`(y, first, second) for two whole rows, which may decline (false) and
// leave them to `one`. room(y) is how much of the staging area may be filled
// when row y is next. Stops where the data ends.
template <class Room, class One, class Pair>
void ForEachRow(InflateState& state, RowPair& rows, std::uint32_t height, std::size_t rowSize, bool pairs, Room room,
                One one, Pair pair)
{
    for (std::uint32_t y = 0; y < height;) {
        const std::size_t space = room(y);
        const std::size_t wanted = pairs && y + 1 < height && 2 * rowSize <= space ? 2 * rowSize : rowSize;
        std::size_t got = 0;
        std::uint8_t* first = state.ReadRow(wanted, rows.Current(), got, space);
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

// Rows are inflated ahead into the storage of the rows still to come: the
// start of the storage, as rows are stored bottom-up. While rows stay to be
// stored, this clears what of that area the stored rows do not cover (their
// padding, and every row not stored), so the storage ends as if rows had been
// written one by one, also when decoding fails.
class StorageStaging {
public:
    StorageStaging(const InflateState& state, TChunkIHDR& ihdr)
        : state_(state), ihdr_(ihdr),
          dataBytes_((static_cast<std::size_t>(ihdr.Header.Width) * static_cast<std::size_t>(ihdr.StorageBitCount()) + 7) / 8)
    {
    }
    ~StorageStaging()
    {
        const auto stride = static_cast<std::size_t>(ihdr_.RowStride);
        const std::uint32_t height = ihdr_.Header.Height;
        for (std::uint32_t y = 0; y < stored_; ++y) ihdr_.MarkRowHoldsData(y);
        const std::size_t touched = state_.Touched();
        for (std::uint32_t r = height; r-- > 0;) {
            const std::size_t offset = stride * (height - 1 - r);
            if (offset >= touched) break;
            std::uint8_t* row = ihdr_.PixelRows + offset;
            if (r < stored_)
                std::memset(row + dataBytes_, 0, stride - dataBytes_);
            else
                std::memset(row, 0, stride);
        }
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
    const InflateState& state_;
    TChunkIHDR& ihdr_;
    std::size_t dataBytes_;
    std::uint32_t stored_ = 0;
};

void ReadSequentialRows(InflateState& state, StorageStaging& staging, TChunkIHDR& ihdr, const UnpackContext& context,
                        SequentialUnpacker unpack, RowPath path, std::size_t rowBytes, unsigned filterStep)
{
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
        const auto store = [&](std::uint32_t y, const std::uint8_t* buffer) {
            unpack(context, buffer + 1, storedRow(y), alpha, rowBytes);
            if (alpha != nullptr) alpha += ihdr.Header.Width;
            staging.Stored(y);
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
        ForEachRow(state, rows, height, rowSize, true, room, unfilterOne, unfilterPair);
        return;
    }

    // Rows go straight into the storage, unfiltered against the stored row
    // above. The first row's is all zero: the other row buffer, which this
    // path never writes.
    const std::uint8_t* zeroRow = rows.Previous() + 1;
    const auto above = [&](std::uint32_t y) { return y == 0 ? zeroRow : storedRow(y - 1); };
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
            UnfilterRowToBgr(row[0], row + 1, above(y), storedRow(y), ihdr.Header.Width);
        staging.Stored(y);
    };
    const auto unfilterPair = [&](std::uint32_t y, const std::uint8_t* first, const std::uint8_t* second) {
        const bool done = path == RowPath::Packed
                              ? UnfilterRowPair(first, second, above(y), storedRow(y), storedRow(y + 1), rowBytes, 1)
                              : UnfilterRowPairToBgr(first, second, above(y), storedRow(y), storedRow(y + 1), ihdr.Header.Width);
        if (done) staging.Stored(y + 1);
        return done;
    };
    ForEachRow(state, rows, height, rowSize, true, room, unfilterOne, unfilterPair);
}

void ReadAdam7Passes(InflateState& state, TChunkIHDR& ihdr, const UnpackContext& context, PassUnpacker unpack,
                     std::size_t fullRowBytes, unsigned filterStep)
{
    RowPair rows(fullRowBytes);
    const auto width = static_cast<int>(ihdr.Header.Width);
    const auto height = static_cast<int>(ihdr.Header.Height);
    for (const Adam7Pass& pass : Adam7Passes) {
        const std::size_t rowBytes =
            PackedRowSize(static_cast<std::size_t>(Adam7PassWidth(pass, width)), ihdr.Header.ColorType, ihdr.Header.BitDepth);
        // Every pass begins against an all-zero row.
        std::memset(rows.Previous(), 0, rowBytes + 1);
        if (rowBytes == 0) continue;
        for (int y = pass.rowStart; y < height; y += pass.rowStep) {
            std::uint8_t* row = rows.Current();
            std::size_t got = 0;
            std::uint8_t* in = state.ReadRow(rowBytes + 1, row, got, InflateState::OwnStagingSize);
            if (got == 0) break;
            // A short row keeps the bytes its buffer held where its own are missing.
            if (got < rowBytes + 1 && in != row) std::memcpy(in + got, row + got, rowBytes + 1 - got);
            row[0] = in[0];
            UnfilterRow(in[0], in + 1, rows.Previous() + 1, row + 1, rowBytes, filterStep);
            std::uint8_t* pixels =
                ihdr.PixelRows + static_cast<std::size_t>(ihdr.RowStride) * static_cast<std::size_t>(height - 1 - y);
            std::uint8_t* alpha = ihdr.AlphaPlane ? ihdr.AlphaPlane.get() + static_cast<std::size_t>(width) * y : nullptr;
            unpack(context, row + 1, pixels, alpha, pass);
            ihdr.MarkRowHoldsData(static_cast<std::uint32_t>(y));
            rows.Flip();
        }
    }
}

}  // namespace

bool TChunkIDAT::LoadChunk(TStream& stream, const TChunkName& type, std::uint32_t length)
{
    TPNGObject& image = *OwnerImage();
    TChunkIHDR& ihdr = *HeaderChunk();
    // A header that was refused left no storage to decode into.
    if (ihdr.PixelRows == nullptr) RaiseImageError<EPngInvalidIHDR>(PngMessage::InvalidIHDR);
    if (ihdr.IndexedStorage) RefreshGrayPalette(image, ihdr);

    const int colorType = ihdr.Header.ColorType;
    const int bitDepth = ihdr.Header.BitDepth;
    const bool identityGamma = IsIdentity(image.DecodeGammaTable);
    decodedWith_ = image.DecodeGammaTable;
    const RowUnpackers unpackers = ChooseRowUnpackers(colorType, bitDepth, identityGamma);
    if (unpackers.sequential == nullptr) RaiseImageError<EPngInvalidIHDR>(PngMessage::InvalidIHDR);

    std::size_t rowBytes = 0;
    unsigned filterStep = 0;
    image.GetRowLayout(rowBytes, filterStep);
    const UnpackContext context{image.DecodeGammaTable.data(), ihdr.Header.Width};

    const bool interlaced = image.InterlaceSetting() == 1;
    const std::uint64_t imageBytes = ImageDataSize(ihdr.Header, rowBytes, interlaced);
    const RowPath path = ChooseRowPath(ihdr, identityGamma);
    const auto decode = [&](bool mayUseIsal) {
        if (interlaced) {
            InflateState state(stream, imageBytes, nullptr, mayUseIsal);
            state.BeginChunk(type, length);
            ReadAdam7Passes(state, ihdr, context, unpackers.pass, rowBytes, filterStep);
            state.FinishChunk();
            return state.UsesIsal();
        } else {
            InflateState state(stream, imageBytes, ihdr.PixelRows, mayUseIsal);
            state.BeginChunk(type, length);
            {
                StorageStaging staging(state, ihdr);
                ReadSequentialRows(state, staging, ihdr, context, unpackers.sequential, path, rowBytes, filterStep);
            }
            state.FinishChunk();
            return state.UsesIsal();
        }
    };
    const std::int64_t start = stream.Seek(0, TSeekOrigin::soCurrent);
    try {
        if (decode(true)) CountImageInflatedWithIsal();
    } catch (const InflateAgainWithZlib&) {
        // Where ISA-L's outcome might not be zlib's: the image again, from
        // its first chunk's data, with zlib.
        ihdr.ClearRowsStored();
        if (stream.Seek(start, TSeekOrigin::soBeginning) != start) throw EReadError(SReadError);
        decode(false);
    }
    return true;
}
