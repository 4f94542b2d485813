// Bitmaps made from device-independent bits and read back in other formats.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <tuple>

#include "tests/gdi/gdi_fixtures.h"

namespace {

using gditest::Dib;
using gditest::DibSection;
using gditest::LiveObjectsTest;

// Checks that bitmap colours, indices and row order survive conversion between bit depths. Most
// tests fill a DibSection pixel by pixel, pass its handle to ReadBack, which calls GetDIBits into
// a fresh buffer, and decode that buffer with DibColor. The remaining tests call GetDIBits
// directly for partial, descriptive or refused reads, or check CreateDIBitmap, DuplicateBitmap and
// the generic handle conversions. The fixtures derive from LiveObjectsTest, so every context,
// bitmap and palette made in a test must be gone again when it ends.
constexpr COLORREF White = RGB(255, 255, 255);
constexpr COLORREF Black = RGB(0, 0, 0);

// Each channel varies differently, so swapped channels, columns or rows change the result: (2, 1)
// gives RGB(115, 65, 101), while (1, 0) gives RGB(65, 5, 99).
COLORREF ColorFor(int x, int y)
{
    return RGB(static_cast<BYTE>(15 + 50 * x), static_cast<BYTE>(5 + 60 * y), static_cast<BYTE>(99 + x * y));
}

// Reads pixel (x, y) of a DIB buffer as a colour.
COLORREF DibColor(const BITMAPINFO& info, const std::uint8_t* bits, int x, int y)
{
    const BITMAPINFOHEADER& h = info.bmiHeader;
    const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    // Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, which round up to 3
    // words, or 12 bytes.
    const std::size_t stride = (static_cast<std::size_t>(h.biWidth) * h.biBitCount + 31) / 32 * 4;
    // y counts from the top. With a positive height the bottom row comes first in memory, so at
    // height 2 the top row is found at index 1.
    const std::uint8_t* row = bits + stride * static_cast<std::size_t>(h.biHeight < 0 ? y : height - 1 - y);
    unsigned index = 0;
    switch (h.biBitCount) {
    // The leftmost pixel sits in the highest bit: x = 8 is bit 7 of the second byte.
    case 1: index = (row[x / 8] >> (7 - x % 8)) & 1; break;
    // Even columns take the high half of the byte, odd ones the low half.
    case 4: index = x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 15; break;
    case 8: index = row[x]; break;
    default: {
        const std::uint8_t* p = row + static_cast<std::size_t>(x) * (h.biBitCount / 8);
        // Direct colours lie in memory as blue, green, red; a fourth byte at 32 bits is ignored.
        return RGB(p[2], p[1], p[0]);
    }
    }
    const RGBQUAD& q = info.bmiColors[index];
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

// What one GetDIBits call produced: the header with its colour table, the pixel rows and the
// returned line count.
struct Read {
    BITMAPINFO info{};
    std::vector<std::uint8_t> bits;
    int lines = 0;
};

// Reads the whole bitmap in the requested format through a temporary context. The bitmap may still
// be selected elsewhere, as a DibSection's is. Pass height as a positive number; topDown alone
// decides the sign in the header.
Read ReadBack(HBITMAP bitmap, int width, int height, int bpp, bool topDown = false)
{
    Read r;
    r.info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    r.info.bmiHeader.biWidth = width;
    r.info.bmiHeader.biHeight = topDown ? -height : height;
    r.info.bmiHeader.biPlanes = 1;
    r.info.bmiHeader.biBitCount = static_cast<WORD>(bpp);
    r.info.bmiHeader.biCompression = BI_RGB;
    // The filler is not zero, so bytes GetDIBits leaves unwritten don't pass for black pixels or
    // index 0.
    r.bits.assign((static_cast<std::size_t>(width) * bpp + 31) / 32 * 4 * height, 0xEE);
    HDC dc = CreateCompatibleDC(nullptr);
    r.lines = GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), r.bits.data(), &r.info, DIB_RGB_COLORS);
    DeleteDC(dc);
    return r;
}

// --- GetDIBits from every kind of bitmap ----------------------------------------

class GetDIBitsTest : public LiveObjectsTest {};

// The parameters are source depth, source top-down, target depth and target top-down, in that
// order.
class GetDIBitsFormatTest : public LiveObjectsTest,
                            public ::testing::WithParamInterface<std::tuple<int, bool, int, bool>> {};

