// The public decoder: the chunk loop around the image data, the limits, and
// the image data decoded by the core into rows of the caller's format.
#include <algorithm>
#include <cstring>
#include <deque>
#include <istream>
#include <limits>
#include <new>
#include <utility>

#include "png/chunks/chunk_reader.h"
#include "png/chunks/header.h"
#include "png/chunks/metadata.h"
#include "png/core/error.h"
#include "png/core/pngshared.h"
#include "png/decode/formats.h"
#include "png/decode/idat_inflate.h"
#include "png/decode/restart_markers.h"
#include "png/decode/row_writer.h"
#include "png/filter/unfilter_group.h"
#include "pngmill/pngmill.hpp"

namespace pngmill {

const char* Version() noexcept
{
    return "1.0.0";
}

std::size_t RowBytes(const Header& header, Format format) noexcept
{
    if (format == Format::File) return detail::FileRowBytes(header, header.width);
    return static_cast<std::size_t>(header.width) * detail::PixelBytes(format);
}

Image::Image(std::uint32_t width, std::uint32_t height, Format format, const Header& header)
    : width_(width), height_(height), format_(format), header_(header)
{
    Header sized = header;
    sized.width = width;
    stride_ = RowBytes(sized, format);
    pixels_.assign(stride_ * height, 0);
}

ImageView Image::View() const noexcept
{
    return ImageView{pixels_.data(), width_, height_, stride_, format_, header_.colorType, header_.bitDepth};
}

namespace {

using detail::ByteSource;
using detail::ChunkHead;
using detail::Fail;

// --- sources -------------------------------------------------------------------------

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> data) : data_(data) {}
    std::size_t Read(void* buffer, std::size_t count) override
    {
        const std::size_t n = std::min(count, data_.size() - at_);
        if (n > 0) std::memcpy(buffer, data_.data() + at_, n);
        at_ += n;
        return n;
    }
    std::int64_t Position() override { return static_cast<std::int64_t>(at_); }
    bool Seek(std::int64_t position) override
    {
        if (position < 0 || static_cast<std::uint64_t>(position) > data_.size()) return false;
        at_ = static_cast<std::size_t>(position);
        return true;
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t at_ = 0;
};

class IstreamSource final : public ByteSource {
public:
    explicit IstreamSource(std::istream& in) : in_(in) {}
    std::size_t Read(void* buffer, std::size_t count) override
    {
        in_.read(static_cast<char*>(buffer), static_cast<std::streamsize>(count));
        const auto got = static_cast<std::size_t>(in_.gcount());
        if (in_.bad()) Fail(ErrorCode::ReadFailed);
        return got;
    }
    std::int64_t Position() override
    {
        if (in_.bad()) return -1;
        in_.clear(in_.rdstate() & ~std::ios::failbit & ~std::ios::eofbit);
        return static_cast<std::int64_t>(in_.tellg());
    }
    bool Seek(std::int64_t position) override
    {
        in_.clear();
        in_.seekg(position);
        return !in_.fail();
    }

private:
    std::istream& in_;
};

class ReaderSource final : public ByteSource {
public:
    explicit ReaderSource(Reader& reader) : reader_(reader) {}
    std::size_t Read(void* buffer, std::size_t count) override
    {
        const std::size_t got = reader_.Read(buffer, count);
        if (got > count) Fail(ErrorCode::ReadFailed);
        return got;
    }
    std::int64_t Position() override { return reader_.Position(); }
    bool Seek(std::int64_t position) override { return reader_.Seek(position); }

private:
    Reader& reader_;
};

class FunctionSource final : public ByteSource {
public:
    explicit FunctionSource(std::function<std::size_t(void*, std::size_t)> read) : read_(std::move(read)) {}
    std::size_t Read(void* buffer, std::size_t count) override
    {
        const std::size_t got = read_(buffer, count);
        if (got > count) Fail(ErrorCode::ReadFailed);
        return got;
    }
    std::int64_t Position() override { return -1; }
    bool Seek(std::int64_t) override { return false; }

private:
    std::function<std::size_t(void*, std::size_t)> read_;
};

bool IsImageDataFault(ErrorCode code)
{
    return code == ErrorCode::InvalidCrc || code == ErrorCode::ImageDataNotContiguous || code == ErrorCode::InvalidImageData ||
           code == ErrorCode::ImageDataEnded || code == ErrorCode::ReadFailed;
}

}  // namespace

