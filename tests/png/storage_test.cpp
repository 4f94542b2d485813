// The header chunk and the pixel storage it builds.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "png/picture/pngimage.h"
#include "support/image_rgba.h"
#include "support/png_bytes.h"
#include "support/png_load.h"

namespace {

using testpng::Bytes;
using testpng::LoadError;
using testpng::Chunk;

// Assembles a file with correct framing around whatever it is given: signature, IHDR, the chunks
// in before, one IDAT and IEND. The raw bytes must already carry a filter byte ahead of each row.
// Nothing compares them with the header, so tests can pass too few rows or a header that must be
// refused.
Bytes Png(const Bytes& ihdrData, const Bytes& raw, const std::vector<Bytes>& before = {})
{
    Bytes out = testpng::Signature();
    testpng::Append(out, Chunk("IHDR", ihdrData));
    for (const Bytes& chunk : before) testpng::Append(out, chunk);
    testpng::Append(out, Chunk("IDAT", testpng::Compress(raw)));
    testpng::Append(out, Chunk("IEND", {}));
    return out;
}

// A failed ASSERT leaves only this helper; the calling test carries on with the image as it is.
void Load(TPNGObject& image, const Bytes& bytes)
{
    ASSERT_EQ(LoadError(image, bytes), "");
}

// Each test here also checks for leaks. The count is taken when the fixture is built and compared
// after the test body has ended, when its local images are already destroyed. A graphics object
// made in a test must therefore be deleted there or handed to an image that releases it.
class Storage : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(GdiLiveObjects(), before_) << "graphics objects leaked"; }
    GdiObjectCounts before_ = GdiLiveObjects();
};

TEST_F(Storage, FormatFollowsColourTypeAndBitDepth)
{
    // The storage depth differs from the file's in two ways: 2-bit samples are widened to 4 bits
    // and 16-bit samples cut to 8. Alpha is kept in a plane of its own, so colour type 6 still
    // stores 24 bits per pixel, and type 4 stays indexed.
    struct Case {
        int colorType;
        int bitDepth;
        int bitCount;
        bool indexed;
        bool alpha;
    } cases[] = {
        {0, 1, 1, true, false},  {0, 2, 4, true, false},   {0, 4, 4, true, false},   {0, 8, 8, true, false},
        {0, 16, 8, true, false}, {2, 8, 24, false, false}, {2, 16, 24, false, false}, {3, 1, 1, true, false},
        {3, 2, 4, true, false},  {3, 4, 4, true, false},   {3, 8, 8, true, false},    {4, 8, 8, true, true},
        {4, 16, 8, true, true},  {6, 8, 24, false, true},  {6, 16, 24, false, true},
    };
    for (const Case& c : cases) {
        TPNGObject image;
        image.CreateBlank(c.colorType, c.bitDepth, 5, 3);
        TChunkIHDR* header = image.RequireHeader();
        const std::string name = std::to_string(c.colorType) + "/" + std::to_string(c.bitDepth);
        EXPECT_EQ(header->StorageBitCount(), c.bitCount) << name;
        EXPECT_EQ(header->IndexedStorage, c.indexed) << name;
        EXPECT_EQ(header->AlphaPlane != nullptr, c.alpha) << name;
        EXPECT_EQ(header->DibHeader.bmiHeader.biHeight, 3) << name;  // positive: bottom-up
        EXPECT_EQ(header->DibHeader.bmiHeader.biClrUsed, c.indexed ? (1u << c.bitCount) : 0u) << name;
        // Rows are rounded up to whole 32-bit units. Five pixels at 24 bits make 120 bits, (120 +
        // 31) / 32 = 4 units, so 16 bytes; at 1 bit they make one unit, 4 bytes.
        EXPECT_EQ(header->RowStride, (c.bitCount * 5 + 31) / 32 * 4) << name;
        EXPECT_EQ(image.GetPalette() != nullptr, c.indexed) << name;
        if (c.alpha) {
            // Unlike the pixels, alpha rows run from the top down without padding: two rows of
            // five bytes put row 2 exactly 10 bytes after row 0.
            EXPECT_EQ(image.AlphaRow(2) - image.AlphaRow(0), 10) << name;
        } else {
            EXPECT_EQ(image.AlphaRow(0), nullptr) << name;
        }
    }
}

