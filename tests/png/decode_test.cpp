// Decoding image data: filters, row unpacking per format, Adam7, and image
// data that is split, cut short or damaged.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "png/picture/pngimage.h"
#include "png/core/pngshared.h"
#include "support/image_rgba.h"
#include "support/libpng_encode.h"
#include "support/libpng_reference.h"
#include "support/png_bytes.h"
#include "support/png_load.h"

namespace {

using testpng::Bytes;
using testpng::LoadError;
using testpng::Chunk;

Bytes WithImageData(const Bytes& ihdr, const std::vector<Bytes>& idat, const std::vector<Bytes>& before = {})
{
    Bytes out = testpng::Signature();
    testpng::Append(out, Chunk("IHDR", ihdr));
    for (const Bytes& chunk : before) testpng::Append(out, chunk);
    for (const Bytes& data : idat) testpng::Append(out, Chunk("IDAT", data));
    testpng::Append(out, Chunk("IEND", {}));
    return out;
}

// Every format at widths 1 to 9 and 37, stored interlaced and not, each
// filter libpng can choose: both decode to the same storage, which matches
// libpng's pixels.
struct Format {
    int colorType;
    int bitDepth;
};
const Format AllFormats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8},  {2, 16}, {3, 1},
                             {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

class EveryFormat : public ::testing::TestWithParam<Format> {};

TEST_P(EveryFormat, InterlacedAndSequentialGiveTheSameStorage)
{
    const Format f = GetParam();
    for (int width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 37}) {
        for (int filters : {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH}) {
            SCOPED_TRACE("width " + std::to_string(width) + " filters " + std::to_string(filters));
            testpng::SampleImage sample = testpng::RandomImage(width, 11, f.colorType, f.bitDepth, static_cast<unsigned>(width * 31 + filters));
            const Bytes sequentialFile = testpng::EncodeWithLibpng(sample, false, filters);
            const Bytes interlacedFile = testpng::EncodeWithLibpng(sample, true, filters);
            TPNGObject sequential;
            TPNGObject interlaced;
            ASSERT_EQ(LoadError(sequential, sequentialFile), "");
            ASSERT_EQ(LoadError(interlaced, interlacedFile), "");
            EXPECT_EQ(interlaced.InterlaceSetting(), 1);
            ASSERT_TRUE(testpng::Snapshot(sequential) == testpng::Snapshot(interlaced));
            const testpng::RgbaImage reference = testpng::DecodeWithLibpng(sequentialFile);
            ASSERT_TRUE(reference.ok);
            ASSERT_EQ(testpng::ImageRgba(sequential), reference.pixels);
        }
    }
}

