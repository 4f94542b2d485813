// The public encoder: whatever the format, depth, filter, mode and
// interlacing, what it writes decodes to the same samples, with this
// decoder and with libpng, and carries the metadata back.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pngmill/pngmill.hpp"
#include "support/libpng_encode.h"
#include "support/libpng_reference.h"
#include "support/png_bytes.h"

namespace {

using testpng::Bytes;
using testpng::RowsByLibpng;

// Sizes the buffer from ImageBytes before DecodeInto fills it. The metadata is fetched only after
// the decode, because chunks can also stand behind the image data, as the Comment text in the
// metadata test does.
Bytes DecodeAs(const Bytes& file, pngmill::Format format, pngmill::Header* header = nullptr, pngmill::Metadata* metadata = nullptr)
{
    pngmill::DecodeOptions options;
    options.format = format;
    pngmill::Decoder decoder(std::span<const std::uint8_t>(file.data(), file.size()), options);
    Bytes out(decoder.ImageBytes());
    decoder.DecodeInto(out);
    if (header != nullptr) *header = decoder.ReadHeader();
    if (metadata != nullptr) *metadata = decoder.GetMetadata();
    return out;
}

// Runs the full product of kinds, widths, modes, filters and interlacing. Input and output both
// use the File format, so the decoded bytes can be compared directly with the rows given, with no
// conversion between.
TEST(PublicEncoder, EveryColourTypeAndDepthRoundTripsInEveryModeAndFilter)
{
    struct Kind {
        pngmill::ColorType type;
        int depth;
    };
    const Kind kinds[] = {{pngmill::ColorType::Grey, 1},      {pngmill::ColorType::Grey, 2},  {pngmill::ColorType::Grey, 4},
                          {pngmill::ColorType::Grey, 8},      {pngmill::ColorType::Grey, 16}, {pngmill::ColorType::Rgb, 8},
                          {pngmill::ColorType::Rgb, 16},      {pngmill::ColorType::Palette, 1}, {pngmill::ColorType::Palette, 4},
                          {pngmill::ColorType::Palette, 8},   {pngmill::ColorType::GreyAlpha, 8}, {pngmill::ColorType::GreyAlpha, 16},
                          {pngmill::ColorType::Rgba, 8},      {pngmill::ColorType::Rgba, 16}};
    std::size_t checked = 0;
    for (const Kind& kind : kinds) {
        // Small and odd widths reach the row edges: at 1 bit, 7 pixels leave one bit of their byte
        // unused and 33 pixels put a single bit in a fifth byte. At width 1, Adam7 passes 2, 4 and
        // 6 have no columns at all.
        for (const int width : {1, 7, 33, 130}) {
            const testpng::SampleImage sample =
                testpng::RandomImage(width, 9, static_cast<int>(kind.type), kind.depth, static_cast<unsigned>(width + kind.depth));
            Bytes rows;
            for (const Bytes& row : sample.rows) testpng::Append(rows, row);
            pngmill::Metadata metadata;
            // Takes whole red, green, blue triples. With an empty sample palette the condition 0 +
            // 2 < 0 fails at once, and the metadata carries no palette.
            for (std::size_t i = 0; i + 2 < sample.palette.size(); i += 3)
                metadata.palette.push_back({sample.palette[i], sample.palette[i + 1], sample.palette[i + 2]});
            pngmill::ImageView view;
            // The view only points into rows, so rows has to stay alive and unresized through
            // every encode below.
            view.pixels = rows.data();
            view.width = static_cast<std::uint32_t>(width);
            view.height = 9;
            view.format = pngmill::Format::File;
            view.colorType = kind.type;
            view.bitDepth = static_cast<std::uint8_t>(kind.depth);
            for (const pngmill::EncodeMode mode : {pngmill::EncodeMode::Fast, pngmill::EncodeMode::Default, pngmill::EncodeMode::Small}) {
                // The empty optional is a case of its own, in which no filter is asked for; the
                // label shows it as -1.
                for (const std::optional<pngmill::Filter> filter :
                     {std::optional<pngmill::Filter>{}, std::optional{pngmill::Filter::None}, std::optional{pngmill::Filter::Sub},
                      std::optional{pngmill::Filter::Up}, std::optional{pngmill::Filter::Average}, std::optional{pngmill::Filter::Paeth},
                      std::optional{pngmill::Filter::Adaptive}}) {
                    for (const bool interlace : {false, true}) {
                        pngmill::EncodeOptions options;
                        options.mode = mode;
                        options.filter = filter;
                        options.interlace = interlace;
                        // Nine rows of 130 RGBA pixels at 16 bits are 9360 bytes before
                        // compression, so the decoders have to join a stream cut at places
                        // unrelated to rows.
                        options.idatChunkBytes = 61;  // many chunks
                        const Bytes file = pngmill::EncodeToMemory(view, options, metadata);
                        const std::string name = "type " + std::to_string(static_cast<int>(kind.type)) + " depth " +
                                                 std::to_string(kind.depth) + " width " + std::to_string(width) + " mode " +
                                                 std::to_string(static_cast<int>(mode)) + " filter " +
                                                 std::to_string(filter ? static_cast<int>(*filter) : -1) + (interlace ? " interlaced" : "");
                        pngmill::Header header;
                        // Interlaced files are held to the same rows as the others, since both
                        // decoders hand back the image in its normal row order. An ASSERT stops
                        // the whole test at the first mismatch, and name tells which combination
                        // it was.
                        ASSERT_EQ(DecodeAs(file, pngmill::Format::File, &header), rows) << name;
                        EXPECT_EQ(header.interlace, interlace ? 1 : 0) << name;
                        ASSERT_EQ(RowsByLibpng(file), rows) << name;
                        ++checked;
                    }
                }
            }
        }
    }
    // 2352 cases in all. The product is written out so that a change to a list above must be
    // matched here and no loop can quietly shrink.
    EXPECT_EQ(checked, 14u * 4 * 3 * 7 * 2);
}

// Decodes into the same format that was encoded, so the bytes must come back exactly, without loss
// from a conversion.
TEST(PublicEncoder, EachFormatWritesItsSamples)
{
    std::mt19937 random(5);
    for (const pngmill::Format format : {pngmill::Format::Rgba8, pngmill::Format::Rgb8, pngmill::Format::Bgra8, pngmill::Format::G8,
                                         pngmill::Format::Ga8, pngmill::Format::Rgba16}) {
        const std::uint32_t width = 77, height = 13;
        const pngmill::Header sized{width, height, 8, pngmill::ColorType::Rgba, 0, 0, 0};
        // Rows with padding after them.
        const std::size_t rowBytes = pngmill::RowBytes(sized, format);
        // For Rgba8 a row is 77 * 4 = 308 bytes and the stride 313.
        const std::size_t stride = rowBytes + 5;
        Bytes pixels(stride * height);
        // The padding gets random bytes too: an encoder that took it for pixels would shift each
        // row after the first, and the comparison would fail.
        for (auto& b : pixels) b = static_cast<std::uint8_t>(random());
        pngmill::ImageView view{pixels.data(), width, height, stride, format};
        const Bytes file = pngmill::EncodeToMemory(view);
        const Bytes back = DecodeAs(file, format);
        // The decoded rows are packed while the source rows are a stride apart, so row 2 of Rgba8
        // starts at 616 in back but at 626 in pixels.
        for (std::uint32_t y = 0; y < height; ++y)
            ASSERT_TRUE(std::equal(back.begin() + static_cast<std::ptrdiff_t>(rowBytes * y),
                                   back.begin() + static_cast<std::ptrdiff_t>(rowBytes * (y + 1)),
                                   pixels.begin() + static_cast<std::ptrdiff_t>(stride * y)))
                << static_cast<int>(format) << " row " << y;
    }
}

// Asks for the same file byte for byte, not merely the same samples, so both paths must use the
// same options; here both take the defaults.
TEST(PublicEncoder, RowByRowWritesWhatTheWholeImageWouldAndKeepsItsOrder)
{
    const testpng::SampleImage sample = testpng::RandomImage(50, 20, 6, 8, 8);
    Bytes rows;
    for (const Bytes& row : sample.rows) testpng::Append(rows, row);
    pngmill::ImageView view{rows.data(), 50, 20, 0, pngmill::Format::Rgba8};
    const Bytes whole = pngmill::EncodeToMemory(view);

    std::ostringstream out;
    // Holds a reference to the stream, so out is declared before the writer, and the writer before
    // the encoder that calls it.
    struct StreamWriter : pngmill::Writer {
        std::ostringstream& stream;
        explicit StreamWriter(std::ostringstream& s) : stream(s) {}
        void Write(const void* data, std::size_t size) override { stream.write(static_cast<const char*>(data), static_cast<std::streamsize>(size)); }
    } writer(out);
    pngmill::Encoder encoder(writer, pngmill::Header{50, 20, 8, pngmill::ColorType::Rgba, 0, 0, 0}, pngmill::Format::Rgba8);
    // Finishing early, or a row too short, is refused.
    EXPECT_THROW(encoder.Finish(), pngmill::Error);
    // A full row is 50 * 4 = 200 bytes. The refused calls must leave the encoder as it was,
    // because the same object goes on to write the file compared at the end.
    EXPECT_THROW(encoder.WriteRow(std::span<const std::uint8_t>(rows.data(), 10)), pngmill::Error);
    for (std::uint32_t y = 0; y < 20; ++y) encoder.WriteRow(std::span<const std::uint8_t>(rows.data() + 200 * y, 200));
    // All 20 rows are in, so a 21st is refused, and Finish must still succeed after that.
    EXPECT_THROW(encoder.WriteRow(std::span<const std::uint8_t>(rows.data(), 200)), pngmill::Error);
    encoder.Finish();
    const std::string text = out.str();
    EXPECT_EQ(Bytes(text.begin(), text.end()), whole);
}

TEST(PublicEncoder, MetadataWrittenIsReadBackWhereItStood)
{
    const Bytes rgb(3 * 4 * 2, 100);
    pngmill::Metadata metadata;
    metadata.gamma = 45455;
    metadata.physical = pngmill::Physical{2835, 2835, 1};
    // Second 60 is valid in a PNG time, which leaves room for leap seconds.
    metadata.time = pngmill::Time{2026, 12, 31, 23, 59, 60};
    // The key colour is the level that fills every pixel of rgb.
    metadata.transparency = pngmill::Transparency{{}, 0, 100, 100, 100};
    pngmill::Text plain;
    plain.keyword = "Title";
    plain.text = "QR";
    pngmill::Text compressed;
    compressed.kind = pngmill::Text::Kind::Compressed;
    compressed.compressed = true;
    compressed.keyword = "Comment";
    compressed.text = std::string(5000, 'x');
    compressed.place = pngmill::Place::AfterImageData;
    pngmill::Text international;
    international.kind = pngmill::Text::Kind::International;
    international.keyword = "Description";
    international.language = "bg";
    // Cyrillic needs the international kind, which holds UTF-8; the plain PNG text chunk is
    // limited to Latin-1.
    international.translatedKeyword = "Описание";
    international.text = "Код за бърз отговор";
    // In the order the file will hold them: those before the image data first.
    metadata.texts = {plain, international, compressed};
    pngmill::RawChunk srgb;
    srgb.type = {'s', 'R', 'G', 'B'};
    srgb.data = {0};
    srgb.place = pngmill::Place::BeforePalette;
    pngmill::RawChunk later;
    // The case of the letters matters in PNG: a small p marks the chunk as ancillary, so a decoder
    // that doesn't know it, such as libpng, may skip it instead of failing.
    later.type = {'p', 'r', 'V', 't'};
    later.data = {1, 2, 3};
    later.place = pngmill::Place::AfterImageData;
    metadata.chunks = {srgb, later};
    const Bytes file = pngmill::EncodeToMemory(pngmill::ImageView{rgb.data(), 4, 2, 0, pngmill::Format::Rgb8}, {}, metadata);
    pngmill::Metadata back;
    // The pixels are dropped; only the metadata matters here.
    DecodeAs(file, pngmill::Format::Rgba8, nullptr, &back);
    EXPECT_EQ(back.gamma, metadata.gamma);
    EXPECT_EQ(back.physical, metadata.physical);
    EXPECT_EQ(back.time, metadata.time);
    EXPECT_EQ(back.transparency, metadata.transparency);
    // An ASSERT, because the loop indexes both lists by the size of back.
    ASSERT_EQ(back.texts.size(), metadata.texts.size());
    for (std::size_t i = 0; i < back.texts.size(); ++i) {
        EXPECT_EQ(back.texts[i].keyword, metadata.texts[i].keyword) << i;
        EXPECT_EQ(back.texts[i].text, metadata.texts[i].text) << i;
        EXPECT_EQ(back.texts[i].place, metadata.texts[i].place) << i;
        EXPECT_TRUE(back.texts[i] == metadata.texts[i]) << i;
    }
    EXPECT_EQ(back.chunks, metadata.chunks);
    // The checks above name the field that differs; this one compares the objects as a whole.
    EXPECT_TRUE(back == metadata);
    // libpng takes the chunks as they stand.
    EXPECT_FALSE(RowsByLibpng(file).empty());
}

TEST(PublicEncoder, ImpossibleRequestsAreRefused)
{
    // 64 bytes hold 4 by 4 pixels of Rgba8, the largest view below, so no refusal can be put down
    // to a buffer that is too small.
    const Bytes pixels(64, 0);
    pngmill::ImageView palette{pixels.data(), 4, 4, 0, pngmill::Format::File, pngmill::ColorType::Palette, 8};
    // Caught by hand instead of with EXPECT_THROW, so that the error code can be checked as well.
    try {
        pngmill::EncodeToMemory(palette);
        FAIL() << "a palette image without a palette";
    } catch (const pngmill::Error& error) {
        EXPECT_EQ(error.Code(), pngmill::ErrorCode::InvalidPalette);
    }
    // PNG allows RGB only at 8 or 16 bits a sample.
    pngmill::ImageView odd{pixels.data(), 4, 4, 0, pngmill::Format::File, pngmill::ColorType::Rgb, 4};
    EXPECT_THROW(pngmill::EncodeToMemory(odd), pngmill::Error);
    // A stride of 3 is less than the 16 bytes of a row, so the rows would overlap.
    pngmill::ImageView narrow{pixels.data(), 4, 4, 3, pngmill::Format::Rgba8};
    EXPECT_THROW(pngmill::EncodeToMemory(narrow), pngmill::Error);
    pngmill::EncodeOptions level;
    // One above 9, the top of zlib's scale. The view is valid, which leaves the level as the only
    // reason to refuse.
    level.level = 10;
    EXPECT_THROW(pngmill::EncodeToMemory(pngmill::ImageView{pixels.data(), 4, 4, 0, pngmill::Format::Rgba8}, level), pngmill::Error);
}

}  // namespace