TEST_F(Storage, RowStrideIsPaddedToFourBytes)
{
    // Three RGB pixels take 9 bytes and are padded to 12; 33 one-bit pixels spill one bit into a
    // second unit, which makes 8 bytes.
    TPNGObject rgb;
    rgb.CreateBlank(2, 8, 3, 1);
    EXPECT_EQ(rgb.RequireHeader()->RowStride, 12);
    TPNGObject bits;
    bits.CreateBlank(0, 1, 33, 1);
    EXPECT_EQ(bits.RequireHeader()->RowStride, 8);
}

TEST_F(Storage, RowsAreStoredBottomUpAsBlueGreenRed)
{
    // 8-bit RGB, 2 x 2: top row red, green; bottom row blue, white.
    const Bytes raw = {0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255};
    TPNGObject image;
    Load(image, Png(testpng::IhdrData(2, 2, 8, 2), raw));
    TChunkIHDR* header = image.RequireHeader();
    // The lowest address holds the bottom row. With two rows, the top one begins a single stride
    // further on.
    const std::uint8_t* bottom = header->PixelRows;
    const std::uint8_t* top = header->PixelRows + header->RowStride;
    EXPECT_EQ(Bytes(top, top + 6), (Bytes{0, 0, 255, 0, 255, 0}));
    EXPECT_EQ(Bytes(bottom, bottom + 6), (Bytes{255, 0, 0, 255, 255, 255}));
    // PixelRow counts from the top of the picture, so row 0 is the last row in memory.
    EXPECT_EQ(image.PixelRow(0), top);
    EXPECT_EQ(image.ReadPixel(0, 0), static_cast<TColor>(RGB(255, 0, 0)));
    EXPECT_EQ(image.ReadPixel(0, 1), static_cast<TColor>(RGB(0, 0, 255)));
}

TEST_F(Storage, GreyTablesAndThePaletteImagesPlaceholders)
{
    TPNGObject grey;
    grey.CreateBlank(0, 4, 1, 1);
    const RGBQUAD* table = grey.RequireHeader()->DibHeader.bmiColors;
    // Sixteen greys spread over 0 to 255 are 255 / 15 = 17 apart, so entry 15 is white.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(table[i].rgbRed, 17 * i);

    TPNGObject twoBit;
    twoBit.CreateBlank(0, 2, 1, 1);
    const RGBQUAD* four = twoBit.RequireHeader()->DibHeader.bmiColors;
    // Four greys are 255 / 3 = 85 apart, and entry 3 is white.
    EXPECT_EQ(four[1].rgbGreen, 85);
    EXPECT_EQ(four[3].rgbBlue, 255);
    EXPECT_EQ(four[4].rgbRed, 0);  // the 12 entries after the 4 greys stay black until decoding
}

