// The public encoder: the caller's rows into file rows, filtered, deflated
// into IDAT chunks, with the metadata's chunks around them.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <vector>

#include "png/chunks/header.h"
#include "png/chunks/metadata.h"
#include "png/core/error.h"
#include "png/core/pngshared.h"
#include "png/decode/formats.h"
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

struct ModeSettings {
    int level;
    Filter filter;
    int strategy = Z_DEFAULT_STRATEGY;
};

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

ModeSettings SettingsOf(const EncodeOptions& options, const Header& header)
{
    ModeSettings settings{6, Filter::Adaptive};
    switch (options.mode) {
    case EncodeMode::Fast: settings = {1, Filter::Sub}; break;
    case EncodeMode::Default: settings = {6, Filter::Adaptive}; break;
    case EncodeMode::Small: settings = {9, Filter::Adaptive}; break;
    }
    // Palette and sub-byte images compress best unfiltered.
    if (header.colorType == ColorType::Palette || header.bitDepth < 8) settings.filter = Filter::None;
    if (options.level >= 0) settings.level = options.level;
    if (options.filter) settings.filter = *options.filter;
    if (options.strategy) settings.strategy = ZlibStrategy(*options.strategy);
    return settings;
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
    unsigned filterStep;
    RowFilterSet filters;
    z_stream zlib{};
    bool zlibStarted = false;
    std::vector<std::uint8_t> idat;
    std::vector<std::uint8_t> deflated;
    std::uint32_t rowsIn = 0;
    std::vector<std::uint8_t> whole;  // an interlaced image's file rows
    bool finished = false;

    State(Writer& w, const Header& h, Format f, const EncodeOptions& o, const Metadata& m)
        : out(w), header(h), format(f), options(o), metadata(m), settings(SettingsOf(o, h)),
          fileRowBytes(detail::FileRowBytes(h, h.width)), filterStep(detail::FilterStepOf(h)),
          filters(FilterSetOf(settings.filter), fileRowBytes, filterStep)
    {
    }
    ~State()
    {
        if (zlibStarted) deflateEnd(&zlib);
    }

    static std::uint8_t FilterSetOf(Filter filter)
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

    void Emit(std::string_view type, const std::uint8_t* data, std::size_t size)
    {
        const std::vector<std::uint8_t> bytes = detail::ChunkBytes(type, data, size);
        out.Write(bytes.data(), bytes.size());
    }

    void Start()
    {
        detail::CheckHeader(header);
        if (header.colorType == ColorType::Palette && (metadata.palette.empty() || metadata.palette.size() > (1u << header.bitDepth)))
            Fail(ErrorCode::InvalidPalette, "PLTE");
        if (settings.level < 0 || settings.level > 9 || options.idatChunkBytes == 0 || options.idatChunkBytes > 0x7FFFFFFFu)
            Fail(ErrorCode::InvalidArgument);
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
        if (deflateInit2(&zlib, settings.level, Z_DEFLATED, 15, 9, settings.strategy) != Z_OK) Fail(ErrorCode::OutOfMemory);
        zlibStarted = true;
        deflated.resize(1u << 17);
    }

    // Deflates the bytes given (none, with Z_FINISH) and sends full IDAT chunks.
    void Deflate(const std::uint8_t* data, std::size_t size, int flush)
    {
        zlib.next_in = const_cast<Bytef*>(data);
        zlib.avail_in = static_cast<uInt>(size);
        for (;;) {
            zlib.next_out = deflated.data();
            zlib.avail_out = static_cast<uInt>(deflated.size());
            const int result = deflate(&zlib, flush);
            if (result == Z_STREAM_ERROR) Fail(ErrorCode::DeflateFailed, "IDAT", 0, detail::ZlibResultText(result));
            idat.insert(idat.end(), deflated.data(), deflated.data() + (deflated.size() - zlib.avail_out));
            while (idat.size() >= options.idatChunkBytes) {
                Emit("IDAT", idat.data(), options.idatChunkBytes);
                idat.erase(idat.begin(), idat.begin() + options.idatChunkBytes);
            }
            if (flush == Z_FINISH ? result == Z_STREAM_END : (zlib.avail_in == 0 && zlib.avail_out != 0)) break;
        }
    }

    // One file row (of rowBytes bytes, a pass row's for Adam7), filtered.
    void PutFileRow(const std::uint8_t* row, std::size_t rowBytes)
    {
        std::memcpy(filters.CurrentRow(), row, rowBytes);
        const std::uint8_t type = filters.ChooseRowFilter(RowFilterSet::Choice::SmallestSum);
        Deflate(filters.Candidate(type), rowBytes + 1, Z_NO_FLUSH);
    }

    void WriteRow(std::span<const std::uint8_t> row)
    {
        if (finished || rowsIn >= header.height) Fail(ErrorCode::WrongState);
        const std::size_t inBytes = RowBytes(header, format);
        if (row.size() < inBytes) Fail(ErrorCode::InvalidArgument);
        std::vector<std::uint8_t> fileRow(fileRowBytes);
        ToFileRow(format, row.data(), fileRow.data(), fileRowBytes, header.width);
        if (header.interlace != 0) {
            whole.insert(whole.end(), fileRow.begin(), fileRow.end());
        } else {
            PutFileRow(fileRow.data(), fileRowBytes);
        }
        ++rowsIn;
    }

    void WritePasses()
    {
        const unsigned bits = detail::ChannelsOf(header.colorType) * header.bitDepth;
        std::vector<std::uint8_t> passRow(fileRowBytes + 1);
        for (const Adam7Pass& pass : Adam7Passes) {
            const std::uint32_t columns = header.width > static_cast<std::uint32_t>(pass.columnStart)
                                              ? (header.width - pass.columnStart + pass.columnStep - 1) / pass.columnStep
                                              : 0;
            const std::size_t passBytes = detail::FileRowBytes(header, columns);
            if (passBytes == 0 || header.height <= static_cast<std::uint32_t>(pass.rowStart)) continue;
            filters.BeginPass(passBytes);
            for (std::uint32_t y = pass.rowStart; y < header.height; y += pass.rowStep) {
                const std::uint8_t* source = whole.data() + fileRowBytes * y;
                std::fill(passRow.begin(), passRow.end(), 0);
                for (std::uint32_t i = 0; i < columns; ++i) {
                    const std::uint32_t x = pass.columnStart + i * pass.columnStep;
                    if (bits < 8) {
                        StorePacked(passRow.data(), i, bits, PackedSample(source, x, bits));
                    } else {
                        std::memcpy(passRow.data() + std::size_t{i} * (bits / 8), source + std::size_t{x} * (bits / 8), bits / 8);
                    }
                }
                PutFileRow(passRow.data(), passBytes);
            }
        }
    }

    void Finish()
    {
        if (finished) Fail(ErrorCode::WrongState);
        if (rowsIn != header.height) Fail(ErrorCode::WrongState);
        if (header.interlace != 0) WritePasses();
        Deflate(nullptr, 0, Z_FINISH);
        if (!idat.empty()) Emit("IDAT", idat.data(), idat.size());
        idat.clear();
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

void Encode(const ImageView& image, Writer& out, const EncodeOptions& options, const Metadata& metadata)
{
    if (image.pixels == nullptr || image.width == 0 || image.height == 0) Fail(ErrorCode::InvalidArgument);
    Header header;
    header.width = image.width;
    header.height = image.height;
    header.colorType = image.colorType;
    header.bitDepth = image.bitDepth;
    Encoder encoder(out, header, image.format, options, metadata);
    const Header sized = FileHeaderFor(image.width, image.height, image.format, image.colorType, image.bitDepth, false);
    const std::size_t rowBytes = RowBytes(sized, image.format);
    const std::size_t stride = image.stride == 0 ? rowBytes : image.stride;
    if (stride < rowBytes) Fail(ErrorCode::InvalidArgument);
    for (std::uint32_t y = 0; y < image.height; ++y) encoder.WriteRow(std::span<const std::uint8_t>(image.pixels + stride * y, rowBytes));
    encoder.Finish();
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
    Encode(image, writer, options, metadata);
    return std::move(writer.bytes_);
}

}  // namespace pngmill
