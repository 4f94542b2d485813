// The palette chunk: read into the image's GDI palette and colour table,
// written from the colour table.
#include "png/picture/palette.h"
#include "png/picture/pngimage.h"

namespace {

// Deletes a palette unless somebody took it over.
struct PaletteGuard {
    HPALETTE palette;
    ~PaletteGuard()
    {
        if (palette != nullptr) DeleteObject(palette);
    }
};

}  // namespace

bool TChunkPLTE::LoadChunk(TStream& stream, const TChunkName& type, std::uint32_t length)
{
    TChunk::LoadChunk(stream, type, length);
    if (ChunkDataSize() % 3 != 0 || ChunkDataSize() / 3 > 256)
        RaiseImageError<EPNGInvalidPalette>(PngMessage::InvalidPalette);
    EntryCount = static_cast<int>(ChunkDataSize() / 3);
    if (EntryCount == 0) return true;

    const auto& gamma = OwnerImage()->DecodeGammaTable;
    readWith_ = gamma;
    const std::uint8_t* data = ChunkData();
    PALETTEENTRY entries[256];
    for (int i = 0; i < EntryCount; ++i)
        entries[i] = PALETTEENTRY{gamma[data[3 * i]], gamma[data[3 * i + 1]], gamma[data[3 * i + 2]], 0};

    PaletteGuard guard{MakeLogPalette(entries, EntryCount)};
    if (guard.palette == nullptr) RaiseImageError<EPNGOutMemory>(PngMessage::OutMemory);
    // Indexed storage takes the palette over; for true colour it is only a
    // suggestion, and the guard releases it.
    OwnerImage()->SetPalette(guard.palette);
    if (OwnerImage()->RequireHeader()->GdiPalette == guard.palette) guard.palette = nullptr;
    return true;
}

bool TChunkPLTE::SaveChunk(TStream& stream)
{
    TChunkIHDR* ihdr = HeaderChunk();
    if (!ihdr->IndexedStorage) {
        // A suggested palette of a true-colour image is written as it was
        // read; without one the chunk is left out.
        if (ChunkDataSize() == 0 || ChunkDataSize() != static_cast<std::uint32_t>(EntryCount) * 3) return false;
        WriteChunkFrame(stream);
        return true;
    }
    if (EntryCount == 0) EntryCount = static_cast<int>(ihdr->DibHeader.bmiHeader.biClrUsed);
    ResizeChunkData(static_cast<std::uint32_t>(EntryCount) * 3);
    // The colours written are those the image shows: its colour table. The
    // palette object can be shorter (a later, shorter palette installed over
    // this one) while the table still holds every colour the pixels use.
    const RGBQUAD* table = ihdr->DibHeader.bmiColors;
    const auto encode = readWith_ ? InverseGammaTable(*readWith_) : OwnerImage()->EncodeGammaTable;
    std::uint8_t* data = ChunkData();
    for (int i = 0; i < EntryCount && i < 256; ++i) {
        data[3 * i] = encode[table[i].rgbRed];
        data[3 * i + 1] = encode[table[i].rgbGreen];
        data[3 * i + 2] = encode[table[i].rgbBlue];
    }
    WriteChunkFrame(stream);
    return true;
}

void TChunkPLTE::AssignChunk(TChunk* source)
{
    auto* other = dynamic_cast<TChunkPLTE*>(source);
    if (other == nullptr) RaiseImageError<EPngError>(PngMessage::ChunksNotCompatible);
    EntryCount = other->EntryCount;
    // The colours of indexed images travel with the header's copy; the data
    // keeps the suggested palette of a true-colour image.
    TChunk::AssignChunk(source);
}

std::uint32_t TChunkPLTE::EntryColor(int index) const
{
    if (index < 0 || index > EntryCount - 1) RaiseImageError<EPngError>(PngMessage::NoSuchPaletteEntry);
    const RGBQUAD& entry = HeaderChunk()->DibHeader.bmiColors[index];
    return std::uint32_t{entry.rgbBlue} | (std::uint32_t{entry.rgbGreen} << 8) | (std::uint32_t{entry.rgbRed} << 16);
}