TEST_F(Storage, HeaderChecks)
{
    // A filter byte and one sample, which is a full row only for 1 x 1 at 8 bits. The 65535-wide
    // case gets the same two bytes and must still load, so short image data is no error there.
    const Bytes row = {0, 0};
    // An empty error means the file must load. For the 2 GiB limit, 65535 RGB pixels need a stride
    // of 196608 bytes, and 65535 such rows come to about 12.9 billion bytes.
    struct Case {
        const char* name;
        Bytes ihdr;
        const char* error;
    } cases[] = {
        {"12 bytes", [] { Bytes b = testpng::IhdrData(1, 1, 8, 0); b.pop_back(); return b; }(), "EPngInvalidIHDR"},
        {"14 bytes", [] { Bytes b = testpng::IhdrData(1, 1, 8, 0); b.push_back(9); return b; }(), ""},
        {"width 65535", testpng::IhdrData(65535, 1, 1, 0), ""},
        {"width 65536", testpng::IhdrData(65536, 1, 1, 0), "EPNGSizeExceeds"},
        {"height with top bit", testpng::IhdrData(1, 0x80000001u, 8, 0), "EPNGSizeExceeds"},
        {"compression 1", testpng::IhdrData(1, 1, 8, 0, 0, 1), "EPNGUnknownCompression"},
        {"interlace 2", testpng::IhdrData(1, 1, 8, 0, 2), "EPNGUnknownInterlace"},
        {"colour type 1", testpng::IhdrData(1, 1, 8, 1), "EPngInvalidIHDR"},
        {"colour type 5", testpng::IhdrData(1, 1, 8, 5), "EPngInvalidIHDR"},
        {"grey at 3 bits", testpng::IhdrData(1, 1, 3, 0), "EPngInvalidIHDR"},
        {"RGB at 4 bits", testpng::IhdrData(1, 1, 4, 2), "EPngInvalidIHDR"},
        {"palette at 16 bits", testpng::IhdrData(1, 1, 16, 3), "EPngInvalidIHDR"},
        {"width 0", testpng::IhdrData(0, 1, 8, 0), "EPngInvalidIHDR"},
        {"height 0", testpng::IhdrData(1, 0, 8, 0), "EPngInvalidIHDR"},
        {"storage beyond 2 GiB", testpng::IhdrData(65535, 65535, 8, 2), "EPNGOutMemory"},
        {"alpha plane beyond 2 GiB", testpng::IhdrData(65535, 40000, 8, 4), "EPNGOutMemory"},
    };
    for (const Case& c : cases) {
        TPNGObject image;
        EXPECT_EQ(LoadError(image, Png(c.ihdr, row)), c.error) << c.name;
        if (c.error[0] != 0) {
            // The refused header stays in the list, without storage and with
            // a zero record, and nothing else touches it.
            ASSERT_EQ(image.ChunkList().ItemCount(), 1) << c.name;
            EXPECT_EQ(image.RequireHeader()->PixelRows, nullptr) << c.name;
            EXPECT_EQ(image.Width(), 0) << c.name;
            EXPECT_EQ(image.ReadPixel(0, 0), 0) << c.name;
            // Has no storage to write to and must simply return.
            image.WritePixel(0, 0, clWhite);
            TMemoryStream out;
            // Saving must refuse too, rather than write out a header whose record is all zero.
            EXPECT_THROW(image.SaveToStream(out), EPngInvalidIHDR) << c.name;
        }
    }
}

TEST_F(Storage, InterlaceMethodSetsTheImagesSetting)
{
    TPNGObject image;
    SCOPED_TRACE("interlaced 1 x 1");
    Load(image, Png(testpng::IhdrData(1, 1, 8, 0, 1), {0, 7}));
    EXPECT_EQ(image.InterlaceSetting(), 1);
    EXPECT_EQ(image.RequireHeader()->Header.InterlaceMethod, 1);

    // The byte written follows the setting; the record keeps what was read.
    image.SetInterlaceSetting(0);
    TMemoryStream out;
    image.SaveToStream(out);
    // Byte 12 of the IHDR data is the interlace method, after width, height, bit depth, colour
    // type, compression and filter.
    EXPECT_EQ(testpng::SplitChunks(out.Bytes())[0].data[12], 0);
    EXPECT_EQ(image.RequireHeader()->Header.InterlaceMethod, 1);
}

TEST_F(Storage, TwoBitImagesAreWrittenAsFourBit)
{
    TPNGObject image;
    // 0x1B is 00 01 10 11 in binary, so the four pixels use each 2-bit value once.
    Load(image, Png(testpng::IhdrData(4, 1, 2, 0), {0, 0x1B}));
    TMemoryStream out;
    image.SaveToStream(out);
    // Byte 8 of the IHDR data, just after the two four-byte sizes, is the bit depth.
    EXPECT_EQ(testpng::SplitChunks(out.Bytes())[0].data[8], 4);
    // The record must agree with what was written, unlike the interlace method, where record and
    // setting may differ.
    EXPECT_EQ(image.RequireHeader()->Header.BitDepth, 4);
}

