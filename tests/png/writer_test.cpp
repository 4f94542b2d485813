// The writer: every image read survives writing and reading again, the
// written files are valid for pngcheck and libpng, and the rules of filter
// choice and chunking hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "png/picture/pngimage.h"
#include "support/image_rgba.h"
#include "support/libpng_encode.h"
#include "support/libpng_reference.h"
#include "support/png_bytes.h"
#include "support/png_load.h"
#include "support/pngsuite.h"

namespace {

namespace fs = std::filesystem;
using testpng::Bytes;
using testpng::Save;
using testpng::Load;

// The IDAT chunks' data lengths and the inflated image data.
struct ImageData {
    std::vector<std::size_t> chunkSizes;
    // Each row is preceded by its filter-type byte. In an interlaced file the rows of the passes
    // follow one another.
    Bytes raw;
};

ImageData InflateImageData(const Bytes& file, std::size_t expected)
{
    ImageData result;
    Bytes compressed;
    for (const auto& chunk : testpng::SplitChunks(file)) {
        if (chunk.type != "IDAT") continue;
        result.chunkSizes.push_back(chunk.data.size());
        // The chunks are cuts of a single zlib stream at arbitrary places, so they are joined
        // before inflating and cannot be inflated one by one.
        testpng::Append(compressed, chunk.data);
    }
    // The extra byte keeps the size above zero for callers that pass 0 because they look at the
    // chunk sizes alone.
    result.raw = testpng::Uncompress(compressed, expected + 1);
    return result;
}

// Filter-type bytes of a sequential image with rows of rowBytes bytes.
std::vector<int> FilterTypes(const Bytes& raw, std::size_t rowBytes)
{
    std::vector<int> types;
    // Steps over one filter byte and one row at a time: with rowBytes 1800 it reads offsets 0,
    // 1801, 3602. Adam7 data would be misread, as its rows differ in length from pass to pass.
    for (std::size_t at = 0; at < raw.size(); at += rowBytes + 1) types.push_back(raw[at]);
    return types;
}

// Fields left out of an initializer take the defaults below, so {"level0", pfSub, 0} still means
// interlace as read and a limit of 65535.
struct Settings {
    const char* name;
    std::uint8_t filters = pfSub;
    std::uint8_t level = 7;
    int interlace = -1;  // as read
    std::int32_t limit = 65535;
};

// The names "default" and "adam7" are also compared as strings in the PngSuite test, where they
// select the files given to pngcheck. Renaming them here would quietly drop those files from that
// check.
const Settings AllSettings[] = {
    {"default"},
    {"none", pfNone},
    {"sub", pfSub},
    {"up", pfUp},
    {"average", pfAverage},
    {"paeth", pfPaeth},
    {"all_filters", pfAll},
    {"level0", pfSub, 0},
    {"level9", pfSub, 9},
    {"sequential", pfSub, 7, 0},
    {"adam7", pfAll, 7, 1},
    {"limit100000", pfSub, 7, -1, 100000},
};

void Apply(TPNGObject& image, const Settings& s)
{
    image.SetEncodeFilterSet(s.filters);
    image.SetDeflateLevel(s.level);
    // A negative value leaves the image's interlace alone. An image used for several settings
    // therefore keeps the interlace of an earlier one, while the other three settings are replaced
    // each time.
    if (s.interlace >= 0) image.SetInterlaceSetting(static_cast<std::uint8_t>(s.interlace));
    image.SetIdatSizeLimit(s.limit);
}

// Writes the image with the settings, reads it back, and checks storage,
// libpng's view of the written file, and the chunk sizes.
void ExpectRoundTrip(TPNGObject& original, const Settings& s, const std::string& label, Bytes* written = nullptr)
{
    Apply(original, s);
    // Taken after the settings and before the save, so the comparison is with the image as it was
    // handed to the writer.
    const auto before = testpng::Snapshot(original);
    const Bytes file = Save(original);
    TPNGObject again;
    // A failed ASSERT leaves this function only, not the test that called it. Callers therefore
    // ask HasFatalFailure afterwards.
    ASSERT_NO_THROW(Load(again, file)) << label;
    ASSERT_TRUE(testpng::Snapshot(again) == before) << label << ": storage differs after writing";
    const testpng::RgbaImage reference = testpng::DecodeWithLibpng(file);
    ASSERT_TRUE(reference.ok) << label << ": libpng refuses the written file";
    ASSERT_EQ(testpng::ImageRgba(again), reference.pixels) << label;
    // Only the chunk sizes are used here, so no expected length is given.
    const ImageData data = InflateImageData(file, 0);
    for (std::size_t i = 0; i + 1 < data.chunkSizes.size(); ++i)
        ASSERT_EQ(data.chunkSizes[i], static_cast<std::size_t>(s.limit)) << label;
    // A final chunk of length 0 would mean that the writer flushed once too often.
    ASSERT_GT(data.chunkSizes.back(), 0u) << label;
    // Reached only when every check above has passed, so the caller never gets a file that failed
    // one.
    if (written != nullptr) *written = file;
}

std::vector<std::string> ValidSuiteFiles()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(testpng::PngSuiteDir())) {
        const std::string name = entry.path().filename().string();
        // In PngSuite a leading x marks the deliberately corrupt files, which cannot make a round
        // trip.
        if (entry.path().extension() == ".png" && name[0] != 'x') names.push_back(name);
    }
    // Directory order is unspecified; sorting makes the order of the runs, and so the first
    // failure reported, repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

