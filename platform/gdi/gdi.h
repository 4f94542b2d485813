// Software graphics device layer: device contexts, bitmaps (device-independent
// sections, monochrome and compatible ones), logical palettes, blits and the
// few helpers the picture code calls by their familiar names.
//
// Handles are pointers to objects of this layer. Every function checks a
// handle against the set of live objects before it uses it, so a stale or
// foreign handle is refused (0 / false), never dereferenced.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = unsigned int;
using BOOL = int;
using COLORREF = std::uint32_t;  // 0x00BBGGRR: red in the low byte

struct GdiObject;
struct GdiBitmap;
struct GdiPalette;
struct GdiDC;
using HGDIOBJ = GdiObject*;
using HBITMAP = GdiBitmap*;
using HPALETTE = GdiPalette*;
using HDC = GdiDC*;

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // positive: rows bottom-up; negative: top-down
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

// A bitmap-info header followed by room for a full 256-entry colour table.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[256];
};

struct PALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
};

// A logical palette description with room for 256 entries.
struct LOGPALETTE {
    WORD palVersion;
    WORD palNumEntries;
    PALETTEENTRY palPalEntry[256];
};

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void* bmBits;
};

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

inline constexpr DWORD BI_RGB = 0;
inline constexpr UINT DIB_RGB_COLORS = 0;
inline constexpr DWORD CBM_INIT = 4;
inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr DWORD NOTSRCCOPY = 0x00330008;
inline constexpr DWORD SRCAND = 0x008800C6;
inline constexpr DWORD SRCPAINT = 0x00EE0086;
inline constexpr int BLACKONWHITE = 1;
inline constexpr int WHITEONBLACK = 2;
inline constexpr int COLORONCOLOR = 3;
inline constexpr int HALFTONE = 4;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int BITSPIXEL = 12;
inline constexpr UINT CLR_INVALID = 0xFFFFFFFF;
inline constexpr UINT GDI_ERROR = 0xFFFFFFFF;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b)
{
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }

// --- device contexts -----------------------------------------------------------

// A memory context compatible with dc, or with the screen when dc is 0.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// A context that draws into a 32-bit pixel buffer the caller owns (the screen,
// a window area, a printer page): rows top-down, stride bytes apart, each pixel
// blue, green, red and an unused byte. dpiX/dpiY are its resolution. Pixels
// drawn there get 255 in the unused byte, so the buffer stays a valid opaque
// image for toolkits that read it as 0xFFRRGGBB; 32-bit bitmaps get 0.
HDC CreateSurfaceDC(void* pixels, int width, int height, int stride, int dpiX, int dpiY);
// The resolution the screen reports (96 unless changed).
void SetScreenResolution(int dpiX, int dpiY);
int GetDeviceCaps(HDC dc, int index);

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
// For a bitmap fills a BITMAP record; for a palette a WORD entry count.
// Returns the bytes written, 0 for a handle that is no live object.
int GetObjectA(HGDIOBJ object, int size, void* buffer);
// The same for typed handles (the object types are opaque here).
HGDIOBJ ToGdiObject(HBITMAP bitmap);
HGDIOBJ ToGdiObject(HPALETTE palette);
// Back from a generic handle: null when it is no live object of that kind.
HBITMAP AsBitmap(HGDIOBJ object);
HPALETTE AsPalette(HGDIOBJ object);
HBITMAP SelectObject(HDC dc, HBITMAP bitmap);
BOOL DeleteObject(HBITMAP bitmap);
BOOL DeleteObject(HPALETTE palette);
int GetObjectA(HBITMAP bitmap, int size, void* buffer);
int GetObjectA(HPALETTE palette, int size, void* buffer);

COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF GetBkColor(HDC dc);
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
int SetStretchBltMode(HDC dc, int mode);
int GetStretchBltMode(HDC dc);

// --- bitmaps -------------------------------------------------------------------

