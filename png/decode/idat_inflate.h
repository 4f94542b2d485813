// The image data inflated: rows of it in place where they were inflated
// ahead, the inflater's owed output and where the data stops. Internal to the
// decoder.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "png/core/invariant.h"
#include "png/decode/idat_source.h"
#include "png/decode/image_inflater.h"

// Inflates the image data and hands it out a row at a time.
//
// What a damaged or oddly split file gives is what it gives when the rows
// are inflated one at a time with zlib from pieces of one chunk's data
// (IdatSource), the next piece fetched, and the chunk that ends checked,
// only while bytes of a row are owed: a fault is raised in the row whose
// inflating meets it, and past the image's last byte the inflater looks at
// no more than the rest of the piece it stands in. That is the RowByRow pace,
// and the only one for a stream that cannot seek back.
//
// The inflater is slowest at the edges of its input and output: at the start
// of each call, matches reach back into its window rather than into the
// output, and it leaves its fast loop near the end of either buffer. So at
// the AheadOfRows pace input is read ahead across IDAT chunks, and output is
// inflated ahead in large pieces into a staging area, where rows are used in
// place. Inflating never passes the image's own bytes, and a problem met
// ahead is raised only when a row reaches it. Where that might not give the
// outcome of the rows read one at a time (any fault, data that ends before
// the image does, an image whose last bytes could have been inflated without
// the chunk after the one that ends its input), DecodeAgainRowByRow is
// raised, and the image is decoded again at the RowByRow pace.
class IdatInflater {
public:
    enum class Pace { AheadOfRows, RowByRow };

    // The work buffer: interlaced images stage inflated rows in a part of it
    // and take compressed input into the rest; other images stage their rows
    // in the storage of rows still to come, and the whole buffer takes input.
    static constexpr std::size_t WorkBufferSize = 65536;
    // The size of the work buffer's own staging part for rows that are best
    // inflated `wanted` bytes at a time (a group of rows): as close to that as
    // these bounds allow. The inflater goes faster through larger pieces of
    // input, so the staging part takes no more than its rows need.
    static constexpr std::size_t LeastOwnStaging = 32768;
    static constexpr std::size_t MostOwnStaging = 49152;
    static std::size_t OwnStagingFor(std::size_t wanted) { return std::clamp(wanted, LeastOwnStaging, MostOwnStaging); }

    // staging: where rows are inflated ahead, or null for the work buffer's
    // own, of ownStaging bytes (see OwnStagingFor). imageBytes: the size of
    // the image data, filter bytes included. AheadOfRows needs a stream that
    // can seek (and lets ISA-L inflate where it may).
    // offset: the byte of the stream the image data starts at (for errors).
    IdatInflater(pngmill::detail::ByteSource& stream, std::uint64_t imageBytes, std::uint8_t* staging, Pace pace,
                 std::size_t ownStaging = MostOwnStaging, std::uint64_t offset = 0);
    IdatInflater(const IdatInflater&) = delete;
    IdatInflater& operator=(const IdatInflater&) = delete;

    // Starts at the data of the first IDAT chunk.
    void BeginChunk(const TChunkName& type, std::uint32_t length) { source_.BeginChunk(type, length); }

    // The next count inflated bytes: in place in the staging area where
    // possible, else in `own`, which has room for count bytes. Fewer bytes
    // come only where the data ends; the bytes past them, up to count, may
    // then be written by the caller. room is how much of the staging area,
    // from its start, may be filled now; a longer read goes to `own`. A row is
    // always contiguous, as the part of a row left at the end of the staged
    // bytes moves to the start of the area before more is inflated.
    std::span<std::uint8_t> ReadRow(std::size_t count, std::uint8_t* own, std::size_t room)
    {
        if (stagedEnd_ - stagedBegin_ >= count) {
            std::uint8_t* row = staging_ + stagedBegin_;
            stagedBegin_ += count;
            return {row, count};
        }
        return ReadRowInflating(count, own, room);
    }

