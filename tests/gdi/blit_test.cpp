// Blits and DIB stretching onto surfaces and bitmaps, pixel for pixel.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "tests/gdi/gdi_fixtures.h"

namespace {

using gditest::Dib;
using gditest::DibSection;
using gditest::LiveObjectsTest;
using gditest::MonoBitmap;
using gditest::Surface;

constexpr COLORREF White = RGB(255, 255, 255);
constexpr COLORREF Black = RGB(0, 0, 0);

using gditest::Module;

// A distinct colour for each position.
COLORREF ColorFor(int x, int y)
{
    // Red follows the column and green the row, so swapped axes, shifted pixels or exchanged
    // channels change the result. For (1, 2) it is RGB(50, 80, 179). The casts lose nothing up to
    // x = 6 and y = 7, which covers the positions used here.
    return RGB(static_cast<BYTE>(10 + 40 * x), static_cast<BYTE>(20 + 30 * y), static_cast<BYTE>(200 - 7 * (x + y)));
}

// --- StretchDIBits -------------------------------------------------------------

class StretchDIBitsTest : public LiveObjectsTest {};

TEST_F(StretchDIBitsTest, OneBitImageEnlargedTwiceGivesTwoByTwoBlocks)
{
    // The table maps index 0 to black and 1 to white, so a set module comes out white.
    Dib dib(300, 300, 1, false, {Black, White});
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x) dib.Put(x, y, Module(x, y));
    Surface surface(600, 600, RGB(1, 2, 3));

    SetStretchBltMode(surface.dc(), COLORONCOLOR);
    // The expected result is the target's height, 600, and not the 300 rows of the source.
    EXPECT_EQ(StretchDIBits(surface.dc(), 0, 0, 600, 600, 0, 0, 300, 300, dib.bits.data(), &dib.info,
                            DIB_RGB_COLORS, SRCCOPY),
              600);

    // Mismatches are counted and checked once, since a failed check for each of the 360000 pixels
    // would flood the output.
    int wrong = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 600; ++x) {
            const COLORREF expected = Module(x / 2, y / 2) ? White : Black;
            // Halving both coordinates finds the module behind a 2 by 2 block. A surface's fourth
            // byte, which holds no colour, has to read 255 after drawing.
            if (surface.At(x, y) != expected || surface.UnusedByte(x, y) != 255) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
}

// Every pixel format and row order drawn at its own size, two pixels in.
class StretchDIBitsFormatTest : public LiveObjectsTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(StretchDIBitsFormatTest, DrawsEachPixelInItsColour)
{
    const auto [bpp, topDown] = GetParam();
    constexpr int w = 5;
    constexpr int h = 3;
    std::vector<COLORREF> table;
    // The table is filled to its full 2, 16 or 256 entries. Red and blue wrap around in the larger
    // ones, but green, 255 - i, differs for every entry, so no two are alike.
    if (bpp <= 8)
        for (int i = 0; i < (1 << bpp); ++i) table.push_back(RGB(static_cast<BYTE>(i * 13), static_cast<BYTE>(255 - i), static_cast<BYTE>(i * 7)));
    Dib dib(w, h, bpp, topDown, table);
    const auto valueAt = [&](int x, int y) -> std::uint32_t {
        // With a table the pixel value is an index: (4, 2) gives 14, which stays 14 at 4 and 8
        // bits and becomes 0 at 1 bit. At 24 and 32 bits the value is the colour itself.
        if (bpp <= 8) return static_cast<std::uint32_t>((x + w * y) % (1 << bpp));
        return ColorFor(x, y);
    };
    const auto colorAt = [&](int x, int y) { return bpp <= 8 ? table[valueAt(x, y)] : ColorFor(x, y); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) dib.Put(x, y, valueAt(x, y));

    // The surface is larger than the image, so the margin shows any pixel drawn outside. A width
    // of 5 also tests row padding: at 24 bits a row has 15 bytes of pixels and takes 16.
    Surface surface(9, 6, White);
    EXPECT_EQ(StretchDIBits(surface.dc(), 2, 1, w, h, 0, 0, w, h, dib.bits.data(), &dib.info, DIB_RGB_COLORS, SRCCOPY), h);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x) {
            const bool inside = x >= 2 && x < 2 + w && y >= 1 && y < 1 + h;
            EXPECT_EQ(surface.At(x, y), inside ? colorAt(x - 2, y - 1) : White) << "at " << x << "," << y;
        }
}

