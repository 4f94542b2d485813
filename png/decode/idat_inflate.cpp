// Inflating the image data: staging rows, the inflater's owed output, and
// where the data stops.
#include "png/decode/idat_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "png/core/error.h"
#include "png/core/invariant.h"

namespace {

[[noreturn]] void RaiseInflateErrorAt(std::uint64_t offset, int result)
{
    pngmill::detail::Fail(pngmill::ErrorCode::InvalidImageData, "IDAT", offset, pngmill::detail::ZlibResultText(result));
}

// Where the image's last bytes were inflated from ISA-L may have inflated up
// to this many bytes fewer than the input before that chunk allows (it holds
// back the symbols of a lookup it cannot complete).
constexpr std::uint64_t IsalHeldBackBytes = 512;

}  // namespace

IdatInflater::IdatInflater(pngmill::detail::ByteSource& stream, std::uint64_t imageBytes, std::uint8_t* staging, Pace pace,
                           std::size_t ownStaging, std::uint64_t offset)
    : pace_(pace),
      externalStaging_(staging != nullptr),
      buffer_(new std::uint8_t[WorkBufferSize]),
      ownStaging_(staging != nullptr || pace == Pace::RowByRow ? 0 : OwnStagingFor(ownStaging)),
      source_(stream, buffer_.get(), WorkBufferSize - ownStaging_, pace == Pace::AheadOfRows, offset),
      staging_(staging != nullptr ? staging : buffer_.get() + (WorkBufferSize - ownStaging_)),
      inflater_(pace == Pace::AheadOfRows, imageBytes),
      imageBytes_(imageBytes),
      remaining_(imageBytes)
{
    PNG_INVARIANT(pace == Pace::RowByRow || source_.ReadsAhead());
}

std::span<std::uint8_t> IdatInflater::ReadRowInflating(std::size_t count, std::uint8_t* own, std::size_t room)
{
    if (count > room) return {own, ReadInflated(own, count, room)};
    const std::size_t kept = stagedEnd_ - stagedBegin_;
    std::memmove(staging_, staging_ + stagedBegin_, kept);
    stagedBegin_ = 0;
    stagedEnd_ = kept;
    while (stagedEnd_ < count && !stop_.Reached()) {
        const std::size_t at = stagedEnd_;
        const auto asked = static_cast<std::size_t>(std::min<std::uint64_t>(room - at, remaining_));
        stagedEnd_ += InflateIntoStaging(at, asked);
        // A fault met row by row leaves bytes of its row written past what
        // is kept: they count as touched, to be cleared.
        if (stop_.Failed()) touched_ = std::max(touched_, at + asked);
        stagedEnd_ -= std::exchange(unstage_, 0);
    }
    touched_ = std::max(touched_, std::max(stagedEnd_, count));
    CheckInvariants(room);
    if (stagedEnd_ < count && RowByRow() && stop_.Failed()) {
        // Read one row at a time, a fault costs the row it is met in: the
        // whole rows before it are handed out, and the fault is raised at
        // the next read (or when the rows are done).
        const std::size_t whole = rowSize_ > 0 ? stagedEnd_ - stagedEnd_ % rowSize_ : 0;
        stagedBegin_ = stagedEnd_ = 0;
        return {staging_, whole};
    }
    if (stagedEnd_ < count) {
        // The row cannot be completed: an error before its end is raised
        // now; an end of the data leaves a short row.
        stop_.Raise(source_.Offset());
        const std::size_t got = stagedEnd_;
        stagedBegin_ = stagedEnd_ = 0;
        return {staging_, got};
    }
    stagedBegin_ = count;
    return {staging_, count};
}

