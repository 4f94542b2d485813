// Copying images, and converting them to and from bitmaps.
#include <memory>

#include "png/picture/palette.h"
#include "png/picture/pngimage.h"

namespace {

// Fills the header record from the bitmap's BITMAP record, builds the
// storage and copies the bitmap's pixels (and for 8 bits and fewer its
// colours) into it: indexed storage of the bitmap's own depth below 16 bits
// per pixel, 24-bit colour above.
void HeaderFromBitmap(TChunkIHDR& ihdr, HBITMAP bitmap, const BITMAP& record)
{
    TIHDRData fields;
    fields.Width = static_cast<std::uint32_t>(record.bmWidth);
    fields.Height = static_cast<std::uint32_t>(record.bmHeight < 0 ? -static_cast<long long>(record.bmHeight)
                                                                    : record.bmHeight);
    if (record.bmBitsPixel < 16) {
        fields.ColorType = ColorTypePalette;
        fields.BitDepth = static_cast<std::uint8_t>(record.bmBitsPixel);
    } else {
        fields.ColorType = ColorTypeRgb;
        fields.BitDepth = 8;
    }
    if (fields.Width > MaxImageDimension || fields.Height > MaxImageDimension)
        RaiseImageError<EPNGSizeExceeds>(PngMessage::SizeExceeds);
    ihdr.Header = fields;
    ihdr.PrepareStorage();

    HDC context = CreateCompatibleDC(nullptr);
    if (context == nullptr) RaiseImageError<EPNGOutMemory>(PngMessage::OutMemory);
    const int copied = GetDIBits(context, bitmap, 0, fields.Height, ihdr.PixelRows, &ihdr.DibHeader, DIB_RGB_COLORS);
    DeleteDC(context);
    ihdr.MarkAllRowsHoldData();
    if (copied != static_cast<int>(fields.Height)) throw EInvalidGraphic(SInvalidBitmap);
}

}  // namespace

const TGraphicClassInfo TPNGObject::GraphicClassInfo = GraphicClassOf<TPNGObject>("TPNGObject");

void TPNGObject::CopyFromImage(TPNGObject* source)
{
    // Copying an image onto itself would discard what it is about to read.
    if (source == this) return;
    SetInterlaceSetting(source->InterlaceSetting());
    SetIdatSizeLimit(source->IdatSizeLimit());
    SetDeflateLevel(source->DeflateLevel());
    SetEncodeFilterSet(source->EncodeFilterSet());
    DiscardChunks();

    // The header comes first, so later chunks that consult it find this
    // image's own. Should a copy fail, the list is cut back to the chunks
    // made, which every operation and the destructor accept.
    TPNGList& sourceList = source->ChunkList();
    chunkList_.SetItemCount(sourceList.ItemCount());
    int made = 0;
    try {
        for (int i = 0; i < sourceList.ItemCount(); ++i) {
            TChunk* original = sourceList.ChunkAt(i);
            if (original == nullptr) continue;
            TChunk* copy = original->ClassType()->Create(this);
            chunkList_.PutAt(made++, copy);
            copy->AssignChunk(original);
        }
    } catch (...) {
        chunkList_.SetItemCount(made);
        throw;
    }
    chunkList_.SetItemCount(made);
}

void TPNGObject::Assign(TPersistent* source)
{
    if (source == nullptr) {
        DiscardChunks();
        return;
    }
    if (auto* image = dynamic_cast<TPNGObject*>(source)) {
        CopyFromImage(image);
        return;
    }
    if (auto* bitmap = dynamic_cast<TBitmap*>(source)) {
        LoadFromBitmapHandle(bitmap->Handle(), bitmap->GetTransparent(), ColorToRGB(bitmap->TransparentColor()));
        return;
    }
    TGraphic::Assign(source);
}

void TPNGObject::AssignTo(TPersistent* dest)
{
    if (auto* image = dynamic_cast<TPNGObject*>(dest)) {
        image->CopyFromImage(this);
        return;
    }
    auto* bitmap = dynamic_cast<TBitmap*>(dest);
    if (bitmap == nullptr || !HeaderPresent()) {
        TGraphic::AssignTo(dest);
        return;
    }
    // Chosen before the bitmap is touched, so a format without a bitmap
    // counterpart leaves it as it was.
    const TPixelFormat format = PixelFormatForBitmap();
    const TTransparencyKind kind = TransparencyKind();
    const int width = GetWidth();
    const int height = GetHeight();
    bitmap->SetPixelFormat(format);
    bitmap->SetWidth(width);
    bitmap->SetHeight(height);
    if (kind == tkColorKey) {
        // The key leaves the bitmap's own pixels where the image is
        // transparent; they get the key colour first, so the bitmap's
        // transparent colour marks exactly those pixels.
        const COLORREF key = TransparentColor();
        FillSolidRect(bitmap->Canvas()->Handle(), 0, 0, width, height, key);
        Draw(bitmap->Canvas(), Rect(0, 0, width, height));
        bitmap->SetTransparentColor(static_cast<TColor>(key));
        bitmap->SetTransparent(true);
        return;
    }
    Draw(bitmap->Canvas(), Rect(0, 0, width, height));
}

