// Drawing the image into a rectangle of a canvas: a plain stretched copy for
// opaque images, a masked copy that leaves out the key colour, or a
// per-pixel alpha blend over what the target already shows.
#include <algorithm>

#include "png/pngimage.h"

namespace {

// Draws the whole image into the rectangle so that pixels of the key colour
// leave the target as it was: the key becomes a monochrome mask, the target's
// rectangle is cut out where the image is drawn, the image is cut out where
// the key was, and the two are put together before going to the target.
void DrawColorKeyed(HDC target, const void* bits, const BITMAPINFOHEADER& header, COLORREF key, const TRect& rect,
                    const BITMAPINFO* info)
{
    const int w = rect.Right - rect.Left;
    const int h = rect.Bottom - rect.Top;
    // The sign of a DIB height only tells the row order, so the blits take the magnitudes as
    // extents.
    const int sw = std::abs(header.biWidth);
    const int sh = std::abs(header.biHeight);

    HDC sourceDC = CreateCompatibleDC(target);
    // This is a device bitmap filled with a copy of the pixels, so the masking done on sourceDC
    // below leaves the image's own rows as they were.
    HBITMAP source = CreateDIBitmap(target, &header, CBM_INIT, bits, info, DIB_RGB_COLORS);
    HBITMAP oldSource = SelectObject(sourceDC, source);

    HDC inverseDC = CreateCompatibleDC(target);
    HBITMAP inverse = CreateBitmap(w, h, 1, 1, nullptr);
    HBITMAP oldInverse = SelectObject(inverseDC, inverse);

    HDC maskDC = CreateCompatibleDC(target);
    HBITMAP mask = CreateBitmap(w, h, 1, 1, nullptr);
    HBITMAP oldMask = SelectObject(maskDC, mask);

    HDC workDC = CreateCompatibleDC(target);
    HBITMAP work = CreateCompatibleBitmap(target, w, h);
    HBITMAP oldWork = SelectObject(workDC, work);

    // 1 where the source has the key (its background colour), 0 elsewhere.
    const COLORREF oldBackground = SetBkColor(sourceDC, key);
    StretchBlt(maskDC, 0, 0, w, h, sourceDC, 0, 0, sw, sh, SRCCOPY);
    // The background has to be restored before sourceDC is drawn into again: a monochrome bitmap
    // blitted to a colour DC takes that DC's background colour for its 1 bits, and the AND below
    // needs white there, not the key.
    SetBkColor(sourceDC, oldBackground);

    BitBlt(inverseDC, 0, 0, w, h, maskDC, 0, 0, NOTSRCCOPY);
    // The picture is put together off screen, so the target is written only once, with the
    // finished result.
    BitBlt(workDC, 0, 0, w, h, target, rect.Left, rect.Top, SRCCOPY);
    // The mask's 1 bits turn white and its 0 bits black, so the target's pixels survive under the
    // key and go black where the image will show.
    BitBlt(workDC, 0, 0, w, h, maskDC, 0, 0, SRCAND);
    // The opposite cut, made at the source's own size: key pixels go black and the others keep
    // their colour.
    StretchBlt(sourceDC, 0, 0, sw, sh, inverseDC, 0, 0, w, h, SRCAND);
    // At each unscaled pixel one side is now black, so OR yields the other. With target 0x20 and
    // image 0x90, a key pixel gives 0x20 | 0 = 0x20 and an image pixel 0 | 0x90 = 0x90.
    StretchBlt(workDC, 0, 0, w, h, sourceDC, 0, 0, sw, sh, SRCPAINT);
    BitBlt(target, rect.Left, rect.Top, w, h, workDC, 0, 0, SRCCOPY);

    // GDI does not delete a bitmap that is still selected into a DC, so the old ones go back
    // first.
    SelectObject(sourceDC, oldSource);
    SelectObject(inverseDC, oldInverse);
    SelectObject(maskDC, oldMask);
    SelectObject(workDC, oldWork);
    DeleteObject(source);
    DeleteObject(inverse);
    DeleteObject(mask);
    DeleteObject(work);
    DeleteDC(sourceDC);
    DeleteDC(inverseDC);
    DeleteDC(maskDC);
    DeleteDC(workDC);
}

// Mixes one channel, dividing by 256 instead of 255; the added 255 keeps both ends exact. Alpha
// 255 with source 100 gives (25500 + 255) >> 8 = 100, and alpha 0 likewise returns the background.
// The largest sum, 65280, shifts to 255, so the result fits a byte.
inline std::uint8_t Blend(std::uint8_t source, std::uint8_t background, unsigned alpha)
{
    return static_cast<std::uint8_t>((source * alpha + (255 - alpha) * background + 255) >> 8);
}

}  // namespace

void TPNGObject::Draw(TCanvas* canvas, const TRect& rect)
{
    if (GetEmpty()) return;
    TChunkIHDR* header = CheckedCast<TChunkIHDR>(chunkList_.ChunkAt(0));
    if (header->PixelRows == nullptr || canvas == nullptr) return;
    HDC target = canvas->Handle();
    switch (TransparencyKind()) {
    case tkColorKey:
        DrawColorKeyed(target, header->PixelRows, header->DibHeader.bmiHeader, ColorToRGB(static_cast<TColor>(TransparentColor())),
                       rect, &header->DibHeader);
        break;
    case tkPartial: DrawBlended(target, rect); break;
    case tkNone:
        // When shrinking, this mode drops surplus rows and columns; the default mode would AND
        // them into their neighbours and darken the picture.
        SetStretchBltMode(target, COLORONCOLOR);
        StretchDIBits(target, rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top, 0, 0,
                      static_cast<int>(header->Header.Width), static_cast<int>(header->Header.Height), header->PixelRows,
                      &header->DibHeader, DIB_RGB_COLORS, SRCCOPY);
        break;
    }
}

