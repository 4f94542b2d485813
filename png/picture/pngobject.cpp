// The image object: lifetime, the chunk loop that reads a PNG stream,
// writing the chunk list back, and resizing the storage.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "png/picture/pngimage.h"

namespace {

constexpr TChunkName IHDR = ChunkName("IHDR");
constexpr TChunkName IDAT = ChunkName("IDAT");
constexpr TChunkName IEND = ChunkName("IEND");
constexpr TChunkName cHRM = ChunkName("cHRM");

// Registers the chunk classes, and the format with the picture framework,
// when the library is loaded, and withdraws both when it is unloaded. Lives
// here so that every program that makes an image links it in.
struct UnitLifetime {
    UnitLifetime()
    {
        RegisterKnownChunkClasses();
        TPicture::RegisterFileFormat("PNG", "Portable Network Graphics", &TPNGObject::GraphicClassInfo);
    }
    ~UnitLifetime()
    {
        TPicture::UnregisterGraphicClass(&TPNGObject::GraphicClassInfo);
        ReleaseChunkClassRegistry();
    }
};
const UnitLifetime unitLifetime;

// Moves count bytes on. A stream that cannot seek (a pipe) has them read and
// dropped: a Seek there does nothing, and the loop would read the chunk's
// data as the next chunk's header.
void SkipBytes(TStream& stream, std::int64_t count)
{
    const std::int64_t before = stream.Seek(0, TSeekOrigin::soCurrent);
    if (before >= 0) {
        stream.Seek(count, TSeekOrigin::soCurrent);
        return;
    }
    std::uint8_t dropped[4096];
    while (count > 0) {
        const std::size_t got = stream.Read(dropped, static_cast<std::size_t>(std::min<std::int64_t>(count, sizeof dropped)));
        if (got == 0) return;
        count -= static_cast<std::int64_t>(got);
    }
}

}  // namespace

TPNGObject::TPNGObject() : imageCanvas_(std::make_unique<TCanvas>()), chunkList_(this)
{
    ResetGammaTables();
}

TPNGObject::~TPNGObject()
{
    DiscardChunks();
}