TPixelFormat TPNGObject::PixelFormatForBitmap()
{
    if (TransparencyKind() == tkPartial) return TPixelFormat::pf24bit;
    const TIHDRData& header = RequireHeader()->Header;
    switch (header.BitDepth) {
    case 1: return TPixelFormat::pf1bit;
    case 2:
    case 4: return TPixelFormat::pf4bit;
    case 8:
    case 16:
        if (header.ColorType == ColorTypeGrey || header.ColorType == ColorTypeRgb) return TPixelFormat::pf24bit;
        if (header.ColorType == ColorTypePalette) return TPixelFormat::pf8bit;
        break;
    default: break;
    }
    RaiseImageError<EPNGNoBitmapFormat>(PngMessage::NoBitmapFormat);
}

void TPNGObject::LoadFromBitmapHandle(HBITMAP handle, bool transparent, COLORREF keyColor)
{
    // A handle that is no live bitmap fills no record: refuse it before the
    // image is touched.
    BITMAP record{};
    if (GetObjectA(handle, sizeof record, &record) != static_cast<int>(sizeof record))
        throw EInvalidGraphic(SInvalidBitmap);
    DiscardChunks();

    // Until they are in the list the chunks are owned here, so a failure
    // before that leaves the image empty and frees them.
    auto header = std::make_unique<TChunkIHDR>(this);
    HeaderFromBitmap(*header, handle, record);
    std::unique_ptr<TChunkPLTE> palette;
    if (header->IndexedStorage) palette = std::make_unique<TChunkPLTE>(this);
    std::unique_ptr<TChunktRNS> transparency;
    if (transparent) transparency = std::make_unique<TChunktRNS>(this);
    auto data = std::make_unique<TChunkIDAT>(this);
    auto end = std::make_unique<TChunkIEND>(this);

    chunkList_.SetItemCount(3 + (palette ? 1 : 0) + (transparency ? 1 : 0));
    int at = 0;
    chunkList_.PutAt(at++, header.release());
    TChunkPLTE* paletteChunk = palette.get();
    if (palette) chunkList_.PutAt(at++, palette.release());
    TChunktRNS* transparencyChunk = transparency.get();
    if (transparency) chunkList_.PutAt(at++, transparency.release());
    chunkList_.PutAt(at++, data.release());
    chunkList_.PutAt(at++, end.release());

    TChunkIHDR* storage = RequireHeader();
    if (paletteChunk != nullptr) {
        const int count = 1 << record.bmBitsPixel;
        paletteChunk->EntryCount = count;
        PALETTEENTRY entries[256];
        for (int i = 0; i < count; ++i) {
            const RGBQUAD& entry = storage->DibHeader.bmiColors[i];
            entries[i] = PALETTEENTRY{entry.rgbRed, entry.rgbGreen, entry.rgbBlue, 0};
        }
        HPALETTE made = MakeLogPalette(entries, count);
        if (made == nullptr) RaiseImageError<EPNGOutMemory>(PngMessage::OutMemory);
        InstallPalette(made, false);
    }
    if (transparencyChunk != nullptr) transparencyChunk->SetKeyColor(keyColor);
}

void TPNGObject::SaveToClipboardFormat(WORD& format, HGDIOBJ& data, HPALETTE& palette)
{
    TBitmap bitmap;
    bitmap.SetWidth(GetWidth());
    bitmap.SetHeight(GetHeight());
    Draw(bitmap.Canvas(), Rect(0, 0, GetWidth(), GetHeight()));
    bitmap.SaveToClipboardFormat(format, data, palette);
}

void TPNGObject::LoadFromClipboardFormat(WORD format, HGDIOBJ data, HPALETTE palette)
{
    TBitmap bitmap;
    bitmap.LoadFromClipboardFormat(format, data, palette);
    LoadFromBitmapHandle(bitmap.Handle(), false, 0);
}