TEST_F(Storage, PaletteOperations)
{
    TPNGObject rgb;
    rgb.CreateBlank(2, 8, 2, 2);
    EXPECT_EQ(rgb.GetPalette(), nullptr);
    LOGPALETTE description{0x300, 1, {{9, 9, 9, 0}}};
    HPALETTE palette = CreatePalette(&description);
    rgb.SetPalette(palette);  // true colour takes no palette: the caller keeps it
    EXPECT_EQ(rgb.GetPalette(), nullptr);
    // The image did not take the palette over, so it is still the test's to delete; without this
    // the fixture would report a leak.
    DeleteObject(palette);

    TPNGObject indexed;
    indexed.CreateBlank(3, 8, 2, 2);
    HPALETTE own = CreatePalette(&description);
    // Here the image becomes the owner. The test does not delete the handle, and the fixture's
    // count shows that the image does.
    indexed.SetPalette(own);
    EXPECT_EQ(indexed.GetPalette(), own);
    EXPECT_EQ(indexed.RequireHeader()->DibHeader.bmiColors[0].rgbRed, 9);
    // The count follows the new palette's single entry, down from the 256 of a blank 8-bit image.
    EXPECT_EQ(indexed.RequireHeader()->DibHeader.bmiHeader.biClrUsed, 1u);

    TPNGObject empty;
    EXPECT_THROW(empty.GetPalette(), EPNGHeaderNotPresent);
    EXPECT_THROW(empty.SetPalette(nullptr), EPNGHeaderNotPresent);
}

TEST_F(Storage, ResizingKeepsTheTopLeftPixels)
{
    TPNGObject image;
    image.CreateBlank(6, 8, 2, 2);
    image.WritePixel(0, 0, static_cast<TColor>(RGB(10, 20, 30)));
    image.WritePixel(1, 1, static_cast<TColor>(RGB(40, 50, 60)));
    image.AlphaRow(0)[0] = 7;
    image.AlphaRow(1)[1] = 8;

    // The stride grows from 8 to 12 bytes, and since rows are stored bottom-up the top row moves
    // from stored row 1 to stored row 2. Pixels therefore have to be carried over row by row, not
    // as one block.
    image.ChangeImageSize(3, 3);
    EXPECT_EQ(image.Width(), 3);
    EXPECT_EQ(image.ReadPixel(0, 0), static_cast<TColor>(RGB(10, 20, 30)));
    EXPECT_EQ(image.ReadPixel(1, 1), static_cast<TColor>(RGB(40, 50, 60)));
    EXPECT_EQ(image.ReadPixel(2, 2), 0);
    EXPECT_EQ(image.AlphaRow(0)[0], 7);
    EXPECT_EQ(image.AlphaRow(1)[1], 8);
    EXPECT_EQ(image.AlphaRow(2)[2], 255);  // the new area is opaque black
    // The canvas must draw into the storage the image has now, so its handle has to match the
    // header's current device context.
    EXPECT_EQ(image.ImageCanvas()->Handle(), image.RequireHeader()->MemoryDC);

    // Changing one side keeps the other: the height stays 3 from the resize before.
    image.SetWidth(1);
    EXPECT_EQ(image.Width(), 1);
    EXPECT_EQ(image.Height(), 3);
    EXPECT_EQ(image.ReadPixel(0, 0), static_cast<TColor>(RGB(10, 20, 30)));
}

TEST_F(Storage, GrowingPackedRowsLeavesNoPaddingBitsInTheNewArea)
{
    // A 1-bit row of 3 pixels whose padding bits are set in the file.
    TPNGObject image;
    Load(image, Png(testpng::IhdrData(3, 1, 1, 0), {0, 0xFF}));
    image.ChangeImageSize(8, 1);
    // Only the top three bits were pixels, 0xE0. The other five were padding, and would show up as
    // set pixels 3 to 7 if they were copied along.
    EXPECT_EQ(image.PixelRow(0)[0], 0xE0);
}

TEST_F(Storage, InvalidSizes)
{
    TPNGObject image;
    image.CreateBlank(0, 8, 2, 2);
    EXPECT_THROW(image.SetWidth(0), EPNGInvalidNewSize);
    EXPECT_THROW(image.ChangeImageSize(2, -1), EPNGInvalidNewSize);
    EXPECT_THROW(image.ChangeImageSize(65535, 65535 * 2), EPNGOutMemory);
    // None of the refused sizes may have altered the image.
    EXPECT_EQ(image.Width(), 2);
    TPNGObject empty;
    EXPECT_THROW(empty.SetWidth(5), EPNGInvalidNewSize);  // its height is 0
    // Both sizes are valid here, so the missing header is what gets reported. In the call above
    // the size is judged first.
    EXPECT_THROW(empty.ChangeImageSize(5, 5), EPNGHeaderNotPresent);
}

