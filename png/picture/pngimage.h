// The PNG picture: an image held as its list of chunks, with the decoded
// pixels in a device-independent section owned by the header chunk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/vcl/graphics.h"
#include "png/picture/pngerrors.h"
#include "png/core/pngshared.h"

class TPNGObject;
class TChunk;
class TChunkIHDR;

// --- limits ----------------------------------------------------------------------

// Width and height the format of the header allows here.
inline constexpr std::uint32_t MaxImageDimension = 65535;
// The largest pixel storage, and the largest alpha plane, of one image.
inline constexpr std::size_t MaxStorageBytes = 0x7FFFFFFF;
// The most text a compressed text chunk may inflate to; more is taken as
// damaged and leaves the text empty.
inline constexpr std::size_t MaxInflatedTextBytes = 64u << 20;

// --- lists ---------------------------------------------------------------------

// A growable array of untyped pointers; it does not own what they point to.
class TPNGPointerList : public TObject {
public:
    explicit TPNGPointerList(TPNGObject* owner) : owner_(owner) {}
    const char* ClassName() const override { return "TPNGPointerList"; }

    TPNGObject* OwnerImage() const { return owner_; }
    int ItemCount() const { return static_cast<int>(slots_.size()); }
    // The slot's value; null outside 0 to ItemCount - 1.
    void* ItemAt(int index) const;
    // Stores the value; nothing outside 0 to ItemCount - 1.
    void PutAt(int index, void* value);
    // Grows or shrinks to n slots, keeping the first ones; new slots are null.
    void SetItemCount(int n);
    void Append(void* value);
    // Removes the last slot holding value and returns value; null when none does.
    virtual void* Detach(void* value);

private:
    TPNGObject* owner_;
    std::vector<void*> slots_;
};

// A class reference of a chunk class: its name, its base class and its
// constructor. The chunk type a class stands for is its name less "TChunk".
struct TChunkClassInfo {
    const char* Name;
    const TChunkClassInfo* Parent;
    TChunk* (*Create)(TPNGObject* owner);

    std::string ChunkTypeOfClass() const;
    bool InheritsFrom(const TChunkClassInfo* other) const;
};
using TChunkClass = const TChunkClassInfo*;

// The chunks of an image in file order.
class TPNGList : public TPNGPointerList {
public:
    using TPNGPointerList::TPNGPointerList;
    const char* ClassName() const override { return "TPNGList"; }

    TChunk* ChunkAt(int index) const { return static_cast<TChunk*>(ItemAt(index)); }
    // The first chunk that is an instance of the class or of a class derived from it.
    TChunk* FindByClass(TChunkClass chunkClass) const;
    template <class T>
    T* Find() const
    {
        return static_cast<T*>(FindByClass(&T::Class));
    }
};

// --- chunks --------------------------------------------------------------------

class TChunk : public TObject {
public:
    static const TChunkClassInfo Class;
    virtual TChunkClass ClassType() const { return &Class; }
    const char* ClassName() const override { return ClassType()->Name; }

    explicit TChunk(TPNGObject* owner) : TChunk(owner, &Class) {}
    ~TChunk() override = default;
    TChunk(const TChunk&) = delete;
    TChunk& operator=(const TChunk&) = delete;

    // Copies type and data from another chunk.
    virtual void AssignChunk(TChunk* source);
    // Reads the data and the CRC of a chunk whose length and type were read.
    virtual bool LoadChunk(TStream& stream, const TChunkName& type, std::uint32_t length);
    virtual bool SaveChunk(TStream& stream);

    // Length, type, data and CRC as they stand.
    void WriteChunkFrame(TStream& stream);
    void ResizeChunkData(std::uint32_t size);
    // The owner's first chunk as the header; another class raises EInvalidCast.
    TChunkIHDR* HeaderChunk() const;

    std::uint8_t* ChunkData() { return data_.data(); }
    const std::uint8_t* ChunkData() const { return data_.data(); }
    std::uint32_t ChunkDataSize() const { return dataSize_; }
    TPNGObject* OwnerImage() const { return owner_; }

