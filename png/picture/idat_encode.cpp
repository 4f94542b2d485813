// Writing the image data: each stored row is packed into a raw PNG row,
// filtered with the type the filter set chooses, and fed to one zlib stream
// whose output is cut into IDAT chunks of IdatSizeLimit bytes.
//
// One streaming pass: one raw row, the previous row and one candidate per
// filter type in the set are held at a time, and compressed bytes gather in
// one IdatSizeLimit-byte buffer that goes out whenever it fills.
//
// A large image (1 MiB of rows or more) is deflated in pieces on several
// threads instead: each thread packs and filters its own rows, primes zlib
// with the 32 KiB of filtered rows before them and ends with a flush, and
// the pieces join into the same one zlib stream, cut into the same chunks.
// A zlib level's output grows by a few bytes a piece; deflating is nearly
// all of the writer's time, so it scales with the threads.
#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "png/core/cpus.h"
#include "png/encode/piece_deflate.h"
#include "pngmill/pngmill.hpp"

#include "png/checksum/crc32.h"
#include "png/picture/pngimage.h"
#include "png/filter/row_filter.h"
#include "png/picture/row_pack.h"

namespace {

constexpr TChunkName IDAT = ChunkName("IDAT");

[[noreturn]] void RaiseDeflateError(int code)
{
    RaiseImageError<EPNGDeflateError>(PngMessage::DeflateError, ZlibResultText(code));
}

// Writes one IDAT chunk: length, type, data, CRC.
void EmitIdatChunk(TStream& target, const std::uint8_t* data, std::size_t count)
{
    std::uint8_t head[8];
    WriteBigEndian32(head, static_cast<std::uint32_t>(count));
    std::memcpy(head + 4, IDAT.data(), 4);
    std::uint32_t crc = Crc32Update(Crc32Start, IDAT.data(), 4);
    crc = Crc32Update(crc, data, count);
    std::uint8_t tail[4];
    WriteBigEndian32(tail, Crc32Final(crc));
    target.WriteBuffer(head, 8);
    target.WriteBuffer(data, count);
    target.WriteBuffer(tail, 4);
}

// The compressor and the buffer of the IDAT chunk being filled. Released on
// every way out, a target stream that throws included.
class DeflateState {
public:
    DeflateState(TStream& target, int level, std::size_t limit)
        : target_(target), limit_(limit), buffer_(new std::uint8_t[limit])
    {
        const int result = deflateInit(&stream_, level);
        if (result != Z_OK) RaiseDeflateError(result);
        initialised_ = true;
        ResetBuffer();
    }
    ~DeflateState()
    {
        if (initialised_) deflateEnd(&stream_);
    }
    DeflateState(const DeflateState&) = delete;
    DeflateState& operator=(const DeflateState&) = delete;

    void Feed(const std::uint8_t* bytes, std::size_t count)
    {
        stream_.next_in = const_cast<Bytef*>(bytes);
        stream_.avail_in = static_cast<uInt>(count);
        while (stream_.avail_in > 0) {
            const int result = deflate(&stream_, Z_NO_FLUSH);
            if (result != Z_OK) RaiseDeflateError(result);
            if (stream_.avail_out == 0) EmitFullBuffer();
        }
    }

    // Finishes the zlib stream; the last chunk carries 1 to limit bytes, and
    // no chunk is ever empty.
    void Flush()
    {
        stream_.next_in = nullptr;
        stream_.avail_in = 0;
        for (;;) {
            const uLong before = stream_.total_out;
            const int result = deflate(&stream_, Z_FINISH);
            if (result == Z_STREAM_END) break;
            if (result != Z_OK) RaiseDeflateError(result);
            if (stream_.avail_out == 0)
                EmitFullBuffer();
            else if (stream_.total_out == before)
                RaiseDeflateError(Z_BUF_ERROR);  // no progress: never loop
        }
        const std::size_t collected = limit_ - stream_.avail_out;
        if (collected > 0) EmitIdatChunk(target_, buffer_.get(), collected);
        ResetBuffer();
    }

private:
    void EmitFullBuffer()
    {
        EmitIdatChunk(target_, buffer_.get(), limit_);
        ResetBuffer();
    }
    void ResetBuffer()
    {
        stream_.next_out = buffer_.get();
        stream_.avail_out = static_cast<uInt>(limit_);
    }

