// The public encoder: the caller's rows into file rows, filtered, deflated
// into IDAT chunks, with the metadata's chunks around them.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <ostream>
#include <vector>

#include "png/chunks/header.h"
#include "png/chunks/metadata.h"
#include "png/core/cpus.h"
#include "png/core/error.h"
#include "png/core/kernels.h"
#include "png/core/pngshared.h"
#include "png/decode/formats.h"
#include "png/encode/piece_deflate.h"
#include "png/filter/row_filter.h"
#include "pngmill/pngmill.hpp"

namespace pngmill {

namespace {

using detail::Fail;

// The PNG colour type and bit depth rows of the format are written as.
Header FileHeaderFor(std::uint32_t width, std::uint32_t height, Format format, ColorType fileType, std::uint8_t fileDepth,
                     bool interlace)
{
    Header header;
    header.width = width;
    header.height = height;
    header.interlace = interlace ? 1 : 0;
    switch (format) {
    case Format::File:
        header.colorType = fileType;
        header.bitDepth = fileDepth;
        break;
    case Format::Rgba8:
    case Format::Bgra8: header.colorType = ColorType::Rgba; header.bitDepth = 8; break;
    case Format::Rgb8: header.colorType = ColorType::Rgb; header.bitDepth = 8; break;
    case Format::G8: header.colorType = ColorType::Grey; header.bitDepth = 8; break;
    case Format::Ga8: header.colorType = ColorType::GreyAlpha; header.bitDepth = 8; break;
    case Format::Rgba16: header.colorType = ColorType::Rgba; header.bitDepth = 16; break;
    }
    return header;
}

// Row `in` of the format as the file's row.
void ToFileRow(Format format, const std::uint8_t* in, std::uint8_t* out, std::size_t fileRowBytes, std::uint32_t width)
{
    switch (format) {
    case Format::Bgra8:
        for (std::uint32_t x = 0; x < width; ++x) {
            out[4 * x] = in[4 * x + 2];
            out[4 * x + 1] = in[4 * x + 1];
            out[4 * x + 2] = in[4 * x];
            out[4 * x + 3] = in[4 * x + 3];
        }
        return;
    case Format::Rgba16:
        for (std::size_t i = 0; i < std::size_t{width} * 4; ++i) {
            std::uint16_t v;
            std::memcpy(&v, in + 2 * i, 2);
            out[2 * i] = static_cast<std::uint8_t>(v >> 8);
            out[2 * i + 1] = static_cast<std::uint8_t>(v);
        }
        return;
    default: std::memcpy(out, in, fileRowBytes); return;
    }
}

// The modes, measured on photographs, drawings and a QR code (bench/README.md):
// - Fast: each row's filter by the smallest sum of its bytes taken as
//   signed, and ISA-L's level 1 looking back at most 2 bytes, or its whole
//   window where samples of the image say so. Filtered photographs are
//   noise around 0, which repeats little: matches there cost more bits than
//   the literals they replace, and a Huffman code of the piece's own bytes
//   is what makes them small.
// - Default: the same, or zlib's level 6 keeping only longer matches
//   (Z_FILTERED, less lazy) on the filtered rows, or level 6 on unfiltered rows (what
//   sub-byte images and flat drawings want), whichever makes samples of the
//   image smallest.
// - Small: those and zlib's level 9, each tried on the whole piece.
struct ModeSettings {
    std::vector<detail::Coder> coders;
    // Taken alone, untried, where most rows of samples repeat the row above.
    std::optional<detail::Coder> flat;
    // Tried with the others where most rows of samples repeat the row above
    // (elsewhere they cost time and never win).
    std::vector<detail::Coder> flatTrials;
    bool wholePieces = false;  // each coder tried on each piece
    unsigned levelFlags = 2;
    // The rows' ways of choosing filters that the coders name.
    std::vector<std::uint8_t> filterSets;
};

// Ways of rows: 0 the mode's filter choice, 1 unfiltered.
constexpr unsigned ChosenRows = 0;
constexpr unsigned UnfilteredRows = 1;

int ZlibStrategy(Strategy strategy)
{
    switch (strategy) {
    case Strategy::Default: return Z_DEFAULT_STRATEGY;
    case Strategy::Filtered: return Z_FILTERED;
    case Strategy::Rle: return Z_RLE;
    case Strategy::HuffmanOnly: return Z_HUFFMAN_ONLY;
    }
    return Z_DEFAULT_STRATEGY;
}

std::uint8_t FilterSetOf(Filter filter)
{
    switch (filter) {
    case Filter::None: return pfNone;
    case Filter::Sub: return pfSub;
    case Filter::Up: return pfUp;
    case Filter::Average: return pfAverage;
    case Filter::Paeth: return pfPaeth;
    case Filter::Adaptive: return pfAll;
    }
    return pfNone;
}

ModeSettings SettingsOf(const EncodeOptions& options)
{
    using detail::Coder;
    ModeSettings settings;
    const std::uint8_t chosen = options.filter ? FilterSetOf(*options.filter) : pfAll;
    settings.filterSets = {chosen, pfNone};
    const Coder shortHistory{Coder::Kind::Isal, 1, 0, 9, 1, ChosenRows};
    const Coder wholeHistory{Coder::Kind::Isal, 1, 0, 9, 15, ChosenRows};
    // Level 6 keeping longer matches, searching lazily only past matches of
    // 4 bytes (level 6's own: 16) and at a quarter of the chain past 4 (its
    // own: 8). On filtered rows lazy matches gain little: the 16-bit image
    // 1,598,300 bytes in 415 ms at level 6, 1,546,414 in 291 ms so; the
    // others within 0.2 % either way, 7 to 20 % faster.
    const Coder filteredLevel6{Coder::Kind::Zlib, 6, Z_FILTERED, 9, 15, ChosenRows, 4, 4, 128, 128};
    // Our own coder, on the rows as they are (a row that repeats the row
    // above is a copy of it whatever the filter; unfiltered, the other rows
    // of a drawing repeat their runs and the row above's), or on the filter
    // asked for.
    const unsigned flatRows = options.filter ? ChosenRows : UnfilteredRows;
    Coder quickFlat{Coder::Kind::Flat, 0, 0, 9, 15, flatRows};
    quickFlat.effort = detail::FlatEffort::Quick;
    Coder thoroughFlat = quickFlat;
    thoroughFlat.effort = detail::FlatEffort::Thorough;
    if (options.level >= 0) {
        const int strategy = options.strategy ? ZlibStrategy(*options.strategy) : Z_DEFAULT_STRATEGY;
        settings.coders = {Coder{Coder::Kind::Zlib, options.level, strategy, 9, 15, ChosenRows}};
        settings.levelFlags = options.level < 2 ? 0 : options.level < 6 ? 1 : options.level == 6 ? 2 : 3;
        return settings;
    }
    switch (options.mode) {
    case EncodeMode::Fast:
        settings.coders = {shortHistory, wholeHistory};
        settings.flat = quickFlat;
        settings.levelFlags = 0;
        break;
    case EncodeMode::Default:
        settings.coders = {shortHistory, filteredLevel6};
        settings.flat = thoroughFlat;
        if (!options.filter) settings.coders.push_back(Coder{Coder::Kind::Zlib, 6, Z_DEFAULT_STRATEGY, 9, 15, UnfilteredRows});
        settings.levelFlags = 2;
        break;
    case EncodeMode::Small:
        // Every coder of the other modes too: level 9 is not always smaller
        // than 6 (the QR code: 1430 bytes against 1385).
        settings.coders = {shortHistory, wholeHistory, filteredLevel6, Coder{Coder::Kind::Zlib, 6, Z_FILTERED, 9, 15, ChosenRows},
                           Coder{Coder::Kind::Zlib, 9, Z_FILTERED, 9, 15, ChosenRows},
                           Coder{Coder::Kind::Zlib, 9, Z_DEFAULT_STRATEGY, 9, 15, ChosenRows}};
        settings.flatTrials = {quickFlat, thoroughFlat};
        if (!options.filter) {
            settings.coders.push_back(Coder{Coder::Kind::Zlib, 6, Z_DEFAULT_STRATEGY, 9, 15, UnfilteredRows});
            settings.coders.push_back(Coder{Coder::Kind::Zlib, 9, Z_DEFAULT_STRATEGY, 9, 15, UnfilteredRows});
        }
        settings.wholePieces = true;
        settings.levelFlags = 3;
        break;
    }
    return settings;
}

// Pieces of about this many bytes of rows, the same for any thread count, so
// that the file is too: each costs a block header and the look back over
// its start, some tens of bytes.
constexpr std::size_t PieceBytes = 256 * 1024;

// The image's rows as file rows, filtered in the mode's ways.
class EncoderRows final : public detail::FilteredRows {
public:
    struct Row {
        std::uint32_t y;
        std::int8_t pass;   // -1: not interlaced
        std::uint32_t columns;
        std::size_t bytes;  // without the filter-type byte
    };
    // fileRow(y, scratch): row y of the image as the file's row, in scratch
    // or where it already is.
    using FileRow = std::function<const std::uint8_t*(std::uint32_t y, std::uint8_t* scratch)>;
    // rowsInPlace(y, stride): where row y of the image is, as the file's
    // row, with the rows after it `stride` bytes apart; nullptr where rows
    // must be made into file rows (fileRow's scratch).
    using RowsInPlace = std::function<const std::uint8_t*(std::uint32_t y, std::size_t& stride)>;
    // sameRows(a, b): whether image rows a and b are the same.
    using SameRows = std::function<bool(std::uint32_t a, std::uint32_t b)>;