    TChunkName ChunkType{};

protected:
    // Sets ChunkType to the type the class stands for when that has four letters.
    TChunk(TPNGObject* owner, TChunkClass chunkClass);

private:
    std::vector<std::uint8_t> data_;  // always one byte longer than the data
    std::uint32_t dataSize_ = 0;
    TPNGObject* owner_;
};

// The header record of IHDR, Width and Height in machine order.
struct TIHDRData {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint8_t BitDepth = 0;
    std::uint8_t ColorType = 0;
    std::uint8_t CompressionMethod = 0;
    std::uint8_t FilterMethod = 0;
    std::uint8_t InterlaceMethod = 0;
};

struct FreeBuffer {
    void operator()(void* p) const { std::free(p); }
};

// The lines every chunk class repeats: the class record, the override that
// answers it and, with PNG_CHUNK_CLASS, the constructor that hands the record
// to the base class.
#define PNG_CHUNK_CLASS_INFO()            \
    static const TChunkClassInfo Class; \
    TChunkClass ClassType() const override { return &Class; }
#define PNG_CHUNK_CLASS(Name, Base) \
    PNG_CHUNK_CLASS_INFO()          \
    explicit Name(TPNGObject* owner) : Base(owner, &Class) {}

// The header. It owns the decoded pixels: a device-independent section
// selected into a memory context, its colour table and palette, and for
// colour types 4 and 6 a separate alpha plane.
class TChunkIHDR : public TChunk {
public:
    PNG_CHUNK_CLASS(TChunkIHDR, TChunk)
    ~TChunkIHDR() override;

    void AssignChunk(TChunk* source) override;
    bool LoadChunk(TStream& stream, const TChunkName& type, std::uint32_t length) override;
    bool SaveChunk(TStream& stream) override;

    // Builds zeroed storage of the format and size the header record gives.
    // For the decoder (forDecoding), which writes every row whole or, in the
    // passes of an interlaced picture, every pixel, the storage is not
    // cleared: what the decoder does not write it clears after, with
    // ClearStorageNotWritten.
    void PrepareStorage(bool forDecoding = false);
    // Clears what of storage made for decoding no row stored covers (rows not
    // stored, in the alpha plane too, the padding of rows stored), once;
    // nothing for other storage.
    // Large stretches go back to the system rather than being written, so
    // rows that never received data still cost no memory.
    void ClearStorageNotWritten();
    // Storage made for decoding and not yet cleared.
    bool StorageUncleared() const { return storageUncleared_; }
    // Whether the decoder marked row y (0 = top) as stored.
    bool RowStored(std::uint32_t y) const { return y < rowHoldsData_.size() && rowHoldsData_[y] != 0; }
    void ReleaseStorage();
    void CopyPaletteToDibColors(HPALETTE palette);
    static void CopyPaletteEntries(HPALETTE source, HPALETTE target);

    // Bits per pixel of the storage (1, 4, 8 or 24).
    int StorageBitCount() const { return DibHeader.bmiHeader.biBitCount; }

    // Which rows of the storage and of the alpha plane may hold anything but
    // the zeros they were made with. The decoder marks each row it stores;
    // whatever else may write pixels (the canvas, a writable row, resizing,
    // a bitmap) marks them all. A copy takes only these rows, so copying
    // storage that never received data neither reads nor writes it.
    void MarkRowHoldsData(std::uint32_t y);
    void MarkAllRowsHoldData();
    bool RowHoldsData(std::uint32_t y) const;
    // Zeroes the rows marked one by one (pixels and alpha), and unmarks them;
    // the storage still counts as holding data everywhere if it did.
    void ClearRowsStored();