// A section of one format holding distinct colours, read as another.
TEST_P(GetDIBitsFormatTest, KeepsColoursAndRowOrder)
{
    const auto [sourceBpp, sourceTopDown, targetBpp, targetTopDown] = GetParam();
    constexpr int w = 3;
    constexpr int h = 2;
    std::vector<COLORREF> table;
    // Multiplying by the odd numbers 5 and 3 keeps all entries distinct even where the bytes wrap
    // at 256. Direct-colour sources get no table.
    if (sourceBpp <= 8)
        for (int i = 0; i < (1 << sourceBpp); ++i) table.push_back(RGB(static_cast<BYTE>(i * 5), static_cast<BYTE>(i * 3), 77));
    DibSection source(w, h, sourceBpp, sourceTopDown, table);
    std::vector<COLORREF> expected;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (sourceBpp <= 8) {
                // At 4 and 8 bits the six pixels use indices 1 to 6. At 1 bit the remainder gives
                // 1, 0, 1 in the top row and 0, 1, 0 below, so a flipped image still differs.
                const unsigned index = static_cast<unsigned>(x + w * y + 1) % (1u << sourceBpp);
                source.Put(x, y, index);
                expected.push_back(table[index]);
            } else {
                source.Put(x, y, ColorFor(x, y));
                expected.push_back(ColorFor(x, y));
            }
        }

    // Expected colours were gathered top row first, which matches DibColor's y for both target row
    // orders.
    const Read r = ReadBack(source.bitmap(), w, h, targetBpp, targetTopDown);
    ASSERT_EQ(r.lines, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(DibColor(r.info, r.bits.data(), x, y), expected[static_cast<std::size_t>(x + w * y)])
                << x << "," << y;
}

// Six colours fit every target but 1 bit; the source's own table fits wider ones.
INSTANTIATE_TEST_SUITE_P(Formats, GetDIBitsFormatTest,
                         ::testing::Combine(::testing::Values(1, 4, 8, 24, 32), ::testing::Bool(),
                                            ::testing::Values(4, 8, 24, 32), ::testing::Bool()));

// Compares the raw bytes as well as the table, because a consistent renumbering of both would
// leave the visible colours unchanged. Pixel 0 must still be index 250, whose entry is RGB(5, 250,
// 7).
TEST_F(GetDIBitsTest, IndexedSourceKeepsItsIndicesAndColours)
{
    std::vector<COLORREF> table(256);
    for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = RGB(static_cast<BYTE>(255 - i), static_cast<BYTE>(i), 7);
    DibSection source(4, 1, 8, false, table);
    for (int x = 0; x < 4; ++x) source.Put(x, 0, static_cast<std::uint32_t>(250 + x));
    const Read r = ReadBack(source.bitmap(), 4, 1, 8);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(r.bits[static_cast<std::size_t>(x)], 250 + x);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(r.info.bmiColors[i].rgbRed, 255 - i);
        EXPECT_EQ(r.info.bmiColors[i].rgbGreen, i);
    }
}

TEST_F(GetDIBitsTest, MonochromeAndCompatibleBitmaps)
{
    // Nine columns push x = 8 into the second byte of a row, so the checks on its left and lower
    // neighbours catch a wrong byte or row.
    HBITMAP mono = CreateBitmap(9, 2, 1, 1, nullptr);
    HBITMAP compatible = CreateCompatibleBitmap(nullptr, 2, 2);
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP old = SelectObject(dc, mono);
    SetPixel(dc, 8, 0, White);
    SelectObject(dc, compatible);
    SetPixel(dc, 1, 1, RGB(1, 2, 3));
    // Puts the context's first bitmap back, so that neither test bitmap is selected when the
    // context goes and both can be read and deleted.
    SelectObject(dc, old);
    DeleteDC(dc);

    const Read monoRead = ReadBack(mono, 9, 2, 1);
    EXPECT_EQ(DibColor(monoRead.info, monoRead.bits.data(), 8, 0), White);
    EXPECT_EQ(DibColor(monoRead.info, monoRead.bits.data(), 7, 0), Black);
    EXPECT_EQ(DibColor(monoRead.info, monoRead.bits.data(), 8, 1), Black);
    const Read colorRead = ReadBack(compatible, 2, 2, 24);
    EXPECT_EQ(DibColor(colorRead.info, colorRead.bits.data(), 1, 1), RGB(1, 2, 3));
    EXPECT_EQ(DibColor(colorRead.info, colorRead.bits.data(), 0, 0), Black);
    DeleteObject(mono);
    DeleteObject(compatible);
}

