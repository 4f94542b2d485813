// Transparency queries and pixel access on the storage.
#include "png/picture/pngimage.h"

namespace {

// RGB puts red in the low byte, so red 0x10, green 0x20 and blue 0x30 become 0x302010.
TColor AsColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    return static_cast<TColor>(RGB(red, green, blue));
}

}  // namespace

// Judges by the colour type and the tRNS chunk alone, without looking at pixels, so an image with
// an alpha channel is tkPartial even where every pixel is opaque.
TTransparencyKind TPNGObject::TransparencyKind()
{
    TChunkIHDR* ihdr = RequireHeader();
    const auto* transparency = chunkList_.Find<TChunktRNS>();
    switch (ihdr->Header.ColorType) {
    case ColorTypeGrey:
    case ColorTypeRgb: return transparency != nullptr ? tkColorKey : tkNone;
    case ColorTypePalette:
        if (transparency == nullptr) return tkNone;
        return transparency->KeyTransparency ? tkColorKey : tkPartial;
    case ColorTypeGreyAlpha:
    case ColorTypeRgba: return tkPartial;
    default: return tkNone;
    }
}

bool TPNGObject::GetTransparent()
{
    return TransparencyKind() != tkNone;
}

// The 0 returned without a tRNS chunk is also the value of black, so a caller needs
// TransparencyKind to tell the two apart.
COLORREF TPNGObject::TransparentColor()
{
    const auto* transparency = chunkList_.Find<TChunktRNS>();
    return transparency != nullptr ? transparency->KeyColor() : 0;
}

const std::uint8_t* TPNGObject::StoredPixelRow(int y)
{
    TChunkIHDR* ihdr = RequireHeader();
    if (ihdr->PixelRows == nullptr) return nullptr;
    // Rows lie bottom-up: with Height 10, y = 0 starts 9 strides in and y = 9 at offset 0. The row
    // is not range-checked here, so callers must keep y within 0 to Height - 1.
    return ihdr->PixelRows +
           static_cast<std::size_t>(ihdr->RowStride) * (static_cast<std::size_t>(ihdr->Header.Height) - 1 - y);
}

const std::uint8_t* TPNGObject::StoredAlphaRow(int y)
{
    TChunkIHDR* ihdr = RequireHeader();
    const int colorType = ihdr->Header.ColorType;
    if ((colorType != ColorTypeGreyAlpha && colorType != ColorTypeRgba) || !ihdr->AlphaPlane) return nullptr;
    // The alpha plane runs top-down with Width bytes a row and no padding, so y is not flipped as
    // it is for pixels.
    return ihdr->AlphaPlane.get() + static_cast<std::size_t>(ihdr->Header.Width) * static_cast<std::size_t>(y);
}

std::uint8_t* TPNGObject::PixelRow(int y)
{
    const std::uint8_t* row = StoredPixelRow(y);
    // Writes through the returned pointer cannot be tracked, and a copy takes only marked rows, so
    // every row is marked before the pointer leaves.
    if (row != nullptr) RequireHeader()->MarkAllRowsHoldData();
    return const_cast<std::uint8_t*>(row);
}

std::uint8_t* TPNGObject::AlphaRow(int y)
{
    const std::uint8_t* row = StoredAlphaRow(y);
    if (row != nullptr) RequireHeader()->MarkAllRowsHoldData();
    return const_cast<std::uint8_t*>(row);
}

TCanvas* TPNGObject::ImageCanvas()
{
    // The canvas may be kept and drawn on after the image is loaded again,
    // so every storage made from now on counts as holding data too.
    canvasHandedOut_ = true;
    if (HeaderPresent()) RequireHeader()->MarkAllRowsHoldData();
    return imageCanvas_.get();
}

