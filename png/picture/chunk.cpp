// The chunk base class, the pointer lists and the chunk class registry.
#include <algorithm>
#include <cstring>

#include "png/checksum/crc32.h"
#include "png/picture/pngimage.h"

namespace {

// Chunk data is read in pieces of this size, so a length field that promises
// more than the stream holds costs no more memory than the stream gives.
constexpr std::uint32_t ReadPiece = 1u << 20;

// Null until the first AddChunkClass call and again after ReleaseChunkClassRegistry;
// NewChunkForType copes with null by making plain TChunk objects.
TPNGPointerList* registry = nullptr;

// One instance exists per chunk class, and its address sits in that class's record, so code
// holding only a TChunkClass can build the matching type. The constructor does not add the chunk
// to the owner's list; the caller has to do that or free it.
template <class T>
TChunk* CreateChunk(TPNGObject* owner)
{
    return new T(owner);
}

}  // namespace

// --- pointer lists ---------------------------------------------------------------

void* TPNGPointerList::ItemAt(int index) const
{
    // An index outside the list gives null, the same answer as an empty slot, so callers cannot
    // tell the two apart.
    if (index < 0 || index >= ItemCount()) return nullptr;
    return slots_[static_cast<std::size_t>(index)];
}

void TPNGPointerList::PutAt(int index, void* value)
{
    // A write outside the list is dropped, not appended: the list must be sized with SetItemCount
    // first.
    if (index < 0 || index >= ItemCount()) return;
    slots_[static_cast<std::size_t>(index)] = value;
}

void TPNGPointerList::SetItemCount(int n)
{
    if (n <= 0) {
        // clear alone may keep the capacity, so shrink_to_fit asks for the memory to be given back
        // as well.
        slots_.clear();
        slots_.shrink_to_fit();
        return;
    }
    // Slots that remain keep their pointers and added ones start as null, so loops over a partly
    // filled list must expect null.
    slots_.resize(static_cast<std::size_t>(n), nullptr);
}

void TPNGPointerList::Append(void* value)
{
    SetItemCount(ItemCount() + 1);
    PutAt(ItemCount() - 1, value);
}

// Removes one occurrence, searching from the end, so the last of several duplicates goes. Later
// slots move down by one, which makes indexes held across the call stale. Null means the value was
// not found.
void* TPNGPointerList::Detach(void* value)
{
    // The test runs before the decrement, so the unsigned index visits 2, 1, 0 for three slots and
    // an empty list never enters the body.
    for (auto i = slots_.size(); i-- > 0;) {
        if (slots_[i] == value) {
            slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(i));
            return value;
        }
    }
    return nullptr;
}

// Returns the first match in list order, and derived classes match too: a search for TChunktEXt
// can return a TChunkzTXt.
TChunk* TPNGList::FindByClass(TChunkClass chunkClass) const
{
    for (int i = 0; i < ItemCount(); ++i) {
        TChunk* chunk = ChunkAt(i);
        if (chunk != nullptr && chunk->ClassType()->InheritsFrom(chunkClass)) return chunk;
    }
    return nullptr;
}

// --- class references --------------------------------------------------------------

std::string TChunkClassInfo::ChunkTypeOfClass() const
{
    const std::string name(Name);
    // Cuts off the six characters of "TChunk": "TChunkIHDR" gives "IHDR", while "TChunk" itself
    // gives an empty string.
    return name.size() > 6 ? name.substr(6) : std::string();
}

bool TChunkClassInfo::InheritsFrom(const TChunkClassInfo* other) const
{
    // The walk starts at this record, so a class counts as inheriting from itself.
    for (const TChunkClassInfo* c = this; c != nullptr; c = c->Parent)
        if (c == other) return true;
    return false;
}