    EncoderRows(const Header& header, std::vector<std::uint8_t> filterSets, FileRow fileRow, RowsInPlace rowsInPlace, SameRows sameRows)
        : header_(header), fullRowBytes_(detail::FileRowBytes(header, header.width)), step_(detail::FilterStepOf(header)),
          bits_(detail::ChannelsOf(header.colorType) * header.bitDepth), filterSets_(std::move(filterSets)),
          fileRow_(std::move(fileRow)), rowsInPlace_(std::move(rowsInPlace)), sameRows_(std::move(sameRows))
    {
        // Rows of an image that is not interlaced are its rows as they are,
        // told without a table.
        if (header.interlace == 0) return;
        for (std::size_t p = 0; p < Adam7Passes.size(); ++p) {
            const Adam7Pass& pass = Adam7Passes[p];
            const std::uint32_t columns = header.width > static_cast<std::uint32_t>(pass.columnStart)
                                              ? (header.width - pass.columnStart + pass.columnStep - 1) / pass.columnStep
                                              : 0;
            const std::size_t passBytes = detail::FileRowBytes(header, columns);
            if (passBytes == 0) continue;
            for (auto y = static_cast<std::uint32_t>(pass.rowStart); y < header.height; y += static_cast<std::uint32_t>(pass.rowStep))
                rows_.push_back({y, static_cast<std::int8_t>(p), columns, passBytes});
        }
    }
    std::size_t Rows() const override { return header_.interlace == 0 ? header_.height : rows_.size(); }
    std::size_t RowBytes(std::size_t row) const override { return RowOf(row).bytes + 1; }
    std::size_t EveryRowBytes() const override { return header_.interlace == 0 ? fullRowBytes_ + 1 : 0; }
    // The image row a file row comes from.
    std::uint32_t ImageRow(std::size_t row) const { return RowOf(row).y; }
    // A pass row repeats the one above where their image rows are the same.
    bool RepeatsRowAbove(std::size_t row) const override
    {
        return row > 0 && RowOf(row).pass == RowOf(row - 1).pass && sameRows_(RowOf(row).y, RowOf(row - 1).y);
    }