// Five depths, each with both row orders, make ten runs.
INSTANTIATE_TEST_SUITE_P(AllFormats, StretchDIBitsFormatTest,
                         ::testing::Combine(::testing::Values(1, 4, 8, 24, 32), ::testing::Bool()));

struct ScaleCase {
    std::string name;
    int sourceSize;
    int targetSize;
    // Holds targetSize entries. Entry t is t * sourceSize / targetSize rounded down, and the same
    // list serves both axes.
    std::vector<int> sourceIndexOfTarget;  // for each target column (and row)
};

class StretchDIBitsScaleTest : public LiveObjectsTest, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(StretchDIBitsScaleTest, TakesNearestPixelFromTheTopLeft)
{
    const ScaleCase& c = GetParam();
    Dib dib(c.sourceSize, c.sourceSize, 24, false);
    for (int y = 0; y < c.sourceSize; ++y)
        for (int x = 0; x < c.sourceSize; ++x) dib.Put(x, y, ColorFor(x, y));
    Surface surface(c.targetSize, c.targetSize);
    StretchDIBits(surface.dc(), 0, 0, c.targetSize, c.targetSize, 0, 0, c.sourceSize, c.sourceSize, dib.bits.data(),
                  &dib.info, DIB_RGB_COLORS, SRCCOPY);
    for (int y = 0; y < c.targetSize; ++y)
        for (int x = 0; x < c.targetSize; ++x)
            ASSERT_EQ(surface.At(x, y), ColorFor(c.sourceIndexOfTarget[x], c.sourceIndexOfTarget[y]))
                << "at " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Scales, StretchDIBitsScaleTest,
                         ::testing::Values(ScaleCase{"threeTimes", 2, 6, {0, 0, 0, 1, 1, 1}},
                                           ScaleCase{"halfFromTheFirst", 6, 3, {0, 2, 4}},
                                           ScaleCase{"shrinkDropsWholeLines", 5, 3, {0, 1, 3}},
                                           ScaleCase{"unevenEnlargement", 3, 5, {0, 0, 1, 1, 2}},
                                           ScaleCase{"sameSize", 4, 4, {0, 1, 2, 3}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(StretchDIBitsTest, ClipsToTheTargetAndTheSource)
{
    Dib dib(4, 4, 24, false);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) dib.Put(x, y, ColorFor(x, y));

    // Hanging over the top-left corner of the target.
    Surface small(3, 3, White);
    // The image covers target columns -2 to 1, so target (0, 0) shows image pixel (2, 1) and
    // column 2 keeps its white.
    StretchDIBits(small.dc(), -2, -1, 4, 4, 0, 0, 4, 4, dib.bits.data(), &dib.info, DIB_RGB_COLORS, SRCCOPY);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(small.At(x, y), ColorFor(x + 2, y + 1));
    EXPECT_EQ(small.At(2, 0), White);

    // A source rectangle reaching past the image: those target pixels stay.
    Surface target(4, 4, White);
    // Starting at (2, 2), just two columns and two rows of the image are left. They fill the
    // target's top-left 2 by 2 pixels at their own size; they are not stretched over the whole
    // rectangle.
    StretchDIBits(target.dc(), 0, 0, 4, 4, 2, 2, 4, 4, dib.bits.data(), &dib.info, DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(target.At(0, 0), ColorFor(2, 2));
    EXPECT_EQ(target.At(1, 1), ColorFor(3, 3));
    EXPECT_EQ(target.At(2, 0), White);
    EXPECT_EQ(target.At(0, 2), White);
    EXPECT_EQ(target.At(3, 3), White);
}

TEST_F(StretchDIBitsTest, DrawsNothingForEmptyOrReversedSizes)
{
    Dib dib(2, 2, 24, false);
    dib.Put(0, 0, Black);
    Surface surface(4, 4, White);
    // Each row gives target width and height, then source width and height, with one of them zero
    // or negative. Windows can mirror an image for negative sizes; here they must draw nothing and
    // return 0.
    const int sizes[][4] = {{0, 2, 2, 2}, {2, 0, 2, 2}, {-2, 2, 2, 2}, {2, -2, 2, 2}, {2, 2, 0, 2}, {2, 2, 2, -1}};
    for (const auto& s : sizes) {
        EXPECT_EQ(StretchDIBits(surface.dc(), 2, 2, s[0], s[1], 0, 0, s[2], s[3], dib.bits.data(), &dib.info,
                                DIB_RGB_COLORS, SRCCOPY),
                  0);
    }
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(surface.At(x, y), White);
}

TEST_F(StretchDIBitsTest, RefusesHeadersItCannotRead)
{
    Surface surface(2, 2);
    Dib dib(2, 2, 24, false);
    // Each change is made to a fresh copy of a valid image, so a refusal can come from that one
    // field alone.
    const auto refused = [&](auto change) {
        Dib copy = dib;
        change(copy.info.bmiHeader);
        return StretchDIBits(surface.dc(), 0, 0, 2, 2, 0, 0, 2, 2, copy.bits.data(), &copy.info, DIB_RGB_COLORS,
                             SRCCOPY) == 0;
    };
    EXPECT_TRUE(refused([](BITMAPINFOHEADER& h) { h.biBitCount = 16; }));
    EXPECT_TRUE(refused([](BITMAPINFOHEADER& h) { h.biCompression = 1; }));
    EXPECT_TRUE(refused([](BITMAPINFOHEADER& h) { h.biWidth = 0; }));
    EXPECT_TRUE(refused([](BITMAPINFOHEADER& h) { h.biHeight = 0; }));
    EXPECT_EQ(StretchDIBits(surface.dc(), 0, 0, 2, 2, 0, 0, 2, 2, nullptr, &dib.info, DIB_RGB_COLORS, SRCCOPY), 0);
}

// --- BitBlt and StretchBlt -------------------------------------------------------

class BlitTest : public LiveObjectsTest {};

// A colour pixel becomes 1 when it equals the source context's background colour and 0 otherwise.
// Brightness plays no part: white gives 0 here.
TEST_F(BlitTest, ColourIntoMonochromeMarksTheSourceBackground)
{
    DibSection source(4, 2, 32, false);
    // RGB(254, 0, 0) is one step from the background and must still give 0, so the match is exact.
    const COLORREF colors[2][4] = {{RGB(255, 0, 0), RGB(0, 0, 255), RGB(255, 0, 0), RGB(254, 0, 0)},
                                   {White, RGB(255, 0, 0), Black, RGB(255, 0, 0)}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) source.Put(x, y, colors[y][x]);
    MonoBitmap mask(4, 2);

    // The colour belongs on the source context, and must be set before the blit that reads it.
    SetBkColor(source.dc(), RGB(255, 0, 0));
    ASSERT_TRUE(BitBlt(mask.dc(), 0, 0, 4, 2, source.dc(), 0, 0, SRCCOPY));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(mask.Bit(x, y), colors[y][x] == RGB(255, 0, 0) ? 1 : 0) << x << "," << y;
}

// In this direction the colours come from the target context: 1 bits take its background colour
// and 0 bits its text colour.
TEST_F(BlitTest, MonochromeIntoColourTakesTheTargetsColours)
{
    MonoBitmap mono(3, 1);
    SetPixel(mono.dc(), 0, 0, White);
    SetPixel(mono.dc(), 1, 0, Black);
    SetPixel(mono.dc(), 2, 0, White);
    Surface surface(3, 1);
    SetBkColor(surface.dc(), RGB(255, 255, 0));
    SetTextColor(surface.dc(), RGB(0, 0, 128));

    ASSERT_TRUE(BitBlt(surface.dc(), 0, 0, 3, 1, mono.dc(), 0, 0, SRCCOPY));
    EXPECT_EQ(surface.At(0, 0), RGB(255, 255, 0));
    EXPECT_EQ(surface.At(1, 0), RGB(0, 0, 128));
    EXPECT_EQ(surface.At(2, 0), RGB(255, 255, 0));
}

struct RopCase {
    std::string name;
    DWORD rop;
    COLORREF expected;
};

class RasterOperationTest : public LiveObjectsTest, public ::testing::WithParamInterface<RopCase> {};

TEST_P(RasterOperationTest, CombinesSourceAndTargetBits)
{
    DibSection source(1, 1, 24, true);
    // The bit patterns make the operations tell apart. In red, 0x0F and 0x33 give 0x03 under AND,
    // 0x3F under OR, and 0xF0 for the inverted source.
    source.Put(0, 0, RGB(0x0F, 0xF0, 0x55));
    Surface surface(1, 1, RGB(0x33, 0x33, 0xAA));
    ASSERT_TRUE(BitBlt(surface.dc(), 0, 0, 1, 1, source.dc(), 0, 0, GetParam().rop));
    EXPECT_EQ(surface.At(0, 0), GetParam().expected);
    // The operation must apply to the three colour bytes alone; the fourth stays 255 even when the
    // source is inverted.
    EXPECT_EQ(surface.UnusedByte(0, 0), 255);
}

INSTANTIATE_TEST_SUITE_P(Rops, RasterOperationTest,
                         ::testing::Values(RopCase{"SRCCOPY", SRCCOPY, RGB(0x0F, 0xF0, 0x55)},
                                           RopCase{"NOTSRCCOPY", NOTSRCCOPY, RGB(0xF0, 0x0F, 0xAA)},
                                           RopCase{"SRCAND", SRCAND, RGB(0x03, 0x30, 0x00)},
                                           RopCase{"SRCPAINT", SRCPAINT, RGB(0x3F, 0xF3, 0xFF)}),
                         [](const auto& info) { return info.param.name; });

TEST_F(BlitTest, UnknownRasterOperationIsRefused)
{
    DibSection source(1, 1, 24, true);
    Surface surface(1, 1, White);
    EXPECT_FALSE(BitBlt(surface.dc(), 0, 0, 1, 1, source.dc(), 0, 0, 0x00660046));
    // A refused operation must leave the target as it was.
    EXPECT_EQ(surface.At(0, 0), White);
}

TEST_F(BlitTest, MonochromeRasterOperations)
{
    // Source bits 1100, target bits 1010.
    MonoBitmap source(4, 1);
    SetPixel(source.dc(), 0, 0, White);
    SetPixel(source.dc(), 1, 0, White);
    const struct {
        DWORD rop;
        int bits[4];
    } cases[] = {{SRCCOPY, {1, 1, 0, 0}}, {NOTSRCCOPY, {0, 0, 1, 1}}, {SRCAND, {1, 0, 0, 0}}, {SRCPAINT, {1, 1, 1, 0}}};
    for (const auto& c : cases) {
        // Each case needs a new target, because the blit overwrites the bits it combines. For
        // SRCAND, 1100 and 1010 give 1000; for SRCPAINT they give 1110.
        MonoBitmap target(4, 1);
        SetPixel(target.dc(), 0, 0, White);
        SetPixel(target.dc(), 2, 0, White);
        BitBlt(target.dc(), 0, 0, 4, 1, source.dc(), 0, 0, c.rop);
        for (int x = 0; x < 4; ++x) EXPECT_EQ(target.Bit(x, 0), c.bits[x]) << "rop " << c.rop << " x " << x;
    }
}

TEST_F(BlitTest, MaskStepsLeaveKeyPixelsAtAWholeScale)
{
    // The mask sequence of colour-keyed drawing, at twice the size: the key
    // colour leaves the background, the rest is drawn.
    const COLORREF key = RGB(0, 255, 0);
    DibSection source(2, 2, 32, false);
    source.Put(0, 0, key);
    source.Put(1, 0, RGB(200, 0, 0));
    source.Put(0, 1, RGB(0, 0, 200));
    source.Put(1, 1, key);
    Surface target(4, 4, RGB(9, 9, 9));
    MonoBitmap mask(4, 4);
    MonoBitmap inverse(4, 4);
    DibSection work(4, 4, 32, false);

    const COLORREF oldBackground = SetBkColor(source.dc(), key);
    // With the key as background, the mask gets 1 where the source has the key and 0 elsewhere,
    // already at the target's size.
    StretchBlt(mask.dc(), 0, 0, 4, 4, source.dc(), 0, 0, 2, 2, SRCCOPY);
    // The old background has to be back before source becomes a target below. With the key still
    // set, the 1 bits would stand for green, and RGB(200, 0, 0) AND green is black, so the picture
    // would be lost.
    SetBkColor(source.dc(), oldBackground);
    BitBlt(inverse.dc(), 0, 0, 4, 4, mask.dc(), 0, 0, NOTSRCCOPY);
    BitBlt(work.dc(), 0, 0, 4, 4, target.dc(), 0, 0, SRCCOPY);
    // Mask bits of 1 act as white and keep the background; bits of 0 act as black and clear the
    // places the picture will fill.
    BitBlt(work.dc(), 0, 0, 4, 4, mask.dc(), 0, 0, SRCAND);
    StretchBlt(source.dc(), 0, 0, 2, 2, inverse.dc(), 0, 0, 4, 4, SRCAND);
    // At each pixel one side is now black, so OR merges the two without mixing colours.
    StretchBlt(work.dc(), 0, 0, 4, 4, source.dc(), 0, 0, 2, 2, SRCPAINT);
    // The target is written once, with the finished picture; the steps between stay in work.
    BitBlt(target.dc(), 0, 0, 4, 4, work.dc(), 0, 0, SRCCOPY);

    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const int sx = x / 2;
            const int sy = y / 2;
            COLORREF expected = RGB(9, 9, 9);
            if (sx == 1 && sy == 0) expected = RGB(200, 0, 0);
            if (sx == 0 && sy == 1) expected = RGB(0, 0, 200);
            EXPECT_EQ(target.At(x, y), expected) << x << "," << y;
        }
}

TEST_F(BlitTest, TransparentBltLeavesKeyPixelsAtAnyScale)
{
    const COLORREF key = RGB(255, 0, 255);
    DibSection source(5, 1, 24, true);
    const COLORREF row[5] = {key, RGB(1, 2, 3), key, RGB(4, 5, 6), RGB(7, 8, 9)};
    for (int x = 0; x < 5; ++x) source.Put(x, 0, row[x]);
    Surface target(3, 1, White);
    // Five columns shrink to three, so the second key pixel and the last colour are dropped. The
    // colours that remain must arrive unblended, and target column 0, which falls on a key pixel,
    // keeps its white.
    ASSERT_TRUE(TransparentBlt(target.dc(), 0, 0, 3, 1, source.dc(), 0, 0, 5, 1, key));
    // Columns 0, 1 and 3 of the source.
    EXPECT_EQ(target.At(0, 0), White);
    EXPECT_EQ(target.At(1, 0), RGB(1, 2, 3));
    EXPECT_EQ(target.At(2, 0), RGB(4, 5, 6));
}

TEST_F(BlitTest, IntoATableTakesTheNearestEntry)
{
    DibSection target(3, 1, 8, false, {Black, RGB(250, 0, 0), RGB(0, 0, 250), White});
    DibSection source(3, 1, 24, false);
    source.Put(0, 0, RGB(240, 10, 10));
    source.Put(1, 0, RGB(10, 10, 200));
    source.Put(2, 0, RGB(200, 200, 200));
    ASSERT_TRUE(BitBlt(target.dc(), 0, 0, 3, 1, source.dc(), 0, 0, SRCCOPY));
    // The results are table indices. RGB(240, 10, 10) is closest to entry 1, with a squared
    // distance of 300, and the light grey is closer to white than to black.
    EXPECT_EQ(target.Get(0, 0), 1u);
    EXPECT_EQ(target.Get(1, 0), 2u);
    EXPECT_EQ(target.Get(2, 0), 3u);
}

TEST_F(BlitTest, BetweenTableFormatsByColour)
{
    // A 1-bit section with its own colours into a 4-bit one with the same
    // colours at other places.
    DibSection source(2, 1, 1, true, {RGB(10, 20, 30), RGB(40, 50, 60)});
    source.Put(1, 0, 1);
    std::vector<COLORREF> table(16, Black);
    // The source's indices 0 and 1 have to arrive as 7 and 9. Copying the indices unchanged would
    // give black for both, since the other entries are black.
    table[7] = RGB(10, 20, 30);
    table[9] = RGB(40, 50, 60);
    DibSection target(2, 1, 4, false, table);
    BitBlt(target.dc(), 0, 0, 2, 1, source.dc(), 0, 0, SRCCOPY);
    EXPECT_EQ(target.Get(0, 0), 7u);
    EXPECT_EQ(target.Get(1, 0), 9u);
}

TEST_F(BlitTest, CopyWithinOneBitmapReadsTheOriginal)
{
    Surface surface(1, 4);
    for (int y = 0; y < 4; ++y) surface.Set(0, y, ColorFor(0, y));
    // Rows 0 to 2 move down by one and overlap themselves. A plain copy from the top would read
    // rows it had just written and spread row 0 over the whole column.
    BitBlt(surface.dc(), 0, 1, 1, 3, surface.dc(), 0, 0, SRCCOPY);
    EXPECT_EQ(surface.At(0, 0), ColorFor(0, 0));
    for (int y = 1; y < 4; ++y) EXPECT_EQ(surface.At(0, y), ColorFor(0, y - 1));
}

TEST_F(BlitTest, ClipsAndIgnoresEmptySizes)
{
    DibSection source(2, 2, 24, false);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) source.Put(x, y, ColorFor(x, y));
    Surface surface(3, 3, White);
    // One source pixel fits inside the surface, and a clipped blit still reports success.
    EXPECT_TRUE(BitBlt(surface.dc(), 2, 2, 2, 2, source.dc(), 0, 0, SRCCOPY));
    EXPECT_EQ(surface.At(2, 2), ColorFor(0, 0));
    // From (1, 1) the source has a single pixel left; the target pixels with no source behind them
    // keep their colour.
    EXPECT_TRUE(BitBlt(surface.dc(), 0, 0, 2, 2, source.dc(), 1, 1, SRCCOPY));
    EXPECT_EQ(surface.At(0, 0), ColorFor(1, 1));
    EXPECT_EQ(surface.At(1, 0), White);
    EXPECT_EQ(surface.At(0, 1), White);
    // Empty or negative sizes succeed here and draw nothing, whereas StretchDIBits returns 0 for
    // them.
    EXPECT_TRUE(BitBlt(surface.dc(), 1, 1, -1, 1, source.dc(), 0, 0, SRCCOPY));
    EXPECT_TRUE(StretchBlt(surface.dc(), 1, 1, 1, 1, source.dc(), 0, 0, 0, 2, SRCCOPY));
    EXPECT_EQ(surface.At(1, 1), White);
}

TEST_F(BlitTest, StaleContextsAreRefused)
{
    Surface surface(1, 1);
    HDC gone = CreateCompatibleDC(nullptr);
    // The handle keeps its value after DeleteDC but names no live context, so it must be refused
    // both as source and as target.
    DeleteDC(gone);
    EXPECT_FALSE(BitBlt(surface.dc(), 0, 0, 1, 1, gone, 0, 0, SRCCOPY));
    EXPECT_FALSE(BitBlt(gone, 0, 0, 1, 1, surface.dc(), 0, 0, SRCCOPY));
}

TEST_F(BlitTest, MemoryBitmapsKeepTheUnusedByteZero)
{
    DibSection target(1, 1, 32, true);
    Surface surface(1, 1, RGB(1, 2, 3));
    BitBlt(target.dc(), 0, 0, 1, 1, surface.dc(), 0, 0, SRCCOPY);
    // A surface holds 255 in this byte, so copying whole 32-bit pixels would carry it into the
    // bitmap, where it has to stay 0.
    EXPECT_EQ(target.Row(0)[3], 0);
    EXPECT_EQ(target.Get(0, 0), RGB(1, 2, 3));
}

TEST_F(BlitTest, FillAndPixelAccess)
{
    Surface surface(3, 2, White);
    // The rectangle spans columns 1 to 5 and rows -1 to 0; after clipping, columns 1 and 2 of row
    // 0 are left.
    EXPECT_TRUE(FillSolidRect(surface.dc(), 1, -1, 5, 2, RGB(10, 20, 30)));
    EXPECT_EQ(surface.At(0, 0), White);
    EXPECT_EQ(surface.At(1, 0), RGB(10, 20, 30));
    EXPECT_EQ(surface.At(2, 0), RGB(10, 20, 30));
    EXPECT_EQ(surface.At(1, 1), White);
    EXPECT_EQ(GetPixel(surface.dc(), 2, 0), RGB(10, 20, 30));
    // Column 3 is just past the right edge. Reading or writing outside gives CLR_INVALID, which
    // cannot be mistaken for a colour.
    EXPECT_EQ(GetPixel(surface.dc(), 3, 0), CLR_INVALID);
    EXPECT_EQ(SetPixel(surface.dc(), -1, 0, Black), CLR_INVALID);

    DibSection table(1, 1, 4, false, {Black, RGB(128, 0, 0), White});
    // SetPixel returns the colour it stored, here the nearest table entry and not the colour asked
    // for.
    EXPECT_EQ(SetPixel(table.dc(), 0, 0, RGB(120, 10, 0)), RGB(128, 0, 0));
}

}  // namespace