    HBITMAP SectionBitmap = nullptr;
    HDC MemoryDC = nullptr;
    HPALETTE GdiPalette = nullptr;
    bool IndexedStorage = false;
    BITMAPINFO DibHeader{};
    std::uint8_t* PixelRows = nullptr;  // bottom-up rows of RowStride bytes
    std::unique_ptr<std::uint8_t, FreeBuffer> AlphaPlane;  // top-down, Width bytes a row
    TIHDRData Header;
    std::int32_t RowStride = 0;

private:
    void ForgetRowsWithData();

    std::vector<std::uint8_t> rowHoldsData_;  // one flag a row, from the top
    bool allRowsHoldData_ = false;
    bool storageUncleared_ = false;  // made for decoding, not yet cleared
};

// The table that turns stored values back into file samples: for each value
// the largest sample the decoding table maps to it, and the value itself for
// values no sample reaches.
std::array<std::uint8_t, 256> InverseGammaTable(const std::array<std::uint8_t, 256>& decode);

// Refuses a header record the storage cannot hold: a colour type and bit depth
// the PNG standard does not allow, a width or height of 0 (EPngInvalidIHDR),
// or storage beyond MaxStorageBytes (EPNGOutMemory).
void CheckHeaderRecord(const TIHDRData& header);

// The image data: decoded into the header's storage when loaded, encoded from
// it when saved. Holds no data of its own.
class TChunkIDAT : public TChunk {
public:
    PNG_CHUNK_CLASS(TChunkIDAT, TChunk)

    bool LoadChunk(TStream& stream, const TChunkName& type, std::uint32_t length) override;
    bool SaveChunk(TStream& stream) override;

private:
    // The gamma table the pixels were decoded with, when this chunk decoded
    // them: writing undoes that table, wherever the gamma chunk stood.
    std::optional<std::array<std::uint8_t, 256>> decodedWith_;
};

class TChunkIEND : public TChunk {
public:
    PNG_CHUNK_CLASS(TChunkIEND, TChunk)
};

class TChunkPLTE : public TChunk {
public:
    PNG_CHUNK_CLASS(TChunkPLTE, TChunk)

    void AssignChunk(TChunk* source) override;
    bool LoadChunk(TStream& stream, const TChunkName& type, std::uint32_t length) override;
    bool SaveChunk(TStream& stream) override;

    // Colour-table entry index as blue, green, red from the low byte up;
    // EPngError "There is no such palette entry." beyond the palette.
    std::uint32_t EntryColor(int index) const;

    int EntryCount = 0;

private:
    // The gamma table the colours were read with, when this chunk read them:
    // writing undoes that table, so a palette that came before the gamma
    // chunk is written back unchanged.
    std::optional<std::array<std::uint8_t, 256>> readWith_;
};

class TChunkgAMA : public TChunk {
public:
    PNG_CHUNK_CLASS_INFO()
    explicit TChunkgAMA(TPNGObject* owner);

    void AssignChunk(TChunk* source) override;
    bool LoadChunk(TStream& stream, const TChunkName& type, std::uint32_t length) override;

    // Image gamma times 100000; 1 for data that is not 4 bytes long.
    std::uint32_t GammaValue();
    void SetGammaValue(std::uint32_t value);
};

class TChunktRNS : public TChunk {
public:
    PNG_CHUNK_CLASS(TChunktRNS, TChunk)

    void AssignChunk(TChunk* source) override;
    bool LoadChunk(TStream& stream, const TChunkName& type, std::uint32_t length) override;
    bool SaveChunk(TStream& stream) override;

    // Makes the colour (red in the low byte) the transparent one.
    void SetKeyColor(COLORREF color);
    // The colour of the pixels the key marks, red in the low byte.
    COLORREF KeyColor() const;

    bool KeyTransparency = false;
    std::array<std::uint8_t, 256> AlphaEntries{};
};

class TChunkpHYs : public TChunk {
public:
    PNG_CHUNK_CLASS(TChunkpHYs, TChunk)

    void AssignChunk(TChunk* source) override;
    bool LoadChunk(TStream& stream, const TChunkName& type, std::uint32_t length) override;
    bool SaveChunk(TStream& stream) override;