TEST_P(EveryFormat, PaddingBitsOfTheFileNeverReachThePaddingBytes)
{
    // Rows of all ones, padding bits included: the stored rows' padding
    // bytes stay 0 at every width.
    const Format f = GetParam();
    for (int width = 1; width <= 9; ++width) {
        const std::size_t rowBytes = testpng::PackedRowSizeFor(static_cast<std::size_t>(width), f.colorType, f.bitDepth);
        Bytes raw;
        for (int y = 0; y < 3; ++y) {
            raw.push_back(0);
            raw.insert(raw.end(), rowBytes, 0xFF);
        }
        std::vector<Bytes> before;
        if (f.colorType == 3) before.push_back(Chunk("PLTE", Bytes(3u << f.bitDepth, 0x80)));
        TPNGObject image;
        ASSERT_EQ(LoadError(image, testpng::SimplePng(testpng::IhdrData(static_cast<std::uint32_t>(width), 3, f.bitDepth, f.colorType), raw, before)), "");
        TChunkIHDR* header = image.RequireHeader();
        const std::size_t used = (static_cast<std::size_t>(width) * static_cast<std::size_t>(header->StorageBitCount()) + 7) / 8;
        for (int y = 0; y < 3; ++y)
            for (std::size_t i = used; i < static_cast<std::size_t>(header->RowStride); ++i)
                ASSERT_EQ(image.PixelRow(y)[i], 0) << "width " << width << " row " << y << " byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat, ::testing::ValuesIn(AllFormats),
                         [](const ::testing::TestParamInfo<Format>& info) {
                             return "type" + std::to_string(info.param.colorType) + "_depth" +
                                    std::to_string(info.param.bitDepth);
                         });

TEST(Unfiltering, EveryPairOfFilterTypesOnConsecutiveRows)
{
    // Any bytes are valid filtered data: rows of random bytes with the filter
    // types of every ordered pair, in turn, and one row more, decoded by
    // libpng and by us.
    std::vector<std::uint8_t> types;
    for (std::uint8_t a = 0; a < 5; ++a)
        for (std::uint8_t b = 0; b < 5; ++b) types.insert(types.end(), {a, b});
    types.push_back(4);
    std::mt19937 random(11);
    for (const Format f : {Format{0, 8}, Format{2, 8}, Format{0, 1}, Format{3, 4}, Format{6, 8}, Format{2, 16}}) {
        for (int width : {1, 2, 3, 4, 5, 37}) {
            const std::size_t rowBytes = testpng::PackedRowSizeFor(static_cast<std::size_t>(width), f.colorType, f.bitDepth);
            Bytes raw;
            for (std::uint8_t type : types) {
                raw.push_back(type);
                for (std::size_t i = 0; i < rowBytes; ++i) raw.push_back(static_cast<std::uint8_t>(random()));
            }
            std::vector<Bytes> before;
            if (f.colorType == 3) before.push_back(Chunk("PLTE", Bytes(48, 9)));
            const Bytes file = WithImageData(testpng::IhdrData(static_cast<std::uint32_t>(width),
                                                               static_cast<std::uint32_t>(types.size()), f.bitDepth, f.colorType),
                                             {testpng::Compress(raw)}, before);
            TPNGObject image;
            ASSERT_EQ(LoadError(image, file), "");
            const testpng::RgbaImage reference = testpng::DecodeWithLibpng(file);
            ASSERT_TRUE(reference.ok);
            ASSERT_EQ(testpng::ImageRgba(image), reference.pixels)
                << "colour type " << f.colorType << " depth " << f.bitDepth << " width " << width;
        }
    }
}

TEST(Unfiltering, RowsInGroupsInEveryPathMatchLibpng)
{
    // Mostly Average, with Sub, Up and None among them, as photographs are
    // filtered: rows go through the decoder in groups of 4 to 16, straight
    // into the storage (grey, palette, RGB with red and blue traded) or
    // through the row buffers (RGBA, the Adam7 passes); a Paeth row now and
    // then makes a group give way to pairs. Widths around the groups' least
    // and the edges of their blocks.
    std::mt19937 random(21);
    const auto pickType = [&] {
        const unsigned roll = random() % 100;
        return static_cast<std::uint8_t>(roll < 70 ? 3 : roll < 80 ? 1 : roll < 88 ? 2 : roll < 95 ? 0 : 4);
    };
    for (const Format f : {Format{0, 8}, Format{3, 8}, Format{2, 8}, Format{6, 8}, Format{0, 16}, Format{2, 16}, Format{6, 16}, Format{0, 1},
                           Format{0, 4}}) {
        for (int width : {11, 32, 37, 64, 150, 701}) {
            SCOPED_TRACE("colour type " + std::to_string(f.colorType) + " depth " + std::to_string(f.bitDepth) + " width " +
                         std::to_string(width));
            const int height = 90;
            const std::size_t rowBytes = testpng::PackedRowSizeFor(static_cast<std::size_t>(width), f.colorType, f.bitDepth);
            Bytes raw;
            for (int y = 0; y < height; ++y) {
                raw.push_back(pickType());
                for (std::size_t i = 0; i < rowBytes; ++i) raw.push_back(static_cast<std::uint8_t>(random()));
            }
            std::vector<Bytes> before;
            if (f.colorType == 3) before.push_back(Chunk("PLTE", Bytes(768, 9)));
            const Bytes file = WithImageData(testpng::IhdrData(static_cast<std::uint32_t>(width), height, f.bitDepth, f.colorType),
                                             {testpng::Compress(raw)}, before);
            TPNGObject image;
            ASSERT_EQ(LoadError(image, file), "");
            const testpng::RgbaImage reference = testpng::DecodeWithLibpng(file);
            ASSERT_TRUE(reference.ok);
            ASSERT_EQ(testpng::ImageRgba(image), reference.pixels);

            const testpng::SampleImage sample = testpng::RandomImage(width, height, f.colorType, f.bitDepth, random());
            const Bytes interlacedFile = testpng::EncodeWithLibpng(sample, true, PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_AVG);
            TPNGObject interlaced;
            ASSERT_EQ(LoadError(interlaced, interlacedFile), "");
            const testpng::RgbaImage interlacedReference = testpng::DecodeWithLibpng(interlacedFile);
            ASSERT_TRUE(interlacedReference.ok);
            ASSERT_EQ(testpng::ImageRgba(interlaced), interlacedReference.pixels);
        }
    }
}

TEST(Unpacking, TwoBitGreyIsWidenedToFourBitLevels)
{
    TPNGObject image;
    ASSERT_EQ(LoadError(image, WithImageData(testpng::IhdrData(4, 1, 2, 0), {testpng::Compress({0, 0x1B})})), "");
    EXPECT_EQ(image.PixelRow(0)[0], 0x05);
    EXPECT_EQ(image.PixelRow(0)[1], 0xAF);
    const TColor expected[] = {0, static_cast<TColor>(RGB(85, 85, 85)), static_cast<TColor>(RGB(170, 170, 170)),
                               static_cast<TColor>(RGB(255, 255, 255))};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(image.ReadPixel(x, 0), expected[x]) << x;
}

TEST(Unpacking, TwoBitPaletteIndicesBecomeNibbles)
{
    TPNGObject image;
    ASSERT_EQ(LoadError(image, WithImageData(testpng::IhdrData(4, 1, 2, 3), {testpng::Compress({0, 0x1B})},
                                             {Chunk("PLTE", Bytes(12, 50))})),
              "");
    EXPECT_EQ(image.PixelRow(0)[0], 0x01);
    EXPECT_EQ(image.PixelRow(0)[1], 0x23);
}

TEST(Unpacking, SixteenBitKeepsHighBytes)
{
    const Bytes raw = {0, 0x10, 0x01, 0x20, 0x02, 0x30, 0x03, 0x40, 0x04};
    TPNGObject image;
    ASSERT_EQ(LoadError(image, WithImageData(testpng::IhdrData(1, 1, 16, 6), {testpng::Compress(raw)})), "");
    EXPECT_EQ(Bytes(image.PixelRow(0), image.PixelRow(0) + 3), (Bytes{0x30, 0x20, 0x10}));
    EXPECT_EQ(image.AlphaRow(0)[0], 0x40);
}

TEST(Unpacking, UnknownFilterTypesLeaveTheRowAsItIs)
{
    TPNGObject image;
    ASSERT_EQ(LoadError(image, WithImageData(testpng::IhdrData(3, 2, 8, 0), {testpng::Compress({0, 1, 2, 3, 7, 9, 8, 7})})), "");
    EXPECT_EQ(Bytes(image.PixelRow(1), image.PixelRow(1) + 3), (Bytes{9, 8, 7}));
}

TEST(Adam7, OnePixelImageHasOnlyTheFirstPass)
{
    // Exactly one filter byte and one pixel: any more would be an error of the
    // passes without columns or rows.
    TPNGObject image;
    ASSERT_EQ(LoadError(image, WithImageData(testpng::IhdrData(1, 1, 8, 0, 1), {testpng::Compress({0, 77})})), "");
    EXPECT_EQ(image.PixelRow(0)[0], 77);
}

TEST(SplitData, ChunksOfAnySizeDecodeTheSame)
{
    testpng::SampleImage sample = testpng::RandomImage(300, 300, 2, 8, 5);
    const Bytes file = testpng::EncodeWithLibpng(sample, false, PNG_FILTER_NONE);
    Bytes compressed;
    for (const auto& chunk : testpng::SplitChunks(file))
        if (chunk.type == "IDAT") testpng::Append(compressed, chunk.data);
    ASSERT_GT(compressed.size(), 200000u);
    const Bytes ihdr = testpng::IhdrData(300, 300, 8, 2);

    TPNGObject reference;
    ASSERT_EQ(LoadError(reference, WithImageData(ihdr, {compressed})), "");
    const auto expected = testpng::Snapshot(reference);

    std::vector<Bytes> ones;
    for (std::size_t i = 0; i < 3000; ++i) ones.push_back({compressed[i]});
    ones.push_back(Bytes(compressed.begin() + 3000, compressed.end()));
    std::vector<Bytes> withEmpty = {Bytes(compressed.begin(), compressed.begin() + 70000), {},
                                    Bytes(compressed.begin() + 70000, compressed.end())};
    for (const auto& pieces : {ones, withEmpty}) {
        TPNGObject image;
        ASSERT_EQ(LoadError(image, WithImageData(ihdr, pieces)), "");
        EXPECT_TRUE(testpng::Snapshot(image) == expected);
    }

    // Image data that ends a few bytes before the end of a large chunk still
    // passes the chunk's CRC check.
    Bytes padded = compressed;
    testpng::Append(padded, {1, 2, 3, 4, 5});
    TPNGObject trailing;
    ASSERT_EQ(LoadError(trailing, WithImageData(ihdr, {padded})), "");
    EXPECT_TRUE(testpng::Snapshot(trailing) == expected);
}

TEST(DamagedData, FailsInOrderAndKeepsWhatWasDecoded)
{
    // 4 x 4 grey rows 1 to 4, each filled with its number.
    Bytes raw;
    for (std::uint8_t y = 1; y <= 4; ++y) raw.insert(raw.end(), {0, y, y, y, y});
    const Bytes compressed = testpng::Compress(raw, 0);
    const Bytes ihdr = testpng::IhdrData(4, 4, 8, 0);

    // Cut inside the image data: the rows read so far stay.
    Bytes cut = WithImageData(ihdr, {compressed});
    cut.resize(8 + 25 + 8 + 2 + 5 + 5 + 5);
    TPNGObject image;
    EXPECT_EQ(LoadError(image, cut), "EPngInvalidCRC");
    EXPECT_EQ(image.PixelRow(0)[0], 1);
    EXPECT_EQ(image.PixelRow(3)[0], 0);

    // One changed byte in the second chunk.
    Bytes second = WithImageData(ihdr, {Bytes(compressed.begin(), compressed.begin() + 10),
                                        Bytes(compressed.begin() + 10, compressed.end())});
    second[8 + 25 + 12 + 10 + 12] ^= 0x40;
    TPNGObject damaged;
    const std::string error = LoadError(damaged, second);
    EXPECT_TRUE(error == "EPngInvalidCRC" || error == "EPNGZLIBError") << error;

    // Not a zlib stream at all.
    TPNGObject garbage;
    EXPECT_EQ(LoadError(garbage, WithImageData(ihdr, {Bytes(20, 0xFF)})), "EPNGZLIBError");
}

TEST(DamagedData, InflateErrorsCarryZlibsText)
{
    const Bytes ihdr = testpng::IhdrData(4, 4, 8, 0);
    TPNGObject image;
    TReadOnlyMemoryStream stream(nullptr, 0);
    const Bytes bytes = WithImageData(ihdr, {{0x78, 0x9C, 0xFF, 0xFF, 0xFF}});
    TReadOnlyMemoryStream input(bytes.data(), bytes.size());
    try {
        image.LoadFromStream(input);
        FAIL();
    } catch (const EPNGZLIBError& error) {
        EXPECT_EQ(error.Message(),
                  "Could not decompress the image because it contains invalid compressed data.\r\n Description: data "
                  "error (-3)");
    }

    // A stream that asks for a preset dictionary would never make progress.
    Bytes dictionary = {0x78, 0xBB, 0, 0, 0, 1, 0x03, 0x00};
    TPNGObject wantsDictionary;
    const Bytes withDictionary = WithImageData(ihdr, {dictionary});
    TReadOnlyMemoryStream second(withDictionary.data(), withDictionary.size());
    try {
        wantsDictionary.LoadFromStream(second);
        FAIL();
    } catch (const EPNGZLIBError& error) {
        EXPECT_NE(error.Message().find("need dictionary (2)"), std::string::npos);
    }
}

TEST(DamagedData, DataThatEndsEarlyLeavesTheRestBlack)
{
    // The zlib stream holds two of four rows; the CRC of the chunk is right.
    const Bytes ihdr = testpng::IhdrData(2, 4, 8, 0);
    TPNGObject image;
    ASSERT_EQ(LoadError(image, WithImageData(ihdr, {testpng::Compress({0, 9, 9, 0, 8, 8})})), "");
    EXPECT_EQ(image.PixelRow(1)[1], 8);
    EXPECT_EQ(image.PixelRow(2)[0], 0);
    EXPECT_EQ(image.PixelRow(3)[1], 0);
}

TEST(DamagedData, AShortRowKeepsTheBytesOfTheRowTwoAbove)
{
    // Three 4-pixel rows, unfiltered, whose zlib stream ends halfway through
    // the third (16-bit: inside a sample, after its high byte): its missing
    // bytes are what its buffer held, the first row.
    struct Case {
        const char* name;
        int colorType;
        int bitDepth;
        Bytes gamma;  // a gAMA chunk or nothing
    } cases[] = {
        {"grey", 0, 8, {}},
        {"RGB", 2, 8, {}},
        {"RGB with gamma", 2, 8, Chunk("gAMA", {0, 0, 0xB1, 0x8F})},
        {"RGBA", 6, 8, {}},
        {"16-bit grey", 0, 16, {}},
        {"16-bit RGB", 2, 16, {}},
        {"16-bit RGB with gamma", 2, 16, Chunk("gAMA", {0, 0, 0xB1, 0x8F})},
    };
    for (const Case& c : cases) {
        const std::size_t channels = c.colorType == 0 ? 1 : c.colorType == 2 ? 3 : 4;
        const std::size_t rowBytes = 4 * channels * static_cast<std::size_t>(c.bitDepth / 8);
        const std::size_t kept = rowBytes / 2 + (c.bitDepth == 16 ? 1 : 0);
        Bytes raw;
        for (std::uint8_t y = 0; y < 3; ++y) {
            raw.push_back(0);
            for (std::size_t i = 0; i < rowBytes; ++i) raw.push_back(static_cast<std::uint8_t>(10 * (y + 1) + i));
        }
        raw.resize(2 * (rowBytes + 1) + 1 + kept);
        std::vector<Bytes> before;
        if (!c.gamma.empty()) before.push_back(c.gamma);
        const Bytes ihdr = testpng::IhdrData(4, 3, c.bitDepth, c.colorType);
        TPNGObject image;
        ASSERT_EQ(LoadError(image, WithImageData(ihdr, {testpng::Compress(raw)}, before)), "") << c.name;
        // The bytes the third row has are its own; the rest the first row's.
        TPNGObject full;
        raw.resize(3 * (rowBytes + 1));
        for (std::size_t i = 0; i < rowBytes; ++i)
            raw[2 * (rowBytes + 1) + 1 + i] = static_cast<std::uint8_t>(i < kept ? 30 + i : 10 + i);
        ASSERT_EQ(LoadError(full, WithImageData(ihdr, {testpng::Compress(raw)}, before)), "");
        EXPECT_TRUE(testpng::Snapshot(image) == testpng::Snapshot(full)) << c.name;
        EXPECT_NE(image.ReadPixel(0, 2), image.ReadPixel(0, 0)) << c.name;
        // 16-bit: the third pixel's first sample came (its high byte), the
        // next did not (grey: the third pixel came, the fourth did not).
        if (c.bitDepth == 16) {
            EXPECT_NE(image.ReadPixel(2, 2), image.ReadPixel(2, 0)) << c.name;
        }
    }
}

TEST(DamagedData, AShortRowOfAPassKeepsTheBytesOfThePassRowTwoAbove)
{
    // 4 x 6, interlaced; the last pass holds rows 1, 3 and 5 of the image
    // whole. Its data ends halfway through row 5, whose missing bytes are
    // then what its buffer held: row 1, two rows above in the pass, as
    // unfiltered. Rows 1 and 3 are Sub-filtered, so they are unfiltered as a
    // pair, which must leave the buffers as two single rows would.
    for (const int colorType : {0, 2}) {
        const std::size_t channels = colorType == 0 ? 1 : 3;
        Bytes raw;
        std::size_t row5 = 0;  // where row 5's samples start in the data
        std::uint8_t value = 1;
        for (const Adam7Pass& pass : Adam7Passes) {
            const std::size_t bytes = channels * static_cast<std::size_t>(Adam7PassWidth(pass, 4));
            if (bytes == 0) continue;
            const bool last = &pass == &Adam7Passes.back();
            for (int y = pass.rowStart; y < 6; y += pass.rowStep) {
                raw.push_back(last && y < 5 ? FilterSub : FilterNone);
                if (last && y == 5) row5 = raw.size();
                for (std::size_t i = 0; i < bytes; ++i) raw.push_back(value++);
            }
        }
        const std::size_t rowBytes = 4 * channels;
        ASSERT_EQ(raw.size(), row5 + rowBytes);
        Bytes row1(raw.begin() + static_cast<std::ptrdiff_t>(row5 - 2 * (rowBytes + 1)),
                   raw.begin() + static_cast<std::ptrdiff_t>(row5 - rowBytes - 2));
        for (std::size_t i = channels; i < rowBytes; ++i) row1[i] = static_cast<std::uint8_t>(row1[i] + row1[i - channels]);
        Bytes cut(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(row5 + rowBytes / 2));
        TPNGObject image;
        ASSERT_EQ(LoadError(image, WithImageData(testpng::IhdrData(4, 6, 8, colorType, 1), {testpng::Compress(cut)})), "");
        for (std::size_t i = rowBytes / 2; i < rowBytes; ++i) raw[row5 + i] = row1[i];
        TPNGObject full;
        ASSERT_EQ(LoadError(full, WithImageData(testpng::IhdrData(4, 6, 8, colorType, 1), {testpng::Compress(raw)})), "");
        EXPECT_TRUE(testpng::Snapshot(image) == testpng::Snapshot(full)) << colorType;
        EXPECT_EQ(image.ReadPixel(3, 5), image.ReadPixel(3, 1)) << colorType;
        EXPECT_NE(image.ReadPixel(0, 5), image.ReadPixel(0, 1)) << colorType;
    }
}

TEST(DamagedData, StorageOfRowsNotDecodedStaysZeroToTheByte)
{
    // Large images, so the reader inflates ahead into the storage of rows
    // still to come; their data ends at half height. Every byte of the rows
    // not decoded, and every padding byte of those decoded, must be 0, as in
    // storage only rows were ever written to.
    for (const Format f : {Format{0, 8}, Format{2, 8}, Format{6, 8}, Format{0, 1}}) {
        testpng::SampleImage sample = testpng::RandomImage(601, 700, f.colorType, f.bitDepth, 4);
        Bytes raw;
        for (std::size_t y = 0; y < 350; ++y) {
            raw.push_back(static_cast<std::uint8_t>(y % 5));
            testpng::Append(raw, sample.rows[y]);
        }
        TPNGObject image;
        ASSERT_EQ(LoadError(image, WithImageData(testpng::IhdrData(601, 700, f.bitDepth, f.colorType), {testpng::Compress(raw)})),
                  "");
        TChunkIHDR* header = image.RequireHeader();
        const std::size_t used = (601 * static_cast<std::size_t>(header->StorageBitCount()) + 7) / 8;
        for (int y = 0; y < 700; ++y) {
            const std::uint8_t* row = image.PixelRow(y);
            const std::size_t from = y < 350 ? used : 0;
            for (std::size_t i = from; i < static_cast<std::size_t>(header->RowStride); ++i)
                ASSERT_EQ(row[i], 0) << "colour type " << f.colorType << " row " << y << " byte " << i;
        }
        const std::uint8_t* last = image.PixelRow(349);
        EXPECT_TRUE(std::any_of(last, last + used, [](std::uint8_t b) { return b != 0; })) << "colour type " << f.colorType;
    }
}

TEST(DamagedData, StorageIsZeroWhereverTheLoadEndsBeforeTheFirstRow)
{
    // Storage the decoder is to write is not cleared when made; a load that
    // ends before the decoder stores anything leaves it all zero all the same.
    for (const Format f : {Format{2, 8}, Format{0, 1}}) {
        const Bytes ihdr = testpng::IhdrData(700, 700, f.bitDepth, f.colorType);
        Bytes badCrc = Chunk("tEXt", Bytes{'a', 0, 'b'});
        badCrc.back() ^= 1;
        Bytes brokenStream = testpng::Compress(Bytes(701, 0));
        brokenStream[0] = 0x79;  // not a deflate stream
        std::vector<Bytes> files;
        Bytes headerOnly = testpng::Signature();
        testpng::Append(headerOnly, Chunk("IHDR", ihdr));
        files.push_back(headerOnly);
        Bytes noImageData = headerOnly;
        testpng::Append(noImageData, Chunk("IEND", {}));
        files.push_back(noImageData);
        Bytes damagedBefore = headerOnly;
        testpng::Append(damagedBefore, badCrc);
        files.push_back(damagedBefore);
        files.push_back(WithImageData(ihdr, {brokenStream}));
        files.push_back(WithImageData(ihdr, {Bytes(1, 0x78)}));
        for (std::size_t i = 0; i < files.size(); ++i) {
            TPNGObject image;
            EXPECT_NE(LoadError(image, files[i]), "") << "file " << i;
            if (!image.HeaderPresent()) continue;
            TChunkIHDR* header = image.RequireHeader();
            ASSERT_NE(header->PixelRows, nullptr);
            const std::size_t bytes = static_cast<std::size_t>(header->RowStride) * 700;
            ASSERT_TRUE(std::all_of(header->PixelRows, header->PixelRows + bytes, [](std::uint8_t b) { return b == 0; }))
                << "colour type " << f.colorType << " file " << i;
        }
    }
}

TEST(DamagedData, WhereverTheDataEndsEachByteIsDecodedOrZero)
{
    // Data that ends after any whole row, in either layout: every stored
    // byte is what the whole file decodes to or 0, alpha too, and padding 0.
    // Storage of pixels of whole bytes is made uncleared for the decoder
    // (checked builds fill it with a pattern, which would show here).
    std::mt19937 random(31);
    for (const Format f : {Format{0, 8}, Format{2, 8}, Format{6, 8}, Format{4, 8}, Format{2, 16}, Format{3, 8}}) {
        for (const int interlace : {0, 1}) {
            const std::uint32_t width = 37;
            const std::uint32_t height = 21;
            // The rows as the file holds them, pass by pass when interlaced.
            std::vector<std::size_t> rowEnds;
            Bytes raw;
            const auto addRow = [&](std::size_t bytes) {
                raw.push_back(static_cast<std::uint8_t>(random() % 5));
                for (std::size_t i = 0; i < bytes; ++i) raw.push_back(static_cast<std::uint8_t>(random()));
                rowEnds.push_back(raw.size());
            };
            if (interlace == 0) {
                for (std::uint32_t y = 0; y < height; ++y) addRow(testpng::PackedRowSizeFor(width, f.colorType, f.bitDepth));
            } else {
                for (const Adam7Pass& pass : Adam7Passes) {
                    const int passWidth = Adam7PassWidth(pass, static_cast<int>(width));
                    if (passWidth == 0) continue;
                    for (int y = pass.rowStart; y < static_cast<int>(height); y += pass.rowStep)
                        addRow(testpng::PackedRowSizeFor(static_cast<std::size_t>(passWidth), f.colorType, f.bitDepth));
                }
            }
            std::vector<Bytes> before;
            if (f.colorType == 3) before.push_back(Chunk("PLTE", Bytes(768, 9)));
            const Bytes ihdr = testpng::IhdrData(width, height, f.bitDepth, f.colorType, interlace);
            TPNGObject full;
            ASSERT_EQ(LoadError(full, WithImageData(ihdr, {testpng::Compress(raw)}, before)), "");
            TChunkIHDR* whole = full.RequireHeader();
            const std::size_t stride = static_cast<std::size_t>(whole->RowStride);
            const std::size_t used = (width * static_cast<std::size_t>(whole->StorageBitCount()) + 7) / 8;
            for (std::size_t end = 0; end + 1 < rowEnds.size(); end += 3) {
                SCOPED_TRACE("colour type " + std::to_string(f.colorType) + " depth " + std::to_string(f.bitDepth) + " interlace " +
                             std::to_string(interlace) + " rows " + std::to_string(end + 1));
                TPNGObject cut;
                LoadError(cut, WithImageData(ihdr, {testpng::Compress(Bytes(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(rowEnds[end])))}, before));
                TChunkIHDR* part = cut.RequireHeader();
                for (std::uint32_t y = 0; y < height; ++y) {
                    const std::uint8_t* got = cut.PixelRow(static_cast<int>(y));
                    const std::uint8_t* want = full.PixelRow(static_cast<int>(y));
                    for (std::size_t i = 0; i < stride; ++i)
                        ASSERT_TRUE(got[i] == 0 || (i < used && got[i] == want[i])) << "row " << y << " byte " << i;
                    if (part->AlphaPlane)
                        for (std::uint32_t x = 0; x < width; ++x) {
                            const std::uint8_t a = part->AlphaPlane.get()[width * y + x];
                            ASSERT_TRUE(a == 0 || a == whole->AlphaPlane.get()[width * y + x]) << "alpha row " << y << " column " << x;
                        }
                }
            }
        }
    }
}

TEST(DamagedData, ASecondHeaderThatInterlacesDecodesIntoClearedStorage)
{
    // The first header (not interlaced, 4 bits a pixel) gets the picture; a
    // second one makes it interlaced, whose passes share bytes of such
    // pixels. The picture must be what an interlaced file of the first
    // header's format gives, and the second header's storage, which no row
    // is decoded into, all 0.
    // Image data that ends in the fourth pass, so that pixels of the later
    // passes stay unwritten.
    Bytes raw;
    for (const Adam7Pass& pass : Adam7Passes) {
        const int passWidth = Adam7PassWidth(pass, 32);
        for (int y = pass.rowStart; y < 32; y += pass.rowStep) {
            raw.push_back(FilterNone);
            for (std::size_t i = 0; i < testpng::PackedRowSizeFor(static_cast<std::size_t>(passWidth), 0, 4); ++i) raw.push_back(0xFF);
        }
        if (&pass == &Adam7Passes[3]) break;
    }
    const Bytes data = Chunk("IDAT", testpng::Compress(raw));
    Bytes interlacedFile = testpng::Signature();
    testpng::Append(interlacedFile, Chunk("IHDR", testpng::IhdrData(32, 32, 4, 0, 1)));
    testpng::Append(interlacedFile, data);
    testpng::Append(interlacedFile, Chunk("IEND", {}));
    TPNGObject reference;
    ASSERT_EQ(LoadError(reference, interlacedFile), "");
    // The same data after a header that is not interlaced and a second one,
    // of another format, that is.
    Bytes file = testpng::Signature();
    testpng::Append(file, Chunk("IHDR", testpng::IhdrData(32, 32, 4, 0, 0)));
    testpng::Append(file, Chunk("IHDR", testpng::IhdrData(20, 20, 8, 2, 1)));
    testpng::Append(file, data);
    testpng::Append(file, Chunk("IEND", {}));
    TPNGObject image;
    LoadError(image, file);
    ASSERT_TRUE(image.HeaderPresent());
    TChunkIHDR* header = image.RequireHeader();
    EXPECT_EQ(header->Header.InterlaceMethod, 0);
    ASSERT_EQ(image.InterlaceSetting(), 1);
    for (int y = 0; y < 32; ++y)
        ASSERT_EQ(Bytes(image.PixelRow(y), image.PixelRow(y) + header->RowStride),
                  Bytes(reference.PixelRow(y), reference.PixelRow(y) + header->RowStride))
            << "row " << y;
    int headers = 0;
    for (int i = 0; i < image.ChunkList().ItemCount(); ++i) {
        auto* other = dynamic_cast<TChunkIHDR*>(image.ChunkList().ChunkAt(i));
        if (other == nullptr || ++headers == 1 || other->PixelRows == nullptr) continue;
        const std::size_t bytes = static_cast<std::size_t>(other->RowStride) * other->Header.Height;
        EXPECT_TRUE(std::all_of(other->PixelRows, other->PixelRows + bytes, [](std::uint8_t b) { return b == 0; }));
    }
    EXPECT_EQ(headers, 2);
}

TEST(DamagedData, AFailedDecodeLeavesOnlyTheRowsItStored)
{
    // Files cut at many places inside their image data fail with a CRC error.
    // What was decoded must be whole rows of the right image, then at most one
    // short row, then rows of zeros to the byte, padding included: nothing of
    // the data inflated ahead into the storage may stay behind.
    for (const Format f : {Format{3, 8}, Format{2, 8}, Format{6, 8}, Format{2, 16}, Format{0, 1}}) {
        testpng::SampleImage sample = testpng::RandomImage(301, 500, f.colorType, f.bitDepth, 9);
        for (std::size_t y = 0; y < sample.rows.size(); ++y)
            for (std::size_t x = 0; x < sample.rows[y].size(); ++x)
                if ((x + y) % 3 != 0) sample.rows[y][x] = static_cast<std::uint8_t>(x + y);  // compressible
        const Bytes file = testpng::EncodeWithLibpng(sample, false);
        TPNGObject full;
        ASSERT_EQ(LoadError(full, file), "");
        TChunkIHDR* fullHeader = full.RequireHeader();
        const auto stride = static_cast<std::size_t>(fullHeader->RowStride);
        const std::size_t used = (301 * static_cast<std::size_t>(fullHeader->StorageBitCount()) + 7) / 8;
        for (std::size_t cut = file.size() / 10; cut < file.size() - 30; cut += file.size() / 7) {
            TPNGObject image;
            ASSERT_EQ(LoadError(image, Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut))), "EPngInvalidCRC");
            int y = 0;
            while (y < 500 && std::equal(image.PixelRow(y), image.PixelRow(y) + stride, full.PixelRow(y))) ++y;
            EXPECT_GT(y, 0) << "format " << f.colorType << "/" << f.bitDepth << " cut at " << cut;
            for (std::size_t i = used; y < 500 && i < stride; ++i) ASSERT_EQ(image.PixelRow(y)[i], 0);
            for (++y; y < 500; ++y)
                ASSERT_TRUE(std::all_of(image.PixelRow(y), image.PixelRow(y) + stride, [](std::uint8_t b) { return b == 0; }))
                    << "format " << f.colorType << "/" << f.bitDepth << " cut at " << cut << " row " << y;
        }
    }
}

