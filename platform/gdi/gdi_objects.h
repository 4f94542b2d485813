// The objects behind the handles of the graphics layer. Only the layer's own
// sources include this.
#pragma once

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/gdi/gdi.h"

struct GdiObject {
    enum class Kind { Bitmap, Palette };
    explicit GdiObject(Kind kind) : kind(kind) {}
    virtual ~GdiObject() = default;
    const Kind kind;
};

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

struct GdiBitmap final : GdiObject {
    GdiBitmap() : GdiObject(Kind::Bitmap) {}

    int width = 0;
    int height = 0;             // always positive; topDown tells the row order
    int bitsPerPixel = 0;       // 1, 4, 8, 24 or 32
    bool topDown = false;
    bool isDibSection = false;  // made by CreateDIBSection
    bool monochrome = false;    // 1 bit, black for 0 and white for 1
    std::size_t stride = 0;     // bytes per row, a multiple of 4
    BYTE* bits = nullptr;
    std::unique_ptr<BYTE, FreeDeleter> ownedBits;  // null when the caller owns bits
    std::vector<RGBQUAD> colorTable;                // 2^bitsPerPixel entries for <= 8 bits
    GdiDC* selectedInto = nullptr;

    BYTE* Row(int y) const  // y = 0 is the top row
    {
        const std::size_t index = topDown ? static_cast<std::size_t>(y) : static_cast<std::size_t>(height - 1 - y);
        return bits + index * stride;
    }
};

struct GdiPalette final : GdiObject {
    GdiPalette() : GdiObject(Kind::Palette) {}
    std::vector<PALETTEENTRY> entries;
};

struct GdiDC {
    enum class Kind { Memory, Surface };
    Kind kind = Kind::Memory;
    GdiBitmap* bitmap = nullptr;    // the selected bitmap: the stock 1 x 1 monochrome one by default
    GdiPalette* palette = nullptr;  // the selected palette: the stock default palette by default
    COLORREF bkColor = RGB(255, 255, 255);
    COLORREF textColor = RGB(0, 0, 0);
    int stretchMode = BLACKONWHITE;
    int dpiX = 96;
    int dpiY = 96;
    std::unique_ptr<GdiBitmap> surface;  // the wrapped pixel buffer of a surface context
};

namespace gdi_detail {

// Row size in bytes of a bitmap row, padded to 4 bytes; 0 on overflow.
std::size_t DibStride(int width, int bitsPerPixel);
// The largest pixel memory one bitmap may have.
inline constexpr std::size_t MaxBitmapBytes = 0x7FFFFFFF;

// A zeroed bitmap of the format, not yet known to the registry; null when the
// size is not positive or the memory cannot be had.
std::unique_ptr<GdiBitmap> MakeBitmap(int width, int height, int bitsPerPixel, bool topDown, bool cleared = true);
// Hands the bitmap to the registry of live objects and returns its handle.
HBITMAP RegisterBitmap(std::unique_ptr<GdiBitmap> bitmap);
// The 256 colours of the halftone palette.
void FillHalftone(std::vector<PALETTEENTRY>& entries);

bool IsLiveBitmap(const void* handle);
bool IsLivePalette(const void* handle);
bool IsLiveDC(const void* handle);
GdiBitmap* StockBitmap();
GdiPalette* StockPalette();

// Colour of pixel x of a row of the bitmap, with the colour table applied.
COLORREF PixelColor(const GdiBitmap& bitmap, const BYTE* row, int x);

}  // namespace gdi_detail
