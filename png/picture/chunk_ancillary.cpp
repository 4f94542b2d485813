// Transparency, gamma, time, text, physical size and end chunks.
#include <cmath>
#include <cstring>

#include "png/picture/pngimage.h"
#include "png/picture/zlibpas.h"

// --- tRNS ----------------------------------------------------------------------------

bool TChunktRNS::LoadChunk(TStream& stream, const TChunkName& type, std::uint32_t length)
{
    // The base call fills the buffer and checks the CRC before anything is interpreted.
    TChunk::LoadChunk(stream, type, length);
    // Must come before the memcpy, which would otherwise run past the 256 alpha entries.
    if (ChunkDataSize() > 256) RaiseImageError<EPNGInvalidPalette>(PngMessage::InvalidPalette);
    // A chunk may cover only the first palette entries; the rest count as opaque. Three bytes for
    // a 16-colour palette leave entries 3 to 15 at 255.
    AlphaEntries.fill(255);
    std::memcpy(AlphaEntries.data(), ChunkData(), ChunkDataSize());
    switch (HeaderChunk()->Header.ColorType) {
    case ColorTypeGrey:
    // For these colour types the bytes are not alphas but the sample values of a single
    // transparent colour, so key transparency always applies.
    case ColorTypeRgb: KeyTransparency = true; break;
    case ColorTypePalette: {
        // One colour key: exactly one entry that is not opaque.
        int transparent = 0;
        for (std::uint32_t i = 0; i < ChunkDataSize(); ++i)
            if (AlphaEntries[i] != 255) ++transparent;
        // Alphas 255, 0, 255 give one non-opaque entry and so a key; 0, 128 give two and so no
        // key.
        KeyTransparency = transparent == 1;
        break;
    }
    default: break;
    }
    return true;
}

bool TChunktRNS::SaveChunk(TStream& stream)
{
    // AlphaEntries is the working copy, and changes to it reach the stream only through this step.
    // The chunk size decides how many entries are written.
    if (ChunkDataSize() <= 256) std::memcpy(ChunkData(), AlphaEntries.data(), ChunkDataSize());
    WriteChunkFrame(stream);
    return true;
}

void TChunktRNS::AssignChunk(TChunk* source)
{
    if (auto* other = dynamic_cast<TChunktRNS*>(source)) {
        AlphaEntries = other->AlphaEntries;
        KeyTransparency = other->KeyTransparency;
    }
    // The base copy is still needed: it brings over the data size, which says how many of the
    // entries count.
    TChunk::AssignChunk(source);
}

// Turns a colour into the key for the image's colour type. It needs the header in place and, for a
// palette image, the storage's colour table already filled. Only the entries and the data size are
// set here; SaveChunk moves the entries into the buffer.
void TChunktRNS::SetKeyColor(COLORREF color)
{
    // Zero serves both layouts: it is the high byte of each grey or RGB sample, and the alpha of
    // the palette entry that becomes transparent.
    AlphaEntries.fill(0);
    KeyTransparency = true;
    TChunkIHDR* ihdr = HeaderChunk();
    switch (ihdr->Header.ColorType) {
    case ColorTypeGrey:
        ResizeChunkData(2);
        // Samples are two bytes, high byte first, so the 8-bit value goes to the odd position.
        // Grey takes the red component as its level.
        AlphaEntries[1] = GetRValue(color);
        break;
    case ColorTypeRgb:
        // Three two-byte samples: the colour 10, 20, 30 is held as 0, 10, 0, 20, 0, 30.
        ResizeChunkData(6);
        AlphaEntries[1] = GetRValue(color);
        AlphaEntries[3] = GetGValue(color);
        AlphaEntries[5] = GetBValue(color);
        break;
    case ColorTypePalette: {
        const RGBQUAD* table = ihdr->DibHeader.bmiColors;
        const UINT used = std::min<UINT>(ihdr->DibHeader.bmiHeader.biClrUsed, 256);
        UINT k = 0;
        // An exact match wins, and the lowest index if the table repeats the colour. k equal to
        // used means none was found.
        while (k < used && !(table[k].rgbRed == GetRValue(color) && table[k].rgbGreen == GetGValue(color) &&
                             table[k].rgbBlue == GetBValue(color)))
            ++k;
        if (k == used) {
            // Not in the table: the nearest entry becomes the transparent one,
            // so the chunk never reaches past the palette.
            long best = -1;
            for (UINT i = 0; i < used; ++i) {
                const long dr = long{table[i].rgbRed} - GetRValue(color);
                const long dg = long{table[i].rgbGreen} - GetGValue(color);
                const long db = long{table[i].rgbBlue} - GetBValue(color);
                const long distance = dr * dr + dg * dg + db * db;
                // Squared distance, and on a tie the lower index stays. For key 250, 0, 0, black
                // scores 62500 and 255, 0, 0 scores 25, so the latter is taken.
                if (best < 0 || distance < best) {
                    best = distance;
                    k = i;
                }
            }
            if (used == 0) k = 0;
        }
        // Entries before k become opaque and k keeps its 0. With k = 2 the chunk is 255, 255, 0,
        // just long enough to reach the transparent entry.
        for (UINT i = 0; i < k; ++i) AlphaEntries[i] = 255;
        ResizeChunkData(k + 1);
        break;
    }
    default: break;
    }
}