TEST(Gamma, ColourSamplesPassThroughTheTableAndGreySamplesDoNot)
{
    testpng::SampleImage sample = testpng::RandomImage(16, 4, 2, 8, 9);
    sample.gamma = 100000;
    TPNGObject image;
    ASSERT_EQ(LoadError(image, testpng::EncodeWithLibpng(sample, false)), "");
    const auto table = testpng::ReferenceGammaTable(100000);
    for (int x = 0; x < 16; ++x) {
        const std::uint8_t* stored = image.PixelRow(2) + 3 * x;
        const std::uint8_t* file = sample.rows[2].data() + 3 * x;
        EXPECT_EQ(stored[0], table[file[2]]);
        EXPECT_EQ(stored[2], table[file[0]]);
    }
}

// A stream that hands out one byte per read: the result must not change.
class TrickleStream : public TStream {
public:
    explicit TrickleStream(const Bytes& bytes) : inner_(bytes.data(), bytes.size()) {}
    std::size_t Read(void* buffer, std::size_t count) override { return inner_.Read(buffer, count < 1 ? count : 1); }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return inner_.Seek(offset, origin); }

private:
    TReadOnlyMemoryStream inner_;
};

TEST(Streams, OneByteReadsGetWhatZlibStillHoldsWhenTheDataEnds)
{
    // A file cut inside its image data: when the last byte has been read,
    // zlib may still owe rows it can make from the input it holds. Whether
    // the bytes came all at once or one at a time, those rows are stored.
    testpng::SampleImage sample = testpng::RandomImage(256, 256, 0, 8, 1);
    for (std::size_t y = 0; y < sample.rows.size(); ++y)
        for (std::size_t x = 0; x < sample.rows[y].size(); ++x) sample.rows[y][x] = static_cast<std::uint8_t>((x / 16 + y / 16) * 9);
    const Bytes file = testpng::EncodeWithLibpng(sample, false, PNG_FILTER_NONE);
    std::size_t dataStart = 0;
    for (std::size_t at = 8; at + 8 < file.size(); ++at)
        if (std::equal(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at + 4), "IDAT")) {
            dataStart = at + 4;
            break;
        }
    ASSERT_GT(dataStart, 0u);
    for (std::size_t cut = dataStart + 20; cut < file.size() - 20; cut += 7) {
        const Bytes shorter(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
        TPNGObject whole;
        const std::string error = LoadError(whole, shorter);
        TPNGObject trickled;
        TrickleStream stream(shorter);
        std::string trickledError;
        try {
            trickled.LoadFromStream(stream);
        } catch (const Exception& e) {
            trickledError = e.ClassName();
        }
        ASSERT_EQ(error, trickledError) << "cut at " << cut;
        ASSERT_TRUE(testpng::Snapshot(whole) == testpng::Snapshot(trickled)) << "cut at " << cut;
    }
}