void TPNGObject::ResetGammaTables()
{
    for (int i = 0; i < 256; ++i) {
        DecodeGammaTable[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
        EncodeGammaTable[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    }
}

void TPNGObject::DiscardChunks()
{
    ResetGammaTables();
    for (int i = 0; i < chunkList_.ItemCount(); ++i) delete chunkList_.ChunkAt(i);
    chunkList_.SetItemCount(0);
}

bool TPNGObject::HeaderPresent() const
{
    const TChunk* first = chunkList_.ChunkAt(0);
    return first != nullptr && first->ClassType() == &TChunkIHDR::Class;
}

TChunkIHDR* TPNGObject::RequireHeader()
{
    if (!HeaderPresent()) RaiseImageError<EPNGHeaderNotPresent>(PngMessage::HeaderNotPresent);
    return static_cast<TChunkIHDR*>(chunkList_.ChunkAt(0));
}

bool TPNGObject::GetEmpty()
{
    return chunkList_.ItemCount() == 0;
}

int TPNGObject::GetWidth()
{
    return HeaderPresent() ? static_cast<int>(RequireHeader()->Header.Width) : 0;
}

int TPNGObject::GetHeight()
{
    return HeaderPresent() ? static_cast<int>(RequireHeader()->Header.Height) : 0;
}

void TPNGObject::SetWidth(int value)
{
    ChangeImageSize(value, GetHeight());
}

void TPNGObject::SetHeight(int value)
{
    ChangeImageSize(GetWidth(), value);
}

void TPNGObject::GetRowLayout(std::size_t& rowBytes, unsigned& filterStep) const
{
    rowBytes = 0;
    filterStep = 0;
    if (!HeaderPresent()) return;
    const TIHDRData& h = static_cast<const TChunkIHDR*>(chunkList_.ChunkAt(0))->Header;
    rowBytes = PackedRowSize(h.Width, h.ColorType, h.BitDepth);
    filterStep = FilterStepFor(h.ColorType, h.BitDepth);
}

void TPNGObject::LoadFromStream(TStream& stream)
{
    DiscardChunks();

    std::uint8_t signature[8] = {};
    if (stream.ReadFully(signature, 8) != 8 || std::memcmp(signature, PngSignature.data(), 8) != 0)
        RaiseImageError<EPNGInvalidFileHeader>(PngMessage::InvalidFileHeader);

    TPNGList& list = chunkList_;
    list.SetItemCount(10);
    int n = 0;
    bool hasImageData = false;
    // Keeps the list at the chunks made so far whenever anything fails, so
    // the failing chunk stays last and no empty slot is left behind.
    const auto trimToMade = [&] { list.SetItemCount(list.ChunkAt(n - 1) != nullptr ? n : n - 1); };
    // Storage the decoder was to write is cleared where it did not, however
    // the load ends (the decoder clears it itself where it ran to its end).
    loadingFromStream_ = true;
    const auto settleStorage = [&] {
        loadingFromStream_ = false;
        // Every header's: a file may hold more than one.
        for (int i = 0; i < list.ItemCount(); ++i)
            if (auto* ihdr = dynamic_cast<TChunkIHDR*>(list.ChunkAt(i))) ihdr->ClearStorageNotWritten();
    };

    try {
        for (;;) {
            ++n;
            if (list.ItemCount() < n) list.SetItemCount(list.ItemCount() + 10);

            std::uint8_t lengthBytes[4] = {};
            if (stream.ReadFully(lengthBytes, 4) == 0) {
                list.SetItemCount(n - 1);
                RaiseImageError<EPngUnexpectedEnd>(PngMessage::UnexpectedEnd);
            }
            const std::uint32_t length = ReadBigEndian32(lengthBytes);
            TChunkName type{};
            stream.ReadFully(type.data(), 4);

            if (n == 1 && type != IHDR) {
                list.SetItemCount(0);
                RaiseImageError<EPNGIHDRNotFirst>(PngMessage::IHDRNotFirst);
            }

            // Image data after the first run, and chromaticities, are passed over unread.
            if ((type == IDAT && hasImageData) || type == cHRM) {
                --n;
                SkipBytes(stream, static_cast<std::int64_t>(length) + 4);
                continue;
            }
            if (type == IDAT) hasImageData = true;

            TChunk* chunk = NewChunkForType(this, type);
            list.PutAt(n - 1, chunk);
            if (chunk->ClassType() == &TChunk::Class && IsCriticalChunk(type) && type[0] != 0) {
                list.SetItemCount(n);
                RaiseImageError<EPNGUnknownCriticalChunk>(PngMessage::UnknownCriticalChunk);
            }

            // A chunk that cannot be read raises; nothing else ends the loop early.
            chunk->LoadChunk(stream, type, length);
            if (type == IEND) break;
        }
    } catch (...) {
        if (list.ItemCount() >= n && n > 0) trimToMade();
        settleStorage();
        throw;
    }

    list.SetItemCount(n);
    settleStorage();
    if (!hasImageData) RaiseImageError<EPNGNoImageData>(PngMessage::NoImageData);
}

void TPNGObject::SaveToStream(TStream& stream)
{
    stream.WriteBuffer(PngSignature.data(), PngSignature.size());
    for (int i = 0; i < chunkList_.ItemCount(); ++i)
        if (TChunk* chunk = chunkList_.ChunkAt(i)) chunk->SaveChunk(stream);
}

HPALETTE TPNGObject::GetPalette()
{
    return RequireHeader()->GdiPalette;
}

void TPNGObject::SetPalette(HPALETTE palette)
{
    InstallPalette(palette, true);
}

void TPNGObject::InstallPalette(HPALETTE palette, bool copy)
{
    TChunkIHDR* ihdr = RequireHeader();
    if (!ihdr->IndexedStorage || ihdr->MemoryDC == nullptr) return;
    if (copy) ihdr->CopyPaletteToDibColors(palette);
    SelectPalette(ihdr->MemoryDC, palette, false);
    RealizePalette(ihdr->MemoryDC);
    if (ihdr->GdiPalette != nullptr && ihdr->GdiPalette != palette) DeleteObject(ihdr->GdiPalette);
    ihdr->GdiPalette = palette;
}

void TPNGObject::ChangeImageSize(int newWidth, int newHeight)
{
    if (newWidth < 1 || newHeight < 1) RaiseImageError<EPNGInvalidNewSize>(PngMessage::InvalidNewSize);
    TChunkIHDR* ihdr = RequireHeader();
    if (ihdr->PixelRows == nullptr) RaiseImageError<EPNGHeaderNotPresent>(PngMessage::HeaderNotPresent);

    TIHDRData resized = ihdr->Header;
    resized.Width = static_cast<std::uint32_t>(newWidth);
    resized.Height = static_cast<std::uint32_t>(newHeight);
    CheckHeaderRecord(resized);

    const int bitCount = ihdr->StorageBitCount();
    const auto newStride = static_cast<std::int32_t>(DibRowStride(bitCount, resized.Width));

    // Everything new is made before anything old is touched, so a failure
    // leaves the image as it was.
    HDC newContext = CreateCompatibleDC(ihdr->MemoryDC);
    if (newContext == nullptr) RaiseImageError<EPNGOutMemory>(PngMessage::OutMemory);
    BITMAPINFO info = ihdr->DibHeader;
    info.bmiHeader.biWidth = newWidth;
    info.bmiHeader.biHeight = newHeight;
    void* bits = nullptr;
    HBITMAP newSection = CreateDIBSection(newContext, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::unique_ptr<std::uint8_t, FreeBuffer> newAlpha;
    if (newSection != nullptr && ihdr->AlphaPlane) {
        const std::size_t size = static_cast<std::size_t>(newWidth) * static_cast<std::size_t>(newHeight);
        newAlpha.reset(static_cast<std::uint8_t*>(std::malloc(size)));
        if (newAlpha) std::memset(newAlpha.get(), 255, size);
    }
    if (newSection == nullptr || bits == nullptr || (ihdr->AlphaPlane && !newAlpha)) {
        if (newSection != nullptr) DeleteObject(newSection);
        DeleteDC(newContext);
        RaiseImageError<EPNGOutMemory>(PngMessage::OutMemory);
    }
    SelectObject(newContext, newSection);
    CanvasForStorage()->SetHandle(newContext);

    // Copy the pixels both sizes share. Only whole pixels are taken, so the
    // new area is black even where the old rows had padding bits set.
    auto* newRows = static_cast<std::uint8_t*>(bits);
    const std::uint32_t oldWidth = ihdr->Header.Width;
    const std::uint32_t oldHeight = ihdr->Header.Height;
    const std::uint32_t rows = std::min(resized.Height, oldHeight);
    const std::size_t keptBits = static_cast<std::size_t>(std::min(resized.Width, oldWidth)) * bitCount;
    const std::size_t wholeBytes = keptBits / 8;
    const unsigned restBits = keptBits % 8;
    for (std::uint32_t y = 0; y < rows; ++y) {
        const std::uint8_t* from = ihdr->PixelRows + static_cast<std::size_t>(ihdr->RowStride) * (oldHeight - 1 - y);
        std::uint8_t* to = newRows + static_cast<std::size_t>(newStride) * (resized.Height - 1 - y);
        std::memcpy(to, from, wholeBytes);
        if (restBits != 0) to[wholeBytes] = static_cast<std::uint8_t>(from[wholeBytes] & (0xFF00u >> restBits));
    }
    if (newAlpha) {
        const std::uint32_t columns = std::min(resized.Width, oldWidth);
        for (std::uint32_t y = 0; y < rows; ++y)
            std::memcpy(newAlpha.get() + static_cast<std::size_t>(resized.Width) * y,
                        ihdr->AlphaPlane.get() + static_cast<std::size_t>(oldWidth) * y, columns);
        ihdr->AlphaPlane = std::move(newAlpha);
    }

    DeleteObject(ihdr->SectionBitmap);
    DeleteDC(ihdr->MemoryDC);
    ihdr->SectionBitmap = newSection;
    ihdr->MemoryDC = newContext;
    ihdr->PixelRows = newRows;
    ihdr->RowStride = newStride;
    ihdr->Header.Width = resized.Width;
    ihdr->Header.Height = resized.Height;
    ihdr->DibHeader.bmiHeader.biWidth = newWidth;
    ihdr->DibHeader.bmiHeader.biHeight = newHeight;
    // The new alpha plane is opaque everywhere, and the pixels kept moved.
    ihdr->MarkAllRowsHoldData();
}

void TPNGObject::CreateBlank(int colorType, int bitDepth, int width, int height)
{
    TIHDRData record;
    record.Width = width > 0 ? static_cast<std::uint32_t>(width) : 0;
    record.Height = height > 0 ? static_cast<std::uint32_t>(height) : 0;
    record.BitDepth = static_cast<std::uint8_t>(bitDepth);
    record.ColorType = static_cast<std::uint8_t>(colorType);
    record.InterlaceMethod = InterlaceSetting() == 1 ? 1 : 0;
    if (record.Width > MaxImageDimension || record.Height > MaxImageDimension)
        RaiseImageError<EPNGSizeExceeds>(PngMessage::SizeExceeds);
    CheckHeaderRecord(record);

    DiscardChunks();
    auto* ihdr = new TChunkIHDR(this);
    chunkList_.Append(ihdr);
    ihdr->Header = record;
    ihdr->PrepareStorage();
    chunkList_.Append(new TChunkIDAT(this));
    chunkList_.Append(new TChunkIEND(this));
}