TEST_F(Storage, WritePixelOnIndexedImagesTakesTheNearestEntry)
{
    TPNGObject image;
    image.CreateBlank(0, 4, 4, 1);
    // Greys are 17 apart, so 130 lies between entry 7 (119, off by 11) and entry 8 (136, off by
    // 6). Pixel 1 is the low half of the first byte, which gives 0x08.
    image.WritePixel(1, 0, static_cast<TColor>(RGB(130, 130, 130)));  // nearest grey: 136 = entry 8
    EXPECT_EQ(image.PixelRow(0)[0], 0x08);
    EXPECT_EQ(image.ReadPixel(1, 0), static_cast<TColor>(RGB(136, 136, 136)));
    // Positions just outside either end of the row are ignored on writing and read as 0.
    image.WritePixel(-1, 0, clWhite);
    image.WritePixel(4, 0, clWhite);
    EXPECT_EQ(image.ReadPixel(-1, 0), 0);
    EXPECT_EQ(image.ReadPixel(4, 0), 0);
}

TEST_F(Storage, FailedLoadsReleaseEverythingWithTheImage)
{
    const Bytes damaged = [] {
        Bytes b = Png(testpng::IhdrData(16, 16, 8, 3), Bytes(16 * 17, 0), {Chunk("PLTE", Bytes(12, 1))});
        // The last 20 bytes are the 12 of IEND, the IDAT checksum and 4 bytes of its data. The
        // damage comes after the header and palette, so the load fails once storage has already
        // been built.
        b.resize(b.size() - 20);
        return b;
    }();
    // Each image is destroyed at the end of its round, so whatever a failed load left behind would
    // add up in the fixture's count.
    for (int round = 0; round < 3; ++round) {
        TPNGObject image;
        EXPECT_EQ(LoadError(image, damaged), "EPngInvalidCRC");
    }
}

