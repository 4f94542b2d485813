// The header chunk and the pixel storage it owns.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "png/picture/palette.h"
#include "png/picture/pngimage.h"

namespace {

// Bits per pixel of the storage for an allowed colour type and bit depth:
// indexed formats keep 1, 4 or 8 bits (2 is widened to 4, 16 cut to 8),
// true-colour formats 24.
int StorageBitCountFor(int colorType, int bitDepth)
{
    switch (colorType) {
    case ColorTypeGrey:
    case ColorTypePalette:
    case ColorTypeGreyAlpha:
        if (bitDepth == 2) return 4;
        if (bitDepth == 16) return 8;
        return bitDepth;
    default: return 24;
    }
}

bool HasAlphaPlane(int colorType)
{
    return colorType == ColorTypeGreyAlpha || colorType == ColorTypeRgba;
}

[[noreturn]] void RaiseOutOfResources()
{
    RaiseImageError<EPNGOutMemory>(PngMessage::OutMemory);
}

}  // namespace

void CheckHeaderRecord(const TIHDRData& header)
{
    if (!IsAllowedFormat(header.ColorType, header.BitDepth) || header.Width == 0 || header.Height == 0)
        RaiseImageError<EPngInvalidIHDR>(PngMessage::InvalidIHDR);
    const std::size_t stride = DibRowStride(StorageBitCountFor(header.ColorType, header.BitDepth), header.Width);
    const auto height = static_cast<std::size_t>(header.Height);
    if (stride > MaxStorageBytes / height) RaiseOutOfResources();
    if (HasAlphaPlane(header.ColorType) && header.Width > MaxStorageBytes / height) RaiseOutOfResources();
}

TChunkIHDR::~TChunkIHDR()
{
    ReleaseStorage();
}

bool TChunkIHDR::LoadChunk(TStream& stream, const TChunkName& type, std::uint32_t length)
{
    TChunk::LoadChunk(stream, type, length);
    if (ChunkDataSize() < 13) RaiseImageError<EPngInvalidIHDR>(PngMessage::InvalidIHDR);

    // The record is taken only once every check passed, so a refused header
    // leaves a zero record and no storage behind, which every operation accepts.
    const std::uint8_t* data = ChunkData();
    TIHDRData record;
    record.Width = ReadBigEndian32(data);
    record.Height = ReadBigEndian32(data + 4);
    record.BitDepth = data[8];
    record.ColorType = data[9];
    record.CompressionMethod = data[10];
    record.FilterMethod = data[11];
    record.InterlaceMethod = data[12];

    if (record.Width > MaxImageDimension || record.Height > MaxImageDimension)
        RaiseImageError<EPNGSizeExceeds>(PngMessage::SizeExceeds);
    if (record.CompressionMethod != 0) RaiseImageError<EPNGUnknownCompression>(PngMessage::UnknownCompression);
    if (record.InterlaceMethod > 1) RaiseImageError<EPNGUnknownInterlace>(PngMessage::UnknownInterlace);
    CheckHeaderRecord(record);

    Header = record;
    OwnerImage()->SetInterlaceSetting(record.InterlaceMethod);
    // Storage for the decoder is left uncleared while the picture's file is
    // read (see LoadingFromStream). The passes of an interlaced picture fill
    // parts of rows: its storage starts uncleared only where pixels are whole
    // bytes, which the decoder can clear one by one where the passes did not
    // reach.
    PrepareStorage(OwnerImage()->LoadingFromStream() &&
                   (record.InterlaceMethod == 0 || StorageBitCountFor(record.ColorType, record.BitDepth) >= 8));
    return true;
}

bool TChunkIHDR::SaveChunk(TStream& stream)
{
    // A header that was refused holds no picture; writing it would make a
    // file no reader accepts.
    CheckHeaderRecord(Header);
    // 2-bit images are held at 4 bits per pixel and written so.
    if (Header.BitDepth == 2) Header.BitDepth = 4;
    ResizeChunkData(13);
    std::uint8_t* data = ChunkData();
    WriteBigEndian32(data, Header.Width);
    WriteBigEndian32(data + 4, Header.Height);
    data[8] = Header.BitDepth;
    data[9] = Header.ColorType;
    data[10] = Header.CompressionMethod;
    data[11] = Header.FilterMethod;
    data[12] = OwnerImage()->InterlaceSetting();
    WriteChunkFrame(stream);
    return true;
}