// --- the decoder's state -----------------------------------------------------------------

struct Decoder::State {
    enum class Stage { Start, BeforeImage, AfterImage, Done, Failed };

    DecodeOptions options;
    std::unique_ptr<ByteSource> source;
    detail::ChunkReader reader;
    Stage stage = Stage::Start;
    Header header;
    Metadata metadata;
    detail::MetadataBudget budget;
    ChunkHead firstImageChunk;
    bool complete = true;
    bool parallel = false;
    std::uint64_t afterImage = 0;  // where the stream stands after the image data
    std::optional<Error> failure;

    State(std::unique_ptr<ByteSource> from, DecodeOptions opts)
        : options(opts), source(std::move(from)), reader(*source)
    {
    }

    // Runs a step; a failure leaves the decoder failed, and later steps raise
    // it again.
    template <class Step>
    decltype(auto) Guarded(Step step)
    {
        if (failure) throw *failure;
        try {
            return step();
        } catch (const Error& error) {
            failure = error;
            stage = Stage::Failed;
            throw;
        } catch (const std::bad_alloc&) {
            failure = Error(ErrorCode::OutOfMemory);
            stage = Stage::Failed;
            throw *failure;
        }
    }

    void ReadHeader();
    void CheckLimits() const;
    std::size_t RowBytesOut() const { return pngmill::RowBytes(header, options.format); }
    void DecodeImage(std::uint8_t* out, std::size_t stride, const std::function<void(std::uint32_t, std::span<const std::uint8_t>)>* rows);
    void DecodeImageData(std::uint8_t* out, std::size_t stride,
                         const std::function<void(std::uint32_t, std::span<const std::uint8_t>)>* rows,
                         ::IdatInflater::Pace pace, std::uint32_t& stored);
    void ReadRest();
};

void Decoder::State::ReadHeader()
{
    reader.ReadSignature();
    bool first = true;
    bool paletteSeen = false;
    std::vector<std::uint8_t> data;
    for (;;) {
        const std::optional<ChunkHead> head = reader.NextHead();
        if (!head) Fail(first ? ErrorCode::HeaderNotFirst : ErrorCode::NoImageData, {}, reader.Offset());
        if (first) {
            if (!head->Is("IHDR")) Fail(ErrorCode::HeaderNotFirst, head->Type(), head->offset);
            if (head->length != 13) Fail(ErrorCode::InvalidHeader, head->Type(), head->offset);
            reader.ReadData(*head, data);
            header = detail::ParseHeader(data, head->offset);
            detail::CheckHeader(header, head->offset);
            CheckLimits();
            first = false;
            continue;
        }
        if (head->Is("IDAT")) {
            if (header.colorType == ColorType::Palette && metadata.palette.empty())
                Fail(ErrorCode::InvalidPalette, head->Type(), head->offset);
            firstImageChunk = *head;
            stage = Stage::BeforeImage;
            return;
        }
        if (head->Is("IEND")) Fail(ErrorCode::NoImageData, head->Type(), head->offset);
        if (head->Is("IHDR")) Fail(ErrorCode::InvalidHeader, head->Type(), head->offset);
        if (++budget.chunks > options.limits.maxChunks) Fail(ErrorCode::TooManyChunks, head->Type(), head->offset);
        if (head->length > options.limits.maxChunkBytes) Fail(ErrorCode::ChunkTooLarge, head->Type(), head->offset);
        reader.ReadData(*head, data);
        const bool isPalette = head->Is("PLTE");
        detail::TakeChunk(*head, std::move(data), header, paletteSeen ? Place::BeforeImageData : Place::BeforePalette,
                          options.limits, options.strictness, budget, metadata);
        paletteSeen = paletteSeen || isPalette;
        data = {};
    }
}

void Decoder::State::CheckLimits() const
{
    const Limits& limits = options.limits;
    if (header.width > limits.maxWidth || header.height > limits.maxHeight) Fail(ErrorCode::ImageTooLarge, "IHDR", 8);
    const std::uint64_t bytes = static_cast<std::uint64_t>(RowBytesOut()) * header.height;
    if (bytes > limits.maxImageBytes || bytes > std::numeric_limits<std::size_t>::max() / 2)
        Fail(ErrorCode::ImageTooLarge, "IHDR", 8);
}