// A device-independent section of 1, 4, 8, 24 or 32 bits per pixel; *bits
// receives its zeroed pixel memory. 0 when the header is invalid or the memory
// cannot be had.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, void* section, DWORD offset);
// This layer's own: the same, with pixel memory that is not cleared, for a
// caller that writes or clears every byte before anything reads it (a
// decoder writing every row). Clearing a large picture's memory costs about as
// much as writing it.
HBITMAP CreateDIBSectionUncleared(HDC dc, const BITMAPINFO* info, UINT usage, void** bits);
// Monochrome when planes and bitsPerPixel are 1; otherwise a 32-bit bitmap.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
// A 32-bit bitmap, the format of every device this layer has.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// A compatible bitmap initialised (with CBM_INIT) from device-independent bits.
HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage);
// Copies scan lines [start, start + lines) of the bitmap, converted to the
// format of info (1, 4, 8, 24 or 32 bits; scan line 0 is the bottom row when
// biHeight is positive, the top row when negative), into bits. For 8 bits per
// pixel and fewer it fills info's colour table: with the bitmap's own colours
// when it has a table, with the colours it uses when they fit, else with a
// fixed palette (black and white, the 16 standard colours, or the halftone
// palette), each pixel taking the nearest entry. With bits null and
// biBitCount 0 it only describes the bitmap in info. Returns the lines
// copied, 0 on failure.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage);

// --- palettes ------------------------------------------------------------------

HPALETTE CreatePalette(const LOGPALETTE* palette);
// The fixed 256-colour halftone palette.
HPALETTE CreateHalftonePalette(HDC dc);
BOOL ResizePalette(HPALETTE palette, UINT entries);
UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries);
UINT SetPaletteEntries(HPALETTE palette, UINT start, UINT count, const PALETTEENTRY* entries);
UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF color);
HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL forceBackground);
UINT RealizePalette(HDC dc);

// A new bitmap of the same kind, size, pixel format, colour table and pixels;
// 0 for a handle that is no bitmap.
HBITMAP DuplicateBitmap(HBITMAP bitmap);

// --- blits ---------------------------------------------------------------------
//
// Blits copy between the bitmaps selected into two contexts. Both rectangles
// are clipped to their bitmaps; nothing outside either is read or written.
// A width or height that is zero or negative draws nothing. Stretching picks
// the nearest source pixel from the top-left: destination column i takes
// source column sx + i * sw / width, rounded down, so shrinking drops whole
// rows and columns and enlarging by a whole factor repeats each pixel as a block.
//
// The source is turned into the destination's form first:
//  - colour into a monochrome bitmap: 1 where the source pixel has the source
//    context's background colour, 0 elsewhere;
//  - monochrome into colour: 1 becomes the destination context's background
//    colour, 0 its text colour;
//  - into a bitmap with a colour table: the nearest entry of that table.
// The raster operation then combines it with the destination: SRCCOPY,
// NOTSRCCOPY, SRCAND and SRCPAINT act on the stored bits (colour, or index).

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop);
BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int sw, int sh,
                DWORD rop);
// Copies a device-independent bitmap, stretched or shrunk, into the rectangle;
// shrinking drops whole rows and columns. Returns the rows drawn, 0 on failure.
// Source rows are numbered from the top of the image, whatever the DIB's row
// order. The DIB's colours come from its own colour table.
int StretchDIBits(HDC dest, int x, int y, int width, int height, int sx, int sy, int sw, int sh, const void* bits,
                  const BITMAPINFO* info, UINT usage, DWORD rop);
// A stretched copy that leaves the destination as it was wherever the source
// pixel has the colour key.
BOOL TransparentBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int sw, int sh,
                    COLORREF key);
// Fills the rectangle with the colour (the nearest entry for a bitmap with a
// colour table, black or white for a monochrome one).
BOOL FillSolidRect(HDC dest, int x, int y, int width, int height, COLORREF color);
// The colour of a pixel of the selected bitmap; CLR_INVALID outside it.
COLORREF GetPixel(HDC dc, int x, int y);
// Sets a pixel as FillSolidRect would; returns the colour stored, or
// CLR_INVALID outside the bitmap.
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);

// --- helpers -------------------------------------------------------------------

// a * b / c rounded to the nearest integer (halves away from zero); -1 when c is 0.
int MulDiv(int a, int b, int c);

// Live device contexts, bitmaps and palettes, for tests that prove nothing leaks.
struct GdiObjectCounts {
    int deviceContexts = 0;
    int bitmaps = 0;
    int palettes = 0;
    int Total() const { return deviceContexts + bitmaps + palettes; }
    bool operator==(const GdiObjectCounts&) const = default;
    GdiObjectCounts operator+(const GdiObjectCounts& other) const
    {
        return {deviceContexts + other.deviceContexts, bitmaps + other.bitmaps, palettes + other.palettes};
    }
};
GdiObjectCounts GdiLiveObjects();
