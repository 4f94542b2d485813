// Copying images, converting them to and from bitmaps, pictures and the clipboard.
#include <gtest/gtest.h>

#include "platform/vcl/clipbrd.h"
#include "platform/vcl/jpeg.h"
#include "tests/png_draw/draw_fixtures.h"

namespace {

using namespace drawtest;
using gditest::DibSection;
using testpng::Chunk;
using testpng::IhdrData;
using testpng::SimplePng;
using testpng::SplitChunks;

// Exercises conversions of TPNGObject to and from TBitmap, raw bitmap handles, TPicture and the
// clipboard, then checks pixels, header fields, transparency and saved chunks. The PixelsOf
// overloads flatten an image or a bitmap into lists of one shared order, so either side can be
// compared with the other. OnWhite works out the expected list where a conversion flattens alpha.
// The fixtures derive from AssignTest, whose teardown empties the shared clipboard between tests.
// Tests that read sample files call REQUIRE_PNGSUITE before loading any.
constexpr COLORREF White = RGB(255, 255, 255);

// Row by row from the top, so pixel (x, y) lands at index y * width + x. The colours are the
// stored ones, with no alpha applied; an image of size 0 gives an empty list.
std::vector<COLORREF> PixelsOf(TPNGObject& image)
{
    std::vector<COLORREF> pixels;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x) pixels.push_back(static_cast<COLORREF>(image.ReadPixel(x, y)));
    return pixels;
}

// Uses the same order as the overload for images, so the two lists compare directly. Pixels are
// read through the canvas's device context, so palette bitmaps give colours and not indices.
std::vector<COLORREF> PixelsOf(TBitmap& bitmap)
{
    std::vector<COLORREF> pixels;
    for (int y = 0; y < bitmap.GetHeight(); ++y)
        for (int x = 0; x < bitmap.GetWidth(); ++x) pixels.push_back(GetPixel(bitmap.Canvas()->Handle(), x, y));
    return pixels;
}

// Blends one sample over white without a division. The + 255 makes both ends exact: with a = 255
// and s = 100 the sum is 25755, and 25755 >> 8 = 100; with a = 0 it is 65280, which gives 255.
// Without it, opaque white would come out as 254. In between it rounds down: s = 0 and a = 128
// give 127.
std::uint8_t BlendOverWhite(std::uint8_t s, unsigned a)
{
    return static_cast<std::uint8_t>((s * a + (255 - a) * 255 + 255) >> 8);
}

// What the image looks like drawn on white.
std::vector<COLORREF> OnWhite(TPNGObject& image)
{
    std::vector<COLORREF> pixels;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x) {
            const auto c = static_cast<COLORREF>(image.ReadPixel(x, y));
            const std::uint8_t* alpha = image.AlphaRow(y);
            // An image without an alpha channel has no alpha row, and its colours are taken as
            // they are.
            if (alpha == nullptr) {
                pixels.push_back(c);
                continue;
            }
            const unsigned a = alpha[x];
            pixels.push_back(RGB(BlendOverWhite(GetRValue(c), a), BlendOverWhite(GetGValue(c), a),
                                 BlendOverWhite(GetBValue(c), a)));
        }
    return pixels;
}

// Keeps the order of the stream, so comparing the result with a list checks the sequence of chunks
// as well as their presence.
std::vector<std::string> ChunkTypes(const Bytes& png)
{
    std::vector<std::string> types;
    for (const auto& chunk : SplitChunks(png)) types.push_back(chunk.type);
    return types;
}

// Returns a copy, so changing the result does not touch the image. Tests that alter a header write
// through RequireHeader()->Header instead.
TIHDRData HeaderOf(TPNGObject& image)
{
    return image.RequireHeader()->Header;
}

class AssignTest : public LiveObjectsTest {
protected:
    void TearDown() override
    {
        // The clipboard outlives a single test, so its contents are dropped here, before the base
        // class does its own teardown.
        Clipboard().Clear();
        LiveObjectsTest::TearDown();
    }
};

// --- PNG -> TBitmap -> PNG for every colour type ------------------------------------