    bool CopyRowsNotingRepeats(std::size_t first, std::size_t end, unsigned way, std::uint8_t* out, std::uint8_t* repeats,
                               std::uint64_t* sums) const override
    {
        const auto copy = ActiveKernels().copyRowsNotingRepeats;
        if (copy == nullptr || filterSets_[way] != pfNone || header_.interlace != 0 || first >= end || fullRowBytes_ > (std::size_t{1} << 20))
            return false;
        std::size_t stride = 0;
        const std::uint8_t* inPlace = rowsInPlace_(static_cast<std::uint32_t>(first), stride);
        if (inPlace == nullptr) return false;
        if (out == nullptr) return true;
        copy(inPlace, stride, fullRowBytes_, end - first, FilterNone, out, repeats, sums);
        return true;
    }

    void Filter(std::size_t first, std::size_t end, bool restart, unsigned way, std::vector<std::uint8_t>& out) const override
    {
        if (first >= end) return;
        const std::uint8_t set = filterSets_[way];
        if (set == pfNone && header_.interlace == 0) {
            // Unfiltered rows of an image that is not interlaced: the rows as
            // they are, each after its type byte, with no filters to set up.
            // Rows in place are found without a call each, which costs about
            // as much as the copy.
            out.reserve(out.size() + (end - first) * (fullRowBytes_ + 1));
            std::size_t stride = 0;
            const std::uint8_t* inPlace = rowsInPlace_(static_cast<std::uint32_t>(first), stride);
            std::vector<std::uint8_t> scratch(inPlace != nullptr ? 0 : fullRowBytes_);
            for (std::size_t i = first; i < end; ++i) {
                const std::uint8_t* source =
                    inPlace != nullptr ? inPlace + stride * (i - first) : fileRow_(static_cast<std::uint32_t>(i), scratch.data());
                out.push_back(FilterNone);
                out.insert(out.end(), source, source + fullRowBytes_);
            }
            return;
        }
        RowFilterSet filters(set, fullRowBytes_, step_);
        std::vector<std::uint8_t> scratch(fullRowBytes_);
        const auto put = [&](const Row& row) {
            const std::uint8_t* source = fileRow_(row.y, scratch.data());
            std::uint8_t* target = filters.CurrentRow();
            if (row.pass < 0) {
                std::memcpy(target, source, row.bytes);
                return;
            }
            const Adam7Pass& pass = Adam7Passes[static_cast<std::size_t>(row.pass)];
            std::memset(target, 0, row.bytes);
            for (std::uint32_t i = 0; i < row.columns; ++i) {
                const std::uint32_t x = pass.columnStart + i * pass.columnStep;
                if (bits_ < 8)
                    StorePacked(target, i, bits_, PackedSample(source, x, bits_));
                else
                    std::memcpy(target + std::size_t{i} * (bits_ / 8), source + std::size_t{x} * (bits_ / 8), bits_ / 8);
            }
        };
        // The row above the first, where it is in the same pass and looked at.
        if (!restart && first > 0 && RowOf(first - 1).pass == RowOf(first).pass) {
            filters.BeginPass(RowOf(first - 1).bytes);
            put(RowOf(first - 1));
            filters.ChooseRowFilter(RowFilterSet::Choice::SmallestSum, pfNone);
        } else {
            filters.BeginPass(RowOf(first).bytes);
        }
        out.reserve(out.size() + (end - first) * (RowOf(first).bytes + 1));
        for (std::size_t i = first; i < end; ++i) {
            if (i > first && RowOf(i).pass != RowOf(i - 1).pass) filters.BeginPass(RowOf(i).bytes);
            put(RowOf(i));
            const std::uint8_t type =
                filters.ChooseRowFilter(RowFilterSet::Choice::SmallestSum, restart && i == first ? pfNone | pfSub : pfAll);
            const std::uint8_t* candidate = filters.Candidate(type);
            out.insert(out.end(), candidate, candidate + RowOf(i).bytes + 1);
        }
    }

private:
    Row RowOf(std::size_t row) const
    {
        return header_.interlace == 0 ? Row{static_cast<std::uint32_t>(row), -1, header_.width, fullRowBytes_} : rows_[row];
    }

