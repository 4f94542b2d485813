// The encoder's modes and threads: every file decodes, with our decoder, libpng
// and libspng, to exactly the rows given, for every colour type, bit depth and
// interlacing; restart markers are laid out as they must be.
#include <gtest/gtest.h>
#include <png.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pngmill/pngmill.hpp"
#include "support/libpng_encode.h"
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

// The first byte where two row buffers differ, for a message short enough
// to read on large images.
std::string Difference(const Bytes& got, const Bytes& want)
{
    const auto at = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    return std::to_string(got.size()) + " bytes for " + std::to_string(want.size()) + ", first difference at " +
           std::to_string(at.first - got.begin());
}

void ExpectDecodesTo(const Bytes& file, const Bytes& rows, const Format& f, const std::string& label)
{
    std::string error;
    const Bytes ours = OurRows(file, 1);
    EXPECT_TRUE(ours == rows) << label << ": our decoder, " << Difference(ours, rows);
    const Bytes libpng = testpng::RowsByLibpng(file, &error);
    EXPECT_TRUE(libpng == rows) << label << ": libpng " << error << ", " << Difference(libpng, rows);
    Bytes spng = SpngRows(file, error);
    if (f.bitDepth == 16) spng = BigEndian16(spng);
    EXPECT_TRUE(spng == rows) << label << ": libspng " << error << ", " << Difference(spng, rows);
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

pngmill::EncodeOptions OptionsOf(pngmill::EncodeMode mode, unsigned threads, bool interlace)
{
    pngmill::EncodeOptions options;
    options.mode = mode;
    options.threads = threads;
    options.interlace = interlace;
    return options;
}

std::string Label(const Format& f, bool interlace, pngmill::EncodeMode mode, unsigned threads)
{
    return "type " + std::to_string(f.colorType) + " depth " + std::to_string(f.bitDepth) + (interlace ? " Adam7 " : " ") + ModeName(mode) +
           " threads " + std::to_string(threads);
}

TEST(EncoderModes, EveryFormatModeInterlaceAndThreadCountDecodesToTheRows)
{
    for (const Format& f : AllFormats) {
        for (bool interlace : {false, true}) {
            const std::uint32_t width = 37, height = 29;
            const Bytes rows = MakeRows(width, height, f, 5);
            for (pngmill::EncodeMode mode : {pngmill::EncodeMode::Fast, pngmill::EncodeMode::Default, pngmill::EncodeMode::Small}) {
                for (unsigned threads : {1u, 4u}) {
                    const Bytes file = pngmill::EncodeToMemory(ViewOf(rows, width, height, f), OptionsOf(mode, threads, interlace), PaletteFor(f));
                    ExpectDecodesTo(file, rows, f, Label(f, interlace, mode, threads));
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
                    const pngmill::EncodeOptions options = OptionsOf(mode, threads, interlace);
                    const std::string label = Label(f, interlace, mode, threads);
                    const Bytes file = pngmill::EncodeToMemory(ViewOf(rows, width, height, f), options, PaletteFor(f));
                    ExpectDecodesTo(file, rows, f, label);
                    // Row by row: the same rows, held a few pieces at a time.
                    ExpectDecodesTo(EncodeRowByRow(rows, width, height, f, options), rows, f, label + " row by row");
                }
            }
        }
    }
}

// A QR code as a 1-bit grey image of `pixels` square: modules of 8 pixels
// (a byte each, 0 dark), a quiet zone of 4 modules, each row of modules 8
// times.
Bytes QrCode(std::uint32_t pixels, unsigned seed)
{
    std::mt19937 random(seed);
    const std::size_t modules = pixels / 8;
    Bytes rows;
    for (std::size_t my = 0; my < modules; ++my) {
        Bytes row(modules, 0xFF);
        for (std::size_t mx = 4; mx + 4 < modules; ++mx)
            if (my >= 4 && my + 4 < modules && random() % 2 == 0) row[mx] = 0x00;
        for (int copy = 0; copy < 8; ++copy) rows.insert(rows.end(), row.begin(), row.end());
    }
    return rows;
}

// A drawing in a few flat colours: rectangles, a disc and lines on a
// background, each sample `channels` of `bitDepth` bits (8 or 16), or 8-bit
// palette indices.
Bytes Drawing(std::uint32_t width, std::uint32_t height, const Format& f)
{
    const std::size_t channels = f.colorType == 2 ? 3 : f.colorType == 4 ? 2 : f.colorType == 6 ? 4 : 1;
    const std::size_t sampleBytes = static_cast<std::size_t>(f.bitDepth) / 8;
    const std::size_t rowBytes = RowBytesOf(width, f);
    Bytes rows(rowBytes * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            unsigned colour = 1;
            if (x > width / 8 && x < width / 2 && y > height / 6 && y < height / 2) colour = 2;
            const long dx = static_cast<long>(x) - static_cast<long>(width * 2 / 3), dy = static_cast<long>(y) - static_cast<long>(height / 2);
            if (dx * dx + dy * dy < static_cast<long>(width * width / 25)) colour = 3;
            if (y % 50 == 10 || x % 97 == 5) colour = 4;
            if (x > width / 4 && x < width / 3 && y > height * 3 / 4) colour = 5 + (y / 40) % 3;
            for (std::size_t c = 0; c < channels; ++c) {
                const std::uint16_t value = static_cast<std::uint16_t>(f.colorType == 3 ? colour * 9 : (colour * 40503u + c * 7919u) % 65536);
                std::uint8_t* sample = rows.data() + rowBytes * y + (x * channels + c) * sampleBytes;
                if (sampleBytes == 2) {
                    sample[0] = static_cast<std::uint8_t>(value >> 8);
                    sample[1] = static_cast<std::uint8_t>(value);
                } else {
                    sample[0] = static_cast<std::uint8_t>(f.colorType == 3 ? value : value >> 8);
                }
            }
        }
    }
    return rows;
}