struct RoundTripCase {
    std::string file;
    // Pixel format the bitmap must take when the image is assigned to it.
    TPixelFormat format;
    // Colour type and bit depth of the image made back from that bitmap: 3 is a palette image, 2
    // is RGB. They follow the bitmap's format, not the original file.
    int colorTypeBack;
    int bitDepthBack;
    bool exact;  // the bitmap holds the image's own colours
};

class RoundTripTest : public AssignTest, public ::testing::WithParamInterface<RoundTripCase> {};

// Goes from image to bitmap, back to an image, and through a saved stream. Any loss of colour may
// happen only in the first step: from there on everything is compared with what the bitmap shows,
// not with the original.
TEST_P(RoundTripTest, ThroughABitmapOfThePixelFormatOfTheTable)
{
    REQUIRE_PNGSUITE();
    const RoundTripCase& c = GetParam();
    auto image = LoadSuite(c.file);

    TBitmap bitmap;
    bitmap.Assign(image.get());
    EXPECT_EQ(bitmap.PixelFormat(), c.format);
    EXPECT_EQ(bitmap.GetWidth(), image->GetWidth());
    EXPECT_EQ(bitmap.GetHeight(), image->GetHeight());
    // This holds for the images with an alpha channel too: their alpha is blended into the colours
    // and does not turn into bitmap transparency.
    EXPECT_FALSE(bitmap.GetTransparent());
    const std::vector<COLORREF> shown = PixelsOf(bitmap);
    // For the other formats the bitmap's colours may differ from the image's, so only the later
    // steps are checked against it.
    if (c.exact) {
        EXPECT_EQ(shown, OnWhite(*image));
    }

    TPNGObject back;
    back.Assign(&bitmap);
    EXPECT_EQ(HeaderOf(back).ColorType, c.colorTypeBack);
    EXPECT_EQ(HeaderOf(back).BitDepth, c.bitDepthBack);
    EXPECT_EQ(back.TransparencyKind(), tkNone);
    EXPECT_EQ(PixelsOf(back), shown);
    if (c.colorTypeBack == 3) {
        const auto* palette = back.ChunkList().Find<TChunkPLTE>();
        ASSERT_NE(palette, nullptr);
        // The palette is as large as the depth allows, 2, 16 or 256 entries, however few colours
        // the picture uses.
        EXPECT_EQ(palette->EntryCount, 1 << c.bitDepthBack);
    }

    // And it is written as a PNG stream that reads back the same.
    auto reread = LoadPng(SavePng(back));
    EXPECT_EQ(PixelsOf(*reread), shown);
}

// The 2-bit files expect pf4bit and so come back with depth 4. Grey at 8 or 16 bits expects 24-bit
// colour and comes back as RGB with 8 bits a sample. The test name is the first eight characters
// of the file name, because the dot of the extension is not allowed in a GoogleTest name.
INSTANTIATE_TEST_SUITE_P(
    PngSuite, RoundTripTest,
    ::testing::Values(RoundTripCase{"basn0g01.png", TPixelFormat::pf1bit, 3, 1, true},
                      RoundTripCase{"basn0g02.png", TPixelFormat::pf4bit, 3, 4, false},
                      RoundTripCase{"basn0g04.png", TPixelFormat::pf4bit, 3, 4, false},
                      RoundTripCase{"basn0g08.png", TPixelFormat::pf24bit, 2, 8, true},
                      RoundTripCase{"basn0g16.png", TPixelFormat::pf24bit, 2, 8, true},
                      RoundTripCase{"basn2c08.png", TPixelFormat::pf24bit, 2, 8, true},
                      RoundTripCase{"basn2c16.png", TPixelFormat::pf24bit, 2, 8, true},
                      RoundTripCase{"basn3p01.png", TPixelFormat::pf1bit, 3, 1, false},
                      RoundTripCase{"basn3p02.png", TPixelFormat::pf4bit, 3, 4, false},
                      RoundTripCase{"basn3p04.png", TPixelFormat::pf4bit, 3, 4, false},
                      RoundTripCase{"basn3p08.png", TPixelFormat::pf8bit, 3, 8, false},
                      RoundTripCase{"basn4a08.png", TPixelFormat::pf24bit, 2, 8, true},
                      RoundTripCase{"basn4a16.png", TPixelFormat::pf24bit, 2, 8, true},
                      RoundTripCase{"basn6a08.png", TPixelFormat::pf24bit, 2, 8, true},
                      RoundTripCase{"basn6a16.png", TPixelFormat::pf24bit, 2, 8, true}),
    [](const auto& info) { return info.param.file.substr(0, 8); });

