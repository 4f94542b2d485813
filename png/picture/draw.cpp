// Drawing the image into a rectangle of a canvas: a plain stretched copy for
// opaque images, a masked copy that leaves out the key colour, or a
// per-pixel alpha blend over what the target already shows.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "png/picture/pngimage.h"

namespace {

// Draws the whole image into the rectangle so that pixels of the key colour
// leave the target as it was. The image becomes a device bitmap and is copied
// stretched with the key left out, in one pass: the key is tested on each
// source pixel the stretch picks, so the mask can never disagree with the
// pixels drawn, whatever the scale (a mask stretched to the target and back
// again would, at sizes that are no whole multiple).
void DrawColorKeyed(HDC target, const void* bits, const BITMAPINFOHEADER& header, COLORREF key, const TRect& rect,
                    const BITMAPINFO* info)
{
    const int w = rect.Right - rect.Left;
    const int h = rect.Bottom - rect.Top;
    const int sw = std::abs(header.biWidth);
    const int sh = std::abs(header.biHeight);

    HDC sourceDC = CreateCompatibleDC(target);
    HBITMAP source = CreateDIBitmap(target, &header, CBM_INIT, bits, info, DIB_RGB_COLORS);
    HBITMAP oldSource = SelectObject(sourceDC, source);
    TransparentBlt(target, rect.Left, rect.Top, w, h, sourceDC, 0, 0, sw, sh, key);
    SelectObject(sourceDC, oldSource);
    DeleteObject(source);
    DeleteDC(sourceDC);
}

inline std::uint8_t Blend(std::uint8_t source, std::uint8_t background, unsigned alpha)
{
    return static_cast<std::uint8_t>((source * alpha + (255 - alpha) * background + 255) >> 8);
}

}  // namespace

void TPNGObject::Draw(TCanvas* canvas, const TRect& rect)
{
    if (GetEmpty()) return;
    TChunkIHDR* ihdr = CheckedCast<TChunkIHDR>(chunkList_.ChunkAt(0));
    if (ihdr->PixelRows == nullptr || canvas == nullptr) return;
    HDC target = canvas->Handle();
    switch (TransparencyKind()) {
    case tkColorKey:
        DrawColorKeyed(target, ihdr->PixelRows, ihdr->DibHeader.bmiHeader, ColorToRGB(static_cast<TColor>(TransparentColor())),
                       rect, &ihdr->DibHeader);
        break;
    case tkPartial: DrawBlended(target, rect); break;
    case tkNone:
        SetStretchBltMode(target, COLORONCOLOR);
        StretchDIBits(target, rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top, 0, 0,
                      static_cast<int>(ihdr->Header.Width), static_cast<int>(ihdr->Header.Height), ihdr->PixelRows,
                      &ihdr->DibHeader, DIB_RGB_COLORS, SRCCOPY);
        break;
    }
}

