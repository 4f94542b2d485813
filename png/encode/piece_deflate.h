// Deflating the image data in pieces on several threads, into one zlib
// stream: each piece is a run of whole rows compressed on its own, ended
// with a flush that leaves the output byte-aligned, so the pieces' outputs
// join into one deflate stream; the pieces' Adler-32s are combined.
//
// A piece is either primed with the 32 KiB of filtered rows before it (the
// output then decodes only after them, and is as small as one stream's
// within a few bytes a piece), or independent: no look back before the
// piece, its first row filtered without the row above, which is what a
// restart marker's segment needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "png/encode/flat_deflate.h"

struct isal_zstream;

namespace pngmill::detail {

// Buffers and compressor state one thread keeps from piece to piece.
struct Workspace;

// The rows of the image data in file order (an interlaced image's pass
// rows one pass after the other), filtered, the filter-type byte first.
// Made on demand, by any thread at once.
class FilteredRows {
public:
    virtual ~FilteredRows() = default;
    virtual std::size_t Rows() const = 0;
    // Bytes of row i with its filter-type byte.
    virtual std::size_t RowBytes(std::size_t row) const = 0;
    // The bytes of every row, where all have the same (else 0): spares a
    // small image's thousand calls of RowBytes.
    virtual std::size_t EveryRowBytes() const { return 0; }
    // Appends rows [first, end) to out, filtered as a writer going from the
    // top would filter them, in the source's way `way` of choosing filters;
    // with restart, row `first` is filtered without the row above (None or
    // Sub).
    virtual void Filter(std::size_t first, std::size_t end, bool restart, unsigned way, std::vector<std::uint8_t>& out) const = 0;
    // Whether row i is known to be the row above it again (false where
    // that is not cheap to tell).
    virtual bool RepeatsRowAbove(std::size_t /*row*/) const { return false; }
    // Where the rows of way `way` are the rows as they are, each of
    // EveryRowBytes(): rows [first, end) into out, as Filter would append
    // them, with repeats[i - first] 1 where row i is row i - 1 again byte
    // for byte (row first: 0) and the sums of each other row's Adler-32
    // part in sums[2 (i - first)] and the next (Adler32FromRowSums), told
    // in the same pass. False, with nothing written, where that is not how
    // the rows are made or not cheap; with out null, only whether it would
    // be done.
    virtual bool CopyRowsNotingRepeats(std::size_t /*first*/, std::size_t /*end*/, unsigned /*way*/, std::uint8_t* /*out*/,
                                       std::uint8_t* /*repeats*/, std::uint64_t* /*sums*/) const
    {
        return false;
    }
};

// How a piece is compressed.
struct Coder {
    enum class Kind : std::uint8_t {
        Zlib,  // zlib at `level` with `strategy`
        Isal,  // ISA-L's level 1 looking back at most 2^historyBits bytes
        Flat,  // our own, for rows that repeat (flat_deflate.h), with `effort`
    };
    Kind kind = Kind::Zlib;
    int level = 6;
    int strategy = 0;  // Z_DEFAULT_STRATEGY
    int memLevel = 9;
    unsigned historyBits = 15;
    // The rows' way of choosing filters (FilteredRows::Filter) it takes.
    unsigned rows = 0;
    // zlib's deflateTune for the level, where maxChain is above 0.
    int goodLength = 0;
    int maxLazy = 0;
    int niceLength = 0;
    int maxChain = 0;
    FlatEffort effort = FlatEffort::Quick;
};

struct PieceSettings {
    // Each tried on the whole piece where there are several, the smallest
    // taken (pieces then independent, or of one way of rows).
    std::vector<Coder> coders;
    bool independent = false;
    unsigned threads = 1;
    // The zlib header's FLEVEL: 0 fastest to 3 smallest.
    unsigned levelFlags = 2;
    // Above 0: each piece goes to the sink as whole IDAT chunks of at most
    // this many bytes of data, framed (and their CRCs taken) by the thread
    // that compressed it.
    std::uint32_t chunkBytes = 0;
};

// Bytes as IDAT chunks of at most chunkBytes bytes each, appended to out.
void AppendImageDataChunks(std::span<const std::uint8_t> bytes, std::uint32_t chunkBytes, std::vector<std::uint8_t>& out);

struct Piece {
    std::size_t first = 0;  // rows [first, end)
    std::size_t end = 0;
};

// Pieces of rows of about targetBytes each, at least one, in a count that 4
// or 8 threads share evenly: for rows of one size an equal split, the first
// piece taller by the remainder (as restart markers lay segments out); else
// by bytes.
std::vector<Piece> PlanPieces(const FilteredRows& rows, std::size_t targetBytes);
// About `count` pieces of about equal bytes, each of whole rows.
std::vector<Piece> PiecesOfBytes(const FilteredRows& rows, std::size_t count);
// The coder, of several, that makes samples of rows [first, end) smallest.
std::size_t ChooseCoder(const FilteredRows& rows, std::span<const Coder> coders, std::size_t first, std::size_t end);
// Whether most rows of samples of [first, end) repeat the row above: a
// drawing, a chart or a QR code, which the flat coder is made for.
bool RowsRepeat(const FilteredRows& rows, std::size_t first, std::size_t end);
// The pieces of `count` equal segments of `rows` rows, the first taller by
// the remainder.
std::vector<Piece> EqualPieces(std::size_t rows, std::size_t count);

// One zlib stream made of pieces, given over one or more calls (a row-by-row
// writer gives a few pieces at a time). The compressed bytes go to `sink` on
// the calling thread, piece by piece in order; the zlib header comes with
// the first piece and the Adler-32 with the last.
class PieceStream {
public:
    // The piece's bytes; the sink may take them (swap or move them out).
    using Sink = std::function<void(std::vector<std::uint8_t>& bytes, std::size_t piece)>;
    PieceStream(PieceSettings settings, Sink sink);