TEST_F(AssignTest, ColourKeyedImageBecomesATransparentBitmapAndComesBack)
{
    const COLORREF key = RGB(255, 0, 255);
    // Two rows of RGB triples with the key colour on the diagonal, at (0, 0) and (1, 1).
    std::vector<Bytes> rows = {{255, 0, 255, 10, 20, 30}, {40, 50, 60, 255, 0, 255}};
    // For an RGB image tRNS holds three samples of 16 bits, high byte first, even at depth 8. The
    // bytes 0 255, 0 0, 0 255 therefore mean red 255, green 0, blue 255, which is the key.
    auto image = LoadPng(SimplePng(IhdrData(2, 2, 8, 2), Unfiltered(rows), {Chunk("tRNS", {0, 255, 0, 0, 0, 255})}));

    TBitmap bitmap;
    bitmap.Assign(image.get());
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_TRUE(bitmap.GetTransparent());
    EXPECT_EQ(ColorToRGB(bitmap.TransparentColor()), key);
    // The transparent pixels carry the key colour, so the bitmap's own
    // transparency marks them.
    EXPECT_EQ(GetPixel(bitmap.Canvas()->Handle(), 0, 0), key);
    EXPECT_EQ(GetPixel(bitmap.Canvas()->Handle(), 1, 1), key);
    EXPECT_EQ(GetPixel(bitmap.Canvas()->Handle(), 1, 0), RGB(10, 20, 30));

    TPNGObject back;
    back.Assign(&bitmap);
    EXPECT_EQ(back.TransparencyKind(), tkColorKey);
    EXPECT_EQ(back.TransparentColor(), key);
    EXPECT_EQ(PixelsOf(back), PixelsOf(*image));
}

TEST_F(AssignTest, BitmapTargetsByTheImageFormat)
{
    REQUIRE_PNGSUITE();
    struct Case {
        const char* file;
        TPixelFormat format;
    } cases[] = {{"basn0g08.png", TPixelFormat::pf24bit}, {"basn3p04.png", TPixelFormat::pf4bit},
                 {"basn6a08.png", TPixelFormat::pf24bit}, {"basn3p08.png", TPixelFormat::pf8bit}};
    for (const Case& c : cases) {
        auto image = LoadSuite(c.file);
        // Asks for the format alone, without making a bitmap; the file name in the output tells
        // which entry failed.
        EXPECT_EQ(image->PixelFormatForBitmap(), c.format) << c.file;
    }
}

TEST_F(AssignTest, EmptyImageOrUnmatchedFormatLeavesTheBitmapAlone)
{
    REQUIRE_PNGSUITE();
    TPNGObject empty;
    TBitmap bitmap;
    // A size other than that of an empty bitmap, so that a failed assignment that cleared the
    // bitmap would show.
    bitmap.SetSize(2, 2);
    EXPECT_EQ(MessageOf<EConvertError>([&] { bitmap.Assign(&empty); }), "Cannot assign a TPNGObject to a TBitmap");
    EXPECT_EQ(bitmap.GetWidth(), 2);

    // A header with a depth the bitmap formats do not cover: an exception
    // saying so, the bitmap untouched.
    auto image = LoadSuite("basn0g08.png");
    // Depth 3 does not exist in PNG. Only the header field changes, while the pixel storage stays
    // that of an 8-bit image.
    image->RequireHeader()->Header.BitDepth = 3;
    EXPECT_EQ(MessageOf<EPNGNoBitmapFormat>([&] { bitmap.Assign(image.get()); }),
              "The colour type and bit depth of this image have no bitmap pixel format.");
    EXPECT_EQ(bitmap.GetWidth(), 2);
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pfDevice);
    // Makes the header agree with the storage again before the image is destroyed.
    image->RequireHeader()->Header.BitDepth = 8;
}

