// Reading the IDAT chunks' data: framing, CRCs, reading ahead and putting the
// stream back.
#include "png/decode/idat_source.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "png/checksum/crc32.h"
#include "png/core/error.h"
#include "png/core/invariant.h"

namespace {

// Gathers the data of successive IDAT chunks into one input buffer, checking the framing and CRCs
// between them, and records where each chunk's bytes end in that buffer. BeginChunk comes first;
// Fill then crosses into later chunks through NextChunk. ChunkAt, EndsAChunk and EndInFill answer
// from the records of the latest fill only. A problem met once a fill holds bytes waits in stop_
// until the next Fill.
constexpr TChunkName IDAT = ChunkName("IDAT");

}  // namespace

using pngmill::ErrorCode;
using pngmill::detail::Fail;

void RaiseImageCrcError(std::uint64_t offset)
{
    Fail(ErrorCode::InvalidCrc, "IDAT", offset);
}

void ReadStop::Raise(std::uint64_t offset)
{
    // The kind is cleared before anything is thrown, so a fault is raised once; Ended is put back
    // because it has to last.
    switch (std::exchange(kind_, Kind::None)) {
    case Kind::None:
        return;
    case Kind::Ended:
        kind_ = Kind::Ended;
        return;
    case Kind::BadCrc:
        RaiseImageCrcError(offset);
    case Kind::NotImageData:
        pngmill::detail::Fail(ErrorCode::ImageDataNotContiguous, "IDAT", offset);
    case Kind::Failed:
        std::rethrow_exception(std::exchange(failure_, nullptr));
    }
}

// A negative stream position turns reading ahead off whatever mayReadAhead says, as EndInFill has
// to seek back after it.
IdatSource::IdatSource(pngmill::detail::ByteSource& stream, std::uint8_t* input, std::size_t inputSize, bool mayReadAhead,
                       std::uint64_t offset)
    : stream_(stream),
      input_(input),
      inputSize_(inputSize),
      startPosition_(stream.Position()),
      startOffset_(startPosition_ >= 0 ? static_cast<std::uint64_t>(startPosition_) : offset),
      readAhead_(mayReadAhead && startPosition_ >= 0),
      runningCrc_(Crc32Start)
{
    PNG_INVARIANT(readAhead_ || inputSize_ >= InputPiece);
}

void IdatSource::BeginChunk(const TChunkName& type, std::uint32_t length)
{
    if (length > 0x7FFFFFFFu) RaiseImageCrcError(Offset());
    // A PNG chunk's CRC covers its type and data but not its length.
    runningCrc_ = Crc32Update(Crc32Start, type.data(), 4);
    chunkDataStart_ = position_;
    chunkDataEnd_ = position_ + length;
    ++chunkSerial_;
}

std::size_t IdatSource::Fill()
{
    if (stop_.Ended()) return 0;
    // A fault kept by the previous fill comes out here, after that fill's bytes were handed over.
    stop_.Raise(Offset());
    std::size_t fill = 0;
    fillChunks_ = 0;
    // At the end of a chunk's data, or with nothing read yet of one that
    // follows another.
    fillAfterChunkEnd_ = position_ == chunkDataEnd_ || (position_ == chunkDataStart_ && chunkSerial_ > 1);
    while (fill < inputSize_) {
        if (position_ < chunkDataEnd_) {
            std::int64_t end = chunkDataEnd_;
            if (!readAhead_) {
                const std::int64_t piece = static_cast<std::int64_t>(InputPiece);
                // Pieces count from the start of the chunk's data, so a short read doesn't shift
                // them. With pieces of 100 bytes, standing 250 bytes in gives (250 / 100 + 1) *
                // 100 = 300, so at most 50 are read.
                end = std::min(end, chunkDataStart_ + ((position_ - chunkDataStart_) / piece + 1) * piece);
            }
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(inputSize_ - fill, end - position_));
            std::size_t got = 0;
            try {
                got = stream_.Read(input_ + fill, want);
            } catch (...) {
                // With nothing in the buffer the error can go straight out; otherwise the bytes
                // already read are delivered first.
                if (fill == 0) throw;
                stop_.Fail(std::current_exception());
                break;
            }
            if (got == 0) {
                if (fill > 0) stop_.Set(ReadStop::Kind::Ended);
                break;
            }
            position_ += static_cast<std::int64_t>(got);
            runningCrc_ = Crc32Update(runningCrc_, input_ + fill, got);
            fill += got;
            // Several short reads of one chunk extend a single record. An empty chunk never gets
            // here and so has no record.
            if (fillChunks_ == 0 || chunks_[fillChunks_ - 1].serial != chunkSerial_)
                chunks_[fillChunks_++] = FilledChunk{chunkSerial_, fill, -1, false, false};
            else
                chunks_[fillChunks_ - 1].bufferEnd = fill;
            chunks_[fillChunks_ - 1].dataEnded = position_ == chunkDataEnd_;
            if (!readAhead_ && position_ == end) break;
            continue;
        }
        // Row by row, a fill that holds bytes never touches the chunk's CRC or the next header.
        if (fill > 0 && (!readAhead_ || fillChunks_ == MaxChunksPerFill)) break;
        ReadStop::Kind fault = ReadStop::Kind::None;
        try {
            fault = NextChunk();
        } catch (...) {
            if (fill == 0) throw;
            stop_.Fail(std::current_exception());
            break;
        }
        if (fault != ReadStop::Kind::None) {
            stop_.Set(fault);
            if (fill == 0) stop_.Raise(Offset());
            break;
        }
    }
    filled_ = fill;
    CheckInvariants();
    return fill;
}