// After the image's last byte the inflater goes on through what needs no room
// for output (the end of the block, empty blocks, the checksum) as long as it
// has input, and fails there on a bad checksum or block. It is given the rest
// of that chunk for this, and nothing of a later chunk: so a fault there is
// raised wherever the work buffer happened to end, and a checksum in a later
// chunk is never read.
void IdatInflater::Finish()
{
    stop_.Raise(source_.Offset());
    if (RowByRow()) {
        // The inflater went on past the last byte through what it held of
        // its piece, and is given nothing more.
        while (source_.ReadRestOfChunk() > 0) {
        }
        source_.FinishChunk();
        return;
    }
    // Data that ends before the image: how many rows a reading of one row at
    // a time gets, and where it stops reading, may differ.
    if (remaining_ > 0) throw DecodeAgainRowByRow{};
    if (inflater_.UsesIsal() && remaining_ == 0 && inflatedAtExposure_ + IsalHeldBackBytes >= imageBytes_) {
        // The last bytes may come from the chunk before in zlib's hands,
        // and zlib would then stop reading there.
        throw DecodeAgainRowByRow{};
    }
    bool feeding = remaining_ == 0 && !stop_.Ended();
    if (feeding && inflater_.avail_in > 0) {
        // What the buffer still holds of that chunk (ISA-L may not have gone
        // on past the last byte yet; zlib has, and takes no more).
        const std::uint64_t lastChunk = exposedSerial_;
        NarrowToChunk();
        if (visibleSerial_ == lastChunk && inflater_.avail_in > 0) feeding = InflateWithoutOutput();
        inflater_.avail_in += static_cast<unsigned>(std::exchange(hidden_, 0));
        feeding = feeding && inflater_.avail_in == 0;
    }
    if (source_.EndInFill(source_.Filled() - inflater_.avail_in)) {
        RequireStreamEndWithIsal();
        return;
    }
    feeding = feeding && inflater_.avail_in == 0;
    while (const std::size_t got = source_.ReadRestOfChunk()) {
        if (!feeding) continue;
        inflater_.next_in = source_.Input();
        inflater_.avail_in = static_cast<unsigned>(got);
        feeding = InflateWithoutOutput();
    }
    RequireStreamEndWithIsal();
    source_.FinishChunk();
}

// ISA-L reads input ahead into its bit buffer, so where zlib's input would
// stand once it has the image's last byte is not known from ISA-L's: it might
// be just at the end of that chunk, from where a reading of one row at a time
// could go on to the next chunk. Only where the stream's end was met in the
// same chunk is it known to stand before that chunk's end.
void IdatInflater::RequireStreamEndWithIsal() const
{
    if (inflater_.UsesIsal() && !stop_.Ended()) throw DecodeAgainRowByRow{};
}

// Lets the inflater take the input past the image's last byte where it needs
// no room for output. Returns whether it may take more; raises what it fails
// on.
bool IdatInflater::InflateWithoutOutput()
{
    const int result = inflater_.InflateWithoutOutput();
    if (result == Z_STREAM_END) {
        stop_.Set(ReadStop::Kind::Ended);
        return false;
    }
    // No progress: the inflater needs room for output next.
    if (result == Z_BUF_ERROR) return false;
    if (result != Z_OK) RaiseInflateErrorAt(source_.Offset(), result);
    return inflater_.avail_in == 0;
}

// Fills buffer with count inflated bytes: what is staged first, then inflated
// straight into buffer, or staged within room when less than that is wanted.
// Returns count, or fewer once the data has ended (the stream ran out, or the
// zlib stream ended); later calls then give 0.
std::size_t IdatInflater::ReadInflated(std::uint8_t* buffer, std::size_t count, std::size_t room)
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
        stop_.Raise(source_.Offset());
        if (stop_.Ended()) break;
        const std::size_t want = count - done;
        if (want >= room) {
            // A failure after the bytes wanted is raised when a row reaches it.
            done += Inflate(buffer + done, want);
        } else {
            stagedBegin_ = 0;
            stagedEnd_ = InflateIntoStaging(0, static_cast<std::size_t>(std::min<std::uint64_t>(room, remaining_)));
            touched_ = std::max(touched_, stagedEnd_);
            CheckInvariants(room);
        }
    }
    return done;
}

// Inflates into the staging area from at; what the call may have written
// counts as touched also when it raises (going back to zlib), so that the
// storage is cleared there.
std::size_t IdatInflater::InflateIntoStaging(std::size_t at, std::size_t count)
{
    try {
        return Inflate(staging_ + at, count);
    } catch (...) {
        touched_ = std::max(touched_, at + count);
        throw;
    }
}