// The 300 pixels hold more distinct colours than the 256 entries an 8-bit table can offer, so an
// exact table is impossible.
TEST_F(GetDIBitsTest, ManyColoursIntoEightBitsTakeTheHalftonePalette)
{
    DibSection source(300, 1, 24, false);
    for (int x = 0; x < 300; ++x) source.Put(x, 0, RGB(static_cast<BYTE>(x), static_cast<BYTE>(x / 2), static_cast<BYTE>(255 - x / 3)));
    // Must follow the loop, which also writes pixel 0.
    source.Put(0, 0, RGB(51, 102, 153));  // a colour of the halftone cube
    const Read r = ReadBack(source.bitmap(), 300, 1, 8);
    EXPECT_EQ(DibColor(r.info, r.bits.data(), 0, 0), RGB(51, 102, 153));
    // Any other pixel lands on an entry close to it.
    const COLORREF got = DibColor(r.info, r.bits.data(), 200, 0);
    // The cube's levels are 51 apart, so the nearest level is at most 25 away. Here 200 lies near
    // 204, 100 near 102 and 189 near 204.
    EXPECT_LE(std::abs(GetRValue(got) - 200), 26);
    EXPECT_LE(std::abs(GetGValue(got) - 100), 26);
    EXPECT_LE(std::abs(GetBValue(got) - (255 - 66)), 26);
}

// The table must carry the two source colours instead of black and white. Which one gets index 0
// is left open, since DibColor looks up the table.
TEST_F(GetDIBitsTest, TwoColoursIntoOneBit)
{
    DibSection source(2, 1, 32, true);
    source.Put(0, 0, RGB(200, 10, 10));
    source.Put(1, 0, RGB(10, 10, 200));
    const Read r = ReadBack(source.bitmap(), 2, 1, 1);
    EXPECT_EQ(DibColor(r.info, r.bits.data(), 0, 0), RGB(200, 10, 10));
    EXPECT_EQ(DibColor(r.info, r.bits.data(), 1, 0), RGB(10, 10, 200));
}

TEST_F(GetDIBitsTest, ThirtyTwoBitsIntoTwentyFourDropTheFourthByte)
{
    DibSection source(2, 1, 32, false);
    source.Row(0)[0] = 1;
    source.Row(0)[1] = 2;
    source.Row(0)[2] = 3;
    source.Row(0)[3] = 128;  // an alpha a 32-bit bitmap may carry
    const Read r = ReadBack(source.bitmap(), 2, 1, 24);
    EXPECT_EQ(r.bits[0], 1);
    EXPECT_EQ(r.bits[1], 2);
    EXPECT_EQ(r.bits[2], 3);
    // Byte 3 is the second pixel's blue, black in the untouched source. A 128 here would mean the
    // fourth byte had been copied along.
    EXPECT_EQ(r.bits[3], 0);
}

TEST_F(GetDIBitsTest, ScanLinesFromTheBottomOfABottomUpDib)
{
    DibSection source(1, 3, 24, true);
    for (int y = 0; y < 3; ++y) source.Put(0, y, ColorFor(0, y));
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 1, 3, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    // One row of one 24-bit pixel: 3 bytes padded to 4. The header still gives the full height of
    // 3, although a single line is fetched.
    std::uint8_t bits[4] = {};
    HDC dc = CreateCompatibleDC(nullptr);
    // Scan line 1 of a bottom-up DIB of height 3 is the middle row.
    EXPECT_EQ(GetDIBits(dc, source.bitmap(), 1, 1, bits, &info, DIB_RGB_COLORS), 1);
    EXPECT_EQ(RGB(bits[2], bits[1], bits[0]), ColorFor(0, 1));
    // Past the last scan line: nothing.
    EXPECT_EQ(GetDIBits(dc, source.bitmap(), 3, 1, bits, &info, DIB_RGB_COLORS), 0);
    DeleteDC(dc);
}

// With a null buffer and no bit depth set, the call fills in the header and colour table from the
// bitmap itself, keeping the negative height of a top-down section.
TEST_F(GetDIBitsTest, DescribesTheBitmapWhenAskedWithoutBits)
{
    DibSection source(7, 5, 4, true, {Black, White});
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    EXPECT_EQ(GetDIBits(nullptr, source.bitmap(), 0, 5, nullptr, &info, DIB_RGB_COLORS), 5);
    EXPECT_EQ(info.bmiHeader.biWidth, 7);
    EXPECT_EQ(info.bmiHeader.biHeight, -5);
    EXPECT_EQ(info.bmiHeader.biBitCount, 4);
    // Seven 4-bit pixels take 28 bits, padded to 4 bytes, for each of 5 rows.
    EXPECT_EQ(info.bmiHeader.biSizeImage, 4u * 5u);
    EXPECT_EQ(info.bmiColors[1].rgbGreen, 255);
}