// Decodes the image data into out (rows `stride` apart), or, with `rows`,
// hands each row over as it comes. `stored` counts the rows from the top
// that hold their pixels (for an interlaced image, all or none).
void Decoder::State::DecodeImageData(std::uint8_t* out, std::size_t stride,
                                     const std::function<void(std::uint32_t, std::span<const std::uint8_t>)>* rows,
                                     ::IdatInflater::Pace pace, std::uint32_t& stored)
{

    const std::size_t rowBytes = detail::FileRowBytes(header, header.width);
    const unsigned filterStep = detail::FilterStepOf(header);
    const detail::RowConverter convert(header, options.format, metadata, options.applyGamma);
    const std::size_t groupBytes = RowGroupSize(rowBytes, filterStep) * (rowBytes + 1);
    const std::uint32_t width = header.width;
    const std::uint32_t height = header.height;
    const std::size_t outBytes = RowBytesOut();
    const std::size_t rowSize = rowBytes + 1;
    // The rows of an image that is not interlaced are inflated ahead into
    // the caller's rows still to come, at the end of its buffer, in pieces
    // as large as the picture object's (the inflater goes faster through
    // larger pieces); the last rows, once the piece no longer fits below
    // the rows it would hold, into smaller pieces nearer the end. Other
    // images stage their rows in the work buffer.
    const std::size_t end = stride * (height - 1) + outBytes;
    constexpr std::size_t LargestPiece = 512 * 1024;
    std::size_t piece = std::min(LargestPiece, end) / rowSize * rowSize;
    const bool stageInOut = header.interlace == 0 && rows == nullptr && piece >= 2 * rowSize;
    // Rows handed out one at a time are read row by row, which the work
    // buffer leaves no room to stage: they are staged in a buffer of their
    // own, so that they are unfiltered in groups all the same.
    std::vector<std::uint8_t> rowStaging;
    if (header.interlace == 0 && rows != nullptr) {
        const std::uint64_t all = detail::ImageDataBytes(header);
        rowStaging.resize(static_cast<std::size_t>(std::min<std::uint64_t>(all, std::max(LargestPiece, 2 * rowSize))));
    }
    const std::size_t ownRoom = rowStaging.size() / rowSize * rowSize;
    std::uint8_t* const staging = stageInOut ? out + (end - piece) : rowStaging.empty() ? nullptr : rowStaging.data();
    IdatInflater inflater(*source, detail::ImageDataBytes(header), staging, pace, IdatInflater::OwnStagingFor(groupBytes),
                          firstImageChunk.offset + 8);
    inflater.BeginChunk(TChunkName{firstImageChunk.type[0], firstImageChunk.type[1], firstImageChunk.type[2], firstImageChunk.type[3]},
                        firstImageChunk.length);
    RowPair buffers(rowBytes);
    // Room for k staged rows when row y is next. Rows unfiltered together
    // (a group, at most G = MostGroupRows) are written while any of their staged
    // bytes may still be unread, so every row of the group that begins with
    // staged row g, once stored, ends before staged row g begins: row
    // y + min(g + G, k) - 1 ends at or before base + g * rowSize, for every g
    // below k. Both sides grow by a row's step in g, so it holds for every g
    // where it holds for g = 0 and for g = k - min(G, k).
    const auto stagedRows = [&](std::uint32_t y) -> std::size_t {
        const std::uint64_t base = end - piece;
        const std::uint64_t firstEnd = static_cast<std::uint64_t>(stride) * y + outBytes;
        const std::uint64_t most = std::min<std::uint64_t>(piece / rowSize, height - y);
        if (firstEnd > base) return 0;
        // k up to G: row y + k - 1 ends at or before base.
        const std::uint64_t few = stride == 0 ? most : std::min<std::uint64_t>(most, 1 + (base - firstEnd) / stride);
        if (few < MostGroupRows || most <= MostGroupRows) return static_cast<std::size_t>(few);
        // k past G: row y + k - 1 ends at or before base + (k - G) * rowSize,
        // always where rows are no further apart than they are long.
        if (stride <= rowSize) return static_cast<std::size_t>(most);
        const std::uint64_t slack = base - firstEnd + stride;
        const std::uint64_t beyond = MostGroupRows * rowSize;
        const std::uint64_t many = slack >= beyond ? (slack - beyond) / (stride - rowSize) : 0;
        return static_cast<std::size_t>(std::max<std::uint64_t>(MostGroupRows, std::min(most, many)));
    };
    const auto room = [&](std::uint32_t y) -> std::size_t {
        if (!rowStaging.empty()) return ownRoom;
        if (!stageInOut) return inflater.OwnStaging();
        std::size_t k = stagedRows(y);
        while (k == 0 && inflater.Staged() == 0 && piece >= 4 * rowSize) {
            piece = piece / 2 / rowSize * rowSize;
            inflater.MoveStaging(out + (end - piece));
            k = stagedRows(y);
        }
        return k * rowSize;
    };
    std::vector<std::uint8_t> oneRow(rows != nullptr ? outBytes : 0);

    // A row the data ended in is not one that arrived, however the decode ends.
    struct WholeRows {
        const IdatInflater& inflater;
        const Header& header;
        std::size_t rowSize;
        std::uint32_t& stored;
        ~WholeRows()
        {
            if (header.interlace == 0 && inflater.Remaining() > 0)
                stored = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(stored, (detail::ImageDataBytes(header) - inflater.Remaining()) / rowSize));
        }
    } wholeRows{inflater, header, rowSize, stored};
    if (header.interlace == 0) {
        if (rows == nullptr && convert.Identity()) {
            // Rows in the file's own format are unfiltered straight into
            // the caller's rows, against the row above there.
            const auto storedRow = [&](std::uint32_t y) { return out + stride * y; };
            WriteRowsStraight(inflater, buffers, RowPath::Packed, height, rowBytes, width, storedRow, room,
                              [&](std::uint32_t, std::uint32_t last) { stored = std::max(stored, last + 1); }, filterStep);
        } else {
            UnfilterIntoBuffers(inflater, buffers, height, rowBytes, filterStep, room, [&](std::uint32_t y, const std::uint8_t* row) {
                if (rows == nullptr) {
                    convert.Convert(row, out + stride * y, width);
                } else if (convert.Identity()) {
                    (*rows)(y, std::span<const std::uint8_t>(row, outBytes));
                } else {
                    convert.Convert(row, oneRow.data(), width);
                    (*rows)(y, std::span<const std::uint8_t>(oneRow.data(), outBytes));
                }
                stored = std::max(stored, y + 1);
            }, false);
        }
    } else {
        for (const Adam7Pass& pass : Adam7Passes) {
            const std::uint32_t columns =
                width > static_cast<std::uint32_t>(pass.columnStart) ? (width - pass.columnStart + pass.columnStep - 1) / pass.columnStep : 0;
            const std::size_t passBytes = detail::FileRowBytes(header, columns);
            // Every pass begins against an all-zero row.
            std::memset(buffers.Previous(), 0, passBytes + 1);
            if (passBytes == 0 || height <= static_cast<std::uint32_t>(pass.rowStart)) continue;
            const auto passRows = static_cast<std::uint32_t>((height - pass.rowStart + pass.rowStep - 1) / pass.rowStep);
            if (pass.columnStep == 1 && convert.Identity()) {
                // The last pass holds whole rows of the image: in the file's
                // own format they are unfiltered straight into them.
                const auto storedRow = [&](std::uint32_t i) {
                    return out + stride * (static_cast<std::uint32_t>(pass.rowStart) + i * static_cast<std::uint32_t>(pass.rowStep));
                };
                WriteRowsStraight(inflater, buffers, RowPath::Packed, passRows, passBytes, width, storedRow, room,
                                  [](std::uint32_t, std::uint32_t) {}, filterStep);
                continue;
            }
            UnfilterIntoBuffers(inflater, buffers, passRows, passBytes, filterStep, room, [&](std::uint32_t i, const std::uint8_t* row) {
                const std::uint32_t y = static_cast<std::uint32_t>(pass.rowStart) + i * static_cast<std::uint32_t>(pass.rowStep);
                convert.ConvertPass(row, out + stride * y, columns, static_cast<std::uint32_t>(pass.columnStart),
                                    static_cast<std::uint32_t>(pass.columnStep));
            });
        }
    }
    inflater.Finish();
    afterImage = inflater.Offset();
    if (header.interlace != 0) stored = inflater.Remaining() == 0 ? height : 0;
    if (inflater.Remaining() > 0) {
        complete = false;
        if (!options.keepPartialImage) Fail(ErrorCode::ImageDataEnded, "IDAT", firstImageChunk.offset);
    }
}