// A stream that cannot seek back, as a pipe: the reader then takes the image
// data a chunk at a time, which is what reading ahead must match.
class PipeStream : public TStream {
public:
    explicit PipeStream(const Bytes& bytes) : inner_(bytes.data(), bytes.size()) {}
    std::size_t Read(void* buffer, std::size_t count) override
    {
        const std::size_t got = inner_.Read(buffer, count);
        consumed_ += got;
        return got;
    }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return -1; }
    std::size_t Consumed() const { return consumed_; }

private:
    TReadOnlyMemoryStream inner_;
    std::size_t consumed_ = 0;
};

struct LoadOutcome {
    std::string error;  // class and message, empty on success
    testpng::StorageSnapshot storage;
    std::vector<std::string> chunks;
    std::string text;
};

LoadOutcome LoadThrough(TStream& stream)
{
    LoadOutcome outcome;
    TPNGObject image;
    try {
        image.LoadFromStream(stream);
    } catch (const Exception& e) {
        outcome.error = std::string(e.ClassName()) + ": " + e.Message();
    }
    if (image.HeaderPresent() && image.RequireHeader()->PixelRows != nullptr) outcome.storage = testpng::Snapshot(image);
    for (int i = 0; i < image.ChunkList().ItemCount(); ++i) {
        const TChunk* chunk = image.ChunkList().ChunkAt(i);
        outcome.chunks.emplace_back(chunk->ChunkType.begin(), chunk->ChunkType.end());
        if (const auto* text = dynamic_cast<const TChunktEXt*>(chunk)) outcome.text += text->Keyword + "=" + text->Text + ";";
    }
    return outcome;
}

