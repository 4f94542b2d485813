// The image object: lifetime, the chunk loop that reads a PNG stream, and
// writing the chunk list back.
#include <algorithm>
#include <cstring>

#include "png/pngimage.h"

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
        // Chunk classes are registered before the format is announced, and the destructor
        // withdraws the two in the opposite order.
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
    // Asking for the current position moves nothing; a negative answer marks a stream that cannot
    // seek.
    const std::int64_t before = stream.Seek(0, TSeekOrigin::soCurrent);
    if (before >= 0) {
        stream.Seek(count, TSeekOrigin::soCurrent);
        return;
    }
    std::uint8_t dropped[4096];
    while (count > 0) {
        const std::size_t got = stream.Read(dropped, static_cast<std::size_t>(std::min<std::int64_t>(count, sizeof dropped)));
        // An early end is not reported here: the chunk loop's next length read gets no bytes and
        // raises the error.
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

// Fills both tables with the identity, so a lookup changes no sample until other values are put
// in.
void TPNGObject::ResetGammaTables()
{
    for (int i = 0; i < 256; ++i) {
        DecodeGammaTable[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
        EncodeGammaTable[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    }
}

// The list holds owning raw pointers, so each chunk is deleted before the slots go. Pointers to
// chunks obtained earlier are invalid afterwards; null slots do no harm.
void TPNGObject::DiscardChunks()
{
    ResetGammaTables();
    for (int i = 0; i < chunkList_.ItemCount(); ++i) delete chunkList_.ChunkAt(i);
    chunkList_.SetItemCount(0);
}

// Compares the exact class of the first slot, which is what makes the casts to TChunkIHDR in this
// class valid.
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

// Without a header both results are zero, which callers can take as no row layout.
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
    // The old chunks go before the signature is checked, so a failed load does not bring the
    // previous image back.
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

    try {
        for (;;) {
            // n is the one-based number of the chunk being read, stored in slot n - 1. Slots grow
            // by ten: the eleventh chunk raises the count from 10 to 20.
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
                // Nothing has been stored yet, so the list is emptied rather than left with ten
                // null slots.
                list.SetItemCount(0);
                RaiseImageError<EPNGIHDRNotFirst>(PngMessage::IHDRNotFirst);
            }

            // Image data after the first run, and chromaticities, are passed over unread.
            if ((type == IDAT && hasImageData) || type == cHRM) {
                // Gives the number back so the next chunk reuses the slot. The extra 4 bytes are
                // the CRC after the data: a length of 32 skips 36 bytes.
                --n;
                SkipBytes(stream, static_cast<std::int64_t>(length) + 4);
                continue;
            }
            if (type == IDAT) hasImageData = true;

            TChunk* chunk = NewChunkForType(this, type);
            // Stored before loading, so the list already owns the chunk if LoadChunk throws.
            list.PutAt(n - 1, chunk);
            // The plain TChunk class means no special class was found for the name. Unknown
            // ancillary chunks are kept, while an unknown critical one stops the load. Names
            // starting with a zero byte are left to LoadChunk.
            if (chunk->ClassType() == &TChunk::Class && IsCriticalChunk(type) && type[0] != 0) {
                list.SetItemCount(n);
                RaiseImageError<EPNGUnknownCriticalChunk>(PngMessage::UnknownCriticalChunk);
            }

            // A false result ends reading without an exception; the chunk stays in the list and
            // the image data check below still applies.
            if (!chunk->LoadChunk(stream, type, length)) break;
            if (type == IEND) break;
        }
    } catch (...) {
        // The checks above that shrink the list below n before raising need no more trimming, and
        // the count test leaves their result alone.
        if (list.ItemCount() >= n && n > 0) trimToMade();
        throw;
    }

    // Drops the spare slots: an image of four chunks goes from 10 slots to 4. The image data check
    // comes after, so its error leaves the chunks that were read in place.
    list.SetItemCount(n);
    if (!hasImageData) RaiseImageError<EPNGNoImageData>(PngMessage::NoImageData);
}

void TPNGObject::SaveToStream(TStream& stream)
{
    stream.WriteBuffer(PngSignature.data(), PngSignature.size());
    // List order is file order, so the header must stay in the first slot for the written stream
    // to be loadable here.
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

// On success the header keeps the handle itself, even when copy is set, and deletes it when
// another replaces it, so the caller must not delete it. Without indexed storage or a memory DC
// nothing happens and the handle is not kept.
void TPNGObject::InstallPalette(HPALETTE palette, bool copy)
{
    TChunkIHDR* header = RequireHeader();
    if (!header->IndexedStorage || header->MemoryDC == nullptr) return;
    if (copy) header->CopyPaletteToDibColors(palette);
    // The new palette is selected before the old one is deleted, because GDI objects must not be
    // deleted while selected into a DC. Installing the current handle again deletes nothing.
    SelectPalette(header->MemoryDC, palette, false);
    RealizePalette(header->MemoryDC);
    if (header->GdiPalette != nullptr && header->GdiPalette != palette) DeleteObject(header->GdiPalette);
    header->GdiPalette = palette;
}

void TPNGObject::CreateBlank(int colorType, int bitDepth, int width, int height)
{
    TIHDRData record;
    // Negative sizes become 0; a plain cast would turn -5 into 4294967291.
    record.Width = width > 0 ? static_cast<std::uint32_t>(width) : 0;
    record.Height = height > 0 ? static_cast<std::uint32_t>(height) : 0;
    record.BitDepth = static_cast<std::uint8_t>(bitDepth);
    record.ColorType = static_cast<std::uint8_t>(colorType);
    record.InterlaceMethod = InterlaceSetting() == 1 ? 1 : 0;
    if (record.Width > MaxImageDimension || record.Height > MaxImageDimension)
        RaiseImageError<EPNGSizeExceeds>(PngMessage::SizeExceeds);
    // All checks run before DiscardChunks, so values rejected here leave the current image
    // untouched.
    CheckHeaderRecord(record);

    DiscardChunks();
    auto* header = new TChunkIHDR(this);
    // The header goes first, where HeaderPresent looks for it, and is owned by the list before
    // PrepareStorage can fail. Its record is filled in before storage is prepared.
    chunkList_.Append(header);
    header->Header = record;
    header->PrepareStorage();
    chunkList_.Append(new TChunkIDAT(this));
    chunkList_.Append(new TChunkIEND(this));
}