// Gives the key as a COLORREF, whose red is in the low byte. It returns 0, which is black, when
// the colour type has no key, the palette is absent or no palette entry is fully transparent.
COLORREF TChunktRNS::KeyColor() const
{
    TChunkIHDR* ihdr = HeaderChunk();
    const TIHDRData& h = ihdr->Header;
    const auto& gamma = OwnerImage()->DecodeGammaTable;
    // The key is compared with what the storage holds: the high byte of a
    // 16-bit sample, and a 2-bit grey level widened to 4 bits (times 5).
    const auto stored = [&](int offset) -> std::uint8_t {
        // The offset names the sample's high byte; the low byte follows it.
        const std::uint8_t high = AlphaEntries[static_cast<std::size_t>(offset)];
        const std::uint8_t low = AlphaEntries[static_cast<std::size_t>(offset) + 1];
        return h.BitDepth == 16 ? high : low;
    };
    switch (h.ColorType) {
    case ColorTypeGrey: {
        std::uint8_t index = stored(0);
        // Levels 0, 1, 2, 3 become 0, 5, 10, 15; the mask drops bits a 2-bit sample cannot have.
        if (h.BitDepth == 2) index = static_cast<std::uint8_t>((index & 3) * 5);
        // Grey storage is indexed, so the key level is looked up in the colour table to get the
        // level actually shown.
        const std::uint8_t level = ihdr->DibHeader.bmiColors[index].rgbRed;
        return RGB(level, level, level);
    }
    // Offsets 0, 2 and 4 start the red, green and blue samples. Each goes through the owner's
    // decode table, which a gAMA chunk may have changed.
    case ColorTypeRgb: return RGB(gamma[stored(0)], gamma[stored(2)], gamma[stored(4)]);
    case ColorTypePalette: {
        const auto* palette = OwnerImage()->ChunkList().Find<TChunkPLTE>();
        if (palette == nullptr) return 0;
        for (std::uint32_t i = 0; i < ChunkDataSize() && i < 256; ++i) {
            // Partly transparent entries are passed over; the first alpha of 0 decides.
            if (AlphaEntries[i] == 0) {
                const std::uint32_t bgr = palette->EntryColor(static_cast<int>(i));
                // EntryColor has red in bits 16 to 23 while RGB puts it lowest, so the channels
                // are taken apart and reordered.
                return RGB(static_cast<BYTE>(bgr >> 16), static_cast<BYTE>(bgr >> 8), static_cast<BYTE>(bgr));
            }
        }
        return 0;
    }
    default: return 0;
    }
}

// --- gAMA ----------------------------------------------------------------------------

std::array<std::uint8_t, 256> InverseGammaTable(const std::array<std::uint8_t, 256>& decode)
{
    std::array<std::uint8_t, 256> inverse;
    // Starting from identity gives a defined answer for values that decode never produces.
    for (std::size_t v = 0; v < 256; ++v) inverse[v] = static_cast<std::uint8_t>(v);
    // Where several inputs decode to one value, the highest input wins: if 10 and 11 both give 40,
    // inverse[40] is 11.
    for (std::size_t i = 0; i < 256; ++i) inverse[decode[i]] = static_cast<std::uint8_t>(i);
    return inverse;
}

TChunkgAMA::TChunkgAMA(TPNGObject* owner) : TChunk(owner, &Class)
{
    // Gives a new chunk its four data bytes at once, so GammaValue finds a valid length.
    SetGammaValue(1);
}

// Reading can modify the chunk: data of any length but four is replaced by the value 1. Check
// ChunkDataSize first where the original bytes matter, as LoadChunk does.
std::uint32_t TChunkgAMA::GammaValue()
{
    if (ChunkDataSize() == 4) return ReadBigEndian32(ChunkData());
    ResizeChunkData(4);
    WriteBigEndian32(ChunkData(), 1);
    return 1;
}