// The names in these records are functional: ChunkTypeOfClass cuts the four-letter chunk type out
// of them, case included, so renaming one changes which chunks it is chosen for.
const TChunkClassInfo TChunk::Class{"TChunk", nullptr, &CreateChunk<TChunk>};
const TChunkClassInfo TChunkIEND::Class{"TChunkIEND", &TChunk::Class, &CreateChunk<TChunkIEND>};
const TChunkClassInfo TChunkIHDR::Class{"TChunkIHDR", &TChunk::Class, &CreateChunk<TChunkIHDR>};
const TChunkClassInfo TChunkIDAT::Class{"TChunkIDAT", &TChunk::Class, &CreateChunk<TChunkIDAT>};
const TChunkClassInfo TChunkPLTE::Class{"TChunkPLTE", &TChunk::Class, &CreateChunk<TChunkPLTE>};
const TChunkClassInfo TChunkgAMA::Class{"TChunkgAMA", &TChunk::Class, &CreateChunk<TChunkgAMA>};
const TChunkClassInfo TChunktRNS::Class{"TChunktRNS", &TChunk::Class, &CreateChunk<TChunktRNS>};
const TChunkClassInfo TChunkpHYs::Class{"TChunkpHYs", &TChunk::Class, &CreateChunk<TChunkpHYs>};
const TChunkClassInfo TChunktIME::Class{"TChunktIME", &TChunk::Class, &CreateChunk<TChunktIME>};
const TChunkClassInfo TChunktEXt::Class{"TChunktEXt", &TChunk::Class, &CreateChunk<TChunktEXt>};
const TChunkClassInfo TChunkzTXt::Class{"TChunkzTXt", &TChunktEXt::Class, &CreateChunk<TChunkzTXt>};

// --- registry ----------------------------------------------------------------------

TPNGPointerList* ChunkClassRegistry()
{
    return registry;
}

void AddChunkClass(TChunkClass chunkClass)
{
    if (registry == nullptr) registry = new TPNGPointerList(nullptr);
    // New classes go to the end and NewChunkForType takes the first match, so a later class for an
    // already registered type is not chosen. The cast only satisfies the untyped list; the record
    // is read back as const.
    registry->Append(const_cast<TChunkClassInfo*>(chunkClass));
}

void RegisterKnownChunkClasses()
{
    AddChunkClass(&TChunkIEND::Class);
    AddChunkClass(&TChunkIHDR::Class);
    AddChunkClass(&TChunkIDAT::Class);
    AddChunkClass(&TChunkPLTE::Class);
    AddChunkClass(&TChunkgAMA::Class);
    AddChunkClass(&TChunktRNS::Class);
    AddChunkClass(&TChunkpHYs::Class);
    AddChunkClass(&TChunktIME::Class);
    AddChunkClass(&TChunktEXt::Class);
    AddChunkClass(&TChunkzTXt::Class);
}

void ReleaseChunkClassRegistry()
{
    // The slots refer to static class records; only the list is freed.
    delete registry;
    // Reset so that a later AddChunkClass starts a new list instead of using the freed one.
    registry = nullptr;
}

TChunk* NewChunkForType(TPNGObject* owner, const TChunkName& type)
{
    const std::string text = ChunkNameText(type);
    // Types without a registered class become a plain TChunk, which keeps their bytes as read and
    // writes them back unchanged.
    TChunkClass chosen = &TChunk::Class;
    if (registry != nullptr) {
        for (int i = 0; i < registry->ItemCount(); ++i) {
            const auto* candidate = static_cast<TChunkClass>(registry->ItemAt(i));
            if (candidate->ChunkTypeOfClass() == text) {
                chosen = candidate;
                break;
            }
        }
    }
    TChunk* chunk = chosen->Create(owner);
    // Needed for the plain TChunk, whose class name yields no type; for a registered class this
    // repeats what the constructor set.
    chunk->ChunkType = type;
    return chunk;
}

// --- TChunk --------------------------------------------------------------------------

TChunk::TChunk(TPNGObject* owner, TChunkClass chunkClass) : data_(1, 0), owner_(owner)
{
    const std::string type = chunkClass->ChunkTypeOfClass();
    // The base class gives an empty type here, so the length test keeps memcpy from reading four
    // bytes that are not there.
    if (type.size() == 4) std::memcpy(ChunkType.data(), type.data(), 4);
}