// Copies the target's rectangle into a 32-bit work bitmap, blends the image over it pixel by pixel
// and copies the result back, scaling by picking single source pixels without interpolation.
void TPNGObject::DrawBlended(HDC target, const TRect& given)
{
    TRect rect = given;
    if (rect.Right == rect.Left || rect.Bottom == rect.Top) return;
    // Reversed edges are swapped so that w and h are positive for the bitmap size and the loops;
    // the image is then drawn unmirrored.
    if (rect.Right < rect.Left) std::swap(rect.Left, rect.Right);
    if (rect.Bottom < rect.Top) std::swap(rect.Top, rect.Bottom);
    const int w = rect.Right - rect.Left;
    const int h = rect.Bottom - rect.Top;

    TChunkIHDR* header = RequireHeader();
    const int width = static_cast<int>(header->Header.Width);
    const int height = static_cast<int>(header->Header.Height);
    if (header->PixelRows == nullptr) return;
    const bool scaling = w != width || h != height;
    // Target pixels per image pixel, by which target positions are divided below. An image 100
    // wide drawn 200 wide has xs = 2, so i = 5 reads column 2 and the last, i = 199, column 99.
    const double xs = scaling ? static_cast<double>(w) / width : 1.0;
    const double ys = scaling ? static_cast<double>(h) / height : 1.0;

    HDC context = CreateCompatibleDC(nullptr);
    if (context == nullptr) RaiseImageError<EPNGOutMemory>(PngMessage::OutMemory);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    // A negative height makes the bitmap top-down, so row j starts j strides after bits.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP work = CreateDIBSection(context, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (work == nullptr || bits == nullptr) {
        // The try block has not begun yet, so what was created is released here before raising.
        if (work != nullptr) DeleteObject(work);
        DeleteDC(context);
        RaiseImageError<EPNGOutMemory>(PngMessage::OutMemory);
    }
    HBITMAP old = SelectObject(context, work);

    try {
        BitBlt(context, 0, 0, w, h, target, rect.Left, rect.Top, SRCCOPY);

        const int colorType = header->Header.ColorType;
        const int bitCount = header->StorageBitCount();
        const TChunktRNS* transparency = chunkList_.Find<TChunktRNS>();
        const TChunkPLTE* palette = chunkList_.Find<TChunkPLTE>();
        auto* out = static_cast<std::uint8_t*>(bits);
        // Rows of four-byte pixels are already aligned to the four bytes a DIB asks for, so there
        // is no padding.
        const std::size_t outStride = static_cast<std::size_t>(w) * 4;

        for (int j = 0; j < h; ++j) {
            const int sy = scaling ? static_cast<int>(j / ys) : j;
            const std::uint8_t* row = PixelRow(sy);
            const std::uint8_t* alphaRow = AlphaRow(sy);
            std::uint8_t* d = out + outStride * static_cast<std::size_t>(j);
            for (int i = 0; i < w; ++i, d += 4) {
                const int sx = scaling ? static_cast<int>(i / xs) : i;
                if (colorType == 2 || colorType == 6) {
                    // Without an alpha row the pixel counts as opaque.
                    const unsigned a = alphaRow != nullptr ? alphaRow[sx] : 255;
                    const std::uint8_t* s = row + 3 * static_cast<std::size_t>(sx);
                    // Blend would give the same bytes for alpha 0 and 255; these two cases merely
                    // save the arithmetic.
                    if (a == 0) continue;
                    if (a == 255) {
                        d[0] = s[0];
                        d[1] = s[1];
                        d[2] = s[2];
                        continue;
                    }
                    d[0] = Blend(s[0], d[0], a);
                    d[1] = Blend(s[1], d[1], a);
                    d[2] = Blend(s[2], d[2], a);
                } else if (colorType == 4) {
                    const unsigned a = alphaRow[sx];
                    const std::uint8_t g = row[sx];
                    d[0] = Blend(g, d[0], a);
                    d[1] = Blend(g, d[1], a);
                    d[2] = Blend(g, d[2], a);
                } else if (colorType == 3) {
                    unsigned k;
                    // Pixels are packed from the high bits down. At 1 bit, sx = 10 is bit 5 of
                    // byte 1; at 4 bits, sx = 3 is the low half of byte 1.
                    if (bitCount == 1)
                        k = (row[sx / 8] >> (7 - sx % 8)) & 1;
                    else if (bitCount == 4)
                        k = (sx % 2 == 0) ? row[sx / 2] >> 4 : row[sx / 2] & 15;
                    else
                        k = row[sx];
                    // Without a palette chunk every index lies beyond the palette.
                    if (palette == nullptr) RaiseImageError<EPngError>(PngMessage::NoSuchPaletteEntry);
                    const std::uint32_t bgr = palette->EntryColor(static_cast<int>(k));
                    // Without a tRNS chunk each entry is opaque.
                    const unsigned a = transparency != nullptr ? transparency->AlphaEntries[k] : 255;
                    d[0] = Blend(static_cast<std::uint8_t>(bgr), d[0], a);
                    d[1] = Blend(static_cast<std::uint8_t>(bgr >> 8), d[1], a);
                    d[2] = Blend(static_cast<std::uint8_t>(bgr >> 16), d[2], a);
                }
            }
        }
        // The target changes only here, so an error raised in the loops leaves it as it was.
        BitBlt(target, rect.Left, rect.Top, w, h, context, 0, 0, SRCCOPY);
    } catch (...) {
        SelectObject(context, old);
        DeleteObject(work);
        DeleteDC(context);
        throw;
    }
    SelectObject(context, old);
    DeleteObject(work);
    DeleteDC(context);
}