void TChunkIHDR::AssignChunk(TChunk* source)
{
    auto* other = dynamic_cast<TChunkIHDR*>(source);
    if (other == nullptr) RaiseImageError<EPngError>(PngMessage::ChunksNotCompatible);

    Header = other->Header;
    if (other->PixelRows == nullptr) {
        // A header that was refused has no storage; its copy has none either.
        Header = TIHDRData{};
        ReleaseStorage();
        return;
    }
    PrepareStorage();
    // Only the rows that hold data are copied; the others are zero in both.
    // Storage that never received data (a picture larger than its file's
    // data) is then neither read nor written, and the copy costs no more
    // memory than the data.
    const auto stride = static_cast<std::size_t>(RowStride);
    const std::uint32_t height = Header.Height;
    const std::size_t width = Header.Width;
    const bool alpha = AlphaPlane && other->AlphaPlane;
    for (std::uint32_t y = 0; y < height; ++y) {
        if (!other->RowHoldsData(y)) continue;
        const std::size_t bottomUp = stride * (height - 1 - y);
        std::memcpy(PixelRows + bottomUp, other->PixelRows + bottomUp, stride);
        if (alpha) std::memcpy(AlphaPlane.get() + width * y, other->AlphaPlane.get() + width * y, width);
    }
    rowHoldsData_ = other->rowHoldsData_;
    allRowsHoldData_ = other->allRowsHoldData_;
    std::memcpy(DibHeader.bmiColors, other->DibHeader.bmiColors, sizeof DibHeader.bmiColors);
    CopyPaletteEntries(other->GdiPalette, GdiPalette);
}

void TChunkIHDR::MarkRowHoldsData(std::uint32_t y)
{
    if (y < rowHoldsData_.size()) rowHoldsData_[y] = 1;
}

void TChunkIHDR::MarkAllRowsHoldData()
{
    allRowsHoldData_ = true;
}

bool TChunkIHDR::RowHoldsData(std::uint32_t y) const
{
    if (allRowsHoldData_) return true;
    return y < rowHoldsData_.size() && rowHoldsData_[y] != 0;
}

void TChunkIHDR::ClearRowsStored()
{
    if (PixelRows != nullptr) {
        const auto stride = static_cast<std::size_t>(RowStride);
        const std::size_t width = Header.Width;
        const std::size_t rows = std::min<std::size_t>(rowHoldsData_.size(), Header.Height);
        for (std::uint32_t y = 0; y < rows; ++y) {
            if (rowHoldsData_[y] == 0) continue;
            std::memset(PixelRows + stride * (Header.Height - 1 - y), 0, stride);
            if (AlphaPlane) std::memset(AlphaPlane.get() + width * y, 0, width);
        }
    }
    std::fill(rowHoldsData_.begin(), rowHoldsData_.end(), 0);
}

void TChunkIHDR::ForgetRowsWithData()
{
    allRowsHoldData_ = false;
    rowHoldsData_.clear();
}

void TChunkIHDR::PrepareStorage(bool forDecoding)
{
    DibHeader = BITMAPINFO{};
    ReleaseStorage();
    try {
        CheckHeaderRecord(Header);
        const int bitCount = StorageBitCountFor(Header.ColorType, Header.BitDepth);
        BITMAPINFOHEADER& info = DibHeader.bmiHeader;
        info.biSize = sizeof(BITMAPINFOHEADER);
        info.biWidth = static_cast<LONG>(Header.Width);
        info.biHeight = static_cast<LONG>(Header.Height);
        info.biPlanes = 1;
        info.biBitCount = static_cast<WORD>(bitCount);
        info.biCompression = BI_RGB;
        IndexedStorage = bitCount <= 8;
        RowStride = static_cast<std::int32_t>(DibRowStride(bitCount, Header.Width));

        if (HasAlphaPlane(Header.ColorType)) {
            const std::size_t alphaBytes = static_cast<std::size_t>(Header.Width) * Header.Height;
            AlphaPlane.reset(static_cast<std::uint8_t*>(forDecoding ? std::malloc(alphaBytes) : std::calloc(alphaBytes, 1)));
            if (!AlphaPlane) RaiseOutOfResources();
        }

        MemoryDC = CreateCompatibleDC(nullptr);
        if (MemoryDC == nullptr) RaiseOutOfResources();
        OwnerImage()->CanvasForStorage()->SetHandle(MemoryDC);

        if (IndexedStorage) {
            GdiPalette = Header.ColorType == ColorTypePalette ? CreateHalftonePalette(MemoryDC) : MakeGrayPalette(OwnerImage()->DecodeGammaTable, Header.BitDepth == 16 ? 8 : Header.BitDepth);
            if (GdiPalette == nullptr) RaiseOutOfResources();
            const UINT entries = 1u << bitCount;
            ResizePalette(GdiPalette, entries);
            info.biClrUsed = entries;
            SelectPalette(MemoryDC, GdiPalette, false);
            RealizePalette(MemoryDC);
            CopyPaletteToDibColors(GdiPalette);
        }

        // The section's memory comes zeroed, black or colour-table index 0,
        // unless the decoder is to write it.
        void* bits = nullptr;
        SectionBitmap = forDecoding ? CreateDIBSectionUncleared(MemoryDC, &DibHeader, DIB_RGB_COLORS, &bits)
                                    : CreateDIBSection(MemoryDC, &DibHeader, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (SectionBitmap == nullptr || bits == nullptr) RaiseOutOfResources();
        PixelRows = static_cast<std::uint8_t*>(bits);
        storageUncleared_ = forDecoding;
#if defined(PNG_CHECK_INVARIANTS)
        // Where faults are hunted, memory the decoder leaves unwritten and
        // uncleared shows, whatever the allocator gave: in the first 16 MiB,
        // so that a huge picture announced by a tiny file still costs no
        // memory there either.
        if (forDecoding) {
            constexpr std::size_t Shown = std::size_t{16} << 20;
            std::memset(PixelRows, 0xA5, std::min<std::size_t>(static_cast<std::size_t>(RowStride) * Header.Height, Shown));
            if (AlphaPlane) std::memset(AlphaPlane.get(), 0xA5, std::min<std::size_t>(std::size_t{Header.Width} * Header.Height, Shown));
        }
#endif
        SelectObject(MemoryDC, SectionBitmap);
        rowHoldsData_.assign(Header.Height, 0);
        if (OwnerImage()->CanvasHandedOut()) MarkAllRowsHoldData();
    } catch (...) {
        // Storage is all or nothing: a header without storage has a zero record.
        ReleaseStorage();
        Header = TIHDRData{};
        DibHeader = BITMAPINFO{};
        throw;
    }
}

void TChunkIHDR::ReleaseStorage()
{
    if (TPNGObject* owner = OwnerImage(); owner != nullptr && MemoryDC != nullptr &&
                                          owner->CanvasForStorage()->Handle() == MemoryDC)
        owner->CanvasForStorage()->SetHandle(nullptr);
    if (SectionBitmap != nullptr) DeleteObject(SectionBitmap);
    if (MemoryDC != nullptr) DeleteDC(MemoryDC);
    AlphaPlane.reset();
    if (GdiPalette != nullptr) DeleteObject(GdiPalette);
    SectionBitmap = nullptr;
    MemoryDC = nullptr;
    PixelRows = nullptr;
    GdiPalette = nullptr;
    RowStride = 0;
    storageUncleared_ = false;
    ForgetRowsWithData();
}

namespace {

// Zeroes bytes. Whole pages inside a stretch of 8 MiB or more are handed
// back to the system instead (they read as zero when next touched): pages
// never touched stay without memory, so a huge picture announced by a tiny
// file costs nothing there. Shorter stretches are written, which tools that
// watch memory (valgrind) also see as cleared.
void ClearStretch(std::uint8_t* bytes, std::size_t count)
{
#if defined(MADV_DONTNEED)
    constexpr std::size_t HandedBackFrom = std::size_t{8} << 20;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (page > 0 && count >= HandedBackFrom) {
        const auto begin = reinterpret_cast<std::uintptr_t>(bytes);
        const std::uintptr_t from = (begin + page - 1) & ~std::uintptr_t{page - 1};
        const std::uintptr_t to = (begin + count) & ~std::uintptr_t{page - 1};
        if (madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) == 0) {
            std::memset(bytes, 0, from - begin);
            std::memset(reinterpret_cast<std::uint8_t*>(to), 0, begin + count - to);
            return;
        }
    }
#endif
    std::memset(bytes, 0, count);
}

}  // namespace