void TChunkgAMA::SetGammaValue(std::uint32_t value)
{
    if (ChunkDataSize() != 4) ResizeChunkData(4);
    WriteBigEndian32(ChunkData(), value);
}

bool TChunkgAMA::LoadChunk(TStream& stream, const TChunkName& type, std::uint32_t length)
{
    TChunk::LoadChunk(stream, type, length);
    // Data of another length carries no gamma; it must not darken the image.
    if (ChunkDataSize() != 4) return true;
    const std::uint32_t g = GammaValue();
    // Zero would make the exponent below a division by zero, so the owner's tables stay as they
    // are.
    if (g == 0) return true;
    auto& decode = OwnerImage()->DecodeGammaTable;
    auto& encode = OwnerImage()->EncodeGammaTable;
    // The file holds gamma times 100000. 45455 gives an exponent of about 1 and a nearly unchanged
    // table; 100000 gives about 0.4545, which lifts level 128 to 186.
    const long double exponent = 1.0L / ((static_cast<long double>(g) / 100000.0L) * 2.2L);
    for (int i = 0; i < 256; ++i) {
        // nearbyint rounds halves to even in the default rounding mode.
        const long double v = i == 0 ? 0.0L : std::nearbyint(255.0L * std::pow(i / 255.0L, exponent));
        const auto value = static_cast<std::uint8_t>(v);
        decode[static_cast<std::size_t>(i)] = value;
        // When several inputs round to one value the highest input remains, and slots no input
        // reaches keep their former contents.
        encode[value] = static_cast<std::uint8_t>(i);
    }
    return true;
}

void TChunkgAMA::AssignChunk(TChunk* source)
{
    auto* other = dynamic_cast<TChunkgAMA*>(source);
    // Unlike the text, time and size chunks, which ignore a source of another class, this one
    // raises.
    if (other == nullptr) RaiseImageError<EPngError>(PngMessage::ChunksNotCompatible);
    // Copies the value only; the gamma tables belong to the image and are not touched here.
    SetGammaValue(other->GammaValue());
}

// --- tIME ----------------------------------------------------------------------------

bool TChunktIME::LoadChunk(TStream& stream, const TChunkName& type, std::uint32_t length)
{
    TChunk::LoadChunk(stream, type, length);
    // Data of another length is accepted, but the fields keep their earlier values.
    if (ChunkDataSize() == 7) {
        const std::uint8_t* d = ChunkData();
        // High byte first: 7 and 232 give 7 * 256 + 232 = 2024.
        Year = static_cast<std::uint16_t>(d[0] * 256 + d[1]);
        Month = d[2];
        Day = d[3];
        Hour = d[4];
        Minute = d[5];
        Second = d[6];
    }
    return true;
}

bool TChunktIME::SaveChunk(TStream& stream)
{
    // The fields are the authority on saving; the buffer is rebuilt from them whatever was loaded.
    ResizeChunkData(7);
    std::uint8_t* d = ChunkData();
    d[0] = static_cast<std::uint8_t>(Year >> 8);
    d[1] = static_cast<std::uint8_t>(Year);
    d[2] = Month;
    d[3] = Day;
    d[4] = Hour;
    d[5] = Minute;
    d[6] = Second;
    WriteChunkFrame(stream);
    return true;
}

void TChunktIME::AssignChunk(TChunk* source)
{
    // The raw bytes need no copying, since SaveChunk rebuilds them from these fields.
    if (auto* other = dynamic_cast<TChunktIME*>(source)) {
        Year = other->Year;
        Month = other->Month;
        Day = other->Day;
        Hour = other->Hour;
        Minute = other->Minute;
        Second = other->Second;
    }
}

// --- tEXt and zTXt ---------------------------------------------------------------------

bool TChunktEXt::LoadChunk(TStream& stream, const TChunkName& type, std::uint32_t length)
{
    TChunk::LoadChunk(stream, type, length);
    if (ChunkDataSize() >= 3) {
        const auto* data = reinterpret_cast<const char*>(ChunkData());
        const std::size_t size = ChunkDataSize();
        // The search is bounded by the chunk size because the data need not contain a zero byte.
        const auto* zero = static_cast<const char*>(std::memchr(data, 0, size));
        if (zero == nullptr) {
            // Without a separator the whole data is taken as the keyword.
            Keyword.assign(data, size);
            Text.clear();
        } else {
            Keyword.assign(data, static_cast<std::size_t>(zero - data));
            // For "Title", a zero byte and "Hi" the size is 8, so the text gets 8 - 5 - 1 = 2
            // characters.
            Text.assign(zero + 1, size - Keyword.size() - 1);
        }
    }
    return true;
}