    Header header_;
    std::size_t fullRowBytes_;
    unsigned step_;
    unsigned bits_;
    std::vector<std::uint8_t> filterSets_;
    FileRow fileRow_;
    RowsInPlace rowsInPlace_;
    SameRows sameRows_;
    std::vector<Row> rows_;  // an interlaced image's pass rows, in file order
};

// The mARK chunk's data: segmentation method 0, type 0 (offsets given),
// the segment count, then for each segment after the first the distance in
// the file from the previous segment's first IDAT chunk to its own.
// https://github.com/libspng/png-restart-marker
std::vector<std::uint8_t> RestartMarkerData(const std::vector<std::uint64_t>& segmentBytes)
{
    std::vector<std::uint8_t> data(6 + 4 * (segmentBytes.size() - 1));
    data[0] = 0;
    data[1] = 0;
    WriteBigEndian32(data.data() + 2, static_cast<std::uint32_t>(segmentBytes.size()));
    for (std::size_t i = 0; i + 1 < segmentBytes.size(); ++i)
        WriteBigEndian32(data.data() + 6 + 4 * i, static_cast<std::uint32_t>(segmentBytes[i]));
    return data;
}

}  // namespace

struct Encoder::State {
    Writer& out;
    Header header;
    Format format;
    EncodeOptions options;
    Metadata metadata;
    ModeSettings settings;
    std::size_t fileRowBytes;
    std::size_t inRowBytes;
    unsigned threads;
    bool restartMarkers = false;
    std::vector<detail::Piece> pieces;
    std::size_t nextPiece = 0;
    std::unique_ptr<EncoderRows> rows;
    std::unique_ptr<detail::PieceStream> stream;
    // Rows of the image held: those from `heldFrom` on, as file rows.
    std::vector<std::uint8_t> held;
    std::uint32_t heldFrom = 0;
    std::uint32_t rowsIn = 0;
    // Rows straight from an image in memory (Encode), not held.
    const std::uint8_t* viewPixels = nullptr;
    std::size_t viewStride = 0;
    // With restart markers, every segment's chunks until the end.
    std::vector<std::vector<std::uint8_t>> segments;
    // Told the file's size before the image data goes out, where it is known.
    std::function<void(std::uint64_t)> reserve;
    bool finished = false;