// --- bitmaps -> PNG -----------------------------------------------------------------

class FromBitmapTest : public AssignTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

// Every bitmap format, bottom-up and top-down: palette images of the bitmap's
// depth below 16 bits, RGB at 8 bits above, rows in the right order.
TEST_P(FromBitmapTest, KeepsSizeRowsAndColours)
{
    const auto [bpp, topDown] = GetParam();
    // Each entry has its own green value, 255 - i, so a wrong index gives a wrong colour. Red
    // wraps around above entry 85: entry 100 is RGB(44, 155, 40).
    std::vector<COLORREF> table;
    if (bpp <= 8)
        for (int i = 0; i < (1 << bpp); ++i) table.push_back(RGB(static_cast<BYTE>(i * 3), static_cast<BYTE>(255 - i), 40));
    // A width of 5 leaves every row of the 1, 4, 8 and 24-bit formats short of a multiple of four
    // bytes, so the padding must be skipped correctly. At 24 bits a row has 15 bytes of pixels and
    // takes 16.
    DibSection dib(5, 3, bpp, topDown, table);
    std::vector<COLORREF> expected;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            if (bpp <= 8) {
                // Numbers the pixels in reading order and wraps at the table size. Pixel (3, 2) is
                // number 13: index 13 at 4 bits, index 1 at 1 bit.
                const unsigned index = static_cast<unsigned>(x + 5 * y) % (1u << bpp);
                dib.Put(x, y, index);
                expected.push_back(table[index]);
            } else {
                dib.Put(x, y, Pattern(x, y));
                expected.push_back(Pattern(x, y));
            }
        }

    TPNGObject image;
    image.LoadFromBitmapHandle(dib.bitmap(), false, 0);
    EXPECT_EQ(image.GetWidth(), 5);
    EXPECT_EQ(image.GetHeight(), 3);
    EXPECT_EQ(HeaderOf(image).ColorType, bpp <= 8 ? 3 : 2);
    EXPECT_EQ(HeaderOf(image).BitDepth, bpp <= 8 ? bpp : 8);
    // This covers the 32-bit case as well: its fourth byte must not become an alpha channel.
    EXPECT_EQ(image.AlphaRow(0), nullptr);
    EXPECT_EQ(PixelsOf(image), expected);
    std::vector<std::string> order = {"IHDR", "IDAT", "IEND"};
    // PNG requires the palette before the image data, so it is expected right after the header.
    if (bpp <= 8) order.insert(order.begin() + 1, "PLTE");
    const Bytes saved = SavePng(image);
    EXPECT_EQ(ChunkTypes(saved), order);
    EXPECT_EQ(PixelsOf(*LoadPng(saved)), expected);
}

// Five depths times two row orders make ten cases.
INSTANTIATE_TEST_SUITE_P(Formats, FromBitmapTest, ::testing::Combine(::testing::Values(1, 4, 8, 24, 32), ::testing::Bool()));

TEST_F(AssignTest, ThirtyTwoBitBitmapDropsItsAlpha)
{
    DibSection dib(2, 1, 32, false);
    dib.Put(0, 0, RGB(1, 2, 3));
    dib.Put(1, 0, RGB(250, 251, 252));
    // Bytes 3 and 7 are the fourth bytes of the two pixels. They are set after Put, so that
    // whatever it stores there is replaced, and they differ from each other and from 255, so an
    // image that honoured them would not report tkNone.
    dib.Row(0)[3] = 0;
    dib.Row(0)[7] = 128;
    TPNGObject image;
    image.LoadFromBitmapHandle(dib.bitmap(), false, 0);
    EXPECT_EQ(HeaderOf(image).ColorType, 2);
    EXPECT_EQ(HeaderOf(image).BitDepth, 8);
    EXPECT_EQ(image.TransparencyKind(), tkNone);
    EXPECT_EQ(PixelsOf(image), (std::vector<COLORREF>{RGB(1, 2, 3), RGB(250, 251, 252)}));
}