    // Compresses pieces; `last`: the stream ends with them.
    void Deflate(const FilteredRows& rows, std::span<const Piece> pieces, bool last);

private:
    struct Output {
        std::vector<std::uint8_t> bytes;
        std::uint32_t adler = 1;
        std::size_t rawBytes = 0;
    };
    void Compress(const FilteredRows& rows, const Piece& piece, bool last, Workspace& work, Output& output) const;
    // The zlib header before the first piece; chunks where asked.
    void Finish(std::size_t piece, bool lastOfStream, Workspace& work, Output& output) const;

    PieceSettings settings_;
    Sink sink_;
    std::uint32_t adler_ = 1;
    std::size_t emitted_ = 0;
    bool ended_ = false;
};

struct Workspace {
    std::vector<std::uint8_t> data;        // the piece's filtered rows
    std::vector<std::uint8_t> sample;      // rows a coder is tried on
    std::vector<std::uint8_t> trial;       // a coder's output on them
    std::vector<std::uint8_t> dictionary;  // the 32 KiB before a primed piece
    std::vector<std::uint8_t> framed;      // a piece's chunks
    std::unique_ptr<isal_zstream> isal;
    std::vector<std::uint8_t> levelBuffer;
    FlatWorkspace flat;
    std::vector<std::uint8_t> window;  // a primed piece's rows after those before, for the flat coder
    std::vector<RowRun> layout;        // the rows of a piece, for the flat coder
    // A piece's rows (after those before it) copied with their repeats
    // noted, for the flat coder: left uninitialised, as they are written
    // whole before they are read.
    std::unique_ptr<std::uint8_t[]> copied;
    std::size_t copiedCapacity = 0;
    std::vector<std::uint8_t> repeats;
    std::vector<std::uint64_t> rowSums;
    Workspace();
    ~Workspace();
};

// The coders, exposed for tests: raw deflate of data (after `dictionary`),
// ended with a full flush, or as the final block with `last`; `rows` lays
// out the data's rows for the flat coder.
std::vector<std::uint8_t> DeflateRaw(const Coder& coder, std::span<const std::uint8_t> dictionary,
                                     std::span<const std::uint8_t> data, bool last, std::span<const RowRun> rows = {});

}  // namespace pngmill::detail
