/*
 * Resolves colours, draws graphics on canvases, holds bitmaps in GDI sections, and lets a picture
 * own a graphic of whichever class suits a file. A TBitmap records its size and format first and
 * builds its pixels when Handle or Canvas needs them; new pixels then enter through Hold, which
 * keeps them selected in the one device context that drawing and the canvas share. Loading and
 * copying prepare a complete new bitmap before SetHandle adopts it, so a failure leaves the old
 * one in place. TPicture finds the class for a file extension in a shared registry. Changes travel
 * upward through OnChange, from the graphic to its picture and on to the picture's own listener.
 */
#include "platform/vcl/graphics.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>


// Defined in jpeg.cpp; null where that unit is not linked.
[[gnu::weak]] const TGraphicClassInfo* JpegGraphicClass();

namespace {

// System colours as a light desktop theme shows them.
COLORREF SystemColor(int index)
{
    switch (index) {
    case 5: return RGB(255, 255, 255);   // window
    case 8: return RGB(0, 0, 0);         // window text
    case 13: return RGB(0, 120, 215);    // highlight
    case 14: return RGB(255, 255, 255);  // highlight text
    case 15: return RGB(240, 240, 240);  // button face
    case 18: return RGB(0, 0, 0);        // button text
    case 29: return RGB(51, 153, 255);   // menu highlight
    default: return RGB(0, 0, 0);
    }
}

}  // namespace

// A negative value marks a system colour with its index in the low byte: one ending in 0x0F has
// index 15 and gives the button face, 240, 240, 240. Other values keep their low 24 bits, which
// already are a COLORREF.
COLORREF ColorToRGB(TColor color)
{
    if (color < 0) return SystemColor(color & 0xFF);
    return static_cast<COLORREF>(color) & 0x00FFFFFF;
}

void TCanvas::Draw(int x, int y, TGraphic* graphic)
{
    if (graphic == nullptr || graphic->Empty()) return;
    // The right and bottom edges lie just outside the picture, so a graphic 10 wide drawn at x 5
    // covers columns 5 to 14, at its natural size.
    graphic->Draw(this, Rect(x, y, x + graphic->Width(), y + graphic->Height()));
}

// Emptiness is left to the graphic's own Draw; TBitmap::Draw returns at once when it has no area.
void TCanvas::StretchDraw(const TRect& rect, TGraphic* graphic)
{
    if (graphic == nullptr) return;
    graphic->Draw(this, rect);
}

void TGraphic::SetTransparent(bool value)
{
    // Setting the same value again does not notify, which spares listeners a needless repaint.
    if (value != transparent_) {
        transparent_ = value;
        Changed();
    }
}

void TGraphic::LoadFromFile(const std::string& fileName)
{
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& fileName)
{
    // SaveToStream runs on a temporary file, so an exception in it leaves an existing file of that
    // name untouched.
    WriteFileReplacing(fileName, [this](TStream& stream) { SaveToStream(stream); });
}

void TGraphic::Changed()
{
    if (OnChange) OnChange(this);
}

// --- TBitmap -------------------------------------------------------------------