// Copies take only the rows that hold data: those the decoder stored, or all
// of them once anything else may have written a pixel.
TEST_F(Storage, CopiesTakeTheRowsTheDecoderStoredAndEveryPixelWrittenSince)
{
    // 6 x 8 RGBA whose image data holds its first row only.
    Bytes firstRow(1 + 6 * 4, 0x40);
    // The first byte is the filter type and must be 0 for an unfiltered row; the rest makes every
    // channel of the six pixels 0x40.
    firstRow[0] = 0;
    const Bytes file = Png(testpng::IhdrData(6, 8, 8, 6), firstRow);
    const TColor written = static_cast<TColor>(RGB(10, 200, 30));

    struct Case {
        const char* name;
        std::function<void(TPNGObject&)> before;  // before the load
        std::function<void(TPNGObject&)> write;   // after it, on row 5
    } cases[] = {
        {"nothing written", nullptr, nullptr},
        {"WritePixel", nullptr, [&](TPNGObject& i) { i.WritePixel(4, 5, written); }},
        {"writable pixel row", nullptr, [](TPNGObject& i) { i.PixelRow(5)[12] = 30; }},
        {"writable alpha row", nullptr, [](TPNGObject& i) { i.AlphaRow(5)[4] = 99; }},
        {"canvas", nullptr, [&](TPNGObject& i) { SetPixel(i.ImageCanvas()->Handle(), 4, 5, ColorToRGB(written)); }},
        {"canvas handed out before the load", [](TPNGObject& i) { i.ImageCanvas(); },
         [&](TPNGObject& i) {
             // Drawn through the handle alone, as a caller that kept the canvas would.
             SetPixel(i.CanvasForStorage()->Handle(), 4, 5, ColorToRGB(written));
         }},
        {"resized", nullptr, [](TPNGObject& i) { i.ChangeImageSize(6, 9); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPNGObject image;
        if (c.before) c.before(image);
        Load(image, file);
        if (c.write) c.write(image);
        TPNGObject copy;
        copy.Assign(&image);
        // A copy may leave out rows, yet must look the same as its source, so a row left out has
        // to read alike in both.
        EXPECT_TRUE(testpng::Snapshot(copy) == testpng::Snapshot(image));
        EXPECT_TRUE(copy.RequireHeader()->RowHoldsData(0));
        // Row 5 is past the data in the file. It counts as holding data only if the case did
        // something after the load, and resizing counts as well as drawing.
        EXPECT_EQ(copy.RequireHeader()->RowHoldsData(5), c.write != nullptr);
        EXPECT_EQ(copy.ReadPixel(0, 0), static_cast<TColor>(RGB(0x40, 0x40, 0x40)));
    }

    // The pixel written shows in the copy, and in a copy of that copy.
    TPNGObject image;
    Load(image, file);
    image.WritePixel(4, 5, written);
    TPNGObject copy;
    copy.Assign(&image);
    TPNGObject second;
    // The second copy relies on the marks of the first. If Assign copied the pixels but not which
    // rows hold data, row 5 would be lost here.
    second.Assign(&copy);
    EXPECT_EQ(copy.ReadPixel(4, 5), written);
    EXPECT_EQ(second.ReadPixel(4, 5), written);
}

TEST_F(Storage, InterlacedImagesRecordTheRowsOfEachPassStored)
{
    // 8 x 16 grey, interlaced, whose image data holds the first pass only:
    // one pixel at rows 0 and 8.
    const Bytes file = Png(testpng::IhdrData(8, 16, 8, 0, 1), {0, 0x77, 0, 0x66});
    TPNGObject image;
    Load(image, file);
    TPNGObject copy;
    copy.Assign(&image);
    // The copy is asked, not the source, so this also shows that the marks survive Assign.
    for (std::uint32_t y = 0; y < 16; ++y) EXPECT_EQ(copy.RequireHeader()->RowHoldsData(y), y == 0 || y == 8) << y;
    EXPECT_TRUE(testpng::Snapshot(copy) == testpng::Snapshot(image));
    EXPECT_EQ(copy.ReadPixel(0, 8), static_cast<TColor>(RGB(0x66, 0x66, 0x66)));
}

}  // namespace

namespace {

// One row of four pixels per case; raw is the row with its filter byte.
struct AlphaCase {
    const char* name;
    int colorType;
    int bitDepth;
    Bytes raw;
    // Placed between IHDR and IDAT, where a palette and its transparency have to stand.
    std::vector<Bytes> before;
    // Expected answers from left to right, one per pixel.
    std::vector<std::uint8_t> alpha;
};

TEST_F(Storage, ReadAlphaAnswersForEveryColourType)
{
    const Bytes plte = Chunk("PLTE", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // A transparent key colour does not count as alpha: grey 80 matches its key and still answers
    // 255. For palettes the pixel's index selects the tRNS entry, and indexes past its end are
    // opaque. 0b00011011 holds indexes 0, 1, 2, 3, so three entries give 10, 20, 30 and then 255.
    const AlphaCase cases[] = {
        {"grey", 0, 8, {0, 0, 80, 160, 255}, {}, {255, 255, 255, 255}},
        {"grey with key", 0, 8, {0, 0, 80, 160, 255}, {Chunk("tRNS", {0, 80})}, {255, 255, 255, 255}},
        {"rgb", 2, 8, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {}, {255, 255, 255, 255}},
        {"two-bit palette", 3, 2, {0, 0b00011011}, {plte, Chunk("tRNS", {10, 20, 30})}, {10, 20, 30, 255}},
        {"eight-bit palette", 3, 8, {0, 3, 2, 1, 0}, {plte, Chunk("tRNS", {10, 20})}, {255, 255, 20, 10}},
        {"palette without tRNS", 3, 4, {0, 0x01, 0x23}, {plte}, {255, 255, 255, 255}},
        {"grey alpha", 4, 8, {0, 9, 1, 9, 2, 9, 3, 9, 4}, {}, {1, 2, 3, 4}},
        {"rgba", 6, 8, {0, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 0}, {}, {5, 6, 7, 0}},
    };
    for (const AlphaCase& c : cases) {
        SCOPED_TRACE(c.name);
        TPNGObject image;
        Load(image, Png(testpng::IhdrData(4, 1, c.bitDepth, c.colorType), c.raw, c.before));
        for (int x = 0; x < 4; ++x) EXPECT_EQ(image.ReadAlpha(x, 0), c.alpha[static_cast<std::size_t>(x)]) << "x " << x;
        // Outside the image the answer is 0, even for colour types whose pixels are all opaque.
        EXPECT_EQ(image.ReadAlpha(4, 0), 0);
        EXPECT_EQ(image.ReadAlpha(0, -1), 0);
    }
}

}  // namespace