// The buffer is one byte longer than the data, so ChunkData() has a byte to point at even for an
// empty chunk. Resizing may move the buffer: fetch ChunkData() again afterwards.
void TChunk::ResizeChunkData(std::uint32_t size)
{
    data_.resize(static_cast<std::size_t>(size) + 1);
    dataSize_ = size;
}

TChunkIHDR* TChunk::HeaderChunk() const
{
    // Only slot 0 is consulted, so the header must be in the list before any chunk that depends on
    // it is loaded or changed.
    TChunk* first = owner_ != nullptr ? owner_->ChunkList().ChunkAt(0) : nullptr;
    if (first == nullptr) RaiseImageError<EPNGHeaderNotPresent>(PngMessage::HeaderNotPresent);
    return CheckedCast<TChunkIHDR>(first);
}

void TChunk::AssignChunk(TChunk* source)
{
    // The owner is not copied: the chunk stays with the image it was created for. Subclasses that
    // keep decoded fields copy those in their own overrides.
    ChunkType = source->ChunkType;
    ResizeChunkData(source->ChunkDataSize());
    if (source->ChunkDataSize() > 0) std::memcpy(ChunkData(), source->ChunkData(), source->ChunkDataSize());
}

bool TChunk::LoadChunk(TStream& stream, const TChunkName& type, std::uint32_t length)
{
    // A length with its top bit set is beyond what the format allows.
    if (length > 0x7FFFFFFFu) RaiseImageError<EPngInvalidCRC>(PngMessage::InvalidCRC);

    std::uint32_t done = 0;
    ResizeChunkData(std::min(length, ReadPiece));
    while (done < length) {
        const std::uint32_t piece = std::min(length - done, ReadPiece);
        // Growth follows the bytes that really arrive: a length of 2.5 MiB is reached in steps of
        // 1, 2 and 2.5 MiB.
        if (dataSize_ < done + piece) ResizeChunkData(done + piece);
        const auto got = static_cast<std::uint32_t>(stream.ReadFully(ChunkData() + done, piece));
        done += got;
        if (got < piece) break;
    }
    // Cuts the buffer back to the bytes received, so the size is truthful even when the next check
    // raises.
    ResizeChunkData(done);
    // A stream that ends inside a chunk shows as a CRC mismatch.
    if (done < length) RaiseImageError<EPngInvalidCRC>(PngMessage::InvalidCRC);

    std::uint8_t stored[4] = {};
    // The stored CRC is read even when CheckCrc is off, because the stream must end up at the
    // start of the next chunk.
    if (stream.ReadFully(stored, 4) != 4) RaiseImageError<EPngInvalidCRC>(PngMessage::InvalidCRC);
    // The CRC covers the four type bytes and then the data, but not the length field.
    std::uint32_t crc = Crc32Update(Crc32Start, type.data(), 4);
    crc = Crc32Update(crc, ChunkData(), dataSize_);
    if (CheckCrc && Crc32Final(crc) != ReadBigEndian32(stored)) RaiseImageError<EPngInvalidCRC>(PngMessage::InvalidCRC);
    return true;
}

bool TChunk::SaveChunk(TStream& stream)
{
    // Writes the buffer as it stands. Subclasses with decoded fields rebuild the buffer first and
    // then call WriteChunkFrame.
    WriteChunkFrame(stream);
    return true;
}

void TChunk::WriteChunkFrame(TStream& stream)
{
    std::uint8_t head[8];
    // The length counts the data alone, so an empty chunk still takes 12 bytes: 4 length, 4 type,
    // 4 CRC.
    WriteBigEndian32(head, dataSize_);
    std::memcpy(head + 4, ChunkType.data(), 4);
    std::uint32_t crc = Crc32Update(Crc32Start, ChunkType.data(), 4);
    crc = Crc32Update(crc, ChunkData(), dataSize_);
    std::uint8_t tail[4];
    WriteBigEndian32(tail, Crc32Final(crc));
    stream.WriteBuffer(head, 8);
    if (dataSize_ != 0) stream.WriteBuffer(ChunkData(), dataSize_);
    stream.WriteBuffer(tail, 4);
}
