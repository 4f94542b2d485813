// Surfaces, DIB sections and a leak check shared by the graphics layer tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gdi/gdi.h"

namespace gditest {

// Stores a value in a row of the given bits per pixel: an index for tables,
// a colour (red low) otherwise.
inline void PutPixel(std::uint8_t* row, int bpp, int x, std::uint32_t value)
{
    switch (bpp) {
    case 1: {
        const int shift = 7 - x % 8;
        row[x / 8] = static_cast<std::uint8_t>((row[x / 8] & ~(1 << shift)) | ((value & 1) << shift));
        break;
    }
    case 4: {
        const int shift = x % 2 == 0 ? 4 : 0;
        row[x / 2] = static_cast<std::uint8_t>((row[x / 2] & ~(15 << shift)) | ((value & 15) << shift));
        break;
    }
    case 8: row[x] = static_cast<std::uint8_t>(value); break;
    default: {
        std::uint8_t* p = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(bpp / 8);
        p[0] = GetBValue(value);
        p[1] = GetGValue(value);
        p[2] = GetRValue(value);
    }
    }
}

// A QR-code-like pattern of dark (1) and light (0) modules.
inline int Module(int x, int y)
{
    unsigned v = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    return static_cast<int>((v >> 15) & 1u);
}

// Fails a test that leaves more or fewer live contexts, bitmaps or palettes
// than it found.
class LiveObjectsTest : public ::testing::Test {
protected:
    void SetUp() override { before_ = GdiLiveObjects(); }
    void TearDown() override
    {
        const GdiObjectCounts after = GdiLiveObjects();
        EXPECT_EQ(after.deviceContexts, before_.deviceContexts) << "device contexts leaked or lost";
        EXPECT_EQ(after.bitmaps, before_.bitmaps) << "bitmaps leaked or lost";
        EXPECT_EQ(after.palettes, before_.palettes) << "palettes leaked or lost";
    }

private:
    GdiObjectCounts before_;
};

// A 32-bit top-down pixel buffer wrapped by a surface context, as a window
// or printer page is.
class Surface {
public:
    Surface(int width, int height, COLORREF fill = RGB(255, 255, 255))
        : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height)
    {
        Fill(fill);
        dc_ = CreateSurfaceDC(pixels_.data(), width, height, width * 4, 96, 96);
    }
    ~Surface() { DeleteDC(dc_); }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    HDC dc() const { return dc_; }
    int width() const { return width_; }
    int height() const { return height_; }
    void Fill(COLORREF color)
    {
        for (auto& p : pixels_) p = Word(color) | 0xFF000000u;
    }
    // The colour at (x, y), red in the low byte.
    COLORREF At(int x, int y) const
    {
        const std::uint32_t w = pixels_[static_cast<std::size_t>(y) * width_ + x];
        return RGB(static_cast<BYTE>(w >> 16), static_cast<BYTE>(w >> 8), static_cast<BYTE>(w));
    }
    std::uint8_t UnusedByte(int x, int y) const
    {
        return static_cast<std::uint8_t>(pixels_[static_cast<std::size_t>(y) * width_ + x] >> 24);
    }
    void Set(int x, int y, COLORREF color) { pixels_[static_cast<std::size_t>(y) * width_ + x] = Word(color) | 0xFF000000u; }

private:
    static std::uint32_t Word(COLORREF c)
    {
        return (std::uint32_t{GetRValue(c)} << 16) | (std::uint32_t{GetGValue(c)} << 8) | GetBValue(c);
    }
    int width_;
    int height_;
    std::vector<std::uint32_t> pixels_;
    HDC dc_ = nullptr;
};