void Decoder::State::DecodeImage(std::uint8_t* out, std::size_t stride,
                                 const std::function<void(std::uint32_t, std::span<const std::uint8_t>)>* rows)
{
    using RowFunction = std::function<void(std::uint32_t, std::span<const std::uint8_t>)>;
    if (stage == Stage::Start) ReadHeader();
    if (stage != Stage::BeforeImage) Fail(ErrorCode::WrongState);
    // An interlaced image handed out a row at a time is put together whole
    // first, then handed out.
    std::vector<std::uint8_t> whole;
    const std::size_t outBytes = RowBytesOut();
    const RowFunction* const handOut = rows;
    if (header.interlace != 0 && rows != nullptr) {
        whole.assign(outBytes * header.height, 0);
        out = whole.data();
        stride = outBytes;
        rows = nullptr;
    }
    const auto clearFrom = [&](std::uint32_t y) {
        if (out == nullptr) return;
        for (; y < header.height; ++y) std::memset(out + stride * y, 0, outBytes);
    };
    // The passes of an interlaced image leave pixels they do not reach.
    if (header.interlace != 0) clearFrom(0);

    // Rows handed out cannot be taken back. Read ahead, a row is handed out
    // only once the image data has gone on well past it without a fault:
    // read one row at a time, a row is lost only where its own reading fails
    // (also where zlib could have given it from what it held, but the next
    // chunk it goes on to is refused), and from what it holds, past the row
    // it is in, zlib can give at most a few matches of 258 bytes. The rows
    // within that reach of the end are handed out once the image data has
    // ended as it must. Where the image is read again one row at a time, the
    // rows handed out already are not handed out again.
    constexpr std::size_t Reach = 8192;
    const std::size_t fileRowSize = detail::FileRowBytes(header, header.width) + 1;
    const auto lag = static_cast<std::uint32_t>(1 + (Reach + fileRowSize - 1) / fileRowSize);
    std::uint32_t handed = 0;
    std::deque<std::pair<std::uint32_t, std::vector<std::uint8_t>>> held;
    const RowFunction delayed = [&](std::uint32_t y, std::span<const std::uint8_t> row) {
        held.emplace_back(y, std::vector<std::uint8_t>(row.begin(), row.end()));
        while (!held.empty() && held.front().first + lag <= y) {
            (*rows)(held.front().first, held.front().second);
            handed = held.front().first + 1;
            held.pop_front();
        }
    };
    const RowFunction skipping = [&](std::uint32_t y, std::span<const std::uint8_t> row) {
        if (y >= handed) (*rows)(y, row);
    };
    std::uint32_t stored = 0;
    const std::int64_t start = source->Position();
    try {
        try {
            if (rows == nullptr && start >= 0 && header.interlace == 0 && options.threads != 1 &&
                detail::DecodeRestartSegments(*source, firstImageChunk, header, metadata, options, out, stride, afterImage)) {
                // Restart markers: the segments in parallel, every row in.
                parallel = true;
                stored = header.height;
            } else if (start < 0) {
                DecodeImageData(out, stride, rows, IdatInflater::Pace::RowByRow, stored);
            } else {
                try {
                    DecodeImageData(out, stride, rows != nullptr ? &delayed : nullptr, IdatInflater::Pace::AheadOfRows, stored);
                    for (const auto& [y, row] : held) (*rows)(y, row);
                } catch (...) {
                    // Wherever reading ahead might not give what reading one
                    // row at a time does: again, one row at a time.
                    if (!source->Seek(start)) Fail(ErrorCode::ReadFailed, "IDAT", firstImageChunk.offset);
                    stored = 0;
                    complete = true;
                    if (header.interlace != 0) clearFrom(0);
                    DecodeImageData(out, stride, rows != nullptr ? &skipping : nullptr, IdatInflater::Pace::RowByRow, stored);
                }
            }
        } catch (const std::bad_alloc&) {
            Fail(ErrorCode::OutOfMemory, "IDAT", firstImageChunk.offset);
        }
    } catch (const Error& error) {
        clearFrom(stored);
        if (!options.keepPartialImage || !IsImageDataFault(error.Code())) throw;
        complete = false;
        stage = Stage::Done;
        return;
    }
    clearFrom(stored);
    if (handOut != nullptr && header.interlace != 0)
        for (std::uint32_t y = 0; y < header.height; ++y) (*handOut)(y, std::span<const std::uint8_t>(out + stride * y, outBytes));
    stage = Stage::AfterImage;
    ReadRest();
}