void TPNGObject::DrawBlended(HDC target, const TRect& given)
{
    TRect rect = given;
    if (rect.Right == rect.Left || rect.Bottom == rect.Top) return;
    if (rect.Right < rect.Left) std::swap(rect.Left, rect.Right);
    if (rect.Bottom < rect.Top) std::swap(rect.Top, rect.Bottom);
    const int w = rect.Right - rect.Left;
    const int h = rect.Bottom - rect.Top;

    TChunkIHDR* ihdr = RequireHeader();
    const int width = static_cast<int>(ihdr->Header.Width);
    const int height = static_cast<int>(ihdr->Header.Height);
    if (ihdr->PixelRows == nullptr) return;

    // Nearest-neighbour sampling anchored at the top-left: target column i
    // takes source column trunc(i / (w / width)), computed exactly as
    // i * width / w so that whole multiples never round down a pixel.
    std::vector<int> sourceColumn(static_cast<std::size_t>(w));
    for (int i = 0; i < w; ++i)
        sourceColumn[static_cast<std::size_t>(i)] = static_cast<int>(static_cast<long long>(i) * width / w);

    HDC context = CreateCompatibleDC(nullptr);
    if (context == nullptr) RaiseImageError<EPNGOutMemory>(PngMessage::OutMemory);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP work = CreateDIBSection(context, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (work == nullptr || bits == nullptr) {
        if (work != nullptr) DeleteObject(work);
        DeleteDC(context);
        RaiseImageError<EPNGOutMemory>(PngMessage::OutMemory);
    }
    HBITMAP old = SelectObject(context, work);

    try {
        BitBlt(context, 0, 0, w, h, target, rect.Left, rect.Top, SRCCOPY);

        const int colorType = ihdr->Header.ColorType;
        const int bitCount = ihdr->StorageBitCount();

        // Palette images: colour and alpha of each entry, taken once.
        // Indices beyond the palette (all of them without a palette chunk)
        // raise the error EntryColor raises.
        std::uint32_t entryColor[256] = {};
        std::uint8_t entryAlpha[256] = {};
        int entryCount = 0;
        if (colorType == ColorTypePalette) {
            const TChunktRNS* transparency = chunkList_.Find<TChunktRNS>();
            if (const TChunkPLTE* palette = chunkList_.Find<TChunkPLTE>()) {
                entryCount = std::min(palette->EntryCount, 256);
                for (int k = 0; k < entryCount; ++k) {
                    entryColor[k] = palette->EntryColor(k);
                    entryAlpha[k] = transparency != nullptr ? transparency->AlphaEntries[static_cast<std::size_t>(k)] : 255;
                }
            }
        }

        auto* out = static_cast<std::uint8_t*>(bits);
        const std::size_t outStride = static_cast<std::size_t>(w) * 4;
        for (int j = 0; j < h; ++j) {
            const int sy = static_cast<int>(static_cast<long long>(j) * height / h);
            const std::uint8_t* row = StoredPixelRow(sy);
            const std::uint8_t* alphaRow = StoredAlphaRow(sy);
            std::uint8_t* d = out + outStride * static_cast<std::size_t>(j);
            switch (colorType) {
            case ColorTypeRgb:
            case ColorTypeRgba:
                for (int i = 0; i < w; ++i, d += 4) {
                    const int sx = sourceColumn[static_cast<std::size_t>(i)];
                    const unsigned a = alphaRow != nullptr ? alphaRow[sx] : 255;
                    if (a == 0) continue;
                    const std::uint8_t* s = row + 3 * static_cast<std::size_t>(sx);
                    if (a == 255) {
                        d[0] = s[0];
                        d[1] = s[1];
                        d[2] = s[2];
                        continue;
                    }
                    d[0] = Blend(s[0], d[0], a);
                    d[1] = Blend(s[1], d[1], a);
                    d[2] = Blend(s[2], d[2], a);
                }
                break;
            case ColorTypeGreyAlpha:
                for (int i = 0; i < w; ++i, d += 4) {
                    const int sx = sourceColumn[static_cast<std::size_t>(i)];
                    const unsigned a = alphaRow[sx];
                    const std::uint8_t g = row[sx];
                    d[0] = Blend(g, d[0], a);
                    d[1] = Blend(g, d[1], a);
                    d[2] = Blend(g, d[2], a);
                }
                break;
            case ColorTypePalette:
                for (int i = 0; i < w; ++i, d += 4) {
                    const int sx = sourceColumn[static_cast<std::size_t>(i)];
                    const unsigned k = PackedSample(row, static_cast<std::size_t>(sx), static_cast<unsigned>(bitCount));
                    if (static_cast<int>(k) >= entryCount) RaiseImageError<EPngError>(PngMessage::NoSuchPaletteEntry);
                    const std::uint32_t bgr = entryColor[k];
                    const unsigned a = entryAlpha[k];
                    d[0] = Blend(static_cast<std::uint8_t>(bgr), d[0], a);
                    d[1] = Blend(static_cast<std::uint8_t>(bgr >> 8), d[1], a);
                    d[2] = Blend(static_cast<std::uint8_t>(bgr >> 16), d[2], a);
                }
                break;
            default: break;
            }
        }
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