bool TChunktEXt::SaveChunk(TStream& stream)
{
    // The extra byte is the separator; no zero follows the text, as the chunk length ends it. The
    // resize comes before ChunkData() is fetched because it may move the buffer.
    ResizeChunkData(static_cast<std::uint32_t>(Keyword.size() + Text.size() + 1));
    std::uint8_t* data = ChunkData();
    std::memcpy(data, Keyword.data(), Keyword.size());
    data[Keyword.size()] = 0;
    std::memcpy(data + Keyword.size() + 1, Text.data(), Text.size());
    WriteChunkFrame(stream);
    return true;
}

void TChunktEXt::AssignChunk(TChunk* source)
{
    // A zTXt source matches as well, and its Text is already inflated, so plain text is copied
    // either way.
    if (auto* other = dynamic_cast<TChunktEXt*>(source)) {
        Keyword = other->Keyword;
        Text = other->Text;
    }
}

bool TChunkzTXt::LoadChunk(TStream& stream, const TChunkName& type, std::uint32_t length)
{
    // The inherited load reads the stream and checks the CRC, but it takes the compressed bytes
    // for text, so both fields are set again below.
    if (!TChunktEXt::LoadChunk(stream, type, length) || ChunkDataSize() < 4) return true;
    const auto* data = reinterpret_cast<const char*>(ChunkData());
    const std::size_t size = ChunkDataSize();
    const auto* zero = static_cast<const char*>(std::memchr(data, 0, size));
    Keyword.assign(data, zero != nullptr ? static_cast<std::size_t>(zero - data) : size);
    // Cleared first, so data that is missing or fails to inflate leaves an empty text and not
    // compressed bytes.
    Text.clear();
    // Keyword, its zero byte and the compression-method byte come first.
    if (zero == nullptr || Keyword.size() + 2 >= size) return true;
    const std::size_t offset = Keyword.size() + 2;
    // With keyword "Title" and 30 bytes of data, the compressed part starts at 7 and is 23 bytes
    // long. The limit caps how much memory a small chunk can expand to.
    ZlibBufferResult inflated = InflateBuffer(data + offset, size - offset, MaxInflatedTextBytes);
    if (inflated.success) Text = std::move(inflated.output);
    return true;
}

bool TChunkzTXt::SaveChunk(TStream& stream)
{
    // Saving an empty text changes the field itself: Text holds one space afterwards.
    if (Text.empty()) Text.assign(1, ' ');
    ZlibBufferResult deflated = DeflateBuffer(Text.data(), Text.size(), OwnerImage()->DeflateLevel());
    // Leaves before the buffer or the stream is touched, so a failed compression writes no partial
    // chunk.
    if (!deflated.success) return false;
    ResizeChunkData(static_cast<std::uint32_t>(Keyword.size() + 2 + deflated.output.size()));
    std::uint8_t* data = ChunkData();
    std::memcpy(data, Keyword.data(), Keyword.size());
    data[Keyword.size()] = 0;
    // The compression method byte; 0 stands for deflate, the method PNG defines.
    data[Keyword.size() + 1] = 0;
    std::memcpy(data + Keyword.size() + 2, deflated.output.data(), deflated.output.size());
    WriteChunkFrame(stream);
    return true;
}

// --- pHYs ----------------------------------------------------------------------------

bool TChunkpHYs::LoadChunk(TStream& stream, const TChunkName& type, std::uint32_t length)
{
    TChunk::LoadChunk(stream, type, length);
    // Two four-byte numbers and one unit byte make 9. Any other length leaves the fields as they
    // were, without an error.
    if (ChunkDataSize() == 9) {
        PixelsPerUnitX = ReadBigEndian32(ChunkData());
        PixelsPerUnitY = ReadBigEndian32(ChunkData() + 4);
        UnitSpecifier = ChunkData()[8];
    }
    return true;
}

bool TChunkpHYs::SaveChunk(TStream& stream)
{
    // Sized before writing, since a new chunk's buffer is too small for the nine bytes.
    ResizeChunkData(9);
    WriteBigEndian32(ChunkData(), PixelsPerUnitX);
    WriteBigEndian32(ChunkData() + 4, PixelsPerUnitY);
    ChunkData()[8] = UnitSpecifier;
    WriteChunkFrame(stream);
    return true;
}

void TChunkpHYs::AssignChunk(TChunk* source)
{
    // Only the fields are copied; SaveChunk produces the bytes from them.
    if (auto* other = dynamic_cast<TChunkpHYs*>(source)) {
        PixelsPerUnitX = other->PixelsPerUnitX;
        PixelsPerUnitY = other->PixelsPerUnitY;
        UnitSpecifier = other->UnitSpecifier;
    }
}