    TStream& target_;
    std::size_t limit_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    z_stream stream_{};
    bool initialised_ = false;
};

// The image's rows as the writer packs and filters them, made by any thread.
class StoredRows final : public pngmill::detail::FilteredRows {
public:
    struct Row {
        std::uint32_t y;
        std::int8_t pass;  // -1: not interlaced
        std::size_t bytes;  // without the filter-type byte
    };
    StoredRows(const TChunkIHDR& ihdr, const RowPackers& packers, const PackContext& context, std::uint8_t filterSet,
               unsigned filterStep, std::size_t fullRowBytes, std::vector<Row> rows)
        : ihdr_(ihdr), packers_(packers), context_(context), filterSet_(filterSet), filterStep_(filterStep),
          fullRowBytes_(fullRowBytes), rows_(std::move(rows))
    {
    }
    std::size_t Rows() const override { return rows_.size(); }
    std::size_t RowBytes(std::size_t row) const override { return rows_[row].bytes + 1; }
    void Filter(std::size_t first, std::size_t end, bool restart, unsigned, std::vector<std::uint8_t>& out) const override
    {
        RowFilterSet filters(filterSet_, fullRowBytes_, filterStep_);
        const auto pack = [&](const Row& row) {
            const std::uint8_t* pixels = ihdr_.PixelRows + static_cast<std::size_t>(ihdr_.RowStride) * (ihdr_.Header.Height - 1 - row.y);
            const std::uint8_t* alpha =
                ihdr_.AlphaPlane ? ihdr_.AlphaPlane.get() + static_cast<std::size_t>(context_.width) * row.y : nullptr;
            if (row.pass < 0)
                packers_.sequential(context_, pixels, alpha, filters.CurrentRow(), row.bytes);
            else
                packers_.pass(context_, pixels, alpha, filters.CurrentRow(), Adam7Passes[static_cast<std::size_t>(row.pass)]);
        };
        // The row above the first, where it is in the same pass.
        if (first > 0 && first < end && rows_[first - 1].pass == rows_[first].pass) {
            filters.BeginPass(rows_[first - 1].bytes);
            pack(rows_[first - 1]);
            filters.ChooseRowFilter(RowFilterSet::Choice::MostRepeats, pfNone);
        } else if (first < end) {
            filters.BeginPass(rows_[first].bytes);
        }
        for (std::size_t i = first; i < end; ++i) {
            if (i > first && rows_[i].pass != rows_[i - 1].pass) filters.BeginPass(rows_[i].bytes);
            pack(rows_[i]);
            const std::uint8_t type =
                filters.ChooseRowFilter(RowFilterSet::Choice::MostRepeats, restart && i == first ? pfNone | pfSub : pfAll);
            const std::uint8_t* candidate = filters.Candidate(type);
            out.insert(out.end(), candidate, candidate + rows_[i].bytes + 1);
        }
    }

private:
    const TChunkIHDR& ihdr_;
    RowPackers packers_;
    PackContext context_;
    std::uint8_t filterSet_;
    unsigned filterStep_;
    std::size_t fullRowBytes_;
    std::vector<Row> rows_;
};

// Pieces of at most this many bytes of rows, and at least four for each
// thread so that they share the work evenly, but none under the least:
// each piece costs the stream some ten to a hundred bytes.
constexpr std::size_t PieceBytes = 512 * 1024;
constexpr std::size_t LeastPieceBytes = 64 * 1024;
constexpr std::size_t ParallelFromBytes = 1024 * 1024;

// The parallel form of the writer; the same stream cut into the same chunks.
void DeflateInPieces(TStream& target, const StoredRows& rows, int level, std::size_t limit, unsigned threads)
{
    // zlib refuses such a level itself, and the serial writer reports it so.
    if (level < 0 || level > 9) RaiseDeflateError(Z_STREAM_ERROR);
    pngmill::detail::PieceSettings settings;
    pngmill::detail::Coder coder;
    coder.level = level;
    coder.strategy = Z_DEFAULT_STRATEGY;
    coder.memLevel = 8;  // deflateInit's
    settings.coders = {coder};
    settings.threads = threads;
    settings.levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    std::vector<std::uint8_t> chunk;
    chunk.reserve(limit);
    pngmill::detail::PieceStream stream(settings, [&](std::vector<std::uint8_t>& bytes, std::size_t) {
        std::size_t at = 0;
        // Whole chunks straight from the piece's bytes while none is begun.
        for (; chunk.empty() && bytes.size() - at >= limit; at += limit) EmitIdatChunk(target, bytes.data() + at, limit);
        while (at < bytes.size()) {
            const std::size_t take = std::min(limit - chunk.size(), bytes.size() - at);
            chunk.insert(chunk.end(), bytes.data() + at, bytes.data() + at + take);
            at += take;
            if (chunk.size() == limit) {
                EmitIdatChunk(target, chunk.data(), chunk.size());
                chunk.clear();
            }
        }
    });
    std::size_t total = 0;
    for (std::size_t i = 0; i < rows.Rows(); ++i) total += rows.RowBytes(i);
    const std::size_t count = std::min(std::max(total / PieceBytes, std::size_t{4} * threads), total / LeastPieceBytes);
    const std::vector<pngmill::detail::Piece> pieces = pngmill::detail::PiecesOfBytes(rows, count);
    try {
        stream.Deflate(rows, pieces, true);
    } catch (const pngmill::Error& error) {
        if (error.Code() == pngmill::ErrorCode::OutOfMemory) throw std::bad_alloc();
        RaiseDeflateError(Z_STREAM_ERROR);
    }
    if (!chunk.empty()) EmitIdatChunk(target, chunk.data(), chunk.size());
}

}  // namespace