// Grey rows that mostly repeat the row above: bands of a level with a few
// rows of a ramp between.
Bytes RepeatingGrey(std::uint32_t width, std::uint32_t height)
{
    Bytes rows(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            rows[std::size_t{width} * y + x] = static_cast<std::uint8_t>(y % 64 < 3 ? (x + y) % 256 : (y / 64) * 23 + (x / 100) * 5);
    return rows;
}

testpng::SampleImage SampleOf(const Bytes& rows, std::uint32_t width, std::uint32_t height, const Format& f)
{
    testpng::SampleImage image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.colorType = f.colorType;
    image.bitDepth = f.bitDepth;
    const std::size_t rowBytes = RowBytesOf(width, f);
    for (std::uint32_t y = 0; y < height; ++y)
        image.rows.emplace_back(rows.begin() + static_cast<std::ptrdiff_t>(rowBytes * y),
                                rows.begin() + static_cast<std::ptrdiff_t>(rowBytes * (y + 1)));
    for (const pngmill::Rgb8& entry : PaletteFor(f).palette) {
        image.palette.push_back(entry.red);
        image.palette.push_back(entry.green);
        image.palette.push_back(entry.blue);
    }
    return image;
}

// Flat images, which the fast, default and small modes give to the coder
// for rows that repeat: every decoder reads back the rows, at one thread and
// several, and row by row, or with padding after each row, gives the same
// file.
TEST(EncoderModes, FlatImagesDecodeToTheRows)
{
    struct Image {
        std::string name;
        Format format;
        std::uint32_t width, height;
        Bytes rows;
        bool interlace;
    };
    const std::vector<Image> images = {
        {"QR code 1000", {0, 1}, 1000, 1000, QrCode(1000, 1), false},
        {"QR code 1000, Adam7", {0, 1}, 1000, 1000, QrCode(1000, 3), true},
        {"palette drawing", {3, 8}, 640, 480, Drawing(640, 480, {3, 8}), false},
        {"palette drawing, Adam7", {3, 8}, 640, 480, Drawing(640, 480, {3, 8}), true},
        {"grey rows that repeat", {0, 8}, 900, 700, RepeatingGrey(900, 700), false},
        {"16-bit colour drawing", {2, 16}, 500, 300, Drawing(500, 300, {2, 16}), false},
        {"16-bit grey drawing, Adam7", {0, 16}, 420, 333, Drawing(420, 333, {0, 16}), true},
    };
    for (const Image& image : images) {
        for (pngmill::EncodeMode mode : {pngmill::EncodeMode::Fast, pngmill::EncodeMode::Default, pngmill::EncodeMode::Small}) {
            for (unsigned threads : {1u, 4u}) {
                const pngmill::EncodeOptions options = OptionsOf(mode, threads, image.interlace);
                const std::string label = image.name + ", " + ModeName(mode) + ", threads " + std::to_string(threads);
                const Bytes file =
                    pngmill::EncodeToMemory(ViewOf(image.rows, image.width, image.height, image.format), options, PaletteFor(image.format));
                ExpectDecodesTo(file, image.rows, image.format, label);
                EXPECT_TRUE(EncodeRowByRow(image.rows, image.width, image.height, image.format, options) == file) << label << ", row by row";
                // Padding that differs from row to row: read as part of a
                // row, it would break the rows' repeats.
                const std::size_t rowBytes = RowBytesOf(image.width, image.format), stride = rowBytes + 7;
                Bytes padded(stride * image.height);
                for (std::uint32_t y = 0; y < image.height; ++y) {
                    std::fill_n(padded.begin() + static_cast<std::ptrdiff_t>(stride * y + rowBytes), 7, static_cast<std::uint8_t>(0x5A ^ y));
                    std::copy_n(image.rows.begin() + static_cast<std::ptrdiff_t>(rowBytes * y), rowBytes,
                                padded.begin() + static_cast<std::ptrdiff_t>(stride * y));
                }
                pngmill::ImageView view = ViewOf(padded, image.width, image.height, image.format);
                view.stride = stride;
                EXPECT_TRUE(pngmill::EncodeToMemory(view, options, PaletteFor(image.format)) == file) << label << ", rows with padding";
            }
        }
    }
}

// Encodes one after the other on a thread, which keeps its buffers from one
// to the next where they are small, and an encode started from inside
// another's writer: each file as it is alone.
TEST(EncoderModes, EncodesOnOneThreadDoNotLeanOnEachOther)
{
    const Format qr{0, 1}, palette{3, 8}, rgb{2, 8};
    const Bytes qrRows = QrCode(1000, 1), drawing = Drawing(640, 480, palette), colours = Drawing(1200, 900, rgb);
    const auto encode = [&](const Bytes& rows, std::uint32_t width, std::uint32_t height, const Format& f, pngmill::EncodeMode mode) {
        return pngmill::EncodeToMemory(ViewOf(rows, width, height, f), OptionsOf(mode, 1, false), PaletteFor(f));
    };
    const Bytes qrFast = encode(qrRows, 1000, 1000, qr, pngmill::EncodeMode::Fast);
    const Bytes drawingFast = encode(drawing, 640, 480, palette, pngmill::EncodeMode::Fast);
    const Bytes coloursDefault = encode(colours, 1200, 900, rgb, pngmill::EncodeMode::Default);
    ExpectDecodesTo(qrFast, qrRows, qr, "QR code");
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(encode(drawing, 640, 480, palette, pngmill::EncodeMode::Fast) == drawingFast) << round;
        EXPECT_TRUE(encode(qrRows, 1000, 1000, qr, pngmill::EncodeMode::Fast) == qrFast) << round;
        EXPECT_TRUE(encode(colours, 1200, 900, rgb, pngmill::EncodeMode::Default) == coloursDefault) << round;
        EXPECT_TRUE(encode(qrRows, 1000, 1000, qr, pngmill::EncodeMode::Fast) == qrFast) << round;
    }
    // A writer that encodes the QR code again each time it is handed bytes,
    // the drawing's image data among them.
    class Nesting final : public pngmill::Writer {
    public:
        explicit Nesting(const std::function<Bytes()>& inner) : inner_(inner) {}
        void Write(const void* data, std::size_t size) override
        {
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            file.insert(file.end(), bytes, bytes + size);
            inner.push_back(inner_());
        }
        Bytes file;
        std::vector<Bytes> inner;

    private:
        std::function<Bytes()> inner_;
    };
    Nesting writer([&] { return encode(qrRows, 1000, 1000, qr, pngmill::EncodeMode::Fast); });
    pngmill::Encode(ViewOf(drawing, 640, 480, palette), writer, OptionsOf(pngmill::EncodeMode::Fast, 1, false), PaletteFor(palette));
    EXPECT_TRUE(writer.file == drawingFast);
    ASSERT_GE(writer.inner.size(), 3u);
    for (const Bytes& inner : writer.inner) EXPECT_TRUE(inner == qrFast);
}

// A QR code of one byte a module (each a run of 0 or 255 bits), the kind
// our own coder is taken for: no larger in any mode than libpng makes it by
// its own choices (no filter below 8 bits, zlib's default level).
TEST(EncoderModes, AQrCodeIsNoLargerThanLibpngsDefault)
{
    const Format f{0, 1};
    for (const std::uint32_t pixels : {1000u, 296u}) {
        const Bytes rows = QrCode(pixels, pixels);
        const Bytes libpng = testpng::EncodeWithLibpng(SampleOf(rows, pixels, pixels, f), false, testpng::LibpngDefaultFilters);
        ASSERT_FALSE(libpng.empty()) << pixels;
        for (pngmill::EncodeMode mode : {pngmill::EncodeMode::Fast, pngmill::EncodeMode::Default, pngmill::EncodeMode::Small}) {
            for (unsigned threads : {1u, 4u}) {
                const Bytes file = pngmill::EncodeToMemory(ViewOf(rows, pixels, pixels, f), OptionsOf(mode, threads, false));
                EXPECT_LE(file.size(), libpng.size()) << "QR code " << pixels << ", " << ModeName(mode) << ", threads " << threads
                                      << ", libpng " << libpng.size();
            }
        }
    }
}

}  // namespace