    std::uint32_t PixelsPerUnitX = 0;
    std::uint32_t PixelsPerUnitY = 0;
    std::uint8_t UnitSpecifier = 0;
};

class TChunktIME : public TChunk {
public:
    PNG_CHUNK_CLASS(TChunktIME, TChunk)

    void AssignChunk(TChunk* source) override;
    bool LoadChunk(TStream& stream, const TChunkName& type, std::uint32_t length) override;
    bool SaveChunk(TStream& stream) override;

    std::uint16_t Year = 0;
    std::uint8_t Month = 0;
    std::uint8_t Day = 0;
    std::uint8_t Hour = 0;
    std::uint8_t Minute = 0;
    std::uint8_t Second = 0;
};

class TChunktEXt : public TChunk {
public:
    PNG_CHUNK_CLASS(TChunktEXt, TChunk)

    void AssignChunk(TChunk* source) override;
    bool LoadChunk(TStream& stream, const TChunkName& type, std::uint32_t length) override;
    bool SaveChunk(TStream& stream) override;

    std::string Keyword;  // bytes as stored
    std::string Text;

protected:
    TChunktEXt(TPNGObject* owner, TChunkClass chunkClass) : TChunk(owner, chunkClass) {}
};

class TChunkzTXt : public TChunktEXt {
public:
    PNG_CHUNK_CLASS(TChunkzTXt, TChunktEXt)

    bool LoadChunk(TStream& stream, const TChunkName& type, std::uint32_t length) override;
    bool SaveChunk(TStream& stream) override;
};

// --- the chunk class registry ----------------------------------------------------

TPNGPointerList* ChunkClassRegistry();
void AddChunkClass(TChunkClass chunkClass);
void RegisterKnownChunkClasses();
void ReleaseChunkClassRegistry();
// A new chunk of the class registered for the type (TChunk when none is),
// carrying the type given.
TChunk* NewChunkForType(TPNGObject* owner, const TChunkName& type);

// --- the image -----------------------------------------------------------------

enum TTransparencyKind { tkNone = 0, tkColorKey = 1, tkPartial = 2 };

class TPNGObject : public TGraphic {
public:
    TPNGObject();
    ~TPNGObject() override;
    TPNGObject(const TPNGObject&) = delete;
    TPNGObject& operator=(const TPNGObject&) = delete;
    const char* ClassName() const override { return "TPNGObject"; }
    static const TGraphicClassInfo GraphicClassInfo;
    TGraphicClass GraphicClass() const override { return &GraphicClassInfo; }

    // Picture framework.
    void Assign(TPersistent* source) override;
    void Draw(TCanvas* canvas, const TRect& rect) override;
    bool GetEmpty() override;
    int GetHeight() override;
    int GetWidth() override;
    void SetHeight(int value) override;
    void SetWidth(int value) override;
    HPALETTE GetPalette() override;
    void SetPalette(HPALETTE palette) override;
    bool GetTransparent() override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromClipboardFormat(WORD format, HGDIOBJ data, HPALETTE palette) override;
    void SaveToClipboardFormat(WORD& format, HGDIOBJ& data, HPALETTE& palette) override;
    // Colour of pixel (x, y), red in the low byte; 0 outside the image.
    virtual TColor ReadPixel(int x, int y);
    // Alpha of pixel (x, y): the alpha plane of grey and colour with alpha,
    // the palette entry's transparency for palette images, else 255; 0
    // outside the image.
    std::uint8_t ReadAlpha(int x, int y);
    // Sets pixel (x, y); nothing outside the image.
    virtual void WritePixel(int x, int y, TColor color);

    // Chunks and header.
    TPNGList& ChunkList() { return chunkList_; }
    void DiscardChunks();
    void ResetGammaTables();
    bool HeaderPresent() const;
    // The header chunk; EPNGHeaderNotPresent when the first chunk is none.
    TChunkIHDR* RequireHeader();