// The chunks after the image data, up to IEND.
void Decoder::State::ReadRest()
{
    std::vector<std::uint8_t> data;
    // The stream stands after the chunk the image data ended in.
    reader.SetOffset(afterImage);
    for (;;) {
        std::optional<ChunkHead> head;
        try {
            head = reader.NextHead();
        } catch (const Error&) {
            if (!options.keepPartialImage) throw;
        }
        if (!head) {
            if (options.keepPartialImage) break;
            Fail(ErrorCode::UnexpectedEnd, {}, reader.Offset());
        }
        if (head->Is("IEND")) {
            reader.ReadData(*head, data);
            break;
        }
        // Image data left over after the image is passed over unread.
        if (head->Is("IDAT")) {
            reader.Skip(*head);
            continue;
        }
        if (head->Is("IHDR") || head->Is("PLTE")) Fail(ErrorCode::InvalidChunk, head->Type(), head->offset);
        if (++budget.chunks > options.limits.maxChunks) Fail(ErrorCode::TooManyChunks, head->Type(), head->offset);
        if (head->length > options.limits.maxChunkBytes) Fail(ErrorCode::ChunkTooLarge, head->Type(), head->offset);
        reader.ReadData(*head, data);
        detail::TakeChunk(*head, std::move(data), header, Place::AfterImageData, options.limits, options.strictness, budget,
                          metadata);
        data = {};
    }
    stage = Stage::Done;
}