// A DIB section selected into its own memory context.
class DibSection {
public:
    DibSection(int width, int height, int bitsPerPixel, bool topDown, const std::vector<COLORREF>& table = {})
        : width_(width), height_(height), bpp_(bitsPerPixel), topDown_(topDown)
    {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = topDown ? -height : height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = static_cast<WORD>(bitsPerPixel);
        info.bmiHeader.biCompression = BI_RGB;
        info.bmiHeader.biClrUsed = static_cast<DWORD>(table.size());
        for (std::size_t i = 0; i < table.size(); ++i)
            info.bmiColors[i] = RGBQUAD{GetBValue(table[i]), GetGValue(table[i]), GetRValue(table[i]), 0};
        dc_ = CreateCompatibleDC(nullptr);
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
        old_ = SelectObject(dc_, bitmap_);
    }
    ~DibSection()
    {
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    DibSection(const DibSection&) = delete;
    DibSection& operator=(const DibSection&) = delete;

    HDC dc() const { return dc_; }
    HBITMAP bitmap() const { return bitmap_; }
    std::size_t stride() const { return (static_cast<std::size_t>(width_) * bpp_ + 31) / 32 * 4; }
    // Row y, 0 being the top row, whatever the row order in memory.
    std::uint8_t* Row(int y) const
    {
        const int index = topDown_ ? y : height_ - 1 - y;
        return static_cast<std::uint8_t*>(bits_) + stride() * static_cast<std::size_t>(index);
    }
    // Stores a value: an index for tables, a colour (red low) otherwise.
    void Put(int x, int y, std::uint32_t value) { PutPixel(Row(y), bpp_, x, value); }
    std::uint32_t Get(int x, int y) const
    {
        const std::uint8_t* row = Row(y);
        switch (bpp_) {
        case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
        case 4: return x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 15;
        case 8: return row[x];
        default: {
            const std::uint8_t* p = row + static_cast<std::size_t>(x) * (bpp_ / 8);
            return RGB(p[2], p[1], p[0]);
        }
        }
    }

private:
    int width_;
    int height_;
    int bpp_;
    bool topDown_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HBITMAP old_ = nullptr;
    void* bits_ = nullptr;
};

// A monochrome bitmap (CreateBitmap, 1 plane, 1 bit) in its own context.
class MonoBitmap {
public:
    MonoBitmap(int width, int height)
    {
        dc_ = CreateCompatibleDC(nullptr);
        bitmap_ = CreateBitmap(width, height, 1, 1, nullptr);
        old_ = SelectObject(dc_, bitmap_);
    }
    ~MonoBitmap()
    {
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    MonoBitmap(const MonoBitmap&) = delete;
    MonoBitmap& operator=(const MonoBitmap&) = delete;
    HDC dc() const { return dc_; }
    // 1 for white, 0 for black.
    int Bit(int x, int y) const { return GetPixel(dc_, x, y) == RGB(255, 255, 255) ? 1 : 0; }

private:
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HBITMAP old_ = nullptr;
};

// A bitmap-info record for a DIB held in a vector.
struct Dib {
    BITMAPINFO info{};
    std::vector<std::uint8_t> bits;
    int width = 0;
    int height = 0;
    int bpp = 0;
    bool topDown = false;

    Dib(int w, int h, int bitsPerPixel, bool top, const std::vector<COLORREF>& table = {})
        : width(w), height(h), bpp(bitsPerPixel), topDown(top)
    {
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = top ? -h : h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = static_cast<WORD>(bitsPerPixel);
        info.bmiHeader.biCompression = BI_RGB;
        info.bmiHeader.biClrUsed = static_cast<DWORD>(table.size());
        for (std::size_t i = 0; i < table.size(); ++i)
            info.bmiColors[i] = RGBQUAD{GetBValue(table[i]), GetGValue(table[i]), GetRValue(table[i]), 0};
        bits.assign(Stride() * static_cast<std::size_t>(h), 0);
    }
    std::size_t Stride() const { return (static_cast<std::size_t>(width) * bpp + 31) / 32 * 4; }
    std::uint8_t* Row(int y)
    {
        return bits.data() + Stride() * static_cast<std::size_t>(topDown ? y : height - 1 - y);
    }
    void Put(int x, int y, std::uint32_t value) { PutPixel(Row(y), bpp, x, value); }
};

}  // namespace gditest