// Inflates up to count bytes into out; returns how many came. The end of the
// data ends the stop state; a failure is kept there for the caller to raise
// once the bytes before it are used.
//
// After the image's last byte zlib goes on reading what it can without room
// for output (the next code, a block header, the checksum), and may fail
// there. So the last byte is inflated on its own, with zlib seeing the input
// of one chunk at a time: how far it reads, and so which chunk the image data
// ends in, is then what it would be if chunks were read one at a time.
//
// Where zlib's input stands just at the end of a chunk once it has taken the
// last byte's code, reading one row at a time would go on to the next chunk
// if a row began after that (to find no more input needed), and not
// otherwise: the image is decoded again that way.
std::size_t IdatInflater::Inflate(std::uint8_t* out, std::size_t count)
{
    if (count == 0) return 0;
    if (RowByRow()) return InflateRowByRow(out, count);
    std::size_t first = 0;
    if (count >= remaining_ && count >= 2) {
        first = InflatePart(out, count - 1, false);
        if (first < count - 1 || stop_.Reached()) return first;
    } else if (count < remaining_) {
        return InflatePart(out, count, false);
    }
    if (!inflater_.UsesIsal() && source_.EndsAChunk(source_.Filled() - inflater_.avail_in)) throw DecodeAgainRowByRow{};
    return first + InflatePart(out + first, count - first, true);
}

// Fills out with count bytes, one row's, as zlib gives them from one piece of
// input at a time. Input is fetched whenever what was given is used up and
// bytes are still owed, also where zlib could give them from what it holds:
// whether the next chunk is read then depends on the rows alone. Raises what
// it meets at once, so the row is not stored.
//
// The bytes of several rows are inflated a row at a time: each call of the
// inflater ends at a row's end, as reading each row on its own would. A fault
// leaves the bytes of the rows before its own (less what this call made of
// its own row, and, in unstage_, what calls before made of it), kept for the
// caller to raise when it comes to it.
std::size_t IdatInflater::InflateRowByRow(std::uint8_t* out, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        const std::size_t segment = rowSize_ > 0 ? std::min(count - done, rowSize_ - rowOffset_) : count - done;
        std::size_t got = 0;
        try {
            got = InflateOneRowPart(out + done, segment);
        } catch (...) {
            stop_.Fail(std::current_exception());
            const std::size_t keep = done >= rowOffset_ ? done - rowOffset_ : 0;
            unstage_ = rowOffset_ > done ? rowOffset_ - done : 0;
            rowOffset_ = 0;
            remaining_ -= std::min<std::uint64_t>(remaining_, done);
            return keep;
        }
        done += got;
        if (rowSize_ > 0) rowOffset_ = (rowOffset_ + got) % rowSize_;
        // The end of the stream, with a row's last byte or before it.
        if (got < segment || stop_.Reached()) break;
    }
    remaining_ -= std::min<std::uint64_t>(remaining_, done);
    return done;
}

std::size_t IdatInflater::InflateOneRowPart(std::uint8_t* out, std::size_t count)
{
    inflater_.next_out = out;
    inflater_.avail_out = static_cast<unsigned>(count);
    while (inflater_.avail_out > 0) {
        if (inflater_.avail_in == 0) {
            const std::size_t got = source_.Fill();
            if (got == 0) {
                stop_.Set(ReadStop::Kind::Ended);
                break;
            }
            inflater_.next_in = source_.Input();
            inflater_.avail_in = static_cast<unsigned>(got);
        }
        const int result = inflater_.Inflate();
        if (result == Z_STREAM_END) {
            stop_.Set(ReadStop::Kind::Ended);
            break;
        }
        // With input and room zlib always moves on; anything but that is an
        // error, a stream that asks for a preset dictionary (which PNG never
        // has) among them.
        if (result != Z_OK) RaiseInflateErrorAt(source_.Offset(), result);
    }
    return count - inflater_.avail_out;
}