    State(Writer& w, const Header& h, Format f, const EncodeOptions& o, const Metadata& m)
        : out(w), header(h), format(f), options(o), metadata(m), settings(SettingsOf(o)),
          fileRowBytes(detail::FileRowBytes(h, h.width)), inRowBytes(pngmill::RowBytes(h, f)),
          threads(o.threads == 0 ? detail::UsableCpus() : o.threads)
    {
        // A restart marker the caller's chunks carry would not fit this file;
        // the encoder writes its own.
        std::erase_if(metadata.chunks, [](const RawChunk& chunk) { return std::string_view(chunk.type.data(), 4) == "mARK"; });
    }

    void Emit(std::string_view type, const std::uint8_t* data, std::size_t size)
    {
        const std::vector<std::uint8_t> bytes = detail::ChunkBytes(type, data, size);
        out.Write(bytes.data(), bytes.size());
    }

    // Row y as the caller gave it.
    const std::uint8_t* InRowOf(std::uint32_t y) const
    {
        return viewPixels != nullptr ? viewPixels + viewStride * y : held.data() + inRowBytes * (y - heldFrom);
    }

    // Rows of these formats are file rows as they are.
    bool RowsAreFileRows() const { return format != Format::Bgra8 && format != Format::Rgba16; }

    const std::uint8_t* FileRowOf(std::uint32_t y, std::uint8_t* scratch) const
    {
        const std::uint8_t* in = InRowOf(y);
        if (RowsAreFileRows()) return in;
        ToFileRow(format, in, scratch, fileRowBytes, header.width);
        return scratch;
    }

    // Row y and those after it where they are held or given.
    const std::uint8_t* RowsInPlaceFrom(std::uint32_t y, std::size_t& stride) const
    {
        if (!RowsAreFileRows()) return nullptr;
        stride = viewPixels != nullptr ? viewStride : inRowBytes;
        return InRowOf(y);
    }

    void Start()
    {
        detail::CheckHeader(header);
        if (header.colorType == ColorType::Palette && (metadata.palette.empty() || metadata.palette.size() > (1u << header.bitDepth)))
            Fail(ErrorCode::InvalidPalette, "PLTE");
        if (options.level < -1 || options.level > 9 || options.idatChunkBytes == 0 || options.idatChunkBytes > 0x7FFFFFFFu) Fail(ErrorCode::InvalidArgument);
        out.Write(PngSignature.data(), PngSignature.size());
        std::uint8_t ihdr[13];
        detail::SerializeHeader(header, ihdr);
        Emit("IHDR", ihdr, 13);
        const auto chunk = [&](std::string_view type, const std::vector<std::uint8_t>& data) { Emit(type, data.data(), data.size()); };
        detail::ForEachChunkAt(metadata, header, Place::BeforePalette, chunk);
        if (!metadata.palette.empty() && header.colorType != ColorType::Grey && header.colorType != ColorType::GreyAlpha) {
            std::vector<std::uint8_t> plte;
            for (const Rgb8& c : metadata.palette) plte.insert(plte.end(), {c.red, c.green, c.blue});
            Emit("PLTE", plte.data(), plte.size());
        }
        detail::ForEachChunkAt(metadata, header, Place::BeforeImageData, chunk);

        rows = std::make_unique<EncoderRows>(
            header, settings.filterSets, [this](std::uint32_t y, std::uint8_t* scratch) { return FileRowOf(y, scratch); },
            [this](std::uint32_t y, std::size_t& stride) { return RowsInPlaceFrom(y, stride); },
            [this](std::uint32_t a, std::uint32_t b) { return std::memcmp(InRowOf(a), InRowOf(b), inRowBytes) == 0; });
        pieces = detail::PlanPieces(*rows, PieceBytes);
        // Segments of restart markers: rows of one image, fewer than its
        // height, the first row of each its own.
        markable = header.interlace == 0 && header.height >= 2 && options.restartMarkers != RestartMarkers::Never &&
                   (options.restartMarkers == RestartMarkers::Always || pieces.size() >= 2);
        if (markable) {
            std::size_t count = std::max<std::size_t>(pieces.size(), 2);
            count = std::min<std::size_t>(count, header.height - 1);
            pieces = detail::EqualPieces(header.height, count);
        }
    }

