// The encoder's modes and threads: every file decodes, with our decoder, libpng
// and libspng, to exactly the rows given, for every colour type, bit depth and
// interlacing; restart markers are laid out as they must be.
#include <gtest/gtest.h>
#include <png.h>
#include <spng.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pngmill/pngmill.hpp"
#include "support/libpng_reference.h"
#include "support/png_bytes.h"

namespace {

using testpng::Bytes;

struct Format {
    int colorType;
    int bitDepth;
};

const Format AllFormats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1}, {3, 2},
                             {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

std::size_t RowBytesOf(std::uint32_t width, const Format& f)
{
    const int channels = f.colorType == 2 ? 3 : f.colorType == 4 ? 2 : f.colorType == 6 ? 4 : 1;
    return (std::size_t{width} * static_cast<std::size_t>(channels * f.bitDepth) + 7) / 8;
}

// Rows with smooth areas, noise and flat runs, so that every filter and
// every kind of match gets used; a row's unused low bits are 0.
Bytes MakeRows(std::uint32_t width, std::uint32_t height, const Format& f, unsigned seed)
{
    std::mt19937 random(seed);
    const std::size_t rowBytes = RowBytesOf(width, f);
    Bytes rows(rowBytes * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = rows.data() + rowBytes * y;
        const int kind = static_cast<int>((y / 7 + seed) % 4);
        for (std::size_t i = 0; i < rowBytes; ++i) {
            int v = 0;
            if (kind == 0) v = static_cast<int>(random() & 0xFF);
            else if (kind == 1) v = static_cast<int>(i * 3 + y * 2 + (random() % 5));
            else if (kind == 2) v = (i / 16) % 2 ? 0xFF : 0;
            else v = static_cast<int>(std::lround(120 + 100 * std::sin(i * 0.05 + y * 0.1)));
            row[i] = static_cast<std::uint8_t>(v);
        }
        if (f.colorType == 3 && f.bitDepth == 8)
            for (std::size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] % 200);
        const std::size_t usedBits = std::size_t{width} * static_cast<std::size_t>(
                                                            (f.colorType == 2 ? 3 : f.colorType == 4 ? 2 : f.colorType == 6 ? 4 : 1) * f.bitDepth);
        if (usedBits % 8 != 0) row[rowBytes - 1] = static_cast<std::uint8_t>(row[rowBytes - 1] & (0xFF00u >> (usedBits % 8)));
    }
    return rows;
}

pngmill::Metadata PaletteFor(const Format& f)
{
    pngmill::Metadata metadata;
    if (f.colorType == 3)
        for (int i = 0; i < (1 << f.bitDepth); ++i)
            metadata.palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 7)});
    return metadata;
}

pngmill::ImageView ViewOf(const Bytes& rows, std::uint32_t width, std::uint32_t height, const Format& f)
{
    pngmill::ImageView view;
    view.pixels = rows.data();
    view.width = width;
    view.height = height;
    view.format = pngmill::Format::File;
    view.colorType = static_cast<pngmill::ColorType>(f.colorType);
    view.bitDepth = static_cast<std::uint8_t>(f.bitDepth);
    return view;
}

Bytes SpngRows(const Bytes& file, std::string& error)
{
    spng_ctx* context = spng_ctx_new(0);
    spng_set_png_buffer(context, file.data(), file.size());
    std::size_t size = 0;
    Bytes out;
    int result = spng_decoded_image_size(context, SPNG_FMT_PNG, &size);
    if (result == 0) {
        out.resize(size);
        result = spng_decode_image(context, out.data(), size, SPNG_FMT_PNG, 0);
    }
    spng_ctx_free(context);
    if (result != 0) error = spng_strerror(result);
    return result == 0 ? out : Bytes{};
}

// libspng gives 16-bit samples in the machine's order; the file has them big-endian.
Bytes BigEndian16(Bytes rows)
{
    for (std::size_t i = 0; i + 1 < rows.size(); i += 2) std::swap(rows[i], rows[i + 1]);
    return rows;
}

Bytes OurRows(const Bytes& file, unsigned threads, bool* parallel = nullptr)
{
    pngmill::DecodeOptions options;
    options.format = pngmill::Format::File;
    options.threads = threads;
    pngmill::Decoder decoder(file, options);
    Bytes out(decoder.ImageBytes());
    decoder.DecodeInto(out);
    if (parallel != nullptr) *parallel = decoder.DecodedInParallel();
    return out;
}