namespace {

// Gives 0 for a format that no section is made for; SetPixelFormat relies on that to refuse it
// before the format is stored.
int BitsPerPixelOf(TPixelFormat format)
{
    switch (format) {
    case TPixelFormat::pf1bit: return 1;
    case TPixelFormat::pf4bit: return 4;
    case TPixelFormat::pf8bit: return 8;
    case TPixelFormat::pf24bit: return 24;
    case TPixelFormat::pf32bit:
    case TPixelFormat::pfDevice: return 32;
    default: return 0;
    }
}

// The colour table a new bitmap of the format starts with.
void FillDefaultColorTable(BITMAPINFO& info, int bitsPerPixel)
{
    if (bitsPerPixel == 1) {
        info.bmiColors[0] = RGBQUAD{0, 0, 0, 0};
        info.bmiColors[1] = RGBQUAD{255, 255, 255, 0};
    } else if (bitsPerPixel == 4) {
        // Listed as red, green, blue, while RGBQUAD takes blue first, hence the reversed indexes
        // in the loop.
        static const BYTE standard[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                             {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                             {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                             {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
        for (int i = 0; i < 16; ++i)
            info.bmiColors[i] = RGBQUAD{standard[i][2], standard[i][1], standard[i][0], 0};
    } else if (bitsPerPixel == 8) {
        HPALETTE halftone = CreateHalftonePalette(nullptr);
        // Zeroed first, so entries the palette does not fill come out black.
        PALETTEENTRY entries[256] = {};
        GetPaletteEntries(halftone, 0, 256, entries);
        DeleteObject(halftone);
        for (int i = 0; i < 256; ++i)
            info.bmiColors[i] = RGBQUAD{entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
    }
    // A table has 2 to the power of the depth entries, 16 at 4 bits. Deeper formats store colours
    // in the pixels and have no table.
    if (bitsPerPixel <= 8) info.bmiHeader.biClrUsed = 1u << bitsPerPixel;
}

// Makes a bitmap with directly stored pixels, which the caller then owns. A given table
// contributes its colours, while the header fields for size and format are set anew; without one
// the format's default colours are used. The positive height means the bottom row is stored first.
HBITMAP NewSection(int width, int height, int bitsPerPixel, const BITMAPINFO* table)
{
    BITMAPINFO info{};
    if (table != nullptr) info = *table;
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(bitsPerPixel);
    info.bmiHeader.biCompression = BI_RGB;
    info.bmiHeader.biSizeImage = 0;
    if (table == nullptr) FillDefaultColorTable(info, bitsPerPixel);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr) throw EOutOfMemory(SOutOfMemory);
    return bitmap;
}

constexpr std::uint16_t BitmapFileType = 0x4D42;  // "BM"
constexpr std::size_t FileHeaderSize = 14;

// Puts the number together byte by byte, so the result does not depend on the machine's byte order
// or on alignment: 36 04 00 00 in hexadecimal gives 0x436, or 1078.
std::uint32_t LittleEndian32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

void PutLittleEndian32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace

// The state behind a TBitmap. Width and height may be set while bitmap is still null: the picture
// is then pending and Rebuild makes it on demand. A bitmap that is held is also selected in dc,
// which lets the drawing methods use dc directly.
struct TBitmap::Impl {
    HBITMAP bitmap = nullptr;  // owned; null while empty
    HDC dc = nullptr;          // holds bitmap; made with the bitmap or the canvas
    // The size asked for; during Rebuild it can already differ from the size of the bitmap held.
    int width = 0;
    int height = 0;
    TPixelFormat format = TPixelFormat::pfDevice;
    // clDefault means the colour is taken from the bottom-left pixel.
    TColor transparentColor = clDefault;
    // Made at the first call of Canvas; it draws through dc.
    std::unique_ptr<TCanvas> canvas;

    ~Impl()
    {
        // The bitmap goes before the context it is selected in.
        Release();
        if (dc != nullptr) DeleteDC(dc);
    }

    // Makes the context at first need and keeps it for the object's life, so a canvas that has
    // received it stays connected when the bitmap is replaced.
    HDC Context()
    {
        if (dc == nullptr) {
            dc = CreateCompatibleDC(nullptr);
            if (dc == nullptr) throw EOutOfMemory(SOutOfMemory);
            if (canvas) canvas->SetHandle(dc);
        }
        return dc;
    }

    // A bitmap deleted while selected leaves its context with none.
    void Release()
    {
        if (bitmap == nullptr) return;
        DeleteObject(bitmap);
        bitmap = nullptr;
    }

    // Makes bitmap the one held; the one held before is deleted.
    void Hold(HBITMAP made)
    {
        // Selecting the new bitmap first takes the old one out of the context before it is
        // deleted.
        SelectObject(Context(), made);
        if (bitmap != nullptr && bitmap != made) DeleteObject(bitmap);
        bitmap = made;
    }

    // Makes the bitmap at the size and format held, white, with as much of
    // the old picture as both share copied in at the top-left.
    void Rebuild(const BITMAPINFO* table = nullptr)
    {
        // A size without area has no bitmap, so the picture held is dropped.
        if (width <= 0 || height <= 0) {
            Release();
            return;
        }
        const int bpp = BitsPerPixelOf(format);
        // Should this raise, the old bitmap is still held and selected.
        HBITMAP made = NewSection(width, height, bpp, table);
        HDC work = CreateCompatibleDC(nullptr);
        HBITMAP old = SelectObject(work, made);
        // White first, so the area beyond the old picture is not left at the section's initial
        // contents.
        FillSolidRect(work, 0, 0, width, height, RGB(255, 255, 255));
        if (bitmap != nullptr) {
            // The old size has to be read from the bitmap itself, since width and height already
            // hold the new one. Going from 100 by 50 to 60 by 80 copies 60 by 50.
            BITMAP record{};
            GetObjectA(bitmap, sizeof record, &record);
            BitBlt(work, 0, 0, std::min(width, record.bmWidth), std::min(height, std::abs(record.bmHeight)), dc, 0,
                   0, SRCCOPY);
        }
        // A bitmap can be selected in only one context at a time, so it leaves the working context
        // before Hold selects it in dc. The old bitmap has to live until here as the source of the
        // copy.
        SelectObject(work, old);
        DeleteDC(work);
        Hold(made);
    }
};

// The address of this object stands for the class in the format registry, where it is also
// compared when a class is unregistered.
const TGraphicClassInfo TBitmap::GraphicClassInfo = GraphicClassOf<TBitmap>("TBitmap");

TBitmap::TBitmap() : impl_(std::make_unique<Impl>()) {}

TBitmap::~TBitmap() = default;

// Makes this bitmap an independent copy of another, or empties it when source is null. Sources of
// other kinds go to the inherited Assign.
void TBitmap::Assign(TPersistent* source)
{
    if (source == nullptr) {
        impl_->Release();
        impl_->width = 0;
        impl_->height = 0;
        Changed();
        return;
    }
    if (auto* other = dynamic_cast<TBitmap*>(source)) {
        if (other == this) return;
        HBITMAP copy = nullptr;
        // Handle builds a picture still pending in the source. The duplicate is made before
        // anything here changes, so running out of memory leaves this bitmap as it was.
        if (HBITMAP original = other->Handle()) {
            copy = DuplicateBitmap(original);
            if (copy == nullptr) throw EOutOfMemory(SOutOfMemory);
        }
        SetHandle(copy);
        // SetHandle derives size and format from the handle. They are copied again because a
        // source without area has no handle yet may still carry a width, a height or a format.
        impl_->format = other->impl_->format;
        impl_->width = other->impl_->width;
        impl_->height = other->impl_->height;
        impl_->transparentColor = other->impl_->transparentColor;
        SetTransparent(other->GetTransparent());
        Changed();
        return;
    }
    TGraphic::Assign(source);
}

void TBitmap::Draw(TCanvas* canvas, const TRect& rect)
{
    if (canvas == nullptr || GetEmpty()) return;
    HDC source = impl_->Context();
    // Makes sure a pending picture is built and selected before it is read through source.
    // TransparentColor depends on this as well, as it may read a pixel.
    Handle();
    if (GetTransparent())
        TransparentBlt(canvas->Handle(), rect.Left, rect.Top, rect.Width(), rect.Height(), source, 0, 0, impl_->width,
                       impl_->height, ColorToRGB(TransparentColor()));
    else
        StretchBlt(canvas->Handle(), rect.Left, rect.Top, rect.Width(), rect.Height(), source, 0, 0, impl_->width,
                   impl_->height, SRCCOPY);
}

bool TBitmap::GetEmpty()
{
    return impl_->width <= 0 || impl_->height <= 0;
}

int TBitmap::GetHeight()
{
    return impl_->height;
}

int TBitmap::GetWidth()
{
    return impl_->width;
}

void TBitmap::SetWidth(int value)
{
    SetSize(value, impl_->height);
}

void TBitmap::SetHeight(int value)
{
    SetSize(impl_->width, value);
}

// Negative sizes count as 0. An existing picture is rebuilt and keeps the part that fits, while a
// bitmap without one only notes the size. Setting width 100 and then height 50 on a new bitmap
// therefore allocates nothing until Handle is called, whereas setting either to 0 discards the
// picture.
void TBitmap::SetSize(int width, int height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == impl_->width && height == impl_->height) return;
    impl_->width = width;
    impl_->height = height;
    if (impl_->bitmap != nullptr || GetEmpty()) impl_->Rebuild();
    Changed();
}

// Builds a pending picture on demand, so the result is null only for a bitmap without area. The
// handle stays owned by this object and is deleted when the size or format changes, so it should
// not be kept across such calls.
HBITMAP TBitmap::Handle()
{
    if (impl_->bitmap == nullptr && !GetEmpty()) impl_->Rebuild();
    return impl_->bitmap;
}

// Takes ownership of the handle and reads size and format from it. If the handle is not a bitmap,
// the exception comes before any change and the handle remains the caller's.
void TBitmap::SetHandle(HBITMAP handle)
{
    if (handle == impl_->bitmap) return;
    if (handle == nullptr) {
        impl_->Release();
        impl_->width = 0;
        impl_->height = 0;
        Changed();
        return;
    }
    BITMAP record{};
    if (GetObjectA(handle, sizeof record, &record) != static_cast<int>(sizeof record))
        throw EInvalidGraphic(SInvalidBitmap);
    impl_->Hold(handle);
    impl_->width = record.bmWidth;
    // A section stored from the top row down can report a negative height.
    impl_->height = std::abs(record.bmHeight);
    switch (record.bmBitsPixel) {
    case 1: impl_->format = TPixelFormat::pf1bit; break;
    case 4: impl_->format = TPixelFormat::pf4bit; break;
    case 8: impl_->format = TPixelFormat::pf8bit; break;
    case 24: impl_->format = TPixelFormat::pf24bit; break;
    // At other depths, directly reachable pixels tell a section from a device bitmap.
    default: impl_->format = record.bmBits != nullptr ? TPixelFormat::pf32bit : TPixelFormat::pfDevice; break;
    }
    Changed();
}

TPixelFormat TBitmap::PixelFormat() const
{
    return impl_->format;
}

void TBitmap::SetPixelFormat(TPixelFormat value)
{
    // Checked before anything is stored, so an unsupported format leaves the bitmap unchanged.
    if (BitsPerPixelOf(value) == 0) throw EInvalidGraphic(SInvalidPixelFormat);
    if (value == impl_->format) return;
    impl_->format = value;
    // The picture is redrawn into a section of the new format; without one the format is merely
    // noted for the later build.
    if (impl_->bitmap != nullptr) impl_->Rebuild();
    Changed();
}

TColor TBitmap::TransparentColor() const
{
    // A colour set explicitly wins. Otherwise the bottom-left pixel decides, at row height - 1
    // since rows count from the top, so drawing over that pixel changes the result. Before the
    // picture is built there is no pixel to ask, and clDefault comes back.
    if (impl_->transparentColor != clDefault) return impl_->transparentColor;
    if (impl_->bitmap == nullptr) return clDefault;
    return static_cast<TColor>(GetPixel(impl_->dc, 0, impl_->height - 1));
}

void TBitmap::SetTransparentColor(TColor value)
{
    impl_->transparentColor = value;
}

// The canvas is made once and remains owned by the bitmap. Later rebuilds select their bitmap into
// the same context, so the pointer stays usable after a change of size or format.
TCanvas* TBitmap::Canvas()
{
    if (!impl_->canvas) {
        impl_->canvas = std::make_unique<TCanvas>();
        impl_->canvas->SetHandle(impl_->Context());
    }
    // Drawing needs a bitmap in the context, so a pending picture is built now.
    Handle();
    return impl_->canvas.get();
}

// Reads an uncompressed BMP from the current position, moving only forward. The current picture is
// replaced in the last step, so a damaged or short file leaves it as it was.
void TBitmap::LoadFromStream(TStream& stream)
{
    std::uint8_t fileHeader[FileHeaderSize];
    stream.ReadBuffer(fileHeader, sizeof fileHeader);
    if ((fileHeader[0] | (fileHeader[1] << 8)) != BitmapFileType) throw EInvalidGraphic(SInvalidBitmap);
    // The distance from the start of the file to the pixels.
    const std::uint32_t pixelOffset = LittleEndian32(fileHeader + 10);

    std::uint8_t sizeBytes[4];
    // The header begins with its own size, so these four bytes are read first to learn how many
    // follow.
    stream.ReadBuffer(sizeBytes, 4);
    const std::uint32_t headerSize = LittleEndian32(sizeBytes);
    // The later header versions add fields after the first 40 bytes.
    if (headerSize < sizeof(BITMAPINFOHEADER) || headerSize > 1024) throw EInvalidGraphic(SInvalidBitmap);
    std::vector<std::uint8_t> header(headerSize);
    std::memcpy(header.data(), sizeBytes, 4);
    stream.ReadBuffer(header.data() + 4, headerSize - 4);

    BITMAPINFO info{};
    BITMAPINFOHEADER& h = info.bmiHeader;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = static_cast<LONG>(LittleEndian32(&header[4]));
    h.biHeight = static_cast<LONG>(LittleEndian32(&header[8]));
    h.biPlanes = static_cast<WORD>(header[12] | (header[13] << 8));
    h.biBitCount = static_cast<WORD>(header[14] | (header[15] << 8));
    h.biCompression = LittleEndian32(&header[16]);
    h.biClrUsed = LittleEndian32(&header[32]);
    const int bpp = h.biBitCount;
    // A negative height is valid and means the top row comes first. The smallest LONG is refused
    // because its absolute value does not fit a LONG.
    if ((bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) || h.biCompression != BI_RGB ||
        h.biPlanes != 1 || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == std::numeric_limits<LONG>::min())
        throw EInvalidGraphic(SInvalidBitmap);

    // Counts the bytes read so far, to be compared with pixelOffset below.
    std::size_t consumed = FileHeaderSize + headerSize;
    if (bpp <= 8) {
        const std::uint32_t size = 1u << bpp;
        // A count of 0 means a full table. A larger one than the depth can address would write
        // past the section's colours and is refused.
        const std::uint32_t used = h.biClrUsed == 0 ? size : h.biClrUsed;
        if (used > size) throw EInvalidGraphic(SInvalidBitmap);
        std::vector<std::uint8_t> table(used * 4);
        stream.ReadBuffer(table.data(), table.size());
        for (std::uint32_t i = 0; i < used; ++i)
            info.bmiColors[i] = RGBQUAD{table[4 * i], table[4 * i + 1], table[4 * i + 2], 0};
        // The section gets a full table; entries the file does not give stay black. An 8-bit file
        // with 16 colours reads 64 bytes here, and with a 40-byte header consumed becomes 14 + 40
        // + 64 = 118.
        h.biClrUsed = size;
        consumed += table.size();
    } else {
        h.biClrUsed = 0;
    }
    // Skips what lies between the table and the pixels by reading it, so the stream need not
    // support seeking. An offset at or before the bytes already read is ignored and the pixels are
    // taken from here.
    if (pixelOffset > consumed) {
        std::vector<std::uint8_t> gap(pixelOffset - consumed);
        stream.ReadBuffer(gap.data(), gap.size());
    }

    const int height = std::abs(h.biHeight);
    // Rows are padded to whole groups of 4 bytes: 5 pixels at 24 bits are 120 bits, or 15 bytes,
    // and take 16.
    const std::size_t stride = (static_cast<std::size_t>(h.biWidth) * bpp + 31) / 32 * 4;
    if (stride * static_cast<std::size_t>(height) > 0x7FFFFFFF) throw EInvalidGraphic(SInvalidBitmap);
    void* bits = nullptr;
    // The signed height goes in unchanged, so the section has the file's row order and padding and
    // the pixels can be read straight into it.
    HBITMAP made = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (made == nullptr) throw EOutOfMemory(SOutOfMemory);
    try {
        stream.ReadBuffer(bits, stride * static_cast<std::size_t>(height));
    } catch (...) {
        // Until SetHandle adopts the section nobody else would delete it.
        DeleteObject(made);
        throw;
    }
    SetHandle(made);
}

// Writes an uncompressed BMP: file header, 40-byte info header, colour table up to 8 bits, then
// pixels. A bitmap without area writes nothing at all.
void TBitmap::SaveToStream(TStream& stream)
{
    HBITMAP bitmap = Handle();
    if (bitmap == nullptr) return;
    const int bpp = BitsPerPixelOf(impl_->format);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = impl_->width;
    info.bmiHeader.biHeight = impl_->height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(bpp);
    info.bmiHeader.biCompression = BI_RGB;
    const std::size_t stride = (static_cast<std::size_t>(impl_->width) * bpp + 31) / 32 * 4;
    std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(impl_->height));
    // With a positive height in info the rows arrive bottom first, whatever order the bitmap keeps
    // them in. The call also fills in the colour table written below.
    if (GetDIBits(impl_->dc, bitmap, 0, static_cast<UINT>(impl_->height), pixels.data(), &info, DIB_RGB_COLORS) == 0)
        throw EInvalidGraphic(SInvalidBitmap);

    const std::size_t tableSize = bpp <= 8 ? (std::size_t{1} << bpp) * 4 : 0;
    // Where the pixels begin: 14 + 40 = 54 at 24 bits, and 54 + 1024 = 1078 at 8 bits.
    const std::size_t offset = FileHeaderSize + sizeof(BITMAPINFOHEADER) + tableSize;
    // Zeroed, so the reserved fields, the compression field and the high bytes of the 16-bit
    // fields need no writing.
    std::vector<std::uint8_t> head(offset, 0);
    head[0] = 'B';
    head[1] = 'M';
    PutLittleEndian32(&head[2], static_cast<std::uint32_t>(offset + pixels.size()));
    PutLittleEndian32(&head[10], static_cast<std::uint32_t>(offset));
    std::uint8_t* h = &head[FileHeaderSize];
    PutLittleEndian32(h, sizeof(BITMAPINFOHEADER));
    PutLittleEndian32(h + 4, static_cast<std::uint32_t>(impl_->width));
    PutLittleEndian32(h + 8, static_cast<std::uint32_t>(impl_->height));
    h[12] = 1;
    h[14] = static_cast<std::uint8_t>(bpp);
    PutLittleEndian32(h + 20, static_cast<std::uint32_t>(pixels.size()));
    // The file counts dots per metre, and 3780 / 39.37 is about 96.
    PutLittleEndian32(h + 24, 3780);  // 96 dots per inch
    PutLittleEndian32(h + 28, 3780);
    if (bpp <= 8) PutLittleEndian32(h + 32, 1u << bpp);
    for (std::size_t i = 0; i < tableSize / 4; ++i) {
        std::uint8_t* entry = h + sizeof(BITMAPINFOHEADER) + 4 * i;
        entry[0] = info.bmiColors[i].rgbBlue;
        entry[1] = info.bmiColors[i].rgbGreen;
        entry[2] = info.bmiColors[i].rgbRed;
    }
    stream.WriteBuffer(head.data(), head.size());
    stream.WriteBuffer(pixels.data(), pixels.size());
}

// Takes a duplicate, as the object handed in remains the clipboard's. The palette is not used.
void TBitmap::LoadFromClipboardFormat(WORD format, HGDIOBJ data, HPALETTE)
{
    HBITMAP source = AsBitmap(data);
    if (format != CF_BITMAP || source == nullptr) throw EInvalidGraphic(SUnknownClipboardFormat);
    HBITMAP copy = DuplicateBitmap(source);
    if (copy == nullptr) throw EOutOfMemory(SOutOfMemory);
    SetHandle(copy);
}

// Hands out a duplicate that the receiver has to delete. An empty bitmap still names CF_BITMAP but
// gives null data.
void TBitmap::SaveToClipboardFormat(WORD& format, HGDIOBJ& data, HPALETTE& palette)
{
    format = CF_BITMAP;
    data = nullptr;
    palette = nullptr;
    if (HBITMAP bitmap = Handle()) {
        HBITMAP copy = DuplicateBitmap(bitmap);
        if (copy == nullptr) throw EOutOfMemory(SOutOfMemory);
        data = ToGdiObject(copy);
    }
}

// --- TPicture ------------------------------------------------------------------

namespace {

// Changes the letters a to z only, so comparing extensions does not depend on the locale.
std::string UpperCase(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string WithoutDot(const std::string& extension)
{
    return !extension.empty() && extension[0] == '.' ? extension.substr(1) : extension;
}

// The registered formats. The framework's own formats are there from the
// start (JPEG where the program holds the JPEG image class: see jpeg.h);
// libraries add theirs when they are loaded.
std::vector<TFileFormat>& FileFormatRegistry()
{
    // Built at the first call, so code that registers a format while other static objects are
    // being set up finds the list ready.
    static std::vector<TFileFormat> formats = [] {
        std::vector<TFileFormat> own = {{"BMP", "Bitmaps", &TBitmap::GraphicClassInfo}};
        // A weak function that was not linked has a null address, so it must be tested before the
        // call.
        if (JpegGraphicClass != nullptr) {
            own.push_back({"JPG", "JPEG Image File", JpegGraphicClass()});
            own.push_back({"JPEG", "JPEG Image File", JpegGraphicClass()});
        }
        return own;
    }();
    return formats;
}

}  // namespace

TPicture::TPicture() = default;

TPicture::~TPicture() = default;

// Keeps a copy of the same class; the graphic passed in stays the caller's. The copy is finished
// before the old one is replaced, so an exception keeps the old graphic.
void TPicture::SetGraphic(TGraphic* graphic)
{
    if (graphic == graphic_.get()) return;
    if (graphic == nullptr) {
        graphic_.reset();
        Changed();
        return;
    }
    std::unique_ptr<TGraphic> made(graphic->GraphicClass()->Create());
    made->Assign(graphic);
    // Connected after Assign, so that filling the copy does not notify; the single notice comes at
    // the end.
    made->OnChange = [this](TGraphic*) { Changed(); };
    graphic_ = std::move(made);
    Changed();
}

int TPicture::Width() const
{
    return graphic_ ? graphic_->Width() : 0;
}

int TPicture::Height() const
{
    return graphic_ ? graphic_->Height() : 0;
}

void TPicture::Assign(TPersistent* source)
{
    if (source == nullptr) {
        SetGraphic(nullptr);
        return;
    }
    if (auto* picture = dynamic_cast<TPicture*>(source)) {
        if (picture != this) SetGraphic(picture->Graphic());
        return;
    }
    if (auto* graphic = dynamic_cast<TGraphic*>(source)) {
        SetGraphic(graphic);
        return;
    }
    TPersistent::Assign(source);
}

// Works only when the graphic held is an instance of the target's class, as with a TBitmap asking
// a picture that holds a TBitmap. An empty picture or another class ends in EConvertError.
void TPicture::AssignTo(TPersistent* dest)
{
    auto* target = dynamic_cast<TGraphic*>(dest);
    if (graphic_ && target != nullptr && target->GraphicClass()->IsInstance(graphic_.get())) {
        target->Assign(graphic_.get());
        return;
    }
    TPersistent::AssignTo(dest);
}

void TPicture::LoadFromFile(const std::string& fileName)
{
    // Only the last part of the path is searched, so a dot in a folder name does not count.
    // "a.b/photo" has no extension and is refused, while "photo.old.bmp" gives "bmp".
    const std::string name = std::filesystem::path(fileName).filename().string();
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    TGraphicClass graphicClass = FileFormatClass(extension);
    if (graphicClass == nullptr) throw EInvalidGraphic(Format(SUnknownExtension, {extension}));
    std::unique_ptr<TGraphic> made(graphicClass->Create());
    // Loaded into a new object, so a file that cannot be read leaves the current graphic in place.
    made->LoadFromFile(fileName);
    made->OnChange = [this](TGraphic*) { Changed(); };
    graphic_ = std::move(made);
    Changed();
}

void TPicture::SaveToFile(const std::string& fileName)
{
    // The graphic writes its own format; the extension of fileName does not select one. An empty
    // picture creates no file.
    if (graphic_) graphic_->SaveToFile(fileName);
}

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description,
                                  TGraphicClass graphicClass)
{
    auto& formats = FileFormatRegistry();
    const std::string key = UpperCase(WithoutDot(extension));
    // An extension has one entry, so registering "bmp" or ".BMP" again replaces the earlier class
    // and moves the entry to the end.
    std::erase_if(formats, [&](const TFileFormat& f) { return UpperCase(f.Extension) == key; });
    formats.push_back(TFileFormat{WithoutDot(extension), description, graphicClass});
}

void TPicture::UnregisterGraphicClass(TGraphicClass graphicClass)
{
    // Removes each extension of the class, for example both JPG and JPEG.
    std::erase_if(FileFormatRegistry(), [&](const TFileFormat& f) { return f.GraphicClass == graphicClass; });
}

TGraphicClass TPicture::FileFormatClass(const std::string& extension)
{
    const std::string key = UpperCase(WithoutDot(extension));
    if (key.empty()) return nullptr;
    for (const TFileFormat& f : FileFormatRegistry())
        if (UpperCase(f.Extension) == key) return f.GraphicClass;
    return nullptr;
}

std::vector<TFileFormat> TPicture::FileFormats()
{
    // Returns a copy, so later registrations do not affect the caller's list.
    return FileFormatRegistry();
}

void TPicture::Changed()
{
    if (OnChange) OnChange(this);
}