bool TChunkIDAT::SaveChunk(TStream& stream)
{
    TPNGObject& image = *OwnerImage();
    TChunkIHDR& ihdr = *HeaderChunk();
    // A file whose header names an interlace method without image data for
    // it would be broken; refuse rather than write it.
    if (image.InterlaceSetting() > 1) RaiseImageError<EPNGUnknownInterlace>(PngMessage::UnknownInterlace);
    if (ihdr.PixelRows == nullptr) RaiseImageError<EPngInvalidIHDR>(PngMessage::InvalidIHDR);
    CheckHeaderRecord(ihdr.Header);

    const int colorType = ihdr.Header.ColorType;
    // 2-bit images are stored at 4 bits per pixel and written so.
    const int bitDepth = ihdr.Header.BitDepth == 2 ? 4 : ihdr.Header.BitDepth;
    // Pixels this chunk decoded go back through the inverse of the table they
    // were decoded with; others (made or copied here) through the image's.
    const std::array<std::uint8_t, 256> encode =
        decodedWith_ ? InverseGammaTable(*decodedWith_) : image.EncodeGammaTable;
    const RowPackers packers = ChooseRowPackers(colorType, bitDepth, IsIdentity(encode));
    if (packers.sequential == nullptr) RaiseImageError<EPngInvalidIHDR>(PngMessage::InvalidIHDR);

    const std::uint32_t width = ihdr.Header.Width;
    const std::uint32_t height = ihdr.Header.Height;
    const std::size_t rowBytes = PackedRowSize(width, colorType, bitDepth);
    const PackContext context{encode.data(), width};
    const unsigned threads = image.EncodeThreads() == 0 ? pngmill::detail::UsableCpus() : image.EncodeThreads();
    if (threads > 1) {
        std::vector<StoredRows::Row> rows;
        std::size_t total = 0;
        if (image.InterlaceSetting() == 0) {
            for (std::uint32_t y = 0; y < height; ++y) rows.push_back({y, -1, rowBytes});
        } else {
            for (std::size_t p = 0; p < Adam7Passes.size(); ++p) {
                const Adam7Pass& pass = Adam7Passes[p];
                const std::size_t passBytes =
                    PackedRowSize(static_cast<std::size_t>(Adam7PassWidth(pass, static_cast<int>(width))), colorType, bitDepth);
                if (passBytes == 0) continue;
                for (auto y = static_cast<std::uint32_t>(pass.rowStart); y < height; y += static_cast<std::uint32_t>(pass.rowStep))
                    rows.push_back({y, static_cast<std::int8_t>(p), passBytes});
            }
        }
        for (const StoredRows::Row& row : rows) total += row.bytes + 1;
        if (total >= ParallelFromBytes) {
            const StoredRows stored(ihdr, packers, context, image.EncodeFilterSet(), FilterStepFor(colorType, bitDepth), rowBytes,
                                    std::move(rows));
            DeflateInPieces(stream, stored, image.DeflateLevel(), static_cast<std::size_t>(image.IdatSizeLimit()), threads);
            return true;
        }
    }
    RowFilterSet filters(image.EncodeFilterSet(), rowBytes, FilterStepFor(colorType, bitDepth));
    DeflateState deflater(stream, image.DeflateLevel(), static_cast<std::size_t>(image.IdatSizeLimit()));

    const auto storedRow = [&](std::uint32_t y) {
        return ihdr.PixelRows + static_cast<std::size_t>(ihdr.RowStride) * (height - 1 - y);
    };
    const auto alphaRow = [&](std::uint32_t y) -> const std::uint8_t* {
        return ihdr.AlphaPlane ? ihdr.AlphaPlane.get() + static_cast<std::size_t>(width) * y : nullptr;
    };
    const auto writeRow = [&](std::size_t bytes) {
        const std::uint8_t type = filters.ChooseRowFilter();
        deflater.Feed(filters.Candidate(type), bytes + 1);
    };

    if (image.InterlaceSetting() == 0) {
        filters.BeginPass(rowBytes);
        for (std::uint32_t y = 0; y < height; ++y) {
            packers.sequential(context, storedRow(y), alphaRow(y), filters.CurrentRow(), rowBytes);
            writeRow(rowBytes);
        }
    } else {
        for (const Adam7Pass& pass : Adam7Passes) {
            const std::size_t passBytes =
                PackedRowSize(static_cast<std::size_t>(Adam7PassWidth(pass, static_cast<int>(width))), colorType, bitDepth);
            // A pass without columns writes nothing, not even a filter-type byte.
            if (passBytes == 0) continue;
            filters.BeginPass(passBytes);
            for (auto y = static_cast<std::uint32_t>(pass.rowStart); y < height; y += static_cast<std::uint32_t>(pass.rowStep)) {
                packers.pass(context, storedRow(y), alphaRow(y), filters.CurrentRow(), pass);
                writeRow(passBytes);
            }
        }
    }
    deflater.Flush();
    return true;
}
