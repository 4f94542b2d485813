// The image data as it lies in the file: the data of one or more IDAT chunks
// in a row, read into the decoder's input buffer with their CRCs checked.
// Internal to the decoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>

#include "png/core/byte_source.h"
#include "png/core/pngshared.h"

// Where a reader stops, kept until what reads from it reaches that point:
// the end of its data, a fault of the file, or a failure (of the stream, of
// inflating) to raise there.
class ReadStop {
public:
    enum class Kind : std::uint8_t { None, Ended, BadCrc, NotImageData, Failed };

    Kind What() const { return kind_; }
    bool Reached() const { return kind_ != Kind::None; }
    bool Ended() const { return kind_ == Kind::Ended; }
    bool Failed() const { return kind_ == Kind::Failed; }

    void Set(Kind kind) { kind_ = kind; }
    void Fail(std::exception_ptr failure)
    {
        kind_ = Kind::Failed;
        failure_ = std::move(failure);
    }
    // Raises a fault or failure, which is then gone; returns at no stop or
    // at the end of the data. offset: where the stream stands.
    void Raise(std::uint64_t offset = 0);

private:
    Kind kind_ = Kind::None;
    std::exception_ptr failure_;
};

[[noreturn]] void RaiseImageCrcError(std::uint64_t offset);

// Reads the image data into an input buffer, from the data of the first IDAT
// chunk on.
//
// Reading ahead joins the data of consecutive IDAT chunks in one fill of the
// buffer (libpng writes chunks of 8 KiB, and the inflater is slowest at the
// edges of its input). A problem met while reading ahead (a bad CRC, a chunk
// that is not IDAT, a failing stream) is kept as the fill's stop and raised
// only when the next fill is asked for, as if chunks were read one at a time;
// once the image is done, the stream is put back just after the chunk that
// held the last byte used. Reading ahead needs a stream that can seek.
//
// Otherwise a fill is one piece of a chunk: InputPiece bytes of its data at
// a time from the chunk's start, the last piece what is left of it. Where
// the image data ends, what the inflater was given, and so what it looks at
// past the image's last byte, is then the same however the stream hands out
// its bytes.
class IdatSource {
public:
    static constexpr std::size_t InputPiece = 65535;

    // Starts where the stream stands: at the data of the first IDAT chunk,
    // byte `offset` of the stream (for errors; a stream that can seek says
    // where it stands itself). mayReadAhead: whether to read ahead where the
    // stream can seek; where it does not, inputSize must hold a whole piece.
    IdatSource(pngmill::detail::ByteSource& stream, std::uint8_t* input, std::size_t inputSize, bool mayReadAhead,
               std::uint64_t offset = 0);
    IdatSource(const IdatSource&) = delete;
    IdatSource& operator=(const IdatSource&) = delete;

    bool ReadsAhead() const { return readAhead_; }
    // Whether the stream can seek back to where the image data starts.
    bool CanSeek() const { return startPosition_ >= 0; }
    // The byte of the stream that comes next.
    std::uint64_t Offset() const { return startOffset_ + static_cast<std::uint64_t>(position_); }

    // The chunk whose data comes next, its length and type just read.
    void BeginChunk(const TChunkName& type, std::uint32_t length);

    // Fills the input buffer with image data from its start. Returns the
    // bytes read; 0 once the data has ended (the stream ran out). Raises what
    // stops the data unless some data came first: that is then kept for the
    // next call. The usual end of the image data, a chunk that is not IDAT,
    // is kept as a stop, not an exception.
    std::size_t Fill();

    std::uint8_t* Input() const { return input_; }
    // Bytes of the last fill.
    std::size_t Filled() const { return filled_; }

    // The chunk that holds byte `taken` of the last fill: how many of the
    // `held` bytes from there on are its data, and its serial number (the
    // chunks of the image data count from 1; 0 past the fill).
    struct ChunkPart {
        std::size_t bytes;
        std::uint64_t serial;
    };
    ChunkPart ChunkAt(std::size_t taken, std::size_t held) const;
    // Whether the first `taken` bytes of the last fill end just where the
    // data of a chunk ends (also 0 bytes of a fill that came after such an
    // end).
    bool EndsAChunk(std::size_t taken) const;

    // Once the rows are done, the end of the chunk that holds the last byte
    // used, `taken` bytes having been used of the last fill. When that chunk
    // was read whole while reading ahead, puts the stream back just after it
    // (or raises its bad CRC) and returns true. Otherwise it is the chunk now
    // being read, and the caller reads its rest with ReadRestOfChunk and then
    // calls FinishChunk.
    bool EndInFill(std::size_t taken);
    // Reads what is left of the current chunk into the input buffer, a
    // buffer's size at a time; 0 at its end (or where the stream ends).
    std::size_t ReadRestOfChunk();
    // Checks the current chunk's CRC, which comes next.
    void FinishChunk();

private:
    ReadStop::Kind CheckStoredCrc();
    ReadStop::Kind NextChunk();
    void CheckInvariants() const;

    // A chunk whose data is in the input buffer: where its data ends there,
    // and, once its CRC is read, where it ends in the stream.
    struct FilledChunk {
        std::uint64_t serial;
        std::size_t bufferEnd;
        std::int64_t afterCrc;
        bool badCrc;
        bool dataEnded;  // its data ends at bufferEnd
    };
    // Chunks whose data one fill of the input buffer may join.
    static constexpr std::size_t MaxChunksPerFill = 64;

    pngmill::detail::ByteSource& stream_;
    std::uint8_t* input_;
    std::size_t inputSize_;
    std::int64_t startPosition_;
    std::uint64_t startOffset_;
    bool readAhead_;
    // What stopped the last fill early, raised at the next.
    ReadStop stop_;
    std::int64_t position_ = 0;  // relative to startPosition_
    std::int64_t chunkDataStart_ = 0;
    std::int64_t chunkDataEnd_ = 0;
    // Whether the last fill began just after the end of a chunk's data.
    bool fillAfterChunkEnd_ = false;
    std::uint32_t runningCrc_;
    std::uint64_t chunkSerial_ = 0;
    std::array<FilledChunk, MaxChunksPerFill> chunks_{};
    std::size_t fillChunks_ = 0;
    std::size_t filled_ = 0;
};