void TChunkIHDR::ClearStorageNotWritten()
{
    if (!storageUncleared_ || PixelRows == nullptr) return;
    storageUncleared_ = false;
    const auto stride = static_cast<std::size_t>(RowStride);
    const std::uint32_t height = Header.Height;
    const std::size_t dataBytes = (static_cast<std::size_t>(Header.Width) * static_cast<std::size_t>(StorageBitCount()) + 7) / 8;
    // The decoder's own marks (not MarkAllRowsHoldData, which others set):
    // runs of rows it did not store are cleared in one stretch each, in the
    // order of the bottom-up storage, and in the top-down alpha plane.
    std::uint32_t runStart = height;  // storage index of the first row of a run, height for none
    for (std::uint32_t index = 0; index <= height; ++index) {
        const bool written = index < height && RowStored(height - 1 - index);
        if (index < height && !written) {
            if (runStart == height) runStart = index;
            continue;
        }
        if (runStart != height) {
            ClearStretch(PixelRows + stride * runStart, stride * (index - runStart));
            runStart = height;
        }
        if (written && dataBytes < stride) std::memset(PixelRows + stride * index + dataBytes, 0, stride - dataBytes);
    }
    if (!AlphaPlane) return;
    const std::size_t width = Header.Width;
    runStart = height;
    for (std::uint32_t y = 0; y <= height; ++y) {
        if (y < height && !RowStored(y)) {
            if (runStart == height) runStart = y;
            continue;
        }
        if (runStart != height) {
            ClearStretch(AlphaPlane.get() + width * runStart, width * (y - runStart));
            runStart = height;
        }
    }
}

void TChunkIHDR::CopyPaletteToDibColors(HPALETTE palette)
{
    PALETTEENTRY entries[256];
    const UINT count = GetPaletteEntries(palette, 0, 256, entries);
    DibHeader.bmiHeader.biClrUsed = count;
    for (UINT i = 0; i < count; ++i)
        DibHeader.bmiColors[i] = RGBQUAD{entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
}

void TChunkIHDR::CopyPaletteEntries(HPALETTE source, HPALETTE target)
{
    PALETTEENTRY entries[256];
    const UINT count = GetPaletteEntries(source, 0, 256, entries);
    if (count == 0 || target == nullptr) return;
    ResizePalette(target, count);
    SetPaletteEntries(target, 0, count, entries);
}