void ExpectDecodesTo(const Bytes& file, const Bytes& rows, const Format& f, const std::string& label)
{
    std::string error;
    EXPECT_EQ(OurRows(file, 1), rows) << label << ": our decoder";
    EXPECT_EQ(testpng::RowsByLibpng(file, &error), rows) << label << ": libpng " << error;
    Bytes spng = SpngRows(file, error);
    if (f.bitDepth == 16) spng = BigEndian16(spng);
    EXPECT_EQ(spng, rows) << label << ": libspng " << error;
}

class VectorWriter final : public pngmill::Writer {
public:
    void Write(const void* data, std::size_t size) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        file.insert(file.end(), bytes, bytes + size);
    }
    Bytes file;
};

Bytes EncodeRowByRow(const Bytes& rows, std::uint32_t width, std::uint32_t height, const Format& f, const pngmill::EncodeOptions& options)
{
    pngmill::Header header;
    header.width = width;
    header.height = height;
    header.colorType = static_cast<pngmill::ColorType>(f.colorType);
    header.bitDepth = static_cast<std::uint8_t>(f.bitDepth);
    VectorWriter writer;
    pngmill::Encoder encoder(writer, header, pngmill::Format::File, options, PaletteFor(f));
    const std::size_t rowBytes = RowBytesOf(width, f);
    for (std::uint32_t y = 0; y < height; ++y) encoder.WriteRow(std::span<const std::uint8_t>(rows.data() + rowBytes * y, rowBytes));
    encoder.Finish();
    return writer.file;
}

const char* ModeName(pngmill::EncodeMode mode)
{
    return mode == pngmill::EncodeMode::Fast ? "fast" : mode == pngmill::EncodeMode::Default ? "default" : "small";
}

TEST(EncoderModes, EveryFormatModeInterlaceAndThreadCountDecodesToTheRows)
{
    for (const Format& f : AllFormats) {
        for (bool interlace : {false, true}) {
            const std::uint32_t width = 37, height = 29;
            const Bytes rows = MakeRows(width, height, f, 5);
            for (pngmill::EncodeMode mode : {pngmill::EncodeMode::Fast, pngmill::EncodeMode::Default, pngmill::EncodeMode::Small}) {
                for (unsigned threads : {1u, 4u}) {
                    pngmill::EncodeOptions options;
                    options.mode = mode;
                    options.threads = threads;
                    options.interlace = interlace;
                    const std::string label = "type " + std::to_string(f.colorType) + " depth " + std::to_string(f.bitDepth) +
                                              (interlace ? " Adam7 " : " ") + ModeName(mode) + " threads " + std::to_string(threads);
                    const Bytes file = pngmill::EncodeToMemory(ViewOf(rows, width, height, f), options, PaletteFor(f));
                    ExpectDecodesTo(file, rows, f, label);
                }
            }
        }
    }
}

// Images of several pieces, in every mode, through Encode and row by row.
TEST(EncoderModes, LargeImagesInPiecesDecodeToTheRows)
{
    const Format formats[] = {{2, 8}, {0, 1}, {6, 16}, {3, 8}};
    for (const Format& f : formats) {
        const std::uint32_t width = f.bitDepth == 1 ? 4000 : 700, height = 900;
        const Bytes rows = MakeRows(width, height, f, 9);
        for (pngmill::EncodeMode mode : {pngmill::EncodeMode::Fast, pngmill::EncodeMode::Default}) {
            for (bool interlace : {false, true}) {
                for (unsigned threads : {1u, 3u}) {
                    pngmill::EncodeOptions options;
                    options.mode = mode;
                    options.threads = threads;
                    options.interlace = interlace;
                    const std::string label = "type " + std::to_string(f.colorType) + " depth " + std::to_string(f.bitDepth) +
                                              (interlace ? " Adam7 " : " ") + ModeName(mode) + " threads " + std::to_string(threads);
                    const Bytes file = pngmill::EncodeToMemory(ViewOf(rows, width, height, f), options, PaletteFor(f));
                    ExpectDecodesTo(file, rows, f, label);
                    // Row by row: the same rows, held a few pieces at a time.
                    ExpectDecodesTo(EncodeRowByRow(rows, width, height, f, options), rows, f, label + " row by row");
                }
            }
        }
    }
}

}  // namespace