IdatSource::ChunkPart IdatSource::ChunkAt(std::size_t taken, std::size_t held) const
{
    PNG_INVARIANT(taken + held == filled_);
    std::size_t i = 0;
    while (i < fillChunks_ && chunks_[i].bufferEnd <= taken) ++i;
    // With records ending at 100 and 250, taken 40 gives the 60 bytes left of the first chunk, and
    // taken 100 gives 150 of the second.
    if (i == fillChunks_) return ChunkPart{held, 0};
    return ChunkPart{std::min(held, chunks_[i].bufferEnd - taken), chunks_[i].serial};
}

bool IdatSource::EndsAChunk(std::size_t taken) const
{
    PNG_INVARIANT(taken <= filled_);
    if (taken == 0) return fillAfterChunkEnd_;
    // Unlike in ChunkAt, a count that falls exactly on a record's end belongs to the chunk just
    // finished.
    for (std::size_t i = 0; i < fillChunks_; ++i)
        if (chunks_[i].bufferEnd >= taken) return chunks_[i].bufferEnd == taken && chunks_[i].dataEnded;
    return false;
}

bool IdatSource::EndInFill(std::size_t taken)
{
    if (fillChunks_ == 0) return false;
    PNG_INVARIANT(taken <= filled_);
    // The chunk wanted is the one holding the last byte taken: with a record ending at 100, taken
    // 100 looks up byte 99 and stays in it.
    const std::size_t lastByte = taken > 0 ? taken - 1 : 0;
    std::size_t i = 0;
    while (i + 1 < fillChunks_ && chunks_[i].bufferEnd <= lastByte) ++i;
    const FilledChunk& chunk = chunks_[i];
    if (chunk.badCrc) RaiseImageCrcError(Offset());
    // Still -1 while the chunk's CRC has not been read and accepted.
    if (chunk.afterCrc < 0) return false;
    // Read ahead past it: go back to its end.
    if (chunk.afterCrc != position_) {
        const std::int64_t target = startPosition_ + chunk.afterCrc;
        if (!stream_.Seek(target)) Fail(ErrorCode::ReadFailed, "IDAT", Offset());
        position_ = chunk.afterCrc;
    }
    return true;
}

// Overwrites the last fill's bytes. One call reads at most inputSize_ bytes, so it is repeated
// until it returns 0.
std::size_t IdatSource::ReadRestOfChunk()
{
    if (position_ >= chunkDataEnd_) return 0;
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(inputSize_, chunkDataEnd_ - position_));
    const std::size_t got = stream_.Read(input_, want);
    position_ += static_cast<std::int64_t>(got);
    runningCrc_ = Crc32Update(runningCrc_, input_, got);
    return got;
}

void IdatSource::FinishChunk()
{
    if (CheckStoredCrc() != ReadStop::Kind::None) RaiseImageCrcError(Offset());
}

ReadStop::Kind IdatSource::CheckStoredCrc()
{
    std::uint8_t stored[4] = {};
    const std::size_t got = stream_.ReadFully(stored, 4);
    position_ += static_cast<std::int64_t>(got);
    const bool inFill = fillChunks_ > 0 && chunks_[fillChunks_ - 1].serial == chunkSerial_;
    // A CRC cut short counts as bad even where CheckCrc is off.
    if (got != 4 || (CheckCrc && ReadBigEndian32(stored) != Crc32Final(runningCrc_))) {
        if (inFill) chunks_[fillChunks_ - 1].badCrc = true;
        return ReadStop::Kind::BadCrc;
    }
    if (inFill) chunks_[fillChunks_ - 1].afterCrc = position_;
    return ReadStop::Kind::None;
}

// Moves on to the IDAT chunk that follows the one whose data is all read.
ReadStop::Kind IdatSource::NextChunk()
{
    if (const ReadStop::Kind fault = CheckStoredCrc(); fault != ReadStop::Kind::None) return fault;
    // Zeroed so that a header cut short leaves a zero in the type, which then cannot equal IDAT.
    std::uint8_t head[8] = {};
    position_ += static_cast<std::int64_t>(stream_.ReadFully(head, 8));
    TChunkName type;
    std::memcpy(type.data(), head + 4, 4);
    if (type != IDAT) return ReadStop::Kind::NotImageData;
    // Returned as a fault before BeginChunk would throw for it, so Fill can first deliver the
    // bytes it holds.
    if (ReadBigEndian32(head) > 0x7FFFFFFFu) return ReadStop::Kind::BadCrc;
    BeginChunk(type, ReadBigEndian32(head));
    return ReadStop::Kind::None;
}

void IdatSource::CheckInvariants() const
{
    PNG_INVARIANT(filled_ <= inputSize_);
    PNG_INVARIANT(fillChunks_ <= MaxChunksPerFill);
    PNG_INVARIANT(fillChunks_ == 0 || chunks_[fillChunks_ - 1].bufferEnd == filled_);
    for (std::size_t i = 1; i < fillChunks_; ++i) {
        PNG_INVARIANT(chunks_[i - 1].bufferEnd < chunks_[i].bufferEnd);
        PNG_INVARIANT(chunks_[i - 1].serial < chunks_[i].serial);
    }
    // At most a CRC and the next chunk's length and type past the data.
    PNG_INVARIANT(position_ <= chunkDataEnd_ + 12);
}