// The header and buffer would suit a 1 by 1 bitmap; the handles are what must be refused, first a
// deleted bitmap and then a live object of another kind.
TEST_F(GetDIBitsTest, RefusesWhatIsNoBitmap)
{
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 1, 1, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    std::uint8_t bits[4] = {};
    HBITMAP gone = CreateCompatibleBitmap(nullptr, 1, 1);
    DeleteObject(gone);
    EXPECT_EQ(GetDIBits(nullptr, gone, 0, 1, bits, &info, DIB_RGB_COLORS), 0);
    HPALETTE palette = CreateHalftonePalette(nullptr);
    EXPECT_EQ(GetDIBits(nullptr, reinterpret_cast<HBITMAP>(palette), 0, 1, bits, &info, DIB_RGB_COLORS), 0);
    DeleteObject(palette);
}

// --- CreateDIBitmap and copies ---------------------------------------------------

class DeviceBitmapTest : public LiveObjectsTest {};

TEST_F(DeviceBitmapTest, CreateDIBitmapTakesTheColoursOfTheDib)
{
    // Dib::Put counts rows from the top in both orders, so the same pixels are expected on each
    // pass.
    for (const bool topDown : {false, true}) {
        Dib dib(3, 2, 8, topDown, {RGB(1, 1, 1), RGB(2, 2, 2), RGB(250, 0, 3)});
        dib.Put(0, 0, 2);
        dib.Put(2, 1, 1);
        const GdiObjectCounts before = GdiLiveObjects();
        HBITMAP bitmap = CreateDIBitmap(nullptr, &dib.info.bmiHeader, CBM_INIT, dib.bits.data(), &dib.info, DIB_RGB_COLORS);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(GdiLiveObjects().bitmaps, before.bitmaps + 1);
        BITMAP record{};
        ASSERT_EQ(GetObjectA(bitmap, sizeof record, &record), static_cast<int>(sizeof record));
        EXPECT_EQ(record.bmWidth, 3);
        EXPECT_EQ(record.bmHeight, 2);
        // The result takes the 32-bit device format, not the 8 bits of the DIB.
        EXPECT_EQ(record.bmBitsPixel, 32);

        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP old = SelectObject(dc, bitmap);
        EXPECT_EQ(GetPixel(dc, 0, 0), RGB(250, 0, 3));
        // Never written, so it keeps index 0 and shows the first table entry.
        EXPECT_EQ(GetPixel(dc, 1, 0), RGB(1, 1, 1));
        EXPECT_EQ(GetPixel(dc, 2, 1), RGB(2, 2, 2));
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
}

TEST_F(DeviceBitmapTest, DuplicateIsAnIndependentCopy)
{
    DibSection source(2, 2, 4, false, {Black, RGB(9, 8, 7)});
    source.Put(1, 1, 1);
    HBITMAP copy = DuplicateBitmap(source.bitmap());
    ASSERT_NE(copy, nullptr);
    // Changing the source after copying shows whether the two share pixels; the copy must keep
    // index 1.
    source.Put(1, 1, 0);
    const Read r = ReadBack(copy, 2, 2, 24);
    EXPECT_EQ(DibColor(r.info, r.bits.data(), 1, 1), RGB(9, 8, 7));
    BITMAP record{};
    GetObjectA(copy, sizeof record, &record);
    // The copy stays a 4-bit section with reachable bits instead of becoming a device bitmap.
    EXPECT_EQ(record.bmBitsPixel, 4);
    EXPECT_NE(record.bmBits, nullptr);
    DeleteObject(copy);
    EXPECT_EQ(DuplicateBitmap(nullptr), nullptr);
}

TEST_F(DeviceBitmapTest, GenericHandlesConvertBackOnlyToTheirKind)
{
    HBITMAP bitmap = CreateCompatibleBitmap(nullptr, 1, 1);
    HPALETTE palette = CreateHalftonePalette(nullptr);
    EXPECT_EQ(AsBitmap(ToGdiObject(bitmap)), bitmap);
    EXPECT_EQ(AsPalette(ToGdiObject(bitmap)), nullptr);
    EXPECT_EQ(AsPalette(ToGdiObject(palette)), palette);
    EXPECT_EQ(AsBitmap(ToGdiObject(palette)), nullptr);
    DeleteObject(bitmap);
    DeleteObject(palette);
    // The variable still holds the old handle value, but a deleted object must no longer convert.
    EXPECT_EQ(AsBitmap(ToGdiObject(bitmap)), nullptr);
}

}  // namespace