// --- Decoder -------------------------------------------------------------------------

Decoder::Decoder(std::span<const std::uint8_t> png, DecodeOptions options)
    : state_(std::make_unique<State>(std::make_unique<MemorySource>(png), options))
{
}

Decoder::Decoder(std::istream& in, DecodeOptions options)
    : state_(std::make_unique<State>(std::make_unique<IstreamSource>(in), options))
{
}

Decoder::Decoder(Reader& reader, DecodeOptions options)
    : state_(std::make_unique<State>(std::make_unique<ReaderSource>(reader), options))
{
}

Decoder::Decoder(std::function<std::size_t(void*, std::size_t)> read, DecodeOptions options)
    : state_(std::make_unique<State>(std::make_unique<FunctionSource>(std::move(read)), options))
{
}

Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;

const Header& Decoder::ReadHeader()
{
    return state_->Guarded([&]() -> const Header& {
        if (state_->stage == State::Stage::Start) state_->ReadHeader();
        return state_->header;
    });
}

const Metadata& Decoder::GetMetadata() const noexcept
{
    return state_->metadata;
}

DecodeOptions& Decoder::Options() noexcept
{
    return state_->options;
}

std::size_t Decoder::RowBytes()
{
    ReadHeader();
    return state_->RowBytesOut();
}

std::size_t Decoder::ImageBytes()
{
    ReadHeader();
    return state_->Guarded([&] {
        state_->CheckLimits();
        return state_->RowBytesOut() * state_->header.height;
    });
}

void Decoder::DecodeInto(std::span<std::uint8_t> out, std::size_t stride)
{
    const std::size_t rowBytes = RowBytes();
    state_->Guarded([&] {
        state_->CheckLimits();
        const std::size_t step = stride == 0 ? rowBytes : stride;
        const std::uint64_t needed = static_cast<std::uint64_t>(step) * (state_->header.height - 1) + rowBytes;
        if (step < rowBytes || out.size() < needed) Fail(ErrorCode::InvalidArgument);
        state_->DecodeImage(out.data(), step, nullptr);
    });
}

Image Decoder::Decode()
{
    const Header& header = ReadHeader();
    Image image;
    state_->Guarded([&] {
        state_->CheckLimits();
        image = Image(header.width, header.height, state_->options.format, header);
        state_->DecodeImage(image.Pixels().data(), image.Stride(), nullptr);
    });
    return image;
}

void Decoder::DecodeRows(const std::function<void(std::uint32_t y, std::span<const std::uint8_t> row)>& row)
{
    ReadHeader();
    state_->Guarded([&] {
        state_->CheckLimits();
        state_->DecodeImage(nullptr, 0, &row);
    });
}

bool Decoder::Complete() const noexcept
{
    return state_->complete;
}

bool Decoder::DecodedInParallel() const noexcept
{
    return state_->parallel;
}

Image DecodeImage(std::span<const std::uint8_t> png, Format format)
{
    DecodeOptions options;
    options.format = format;
    Decoder decoder(png, options);
    return decoder.Decode();
}

}  // namespace pngmill