    // Storage.
    void ChangeImageSize(int newWidth, int newHeight);
    // Makes the palette the image's (it owns it from then on); with copy set
    // its entries also become the colour table. Nothing for true-colour storage.
    void InstallPalette(HPALETTE palette, bool copy);
    // Raw row bytes and filter step of the image; both 0 without a header.
    void GetRowLayout(std::size_t& rowBytes, unsigned& filterStep) const;

    // Drawing and pixel access.
    TTransparencyKind TransparencyKind();
    COLORREF TransparentColor();
    // Row y (0 = top) of the storage and of the alpha plane (null without one),
    // writable: the storage counts as holding data from then on.
    std::uint8_t* PixelRow(int y);
    std::uint8_t* AlphaRow(int y);
    // The same rows for reading only.
    const std::uint8_t* StoredPixelRow(int y);
    const std::uint8_t* StoredAlphaRow(int y);
    void DrawBlended(HDC target, const TRect& rect);

    // Makes this a new image of the format and size, every pixel 0 (black,
    // or palette index 0) and, with an alpha channel, transparent: chunks
    // IHDR, IDAT and IEND. A palette image gets its palette from SetPalette
    // and a PLTE chunk added by the caller.
    void CreateBlank(int colorType, int bitDepth, int width, int height);

    // Copying and conversion.
    void CopyFromImage(TPNGObject* source);
    void LoadFromBitmapHandle(HBITMAP handle, bool transparent, COLORREF keyColor);
    TPixelFormat PixelFormatForBitmap();

    // Writing settings.
    std::uint8_t EncodeFilterSet() const { return encodeFilterSet_; }
    void SetEncodeFilterSet(std::uint8_t value) { encodeFilterSet_ = value; }
    std::uint8_t DeflateLevel() const { return deflateLevel_; }
    void SetDeflateLevel(std::uint8_t value) { deflateLevel_ = value; }
    std::int32_t IdatSizeLimit() const { return idatSizeLimit_; }
    // Values below 65535 are stored as 65535.
    void SetIdatSizeLimit(std::int32_t value) { idatSizeLimit_ = value < 65535 ? 65535 : value; }
    std::uint8_t InterlaceSetting() const { return interlaceSetting_; }
    void SetInterlaceSetting(std::uint8_t value) { interlaceSetting_ = value; }
    // Threads deflating a large image's data (0: the CPUs the process may
    // use; 1: the calling thread alone). The file decodes to the same pixels
    // whatever the count.
    unsigned EncodeThreads() const { return encodeThreads_; }
    void SetEncodeThreads(unsigned value) { encodeThreads_ = value; }

    // The canvas on the storage. Drawing on it may change any pixel, so the
    // storage counts as holding data from then on.
    TCanvas* ImageCanvas();
    // The same canvas for handing it the storage's device context.
    TCanvas* CanvasForStorage() { return imageCanvas_.get(); }
    // Whether the canvas was ever handed out.
    bool CanvasHandedOut() const { return canvasHandedOut_; }
    // Whether LoadFromStream is reading the file: storage made meanwhile may
    // be left uncleared for the decoder, as LoadFromStream clears what the
    // decoder did not write before it returns or raises.
    bool LoadingFromStream() const { return loadingFromStream_; }

    // File sample to stored value, and back.
    std::array<std::uint8_t, 256> DecodeGammaTable{};
    std::array<std::uint8_t, 256> EncodeGammaTable{};

protected:
    void AssignTo(TPersistent* dest) override;

private:
    std::unique_ptr<TCanvas> imageCanvas_;
    bool canvasHandedOut_ = false;
    bool loadingFromStream_ = false;
    std::uint8_t encodeFilterSet_ = pfSub;
    std::uint8_t deflateLevel_ = 7;
    std::int32_t idatSizeLimit_ = 65535;
    unsigned encodeThreads_ = 0;
    std::uint8_t interlaceSetting_ = 0;
    TPNGList chunkList_;
};