    bool RowByRow() const { return pace_ == Pace::RowByRow; }
    // Whether rows may be inflated ahead into a staging area: always ahead
    // of the rows, and row by row where the caller gave the area (the
    // work buffer then holds the input pieces whole).
    bool CanStage() const { return pace_ == Pace::AheadOfRows || externalStaging_; }
    // The size of the rows read next (with their filter-type bytes): reading
    // row by row, each row is inflated on its own.
    void SetRowSize(std::size_t rowSize)
    {
        rowSize_ = rowSize;
        rowOffset_ = 0;
    }

    // Moves the staging area the caller gave to `staging`, once nothing is
    // staged (Staged() is 0); Touched() counts from the new area's start.
    void MoveStaging(std::uint8_t* staging)
    {
        PNG_INVARIANT(ownStaging_ == 0 && Staged() == 0);
        staging_ = staging;
        stagedBegin_ = stagedEnd_ = touched_ = 0;
    }

    // How many inflated bytes are staged, ready for ReadRow without
    // inflating.
    std::size_t Staged() const { return stagedEnd_ - stagedBegin_; }

    // The room of the work buffer's own staging part (0 where rows are
    // staged elsewhere).
    std::size_t OwnStaging() const { return ownStaging_; }

    // How far from its start the staging area was written.
    std::size_t Touched() const { return touched_; }

    // The byte of the stream that comes next.
    std::uint64_t Offset() const { return source_.Offset(); }

    // Image bytes not inflated: more than 0 once the rows are done where
    // the data ended before the image.
    std::uint64_t Remaining() const { return remaining_; }

    // Whether ISA-L inflates the image data.
    bool UsesIsal() const { return inflater_.UsesIsal(); }

    // Once the rows are done: raises what the inflater met right after the
    // image's last byte, reads what is left of the chunk that held the last
    // byte it took, then its CRC, and leaves the stream just after it.
    void Finish();

private:
    std::span<std::uint8_t> ReadRowInflating(std::size_t count, std::uint8_t* own, std::size_t room);
    std::size_t ReadInflated(std::uint8_t* buffer, std::size_t count, std::size_t room);
    std::size_t InflateIntoStaging(std::size_t at, std::size_t count);
    std::size_t Inflate(std::uint8_t* out, std::size_t count);
    std::size_t InflatePart(std::uint8_t* out, std::size_t count, bool chunkByChunk);
    std::size_t InflateRowByRow(std::uint8_t* out, std::size_t count);
    std::size_t InflateOneRowPart(std::uint8_t* out, std::size_t count);
    bool InflateWithoutOutput();
    void RequireStreamEndWithIsal() const;
    bool SeesOneChunkAtATime(bool chunkByChunk) const;
    void NarrowToChunk();
    void CheckInvariants(std::size_t room) const;

    Pace pace_;
    bool externalStaging_;
    std::size_t rowSize_ = 0;    // of the rows read now, 0 where unknown
    std::size_t rowOffset_ = 0;  // bytes of the current row inflated
    std::size_t unstage_ = 0;    // staged bytes of a row a fault cost
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t ownStaging_;
    IdatSource source_;
    std::uint8_t* staging_;
    ImageInflater inflater_;
    // Ended once the zlib stream or the stream's data has; Failed with what
    // inflating met, raised when a row reaches it.
    ReadStop stop_;
    std::size_t stagedBegin_ = 0;
    std::size_t stagedEnd_ = 0;
    std::size_t touched_ = 0;
    std::uint64_t imageBytes_;
    std::uint64_t remaining_;  // image bytes not yet inflated
    std::size_t hidden_ = 0;   // input held past what the inflater is let see
    // The chunk whose data the inflater sees (0: none yet), the last one it
    // was shown, and how much it had inflated when shown that one.
    std::uint64_t visibleSerial_ = 0;
    std::uint64_t exposedSerial_ = 0;
    std::uint64_t inflatedAtExposure_ = 0;
};
