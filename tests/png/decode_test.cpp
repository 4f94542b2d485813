// Decoding image data: filters, row unpacking per format, Adam7, and image
// data that is split, cut short or damaged.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "png/pngimage.h"
#include "png/pngshared.h"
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

TEST(Paeth, PredictorAgreesWithItsDefinitionEverywhere)
{
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            for (int c = 0; c < 256; ++c) {
                const int p = a + b - c;
                const int pa = std::abs(p - a);
                const int pb = std::abs(p - b);
                const int pc = std::abs(p - c);
                const int expected = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                if (PaethPredictor(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                                   static_cast<std::uint8_t>(c)) != expected)
                    FAIL() << a << " " << b << " " << c;
            }
        }
    }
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
    // the third: its missing bytes are what its buffer held, the first row.
    struct Case {
        const char* name;
        int colorType;
        Bytes gamma;  // a gAMA chunk or nothing
    } cases[] = {
        {"grey", 0, {}},
        {"RGB", 2, {}},
        {"RGB with gamma", 2, Chunk("gAMA", {0, 0, 0xB1, 0x8F})},
        {"RGBA", 6, {}},
    };
    for (const Case& c : cases) {
        const std::size_t channels = c.colorType == 0 ? 1 : c.colorType == 2 ? 3 : 4;
        const std::size_t rowBytes = 4 * channels;
        Bytes raw;
        for (std::uint8_t y = 0; y < 3; ++y) {
            raw.push_back(0);
            for (std::size_t i = 0; i < rowBytes; ++i) raw.push_back(static_cast<std::uint8_t>(10 * (y + 1) + i));
        }
        raw.resize(2 * (rowBytes + 1) + 1 + rowBytes / 2);
        std::vector<Bytes> before;
        if (!c.gamma.empty()) before.push_back(c.gamma);
        TPNGObject image;
        ASSERT_EQ(LoadError(image, WithImageData(testpng::IhdrData(4, 3, 8, c.colorType), {testpng::Compress(raw)}, before)), "")
            << c.name;
        // The first two pixels are the third row's own; the last two the first row's.
        TPNGObject full;
        raw.resize(3 * (rowBytes + 1));
        for (std::size_t i = 0; i < rowBytes; ++i)
            raw[2 * (rowBytes + 1) + 1 + i] = static_cast<std::uint8_t>(i < rowBytes / 2 ? 30 + i : 10 + i);
        ASSERT_EQ(LoadError(full, WithImageData(testpng::IhdrData(4, 3, 8, c.colorType), {testpng::Compress(raw)}, before)), "");
        EXPECT_TRUE(testpng::Snapshot(image) == testpng::Snapshot(full)) << c.name;
        EXPECT_NE(image.ReadPixel(0, 2), image.ReadPixel(0, 0)) << c.name;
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