TColor TPNGObject::ReadPixel(int x, int y)
{
    if (x < 0 || x > GetWidth() - 1 || y < 0 || y > GetHeight() - 1) return 0;
    TChunkIHDR* ihdr = RequireHeader();
    const std::uint8_t* row = StoredPixelRow(y);
    if (row == nullptr) return 0;
    const auto& gamma = DecodeGammaTable;
    switch (ihdr->Header.ColorType) {
    case ColorTypeGrey:
    case ColorTypePalette: {
        const int b = ihdr->StorageBitCount();
        const unsigned v = PackedSample(row, static_cast<std::size_t>(x), static_cast<unsigned>(b));
        if (ihdr->Header.ColorType == ColorTypePalette) {
            const auto* palette = chunkList_.Find<TChunkPLTE>();
            // Without a palette chunk every index lies beyond the palette.
            if (palette == nullptr) RaiseImageError<EPngError>(PngMessage::NoSuchPaletteEntry);
            const std::uint32_t bgr = palette->EntryColor(static_cast<int>(v));
            // The entry has blue in its low byte, so red comes from bits 16 to 23.
            return AsColor(static_cast<std::uint8_t>(bgr >> 16), static_cast<std::uint8_t>(bgr >> 8),
                           static_cast<std::uint8_t>(bgr));
        }
        std::uint8_t level;
        // The multiplier below spreads a 4-bit value over the byte range (15 * 17 = 255) and
        // leaves an 8-bit one unchanged (v * 257 & 255 = v). For one bit it would turn 1 into 3,
        // hence the separate case.
        if (ihdr->Header.BitDepth == 1)
            level = v == 0 ? gamma[0] : gamma[255];
        else
            level = gamma[(v * ((1u << b) + 1)) & 255];
        return AsColor(level, level, level);
    }
    case ColorTypeGreyAlpha: {
        // Bytes of this format and of true colour are returned as stored; only indexed grey goes
        // through the gamma table here.
        const std::uint8_t g = row[x];
        return AsColor(g, g, g);
    }
    case ColorTypeRgb:
    case ColorTypeRgba: {
        const std::uint8_t* p = row + 3 * static_cast<std::size_t>(x);
        return AsColor(p[2], p[1], p[0]);
    }
    default: return 0;
    }
}

std::uint8_t TPNGObject::ReadAlpha(int x, int y)
{
    if (x < 0 || x > GetWidth() - 1 || y < 0 || y > GetHeight() - 1) return 0;
    if (const std::uint8_t* alpha = StoredAlphaRow(y)) return alpha[x];
    TChunkIHDR* ihdr = RequireHeader();
    // Grey and true-colour images without an alpha plane report 255 even for pixels of the key
    // colour; the key shows only through TransparencyKind and TransparentColor.
    if (ihdr->Header.ColorType != ColorTypePalette) return 255;
    const auto* transparency = chunkList_.Find<TChunktRNS>();
    const std::uint8_t* row = StoredPixelRow(y);
    if (transparency == nullptr || row == nullptr) return 255;
    const unsigned index = PackedSample(row, static_cast<std::size_t>(x), static_cast<unsigned>(ihdr->StorageBitCount()));
    return transparency->AlphaEntries[index];
}

void TPNGObject::WritePixel(int x, int y, TColor color)
{
    if (x < 0 || x > GetWidth() - 1 || y < 0 || y > GetHeight() - 1) return;
    TChunkIHDR* ihdr = RequireHeader();
    // PixelRow marks all rows as holding data, even if the palette lookup below then fails and
    // leaves the pixel unchanged.
    std::uint8_t* row = PixelRow(y);
    if (row == nullptr) return;
    // Indexed images look up the nearest entry of the real colour; the others
    // store the bytes of the value as given.
    const auto given = static_cast<COLORREF>(color);
    switch (ihdr->Header.ColorType) {
    case ColorTypeGrey:
    case ColorTypePalette: {
        const int b = ihdr->StorageBitCount();
        const UINT nearest = GetNearestPaletteIndex(GetPalette(), ColorToRGB(color));
        if (nearest == CLR_INVALID) return;
        StorePacked(row, static_cast<std::size_t>(x), static_cast<unsigned>(b), nearest);
        break;
    }
    // Only the red component is kept as the grey level, and the pixel's alpha stays as it was.
    case ColorTypeGreyAlpha: row[x] = GetRValue(given); break;
    case ColorTypeRgb:
    case ColorTypeRgba: {
        std::uint8_t* p = row + 3 * static_cast<std::size_t>(x);
        // Storage order is blue, green, red, matching the p[2], p[1], p[0] read in ReadPixel.
        p[0] = GetBValue(given);
        p[1] = GetGValue(given);
        p[2] = GetRValue(given);
        break;
    }
    default: break;
    }
}