std::size_t IdatInflater::InflatePart(std::uint8_t* out, std::size_t count, bool chunkByChunk)
{
    if (count == 0) return 0;
    inflater_.next_out = out;
    inflater_.avail_out = static_cast<unsigned>(count);
    // Near the image's end ISA-L sees one chunk at a time, so that where its
    // input ends tells which chunk the image's last bytes came from. Once
    // narrowed, the rest of this call stays so.
    bool narrowed = false;
    const auto narrowNearTheEnd = [&] {
        if (narrowed || !SeesOneChunkAtATime(chunkByChunk)) return false;
        NarrowToChunk();
        narrowed = true;
        return true;
    };
    narrowNearTheEnd();
    try {
        while (inflater_.avail_out > 0) {
            narrowNearTheEnd();
            // zlib may still owe output for input it has taken in: it gives
            // that first, and says "no progress" (a buffer error) only when it
            // needs more input. Fetching input before that would make the
            // result depend on how the stream hands out its bytes, and could
            // meet the end of the image data, or of the stream, while rows
            // were still owed.
            const int result = inflater_.Inflate();
            if (result == Z_STREAM_END) {
                stop_.Set(ReadStop::Kind::Ended);
                break;
            }
            if (result == Z_BUF_ERROR && inflater_.avail_in == 0) {
                if (hidden_ == 0) {
                    const std::size_t got = source_.Fill();
                    if (got == 0) {
                        // ISA-L may hold back bytes zlib would give.
                        if (inflater_.UsesIsal()) throw DecodeAgainRowByRow{};
                        stop_.Set(ReadStop::Kind::Ended);
                        break;
                    }
                    inflater_.next_in = source_.Input();
                    inflater_.avail_in = static_cast<unsigned>(got);
                }
                if (narrowed) {
                    NarrowToChunk();
                } else if (!narrowNearTheEnd()) {
                    inflater_.avail_in += static_cast<unsigned>(std::exchange(hidden_, 0));
                }
                continue;
            }
            // Errors, and a stream that asks for a preset dictionary (which
            // PNG never has and which would make no progress), end the load.
            if (result != Z_OK) RaiseInflateErrorAt(source_.Offset(), result);
        }
    } catch (const DecodeAgainRowByRow&) {
        throw;
    } catch (...) {
        // With ISA-L, where zlib fails (or whether it does) may differ.
        if (inflater_.UsesIsal()) throw DecodeAgainRowByRow{};
        stop_.Fail(std::current_exception());
    }
    inflater_.avail_in += static_cast<unsigned>(std::exchange(hidden_, 0));
    const std::size_t produced = count - inflater_.avail_out;
    remaining_ -= std::min<std::uint64_t>(remaining_, produced);
    return produced;
}

// Whether the inflater's next call must see one chunk's data at most. zlib
// is shown the whole input buffer, except for the image's last byte (see
// Inflate). ISA-L is shown one chunk where the next call could inflate the
// image's last bytes, or come within IsalHeldBackBytes of them: a call
// inflates at most the room it is given and what its own buffer can hold
// ahead. Before that point it takes the whole input buffer, which spares it
// copying through its buffers at every chunk's edge; the chunk it is in when
// it is narrowed counts as shown there (its first showing was earlier, with
// more of the image still to come), so whichever chunk the image ends in, it
// was first shown with more than IsalHeldBackBytes to come, or is known
// exactly.
bool IdatInflater::SeesOneChunkAtATime(bool chunkByChunk) const
{
    if (chunkByChunk) return true;
    if (!inflater_.MayUseIsal()) return false;
    const std::uint64_t inflated = inflater_.Inflated();
    const std::uint64_t left = imageBytes_ > inflated ? imageBytes_ - inflated : 0;
    return left <= std::uint64_t{inflater_.avail_out} + ImageInflater::MostHeldAhead + IsalHeldBackBytes;
}

// Lets the inflater see the buffered input only up to the end of the chunk
// its next byte comes from.
void IdatInflater::NarrowToChunk()
{
    const std::size_t held = inflater_.avail_in + hidden_;
    const IdatSource::ChunkPart part = source_.ChunkAt(source_.Filled() - held, held);
    inflater_.avail_in = static_cast<unsigned>(part.bytes);
    hidden_ = held - part.bytes;
    visibleSerial_ = part.serial;
    if (visibleSerial_ != exposedSerial_ && part.bytes > 0) {
        exposedSerial_ = visibleSerial_;
        inflatedAtExposure_ = inflater_.Inflated();
    }
}

void IdatInflater::CheckInvariants(std::size_t room) const
{
    PNG_INVARIANT(stagedBegin_ <= stagedEnd_);
    PNG_INVARIANT(stagedEnd_ <= room);
    PNG_INVARIANT(stagedEnd_ <= touched_);
    PNG_INVARIANT(remaining_ <= imageBytes_);
    PNG_INVARIANT(inflater_.avail_in + hidden_ <= source_.Filled());
    // Bytes staged never outrun the image's own.
    PNG_INVARIANT(stagedEnd_ - stagedBegin_ <= imageBytes_ - remaining_);
}