// The inflate call that makes the image's last byte goes on through what
// needs no room for output: the end of the block, empty blocks and the
// checksum. A fault there fails the load when it stands in the chunk that
// holds the last byte, wherever the reader's buffer ends; in a later chunk,
// which the decoder never reads, it does not.
TEST(DamagedData, FaultsRightAfterTheLastByteFailWithinItsChunkOnly)
{
    const Bytes ihdr = testpng::IhdrData(1, 1, 8, 0);
    const Bytes raw = {0, 0x80};
    Bytes badChecksum = testpng::Compress(raw);
    badChecksum.back() ^= 0x01;

    // Sync-flushed, then a final block of the reserved type 3.
    const Bytes flushed = testpng::Deflate(raw, Z_SYNC_FLUSH);
    ASSERT_FALSE(flushed.empty());
    const Bytes reserved = {0x07};

    // 808 x 81 grey in one stored block, so the last image byte is the
    // 65536th byte of the chunk's data and the checksum comes after it.
    const std::size_t storedLength = 81 * 809;
    Bytes large = {0x78, 0x01, 0x01, static_cast<std::uint8_t>(storedLength), static_cast<std::uint8_t>(storedLength >> 8),
                   static_cast<std::uint8_t>(~storedLength), static_cast<std::uint8_t>(~storedLength >> 8)};
    Bytes largeRaw(storedLength);
    for (std::size_t i = 0; i < largeRaw.size(); ++i) largeRaw[i] = i % 809 == 0 ? 0 : static_cast<std::uint8_t>(i * 7);
    testpng::Append(large, largeRaw);
    testpng::AppendBigEndian32(large, static_cast<std::uint32_t>(adler32(1, largeRaw.data(), static_cast<uInt>(largeRaw.size()))) ^ 1);
    ASSERT_EQ(large.size() - 4, 65536u);
    const Bytes largeIhdr = testpng::IhdrData(808, 81, 8, 0);

    const auto head = [](const Bytes& data, std::size_t n) { return Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n)); };
    const auto tail = [](const Bytes& data, std::size_t n) { return Bytes(data.end() - static_cast<std::ptrdiff_t>(n), data.end()); };
    const std::string zlibError =
        "EPNGZLIBError: Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)";
    struct Case {
        const char* name;
        Bytes file;
        std::string error;
    } cases[] = {
        {"bad checksum in the last byte's chunk", WithImageData(ihdr, {badChecksum}), zlibError},
        {"bad checksum in a later chunk", WithImageData(ihdr, {head(badChecksum, badChecksum.size() - 4), tail(badChecksum, 4)}), ""},
        {"reserved block after a sync flush", WithImageData(ihdr, {testpng::operator+(flushed, reserved)}), zlibError},
        {"reserved block in a later chunk", WithImageData(ihdr, {flushed, reserved}), ""},
        {"bad checksum past the reader's buffer, same chunk", WithImageData(largeIhdr, {large}), zlibError},
        {"bad checksum past the reader's buffer, later chunk", WithImageData(largeIhdr, {head(large, large.size() - 4), tail(large, 4)}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TReadOnlyMemoryStream memory(c.file.data(), c.file.size());
        const LoadOutcome ahead = LoadThrough(memory);
        EXPECT_EQ(ahead.error, c.error);
        // A fault met while the last row is inflated leaves that row out, as
        // a fault does in any row; the rows before it are stored.
        TPNGObject image;
        LoadError(image, c.file);
        const bool small = c.file.size() < 1000;
        EXPECT_EQ(image.StoredPixelRow(0)[0], small ? (c.error.empty() ? 0x80 : 0) : 0x07);
        if (!small) {
            EXPECT_EQ(image.StoredPixelRow(80)[1], c.error.empty() ? static_cast<std::uint8_t>((80 * 809 + 2) * 7) : 0);
        }
        // Read a byte at a time, and a chunk at a time, alike.
        TrickleStream trickle(c.file);
        EXPECT_EQ(LoadThrough(trickle).error, c.error);
        PipeStream pipe(c.file);
        const LoadOutcome chunkByChunk = LoadThrough(pipe);
        EXPECT_EQ(chunkByChunk.error, c.error);
        EXPECT_TRUE(chunkByChunk.storage == ahead.storage);
    }
}

TEST(Streams, ReadingAheadAcrossChunksMatchesReadingChunkByChunk)
{
    // Image data in many small IDAT chunks is read ahead into one buffer.
    // Whatever is wrong with the chunks after the point zlib reaches, and
    // whatever follows the image data, the outcome must be that of reading
    // one chunk at a time, and the chunks after the image data must be read
    // from where the image data ended.
    const int width = 300, height = 200;
    Bytes raw;
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y) {
        raw.push_back(static_cast<std::uint8_t>(y % 5));
        for (int x = 0; x < 3 * width; ++x) raw.push_back(static_cast<std::uint8_t>(x / 3 + y + random() % 4));
    }
    const Bytes compressed = testpng::Compress(raw);
    const Bytes ihdr = testpng::IhdrData(width, height, 8, 2);
    const Bytes text = Chunk("tEXt", {'K', 0, 'v'});

    // Chunk sizes that repeat: tiny ones, so one fill joins the most chunks
    // it may; empty ones; and ones larger than the buffer.
    const auto split = [&](const Bytes& data, const std::vector<std::size_t>& sizes) {
        std::vector<Bytes> pieces;
        for (std::size_t at = 0, i = 0; at < data.size(); ++i) {
            const std::size_t n = std::min(sizes[i % sizes.size()], data.size() - at);
            pieces.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
        }
        return pieces;
    };
    const auto build = [&](const std::vector<Bytes>& idat, const std::vector<Bytes>& after) {
        Bytes out = testpng::Signature();
        testpng::Append(out, Chunk("IHDR", ihdr));
        for (const Bytes& data : idat) testpng::Append(out, Chunk("IDAT", data));
        for (const Bytes& chunk : after) testpng::Append(out, chunk);
        testpng::Append(out, Chunk("IEND", {}));
        return out;
    };

    std::vector<std::pair<std::string, Bytes>> files;
    for (const std::vector<std::size_t>& sizes :
         std::vector<std::vector<std::size_t>>{{100}, {8192}, {1, 0, 5000, 0, 0}, {70000}, {40000, 9}}) {
        const std::vector<Bytes> pieces = split(compressed, sizes);
        const std::string name = "sizes " + std::to_string(sizes[0]) + "/" + std::to_string(pieces.size()) + " chunks";
        files.emplace_back(name, build(pieces, {text}));
        // Chunks after the image data: empty IDAT, IDAT with more data, text.
        files.emplace_back(name + ", trailing IDAT", build(pieces, {Chunk("IDAT", {}), Chunk("IDAT", {1, 2, 3}), text}));
        for (std::size_t k : {std::size_t{0}, pieces.size() / 3, pieces.size() - 1}) {
            // A bad CRC in chunk k, or a text chunk after it.
            Bytes bad = build(pieces, {text});
            std::size_t at = 8 + 25;
            for (std::size_t i = 0; i < k; ++i) at += 12 + pieces[i].size();
            bad[at + 8 + pieces[k].size()] ^= 0x01;
            files.emplace_back(name + ", bad CRC in chunk " + std::to_string(k), bad);
            std::vector<Bytes> before(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(k + 1));
            std::vector<Bytes> rest(pieces.begin() + static_cast<std::ptrdiff_t>(k + 1), pieces.end());
            Bytes interrupted = build(before, {});
            interrupted.resize(interrupted.size() - 12);  // without IEND
            testpng::Append(interrupted, text);
            for (const Bytes& data : rest) testpng::Append(interrupted, Chunk("IDAT", data));
            testpng::Append(interrupted, Chunk("IEND", {}));
            files.emplace_back(name + ", text after chunk " + std::to_string(k), interrupted);
        }
        // Cut inside the image data, at a chunk's start and inside one.
        const Bytes whole = build(pieces, {text});
        for (std::size_t cut : {std::size_t{8 + 25 + 12}, whole.size() / 3, whole.size() / 2 + 1, whole.size() - 40})
            files.emplace_back(name + ", cut at " + std::to_string(cut),
                               Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
    }
    // A zlib stream that ends at half height, followed by more IDAT chunks.
    const Bytes half = testpng::Compress(Bytes(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(raw.size() / 2)));
    files.emplace_back("data ends early", build(split(half, {300}), {Chunk("IDAT", Bytes(500, 7)), text}));

    // The image data complete, its zlib stream not ended, and then, in a
    // chunk with a bad CRC, a block zlib refuses. Read a chunk at a time,
    // zlib never sees that chunk, which is passed over unread: no error.
    const Bytes flushed = testpng::Deflate(raw, Z_FULL_FLUSH);
    ASSERT_FALSE(flushed.empty());
    for (const std::vector<std::size_t>& sizes : std::vector<std::vector<std::size_t>>{{flushed.size()}, {8192}}) {
        Bytes faultPast = build(split(flushed, sizes), {});
        faultPast.resize(faultPast.size() - 12);  // without IEND
        Bytes refused = Chunk("IDAT", {0x07});    // final block of the reserved type
        refused.back() ^= 0x01;
        testpng::Append(faultPast, refused);
        testpng::Append(faultPast, text);
        testpng::Append(faultPast, Chunk("IEND", {}));
        files.emplace_back("fault past the last byte, " + std::to_string(sizes[0]), faultPast);
        TPNGObject image;
        EXPECT_EQ(LoadError(image, faultPast), "") << sizes[0];
    }

    for (const auto& [name, file] : files) {
        TReadOnlyMemoryStream memory(file.data(), file.size());
        const LoadOutcome ahead = LoadThrough(memory);
        PipeStream pipe(file);
        const LoadOutcome chunkByChunk = LoadThrough(pipe);
        EXPECT_EQ(ahead.error, chunkByChunk.error) << name;
        EXPECT_TRUE(ahead.storage == chunkByChunk.storage) << name;
        EXPECT_EQ(ahead.chunks, chunkByChunk.chunks) << name;
        EXPECT_EQ(ahead.text, chunkByChunk.text) << name;
        if (ahead.error.empty()) {
            EXPECT_EQ(static_cast<std::size_t>(memory.Position()), pipe.Consumed()) << name;
        }
    }
    // The intact files really were read whole, text and all.
    TReadOnlyMemoryStream first(files[0].second.data(), files[0].second.size());
    const LoadOutcome intact = LoadThrough(first);
    EXPECT_EQ(intact.error, "");
    EXPECT_EQ(intact.text, "K=v;");
}

TEST(Streams, OneByteReadsGiveTheSameImage)
{
    for (bool interlaced : {false, true}) {
        testpng::SampleImage sample = testpng::RandomImage(23, 17, 6, 16, 3);
        const Bytes file = testpng::EncodeWithLibpng(sample, interlaced);
        TPNGObject whole;
        ASSERT_EQ(LoadError(whole, file), "");
        TPNGObject trickled;
        TrickleStream stream(file);
        trickled.LoadFromStream(stream);
        EXPECT_TRUE(testpng::Snapshot(whole) == testpng::Snapshot(trickled));
    }
}

}  // namespace