fs::path ScratchFolder(const std::string& name)
{
    const fs::path folder = fs::path(QR_BINARY_DIR) / "test-scratch" / name;
    // Files of an earlier run are removed first, so the folder holds nothing but what this run
    // writes.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

TEST(WriterRoundTrip, EveryPngSuiteImageWithEverySetting)
{
    REQUIRE_PNGSUITE();
    const fs::path folder = ScratchFolder("writer-pngsuite");
    std::string checked;
    for (const std::string& name : ValidSuiteFiles()) {
        const Bytes original = testpng::ReadFile(testpng::SuiteFile(name));
        for (const Settings& s : AllSettings) {
            // Loaded anew for each setting; otherwise "as read" would mean the interlace left
            // behind by the setting before.
            TPNGObject image;
            Load(image, original);
            Bytes written;
            ExpectRoundTrip(image, s, name + " " + s.name, &written);
            if (HasFatalFailure()) return;
            // A sample of the written files goes through pngcheck below.
            // cm7n0g04 holds a tIME of 1970, which pngcheck rejects though the file is valid.
            if ((std::string(s.name) == "default" || std::string(s.name) == "adam7") && name != "cm7n0g04.png") {
                // The setting's name in front keeps the two versions of one suite image from
                // overwriting each other.
                const fs::path out = folder / (std::string(s.name) + "-" + name);
                testpng::WriteFile(out.string(), written);
                checked += " '" + out.string() + "'";
            }
        }
    }
    // pngcheck is quiet (-q) unless a file has an error.
    const fs::path report = folder / "pngcheck.txt";
    // Both output streams go to the report, which becomes the failure message. The status is also
    // nonzero when the shell cannot start pngcheck, so the tool must be installed for this test to
    // pass.
    const int status = std::system(("pngcheck -q" + checked + " > '" + report.string() + "' 2>&1").c_str());
    std::ifstream in(report);
    const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << output;
}

struct Format {
    int colorType;
    int bitDepth;
};
// These are the fifteen pairs of colour type and bit depth that the PNG standard allows.
const Format AllFormats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8},  {2, 16}, {3, 1},
                             {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

class WriterFormats : public ::testing::TestWithParam<Format> {};

TEST_P(WriterFormats, SurviveWritingAtEveryWidth)
{
    const Format f = GetParam();
    // Widths 1 to 9 leave every possible number of pixels in the last byte at depths below 8. With
    // widths up to 4 the second Adam7 pass, which starts at column 4, has no columns.
    for (int width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 300}) {
        for (int interlace : {0, 1}) {
            testpng::SampleImage sample = testpng::RandomImage(width, 13, f.colorType, f.bitDepth, static_cast<unsigned>(width + 7 * interlace));
            // A transparency list may not be longer than the palette. Three entries need at least
            // three colours; a palette of two, 6 bytes, gets the single entry instead.
            if (f.colorType == 3) sample.transparency = Bytes{0, 128, 255}.size() <= sample.palette.size() / 3 ? Bytes{0, 128, 255} : Bytes{0};
            TPNGObject image;
            Load(image, testpng::EncodeWithLibpng(sample, interlace == 1));
            // The second setting reverses the interlace of the source, so sequential images are
            // also written as Adam7 and the other way round.
            for (const Settings& s : {Settings{"default"}, Settings{"all", pfAll, 9, 1 - interlace}}) {
                ExpectRoundTrip(image, s, std::to_string(width) + " wide, interlace " + std::to_string(interlace) + ", " + s.name);
                if (HasFatalFailure()) return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, WriterFormats, ::testing::ValuesIn(AllFormats),
                         [](const ::testing::TestParamInfo<Format>& info) {
                             // Gives names such as type0_depth1. GoogleTest wants them unique and
                             // made of letters, digits and underscores.
                             return "type" + std::to_string(info.param.colorType) + "_depth" +
                                    std::to_string(info.param.bitDepth);
                         });

TEST(WriterChunks, DefaultSettingsWriteSubRowsInFullChunks)
{
    testpng::SampleImage sample = testpng::RandomImage(600, 400, 2, 8, 1);
    TPNGObject image;
    Load(image, testpng::EncodeWithLibpng(sample, false));
    // No setter is called before this save, so the filter, the level and the limit are the
    // object's own defaults.
    const Bytes file = Save(image);
    const ImageData data = InflateImageData(file, 400 * 1801);
    ASSERT_EQ(data.raw.size(), 400u * 1801);
    // Type 1 is Sub. A row is 600 x 3 = 1800 bytes, and 1801 with its filter byte.
    for (int type : FilterTypes(data.raw, 1800)) ASSERT_EQ(type, 1);
    std::size_t total = 0;
    for (std::size_t size : data.chunkSizes) total += size;
    // Division rounded up: 65535 bytes give (65535 + 65534) / 65535 = 1 chunk, and 65536 bytes
    // give 2.
    EXPECT_EQ(data.chunkSizes.size(), (total + 65534) / 65535);
    EXPECT_GT(data.chunkSizes.size(), 5u);
    for (std::size_t i = 0; i + 1 < data.chunkSizes.size(); ++i) EXPECT_EQ(data.chunkSizes[i], 65535u);
}

TEST(WriterChunks, ExactMultipleOfTheLimitEndsWithoutAnEmptyChunk)
{
    // Stored (level 0) data grows byte for byte with the width, so one of
    // these widths makes the stream exactly one full chunk.
    bool found = false;
    // One stored block costs 12 bytes besides the pixels: 2 of zlib header, 5 of block header, 1
    // filter byte and 4 of checksum, which puts the hit at width 65523. Each further block costs 5
    // more and moves it 5 lower, so a range is searched instead of relying on how zlib splits the
    // data.
    for (int width = 65490; width <= 65535 && !found; ++width) {
        TPNGObject image;
        image.CreateBlank(0, 8, width, 1);
        image.SetDeflateLevel(0);
        const ImageData data = InflateImageData(Save(image), 0);
        std::size_t total = 0;
        for (std::size_t size : data.chunkSizes) total += size;
        if (total % 65535 != 0) continue;
        found = true;
        // An empty chunk at the end would add a 0 to the list and make it differ, though the total
        // stayed the same.
        EXPECT_EQ(data.chunkSizes, std::vector<std::size_t>(total / 65535, 65535)) << "width " << width;
    }
    // Without this the test would pass unnoticed if none of the widths met the limit exactly.
    EXPECT_TRUE(found);
}

TEST(WriterFilters, ChoiceFollowsTheSet)
{
    // Rows of a smooth ramp: Sub leaves runs, so it wins when it may.
    TPNGObject ramp;
    ramp.CreateBlank(0, 8, 40, 6);
    // Values beyond 255 wrap, the largest sum being 39 x 3 + 5 x 50 = 367, but differences modulo
    // 256 survive. Sub leaves 3 in every byte after the first; Up leaves 50 throughout each row
    // but the first, which it leaves as it is.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 40; ++x) ramp.PixelRow(y)[x] = static_cast<std::uint8_t>(x * 3 + y * 50);
    TPNGObject flat;
    flat.CreateBlank(0, 8, 40, 6);
    TPNGObject narrow;
    narrow.CreateBlank(0, 8, 2, 6);
    // One pixel that stands out, so that the short rows are not all alike.
    narrow.PixelRow(3)[1] = 9;

    struct Case {
        const char* name;
        TPNGObject* image;
        std::uint8_t set;
        int expected;  // every row's type
    } cases[] = {
        {"none only", &ramp, pfNone, 0},
        {"empty set", &ramp, 0, 0},
        {"up only, first row against zeros", &ramp, pfUp, 2},
        {"paeth only", &ramp, pfPaeth, 4},
        {"scored set prefers runs", &ramp, pfNone | pfSub | pfUp, 1},
        {"equal scores keep the lower type", &flat, pfSub | pfUp | pfPaeth, 1},
        {"rows too short to score are written with None", &narrow, pfSub | pfUp, 0},
    };
    for (const Case& c : cases) {
        // Several cases share an image, so each sets its filters anew before saving.
        c.image->SetEncodeFilterSet(c.set);
        const std::size_t width = static_cast<std::size_t>(c.image->Width());
        const ImageData data = InflateImageData(Save(*c.image), 6 * (width + 1));
        for (int type : FilterTypes(data.raw, width)) EXPECT_EQ(type, c.expected) << c.name;
        TPNGObject again;
        // The right filter type alone does not prove the row right; reading back shows that the
        // filtered bytes match the type.
        Load(again, Save(*c.image));
        EXPECT_TRUE(testpng::Snapshot(again) == testpng::Snapshot(*c.image)) << c.name;
    }
}

TEST(WriterAdam7, SmallImagesWriteOnlyPassesWithColumns)
{
    TPNGObject one;
    one.CreateBlank(0, 8, 1, 1);
    one.PixelRow(0)[0] = 200;
    one.SetInterlaceSetting(1);
    one.SetEncodeFilterSet(pfNone);
    // Only the first pass has a pixel. The six others add nothing, not even a filter byte, which
    // leaves two bytes in all.
    EXPECT_EQ(InflateImageData(Save(one), 16).raw, (Bytes{0, 200}));

    // 3 x 3 at one bit: storage padding bits set, which must not leak into
    // the passes, whose unused low bits are 0.
    TPNGObject bits;
    bits.CreateBlank(0, 1, 3, 3);
    for (int y = 0; y < 3; ++y) bits.PixelRow(y)[0] = 0xBF;  // pixels 1, 0, 1 then padding ones
    bits.SetInterlaceSetting(1);
    bits.SetEncodeFilterSet(pfNone);
    // Passes with columns in a 3 x 3 image: 1 (x 0, y 0), 4 (x 2, y 0),
    // 5 (x 0 and 2, y 2), 6 (x 1, y 0 and 2), 7 (x 0..2, y 1).
    const Bytes expected = {0, 0x80, 0, 0x80, 0, 0xC0, 0, 0x00, 0, 0x00, 0, 0xA0};
    // Each stored row reads 1, 0, 1. Passes 1 and 4 take a single 1 (0x80), pass 5 takes two
    // (0xC0), pass 6 takes the middle 0 in two rows, and pass 7 takes the whole row 101 (0xA0).
    EXPECT_EQ(InflateImageData(Save(bits), 64).raw, expected);
}

TEST(WriterSamples, SixteenBitLowBytesAreZeroAndTwoBitIsWrittenAsFour)
{
    testpng::SampleImage sample = testpng::RandomImage(5, 2, 2, 16, 4);
    TPNGObject deep;
    Load(deep, testpng::EncodeWithLibpng(sample, false));
    deep.SetEncodeFilterSet(pfNone);
    // A row is 5 pixels x 3 samples x 2 bytes plus the filter byte, 31 in all.
    const Bytes raw = InflateImageData(Save(deep), 2 * 31).raw;
    ASSERT_EQ(raw.size(), 62u);
    // Samples are big-endian, so the low bytes are at the odd offsets after the filter byte.
    for (std::size_t row = 0; row < 2; ++row)
        for (std::size_t i = 1; i < 31; i += 2) EXPECT_EQ(raw[row * 31 + 1 + i], 0) << i;

    // Twelve bytes are four colours, one for each index that two bits can hold.
    const testpng::Bytes palette(12, 90);
    Bytes twoBit = testpng::Signature();
    testpng::Append(twoBit, testpng::Chunk("IHDR", testpng::IhdrData(4, 1, 2, 3)));
    testpng::Append(twoBit, testpng::Chunk("PLTE", palette));
    // 0x1B is 00 01 10 11 in binary, the indices 0, 1, 2, 3. Written at four bits each they become
    // 0x01, 0x23.
    testpng::Append(twoBit, testpng::Chunk("IDAT", testpng::Compress({0, 0x1B})));
    testpng::Append(twoBit, testpng::Chunk("IEND", {}));
    TPNGObject image;
    Load(image, twoBit);
    image.SetEncodeFilterSet(pfNone);
    const Bytes file = Save(image);
    // The first chunk is IHDR; after four bytes each of width and height, byte 8 is the bit depth.
    EXPECT_EQ(testpng::SplitChunks(file)[0].data[8], 4);
    EXPECT_EQ(InflateImageData(file, 3).raw, (Bytes{0, 0x01, 0x23}));
}

TEST(WriterGamma, ColoursGoOutThroughTheEncodingTable)
{
    testpng::SampleImage sample = testpng::RandomImage(7, 3, 6, 8, 12);
    sample.gamma = 100000;
    const Bytes file = testpng::EncodeWithLibpng(sample, false);
    for (int interlace : {0, 1}) {
        TPNGObject image;
        Load(image, file);
        image.SetInterlaceSetting(static_cast<std::uint8_t>(interlace));
        TPNGObject again;
        Load(again, Save(image));
        // Reading the saved file corrects its colours once more, so the writer has to undo the
        // first correction. Writing the corrected values as they stand would apply gamma twice.
        EXPECT_TRUE(testpng::Snapshot(again) == testpng::Snapshot(image)) << interlace;
    }

    // A copy has identity tables: it writes the stored, corrected values.
    TPNGObject image;
    Load(image, file);
    TPNGObject copy;
    copy.CopyFromImage(&image);
    copy.SetEncodeFilterSet(pfNone);
    // Three rows of 7 x 4 bytes, each with a filter byte, make 3 x 29 = 87.
    const Bytes raw = InflateImageData(Save(copy), 3 * 29).raw;
    ASSERT_EQ(raw.size(), 87u);
    // Storage has blue first, so red is the third byte of the pixel; in the file it comes first,
    // right after the filter byte.
    EXPECT_EQ(raw[1], image.PixelRow(0)[2]);  // red as stored
    EXPECT_EQ(raw[4], image.AlphaRow(0)[0]);  // alpha untouched
}

TEST(WriterGamma, ChunksBeforeTheGammaChunkAreWrittenBackUnchanged)
{
    // gAMA belongs before PLTE and IDAT; in files where it comes after them
    // the palette and the pixels were read without it, and must not be
    // written through its table.
    const Bytes gamma = testpng::Chunk("gAMA", {0, 0, 0x86, 0xA0});
    const Bytes palette = testpng::Chunk("PLTE", {0x77, 0x10, 0xF0, 0x20, 0x30, 0x40});
    Bytes paletteFirst = testpng::Signature();
    testpng::Append(paletteFirst, testpng::Chunk("IHDR", testpng::IhdrData(2, 1, 8, 3)));
    testpng::Append(paletteFirst, palette);
    testpng::Append(paletteFirst, gamma);
    testpng::Append(paletteFirst, testpng::Chunk("IDAT", testpng::Compress({0, 0, 1})));
    testpng::Append(paletteFirst, testpng::Chunk("IEND", {}));

    Bytes dataFirst = testpng::Signature();
    testpng::Append(dataFirst, testpng::Chunk("IHDR", testpng::IhdrData(2, 1, 8, 2)));
    testpng::Append(dataFirst, testpng::Chunk("IDAT", testpng::Compress({0, 0x77, 0x10, 0xF0, 0x20, 0x30, 0x40})));
    // The chunk holds 0x86A0 = 34464, a gamma of 0.34464. The pixels here have the same bytes as
    // the palette of the other file, so both are held to the same values.
    testpng::Append(dataFirst, gamma);
    testpng::Append(dataFirst, testpng::Chunk("IEND", {}));

    for (const Bytes& file : {paletteFirst, dataFirst}) {
        TPNGObject image;
        Load(image, file);
        image.SetEncodeFilterSet(pfNone);
        const Bytes saved = Save(image);
        TPNGObject again;
        Load(again, saved);
        EXPECT_EQ(testpng::ImageRgba(again), testpng::ImageRgba(image));
        for (const auto& chunk : testpng::SplitChunks(saved)) {
            if (chunk.type == "PLTE") {
                EXPECT_EQ(chunk.data, (Bytes{0x77, 0x10, 0xF0, 0x20, 0x30, 0x40}));
            }
        }
        // Byte 9 of IHDR is the colour type. Type 2 picks out the file without a palette, whose
        // pixel bytes can be compared directly.
        if (testpng::SplitChunks(saved)[0].data[9] == 2) {
            EXPECT_EQ(InflateImageData(saved, 7).raw, (Bytes{0, 0x77, 0x10, 0xF0, 0x20, 0x30, 0x40}));
        }
    }
}

TEST(WriterPalette, ColoursAreThoseTheImageShows)
{
    // A second, shorter palette after the image data replaces the first
    // entries only; every colour shown survives writing and reading again.
    Bytes file = testpng::Signature();
    testpng::Append(file, testpng::Chunk("IHDR", testpng::IhdrData(3, 1, 8, 3)));
    testpng::Append(file, testpng::Chunk("PLTE", {1, 2, 3, 4, 5, 6, 7, 8, 9}));
    testpng::Append(file, testpng::Chunk("IDAT", testpng::Compress({0, 0, 1, 2})));
    testpng::Append(file, testpng::Chunk("PLTE", {90, 91, 92}));
    testpng::Append(file, testpng::Chunk("IEND", {}));
    TPNGObject image;
    Load(image, file);
    const auto shown = testpng::ImageRgba(image);
    // There are four bytes a pixel: index 0 is the red of the first pixel, from the second
    // palette, and index 4 the red of the next, still from the first palette.
    EXPECT_EQ(shown[0], 90);
    EXPECT_EQ(shown[4], 4);
    TPNGObject again;
    // The writer has to put out the merged palette; either chunk alone would lose a colour that is
    // shown.
    Load(again, Save(image));
    EXPECT_EQ(testpng::ImageRgba(again), shown);
}

TEST(WriterFailures, ReportedClearly)
{
    // Counted before the image exists, so its own handles show up as the difference at the end.
    const GdiObjectCounts before = GdiLiveObjects();
    TPNGObject image;
    image.CreateBlank(2, 8, 300, 300);

    image.SetDeflateLevel(42);
    TMemoryStream out;
    EXPECT_THROW(image.SaveToStream(out), EPNGDeflateError);
    image.SetDeflateLevel(7);

    // PNG defines the methods 0 and 1. The setter takes the 2 without complaint, and the error
    // comes when saving.
    image.SetInterlaceSetting(2);
    EXPECT_THROW(image.SaveToStream(out), EPNGUnknownInterlace);
    image.SetInterlaceSetting(0);

    // The signature takes 8 bytes and the IHDR chunk 25, so a budget of 40 ends 7 bytes into what
    // follows.
    testpng::FailingStream failing(40);  // past the signature and the header
    EXPECT_THROW(image.SaveToStream(failing), EWriteError);

    // No colour type allows a depth of 3. It is put straight into the header and restored below,
    // and the image must then save normally.
    image.RequireHeader()->Header.BitDepth = 3;
    EXPECT_THROW(image.SaveToStream(out), EPngInvalidIHDR);
    image.RequireHeader()->Header.BitDepth = 8;
    EXPECT_NO_THROW(image.SaveToStream(out));
    // Counted while the image is still alive. A device context or bitmap left over from one of the
    // failed saves would push the count past the one the image owns.
    const GdiObjectCounts after = GdiLiveObjects();
    EXPECT_EQ(after.deviceContexts, before.deviceContexts + 1);  // the image's own storage
    EXPECT_EQ(after.bitmaps, before.bitmaps + 1);
    EXPECT_EQ(after.palettes, before.palettes);
}

}  // namespace