TEST_F(AssignTest, MonochromeBitmapBecomesATwoColourPalette)
{
    HBITMAP mono = CreateBitmap(3, 1, 1, 1, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP old = SelectObject(dc, mono);
    SetPixel(dc, 1, 0, White);
    // The bitmap has to leave the device context before it is used further: GDI does not delete a
    // bitmap that is still selected, and GetDIBits requires it to be unselected.
    SelectObject(dc, old);
    DeleteDC(dc);
    TPNGObject image;
    image.LoadFromBitmapHandle(mono, false, 0);
    // Deleted before the pixels are compared, so the image has to hold its own copy of them.
    DeleteObject(mono);
    EXPECT_EQ(HeaderOf(image).ColorType, 3);
    EXPECT_EQ(HeaderOf(image).BitDepth, 1);
    EXPECT_EQ(PixelsOf(image), (std::vector<COLORREF>{0, White, 0}));
}

TEST_F(AssignTest, PaletteBitmapWithTransparentColourGivesPaletteThenTransparency)
{
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf8bit);
    bitmap.SetSize(4, 2);
    // The colour of entry 5 of the bitmap's colour table.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    GetDIBits(nullptr, bitmap.Handle(), 0, 2, nullptr, &info, DIB_RGB_COLORS);
    const RGBQUAD entry = info.bmiColors[5];
    const COLORREF key = RGB(entry.rgbRed, entry.rgbGreen, entry.rgbBlue);
    SetPixel(bitmap.Canvas()->Handle(), 1, 0, key);
    SetPixel(bitmap.Canvas()->Handle(), 3, 1, key);
    bitmap.SetTransparent(true);
    bitmap.SetTransparentColor(static_cast<TColor>(key));

    TPNGObject image;
    image.Assign(&bitmap);
    EXPECT_EQ(HeaderOf(image).ColorType, 3);
    EXPECT_EQ(HeaderOf(image).BitDepth, 8);
    EXPECT_EQ(image.TransparencyKind(), tkColorKey);
    EXPECT_EQ(image.TransparentColor(), key);

    const Bytes saved = SavePng(image);
    const auto chunks = SplitChunks(saved);
    // The order matters to a reader: tRNS refers to palette entries, so it follows PLTE, and both
    // come before the image data.
    EXPECT_EQ(ChunkTypes(saved), (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
    ASSERT_EQ(chunks.size(), 5u);
    // 256 entries of three bytes each.
    EXPECT_EQ(chunks[1].data.size(), 768u);
    // One alpha byte per palette entry: entries 0 to 4 are opaque and entry 5, the key, is fully
    // transparent. The list may stop there, because PNG treats entries without a byte as opaque.
    EXPECT_EQ(chunks[2].data, (Bytes{255, 255, 255, 255, 255, 0}));

    // Drawn, the key pixels leave the target as it was.
    SurfaceCanvas target(4, 2, RGB(3, 3, 3));
    image.Draw(target.canvas(), Rect(0, 0, 4, 2));
    EXPECT_EQ(target.At(1, 0), RGB(3, 3, 3));
    EXPECT_EQ(target.At(3, 1), RGB(3, 3, 3));
    // Pixels that were not set in the bitmap are white and get drawn, which shows that Draw did
    // run and skipped only the key pixels.
    EXPECT_EQ(target.At(0, 0), White);
}

struct NoBitmapCase {
    std::string name;
    // Makes a handle that is not a usable bitmap.
    std::function<HBITMAP()> make;
    // Frees what make created, in the way its kind needs: DeleteObject for a palette, DeleteDC for
    // a device context, nothing for the null and the already deleted handle.
    std::function<void(HBITMAP)> release;
};

class NoBitmapTest : public AssignTest, public ::testing::WithParamInterface<NoBitmapCase> {};

// The image is loaded first, so the test also shows that a refused handle does not cost it the
// picture it had.
TEST_P(NoBitmapTest, IsRefusedAndTheImageStaysAsItWas)
{
    REQUIRE_PNGSUITE();
    auto image = LoadSuite("basn2c08.png");
    const std::vector<COLORREF> before = PixelsOf(*image);
    HBITMAP handle = GetParam().make();
    EXPECT_EQ(MessageOf<EInvalidGraphic>([&] { image->LoadFromBitmapHandle(handle, false, 0); }),
              "Bitmap image is not valid");
    // Released only after the call, so that the palette and the context are live objects of the
    // wrong kind while the image looks at them.
    GetParam().release(handle);
    EXPECT_EQ(image->GetWidth(), 32);
    EXPECT_EQ(PixelsOf(*image), before);
}

INSTANTIATE_TEST_SUITE_P(
    Handles, NoBitmapTest,
    ::testing::Values(NoBitmapCase{"null", [] { return static_cast<HBITMAP>(nullptr); }, [](HBITMAP) {}},
                      NoBitmapCase{"deleted",
                                   [] {
                                       // A handle value that did belong to a bitmap but no longer
                                       // does, unlike the null case.
                                       HBITMAP gone = CreateCompatibleBitmap(nullptr, 1, 1);
                                       DeleteObject(gone);
                                       return gone;
                                   },
                                   [](HBITMAP) {}},
                      NoBitmapCase{"palette",
                                   [] { return reinterpret_cast<HBITMAP>(CreateHalftonePalette(nullptr)); },
                                   [](HBITMAP h) { DeleteObject(reinterpret_cast<HPALETTE>(h)); }},
                      NoBitmapCase{"context", [] { return reinterpret_cast<HBITMAP>(CreateCompatibleDC(nullptr)); },
                                   [](HBITMAP h) { DeleteDC(reinterpret_cast<HDC>(h)); }}),
    [](const auto& info) { return info.param.name; });

TEST_F(AssignTest, EmptyBitmapIsNoBitmap)
{
    TBitmap empty;
    TPNGObject image;
    // A bitmap without a size fails with the same exception and message as an invalid handle, here
    // by way of Assign.
    EXPECT_EQ(MessageOf<EInvalidGraphic>([&] { image.Assign(&empty); }), "Bitmap image is not valid");
}

// --- copies -------------------------------------------------------------------------

TEST_F(AssignTest, AssignFromNothingEmptiesAndKeepsTheSettings)
{
    REQUIRE_PNGSUITE();
    auto image = LoadSuite("basi0g08.png");
    image->SetDeflateLevel(3);
    image->SetEncodeFilterSet(0x1F);
    image->SetIdatSizeLimit(100000);
    // Assigning null drops the picture, but the settings for writing made above must survive it.
    image->Assign(nullptr);
    EXPECT_TRUE(image->GetEmpty());
    EXPECT_EQ(image->GetWidth(), 0);
    EXPECT_EQ(image->DeflateLevel(), 3);
    EXPECT_EQ(image->EncodeFilterSet(), 0x1F);
    EXPECT_EQ(image->IdatSizeLimit(), 100000);
    // Not set in this test: the value came from loading the file, which is interlaced, and it
    // stays as well.
    EXPECT_EQ(image->InterlaceSetting(), 1);
}

TEST_F(AssignTest, SelfAssignmentLeavesTheImageAsItIs)
{
    REQUIRE_PNGSUITE();
    auto image = LoadSuite("basn3p08.png");
    const Bytes before = SavePng(*image);
    // Clearing the target before copying would destroy the source here. Comparing the saved bytes
    // covers the chunks and settings that reach the stream as well as the pixels.
    image->Assign(image.get());
    EXPECT_EQ(SavePng(*image), before);
}

TEST_F(AssignTest, CopyCarriesSettingsAndGammaValueButNotTheTables)
{
    REQUIRE_PNGSUITE();
    auto image = LoadSuite("g03n2c08.png");
    image->SetDeflateLevel(9);
    image->SetEncodeFilterSet(0x1F);
    image->SetInterlaceSetting(1);
    // A precondition: loading must have built a table that changes 128, or the check of the copy's
    // table below would prove nothing.
    ASSERT_NE(image->DecodeGammaTable[128], 128);

    TPNGObject copy;
    copy.Assign(image.get());
    EXPECT_EQ(copy.DeflateLevel(), 9);
    EXPECT_EQ(copy.EncodeFilterSet(), 0x1F);
    EXPECT_EQ(copy.InterlaceSetting(), 1);
    // The copy's table maps 128 to itself, although the gamma chunk is copied and the pixels are
    // equal.
    EXPECT_EQ(copy.DecodeGammaTable[128], 128);
    auto* gamma = copy.ChunkList().Find<TChunkgAMA>();
    ASSERT_NE(gamma, nullptr);
    EXPECT_EQ(gamma->GammaValue(), image->ChunkList().Find<TChunkgAMA>()->GammaValue());
    EXPECT_EQ(PixelsOf(copy), PixelsOf(*image));
    // Byte 12 is the last of the header chunk: width and height take four bytes each, then come
    // depth, colour type, compression, filter and interlace.
    EXPECT_EQ(SplitChunks(SavePng(copy))[0].data[12], 1);  // written interlaced
}

TEST_F(AssignTest, FailedCopyLeavesATargetEveryOperationAccepts)
{
    REQUIRE_PNGSUITE();
    auto source = LoadSuite("basn6a08.png");
    // A reference into the live image, so the writes below change what Assign reads; the copy on
    // the next line is for putting it back.
    TIHDRData& header = source->RequireHeader()->Header;
    const TIHDRData kept = header;
    // Storage of this size cannot be made.
    header.Width = 65535;
    // That makes 4,294,836,225 pixels, while the source's real storage stays small.
    header.Height = 65535;

    TPNGObject target;
    EXPECT_THROW(target.Assign(source.get()), EPNGOutMemory);
    // Restored before anything else uses the source, because its storage fits only the real size
    // and it is assigned again at the end.
    header = kept;

    EXPECT_EQ(target.GetWidth(), 0);
    EXPECT_EQ(target.GetHeight(), 0);
    EXPECT_EQ(target.TransparencyKind(), tkNone);
    // Reading outside an image without pixels gives 0 and does not raise.
    EXPECT_EQ(target.ReadPixel(0, 0), 0);
    SurfaceCanvas canvas(2, 2);
    target.Draw(canvas.canvas(), Rect(0, 0, 2, 2));
    // White is the default fill of SurfaceCanvas, so drawing the target has changed nothing.
    EXPECT_EQ(canvas.At(0, 0), White);
    // Saving a header without storage is refused in an orderly way.
    TMemoryStream stream;
    EXPECT_THROW(target.SaveToStream(stream), Exception);
    // And it takes the next copy.
    target.Assign(source.get());
    // A failed assignment must not spoil the object for later ones: the full copy works on the
    // same target.
    EXPECT_EQ(PixelsOf(target), PixelsOf(*source));
}

// --- pictures ----------------------------------------------------------------------

TEST_F(AssignTest, PictureHoldsADeepCopy)
{
    REQUIRE_PNGSUITE();
    auto image = LoadSuite("basn2c08.png");
    TPicture picture;
    picture.Assign(image.get());
    // The picture must hold an object of its own; with a shared one, the write below would change
    // both.
    ASSERT_NE(picture.Graphic(), image.get());
    const COLORREF original = static_cast<COLORREF>(image->ReadPixel(0, 0));
    image->WritePixel(0, 0, clRed);
    // Makes sure the write had an effect. If the pixel had been red before, the checks below would
    // pass even for a shared image.
    ASSERT_NE(static_cast<COLORREF>(image->ReadPixel(0, 0)), original);

    // The dark fill differs from the usual white, so a Draw that did nothing is easier to tell
    // from one that painted.
    SurfaceCanvas shown(32, 32, RGB(1, 1, 1));
    picture.Graphic()->Draw(shown.canvas(), Rect(0, 0, 32, 32));
    EXPECT_EQ(shown.At(0, 0), original);

    // Saving copies the picture's image into a new one through the picture.
    TPNGObject saved;
    saved.Assign(&picture);
    EXPECT_EQ(static_cast<COLORREF>(saved.ReadPixel(0, 0)), original);
}

TEST_F(AssignTest, PictureHoldingAJpegRefusesToBecomeAPng)
{
    REQUIRE_PNGSUITE();
    // An 8 x 8 colour JPEG made in memory, so the test needs no JPEG file.
    const Bytes jpeg = MakeJpeg(8, 8, false, Pattern);
    TJPEGImage placeholder;
    TReadOnlyMemoryStream stream(jpeg.data(), jpeg.size());
    placeholder.LoadFromStream(stream);
    TPicture picture;
    picture.Assign(&placeholder);

    auto image = LoadSuite("basn0g01.png");
    const Bytes before = SavePng(*image);
    // The message names the picture, not the JPEG in it.
    EXPECT_EQ(MessageOf<EConvertError>([&] { image->Assign(&picture); }), "Cannot assign a TPicture to a TPNGObject");
    EXPECT_EQ(SavePng(*image), before);

    TPicture empty;
    // A picture that holds nothing is refused in the same way and does not count as an assignment
    // of null, which would empty the image.
    EXPECT_EQ(MessageOf<EConvertError>([&] { image->Assign(&empty); }), "Cannot assign a TPicture to a TPNGObject");
    TCanvas canvas;
    EXPECT_EQ(MessageOf<EConvertError>([&] { image->Assign(&canvas); }), "Cannot assign a TCanvas to a TPNGObject");
}

// --- the clipboard ------------------------------------------------------------------

class ClipboardRoundTripTest : public AssignTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ClipboardRoundTripTest, OutAndInAsAPlainBitmap)
{
    REQUIRE_PNGSUITE();
    auto image = LoadSuite(GetParam());
    WORD format = 0;
    HGDIOBJ data = nullptr;
    HPALETTE palette = nullptr;
    // Fills in all three variables; the format tells what kind of handle data is.
    image->SaveToClipboardFormat(format, data, palette);
    EXPECT_EQ(format, CF_BITMAP);
    // Stops the test here if the handle is not a bitmap, because the next line puts it on the
    // clipboard.
    ASSERT_NE(AsBitmap(data), nullptr);
    // The test does not delete the handle itself after this; it stays with the clipboard, which is
    // emptied in TearDown.
    Clipboard().SetAsHandle(format, data);

    TPNGObject back;
    back.LoadFromClipboardFormat(CF_BITMAP, Clipboard().GetAsHandle(CF_BITMAP), nullptr);
    EXPECT_EQ(back.GetWidth(), image->GetWidth());
    EXPECT_EQ(back.GetHeight(), image->GetHeight());
    // RGB even for the 1-bit and palette files, whereas assigning those to a TBitmap keeps a
    // palette format.
    EXPECT_EQ(HeaderOf(back).ColorType, 2);
    EXPECT_EQ(back.TransparencyKind(), tkNone);
    // A plain bitmap carries no alpha, so basn6a08.png has to arrive already blended with white.
    EXPECT_EQ(PixelsOf(back), OnWhite(*image));

    // The same through the clipboard object.
    Clipboard().Assign(image.get());
    TPNGObject again;
    // Here the image finds the bitmap on the clipboard by itself, with no format or handle passed
    // in.
    again.Assign(&Clipboard());
    EXPECT_EQ(PixelsOf(again), OnWhite(*image));
}

INSTANTIATE_TEST_SUITE_P(Images, ClipboardRoundTripTest,
                         ::testing::Values("basn0g01.png", "basn2c08.png", "basn3p08.png", "basn6a08.png"),
                         [](const auto& info) { return info.param.substr(0, 8); });

TEST_F(AssignTest, ClipboardWithoutABitmapIsRefused)
{
    TPNGObject image;
    // The format is the right one but the handle is null. The message speaks of the clipboard,
    // unlike the one LoadFromBitmapHandle gives for a null handle.
    EXPECT_EQ(MessageOf<EInvalidGraphic>([&] { image.LoadFromClipboardFormat(CF_BITMAP, nullptr, nullptr); }),
              "Unsupported clipboard format");
    EXPECT_TRUE(image.GetEmpty());
}

}  // namespace