    // Before the first piece, with its rows at hand: the coder of the image,
    // and whether the file gets restart markers. Auto writes them where they
    // cost next to nothing: with ISA-L, whose pieces lose a few hundred bytes
    // of a 256 KiB piece by not looking back before it (nothing, looking back
    // 2 bytes), or where pieces are independent anyway; zlib's pieces are
    // primed instead (independent, the 16-bit image grows by 1 %).
    void StartStream(std::size_t rowsAtHand)
    {
        detail::PieceSettings pieceSettings;
        pieceSettings.coders = settings.coders;
        const bool repeat = (settings.flat || !settings.flatTrials.empty()) && detail::RowsRepeat(*rows, 0, rowsAtHand);
        if (repeat && !settings.flatTrials.empty())
            pieceSettings.coders.insert(pieceSettings.coders.end(), settings.flatTrials.begin(), settings.flatTrials.end());
        if (repeat && settings.flat)
            pieceSettings.coders = {*settings.flat};
        else if (!settings.wholePieces && settings.coders.size() > 1)
            pieceSettings.coders = {settings.coders[detail::ChooseCoder(*rows, settings.coders, 0, rowsAtHand)]};
        const detail::Coder& coder = pieceSettings.coders.front();
        // Our own coder's pieces lose their first row's match with the row
        // above, independent.
        const bool cheap = settings.wholePieces || coder.kind != detail::Coder::Kind::Zlib;
        restartMarkers = markable && pieces.size() >= 2 && (options.restartMarkers == RestartMarkers::Always || cheap);
        pieceSettings.independent = restartMarkers || settings.wholePieces;
        pieceSettings.threads = threads;
        pieceSettings.levelFlags = settings.levelFlags;
        // Each piece its own chunks, framed by its thread: a segment of
        // restart markers must begin a chunk, and the CRCs are taken in
        // parallel.
        pieceSettings.chunkBytes = options.idatChunkBytes;
        stream = std::make_unique<detail::PieceStream>(
            pieceSettings, [this](std::vector<std::uint8_t>& bytes, std::size_t piece) { Take(bytes, piece); });
    }
    bool markable = false;

    // A piece's IDAT chunks, in order.
    void Take(std::vector<std::uint8_t>& chunks, std::size_t piece)
    {
        if (!restartMarkers) {
            out.Write(chunks.data(), chunks.size());
            return;
        }
        if (segments.size() <= piece) segments.resize(piece + 1);
        segments[piece].swap(chunks);
    }

    // Deflates the pieces whose rows have all come in.
    void DeflateReady(bool all)
    {
        std::size_t end = nextPiece;
        while (end < pieces.size() && (all || rows->ImageRow(pieces[end].end - 1) < rowsIn)) ++end;
        // A few pieces at a time, so that every thread has work.
        if (!all && end - nextPiece < 2 * static_cast<std::size_t>(threads) && end < pieces.size()) return;
        if (end == nextPiece && !(all && nextPiece < pieces.size())) return;
        if (!stream) StartStream(all ? rows->Rows() : pieces[end - 1].end);
        stream->Deflate(*rows, std::span<const detail::Piece>(pieces.data() + nextPiece, end - nextPiece), end == pieces.size());
        nextPiece = end;
        if (viewPixels != nullptr || header.interlace != 0 || nextPiece >= pieces.size()) return;
        // The rows still wanted: from the row above the next piece's first,
        // or the 32 KiB of rows before it that prime it.
        std::size_t from = pieces[nextPiece].first;
        std::size_t bytes = 0;
        while (from > 0 && (from == pieces[nextPiece].first || bytes < 32768 + fileRowBytes + 1)) bytes += rows->RowBytes(--from);
        const std::uint32_t keepFrom = rows->ImageRow(from);
        if (keepFrom > heldFrom) {
            held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(inRowBytes * (keepFrom - heldFrom)));
            heldFrom = keepFrom;
        }
    }

    void WriteRow(std::span<const std::uint8_t> row)
    {
        if (finished || rowsIn >= header.height) Fail(ErrorCode::WrongState);
        if (row.size() < inRowBytes) Fail(ErrorCode::InvalidArgument);
        held.insert(held.end(), row.data(), row.data() + inRowBytes);
        ++rowsIn;
        // An interlaced image's passes want every row first.
        if (header.interlace == 0) DeflateReady(false);
    }

    void Finish()
    {
        if (finished) Fail(ErrorCode::WrongState);
        if (rowsIn != header.height) Fail(ErrorCode::WrongState);
        DeflateReady(true);
        if (restartMarkers) {
            std::vector<std::uint64_t> segmentBytes;
            std::uint64_t total = 0;
            for (const auto& segment : segments) {
                segmentBytes.push_back(segment.size());
                total += segment.size();
            }
            if (reserve) reserve(total + 64);
            const bool fits = std::all_of(segmentBytes.begin(), segmentBytes.end(), [](std::uint64_t b) { return b <= 0x7FFFFFFFu; });
            if (fits) {
                const std::vector<std::uint8_t> mark = RestartMarkerData(segmentBytes);
                Emit("mARK", mark.data(), mark.size());
            }
            for (const auto& segment : segments) out.Write(segment.data(), segment.size());
            segments.clear();
        }
        detail::ForEachChunkAt(metadata, header, Place::AfterImageData,
                               [&](std::string_view type, const std::vector<std::uint8_t>& data) { Emit(type, data.data(), data.size()); });
        Emit("IEND", nullptr, 0);
        finished = true;
    }
};

Encoder::Encoder(Writer& out, const Header& header, Format format, const EncodeOptions& options, const Metadata& metadata)
{
    Header fileHeader = FileHeaderFor(header.width, header.height, format, header.colorType, header.bitDepth, options.interlace);
    if (format == Format::File) fileHeader.interlace = options.interlace || header.interlace ? 1 : 0;
    state_ = std::make_unique<State>(out, fileHeader, format, options, metadata);
    state_->Start();
}

Encoder::~Encoder() = default;

void Encoder::WriteRow(std::span<const std::uint8_t> row)
{
    state_->WriteRow(row);
}

void Encoder::Finish()
{
    state_->Finish();
}

namespace {

void EncodeView(const ImageView& image, Writer& out, const EncodeOptions& options, const Metadata& metadata,
                std::function<void(std::uint64_t)> reserve)
{
    if (image.pixels == nullptr || image.width == 0 || image.height == 0) Fail(ErrorCode::InvalidArgument);
    Header header = FileHeaderFor(image.width, image.height, image.format, image.colorType, image.bitDepth, options.interlace);
    const std::size_t rowBytes = RowBytes(header, image.format);
    const std::size_t stride = image.stride == 0 ? rowBytes : image.stride;
    if (stride < rowBytes) Fail(ErrorCode::InvalidArgument);
    // The rows are read where they are, by every thread.
    Encoder::State state(out, header, image.format, options, metadata);
    state.reserve = std::move(reserve);
    state.Start();
    state.viewPixels = image.pixels;
    state.viewStride = stride;
    state.rowsIn = image.height;
    state.Finish();
}

}  // namespace

void Encode(const ImageView& image, Writer& out, const EncodeOptions& options, const Metadata& metadata)
{
    EncodeView(image, out, options, metadata, {});
}

namespace {

class StreamWriter final : public Writer {
public:
    explicit StreamWriter(std::ostream& out) : out_(out) {}
    void Write(const void* data, std::size_t size) override
    {
        out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out_) Fail(ErrorCode::WriteFailed);
    }

private:
    std::ostream& out_;
};

class MemoryWriter final : public Writer {
public:
    void Write(const void* data, std::size_t size) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), bytes, bytes + size);
    }
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

void Encode(const ImageView& image, std::ostream& out, const EncodeOptions& options, const Metadata& metadata)
{
    StreamWriter writer(out);
    Encode(image, writer, options, metadata);
}

std::vector<std::uint8_t> EncodeToMemory(const ImageView& image, const EncodeOptions& options, const Metadata& metadata)
{
    MemoryWriter writer;
    EncodeView(image, writer, options, metadata, [&](std::uint64_t bytes) { writer.bytes_.reserve(writer.bytes_.size() + bytes); });
    return std::move(writer.bytes_);
}

}  // namespace pngmill
