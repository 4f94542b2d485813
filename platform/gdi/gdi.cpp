// Device contexts, bitmaps and palettes of the software graphics layer.
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_set>

#include "platform/gdi/gdi_objects.h"

using namespace gdi_detail;

namespace {

// Live objects by kind. The set is consulted before any handle is used, so a
// handle that is stale or not ours is refused. Locked because a server
// builds images on several threads at once.
//
// The links between objects (a bitmap's context, a context's bitmap and
// palette) are read and written only under the lock, and an object leaves
// its set under the lock before it is freed: whoever follows a link from one
// object to another, which may be another thread's, finds it either live in
// its set or gone, never freed halfway through the reading. An object's own
// fields are its owner's, who uses them without the lock.
struct Registry {
    // Not recursive: code that already holds it must use ContainsLocked, since calling Contains,
    // Track or one of the IsLive functions would lock it a second time.
    std::mutex mutex;
    // The sets hold bare addresses and own nothing. Looking a handle up compares pointer values
    // and never reads through the pointer, which is what makes it possible to ask about a stale
    // one.
    std::unordered_set<const void*> bitmaps;
    std::unordered_set<const void*> palettes;
    std::unordered_set<const void*> contexts;
};

Registry& registry()
{
    // A function-local static is built on first use, and the language guarantees that this happens
    // once even when several threads arrive together.
    static Registry instance;
    return instance;
}

// Set by the window's thread, read by whichever thread makes a context.
std::atomic<int> screenDpiX = 96;
std::atomic<int> screenDpiY = 96;

// Takes ownership from the unique_ptr and hands it to the live set's bookkeeping. The pointer is
// released only after the insert, so if the insert throws, the object is still freed. From here on
// DeleteDC or DeleteObject must free it.
template <class T>
T* Track(std::unordered_set<const void*>& set, std::unique_ptr<T> object)
{
    std::lock_guard lock(registry().mutex);
    set.insert(object.get());
    return object.release();
}

// Takes the lock just for the lookup. The answer stays true only as long as nobody deletes the
// object, so the caller must be its owner or otherwise know that it stays.
bool Contains(const std::unordered_set<const void*>& set, const void* handle)
{
    if (handle == nullptr) return false;
    std::lock_guard lock(registry().mutex);
    return set.count(handle) != 0;
}

// The same, for a caller that holds the lock.
bool ContainsLocked(const std::unordered_set<const void*>& set, const void* handle)
{
    return handle != nullptr && set.count(handle) != 0;
}

// Replaces the all-black table from MakeBitmap, so that a 0 bit reads as black and a 1 bit as
// white. One-bit DIB sections do not come through here; they take their two colours from the
// caller's header.
void SetMonochromeTable(GdiBitmap& bitmap)
{
    bitmap.monochrome = true;
    bitmap.colorTable = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
}

// A large picture is written whole as it is decoded, and the first write to
// each 4 KiB page is a fault: 2,800 of them for an 11 MB picture, half the
// system time of loading it. Where the kernel offers 2 MiB pages on request,
// the whole 2 MiB stretches inside the block take them (a fault each). A block
// that stays mostly untouched (a huge picture announced by a tiny file) costs
// 2 MiB for each stretch a write reached, where it cost the pages written.
// Only advice: where it is refused, nothing changes.
void AdviseLargePages(void* block, std::size_t bytes)
{
#if defined(MADV_HUGEPAGE)
    constexpr std::size_t LargePage = std::size_t{2} << 20;
    // A block smaller than one large page cannot contain a whole aligned one.
    if (bytes < LargePage) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(block);
    // The start is rounded up and the end down, so that the advice covers no memory outside the
    // block. A block of 8 MiB starting at 5 MiB ends at 13 MiB; the range becomes 6 to 12 MiB,
    // three large pages.
    const std::uintptr_t from = (begin + LargePage - 1) & ~std::uintptr_t{LargePage - 1};
    const std::uintptr_t to = (begin + bytes) & ~std::uintptr_t{LargePage - 1};
    // Both ends can meet: 2 MiB starting at 1 MiB rounds to 2 MiB on either side, which leaves
    // nothing to advise.
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

}  // namespace

namespace gdi_detail {

// Builds a bitmap that is not yet in the live set; the caller finishes it and then passes it to
// Track or RegisterBitmap. Returns null for an empty size, a size over the limit or failed memory.
std::unique_ptr<GdiBitmap> MakeBitmap(int width, int height, int bitsPerPixel, bool topDown, bool cleared)
{
    if (width <= 0 || height <= 0) return nullptr;
    const std::size_t stride = DibStride(width, bitsPerPixel);
    // Dividing the limit by the height, rather than multiplying stride by height, keeps the test
    // itself from overflowing. Past this line the product is known to be at most MaxBitmapBytes.
    if (stride == 0 || stride > MaxBitmapBytes / static_cast<std::size_t>(height)) return nullptr;
    auto bitmap = std::make_unique<GdiBitmap>();
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitsPerPixel = bitsPerPixel;
    bitmap->topDown = topDown;
    bitmap->stride = stride;
    // calloc: large blocks come straight from the system already zeroed, so
    // untouched rows of a big image cost no memory.
    const std::size_t bytes = stride * static_cast<std::size_t>(height);
    bitmap->ownedBits.reset(static_cast<BYTE*>(cleared ? std::calloc(bytes, 1) : std::malloc(bytes)));
    if (!bitmap->ownedBits) return nullptr;
    AdviseLargePages(bitmap->ownedBits.get(), stride * static_cast<std::size_t>(height));
    // Pixels are reached through bits, while ownedBits only decides who frees them. A surface sets
    // bits alone, because its buffer belongs to the caller.
    bitmap->bits = bitmap->ownedBits.get();
    // 2, 16 or 256 black entries for 1, 4 or 8 bits. The table has one entry for every index a
    // pixel can hold, so PixelColor can look an index up without a range check.
    if (bitsPerPixel <= 8) bitmap->colorTable.assign(std::size_t{1} << bitsPerPixel, RGBQUAD{0, 0, 0, 0});
    return bitmap;
}

// The halftone palette: a 6 x 6 x 6 colour cube followed by a ramp of 40 greys.
void FillHalftone(std::vector<PALETTEENTRY>& entries)
{
    entries.clear();
    entries.reserve(256);
    // Entry 36 * r + 6 * g + b holds the cube colour. The six levels are 51 apart, from 0 to 5 *
    // 51 = 255, and the cube fills entries 0 to 215.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                entries.push_back(PALETTEENTRY{static_cast<BYTE>(r * 51), static_cast<BYTE>(g * 51),
                                               static_cast<BYTE>(b * 51), 0});
    for (int i = 0; i < 40; ++i) {
        // Spreads 0 to 255 over 40 steps, adding 19 to round to nearest: i = 1 gives 274 / 39 = 7
        // and i = 39 gives 9964 / 39 = 255. The greys take entries 216 to 255.
        const auto level = static_cast<BYTE>((i * 255 + 19) / 39);
        entries.push_back(PALETTEENTRY{level, level, level, 0});
    }
}

HBITMAP RegisterBitmap(std::unique_ptr<GdiBitmap> bitmap)
{
    if (!bitmap) return nullptr;
    return Track(registry().bitmaps, std::move(bitmap));
}

// Bytes in a row, padded to a multiple of 4. Ten pixels of 24 bits are 240 bits: (240 + 31) / 32 *
// 4 = 32 bytes. The product is taken in 64 bits, as a large width times 32 does not fit an int.
std::size_t DibStride(int width, int bitsPerPixel)
{
    if (width <= 0) return 0;
    const auto bits = static_cast<unsigned long long>(width) * static_cast<unsigned>(bitsPerPixel);
    return static_cast<std::size_t>((bits + 31) / 32 * 4);
}

bool IsLiveBitmap(const void* handle)
{
    return Contains(registry().bitmaps, handle);
}
bool IsLivePalette(const void* handle)
{
    return Contains(registry().palettes, handle);
}
bool IsLiveDC(const void* handle)
{
    return Contains(registry().contexts, handle);
}

// One shared 1 x 1 bitmap stands in wherever a context has nothing else selected, so a context's
// bitmap pointer need not be null. It is not in the live set: DeleteObject refuses it, and
// SelectObject has to recognise it by address. Building it takes no registry lock, so it may be
// called with the lock held.
GdiBitmap* StockBitmap()
{
    static GdiBitmap* stock = [] {
        auto bitmap = MakeBitmap(1, 1, 1, false);
        SetMonochromeTable(*bitmap);
        return bitmap.release();
    }();
    return stock;
}

// Like the stock bitmap, shared by all contexts and kept out of the live set. Functions that may
// read it name it explicitly beside the IsLivePalette test; those that change or delete palettes
// do not, so it stays constant.
GdiPalette* StockPalette()
{
    // The default palette of every context: the 20 reserved system colours.
    static GdiPalette* stock = [] {
        auto* palette = new GdiPalette;
        const BYTE table[20][3] = {{0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},
                                   {0, 0, 128},     {128, 0, 128},   {0, 128, 128},   {192, 192, 192},
                                   {192, 220, 192}, {166, 202, 240}, {255, 251, 240}, {160, 160, 164},
                                   {128, 128, 128}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
                                   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
        for (const auto& c : table) palette->entries.push_back(PALETTEENTRY{c[0], c[1], c[2], 0});
        return palette;
    }();
    return stock;
}

// Reads one pixel from the start of its row. Nothing here checks x, so the caller must keep it
// from 0 to width - 1.
COLORREF PixelColor(const GdiBitmap& bitmap, const BYTE* row, int x)
{
    switch (bitmap.bitsPerPixel) {
    case 1: {
        // The leftmost pixel is the highest bit of its byte: x = 10 lies in byte 1, shifted right
        // by 7 - 2 = 5.
        const RGBQUAD& q = bitmap.colorTable[(row[x >> 3] >> (7 - (x & 7))) & 1];
        return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
    case 4: {
        // Two pixels share a byte, the even one in the high half: x = 5 is the low half of byte 2.
        const RGBQUAD& q = bitmap.colorTable[(x & 1) ? (row[x >> 1] & 15) : (row[x >> 1] >> 4)];
        return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
    case 8: {
        const RGBQUAD& q = bitmap.colorTable[row[x]];
        return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
    case 24: {
        // Pixels are stored blue, green, red, while RGB takes red first, hence the reversed
        // indices. The 32-bit case below does the same and ignores the fourth byte.
        const BYTE* p = row + 3 * static_cast<std::size_t>(x);
        return RGB(p[2], p[1], p[0]);
    }
    default: {
        const BYTE* p = row + 4 * static_cast<std::size_t>(x);
        return RGB(p[2], p[1], p[0]);
    }
    }
}

}  // namespace gdi_detail

// --- device contexts -----------------------------------------------------------

HDC CreateCompatibleDC(HDC dc)
{
    auto context = std::make_unique<GdiDC>();
    context->bitmap = StockBitmap();
    context->palette = StockPalette();
    // A null or stale handle is not an error here: the new context then takes the screen's
    // resolution.
    if (IsLiveDC(dc)) {
        context->dpiX = dc->dpiX;
        context->dpiY = dc->dpiY;
    } else {
        context->dpiX = screenDpiX;
        context->dpiY = screenDpiY;
    }
    return Track(registry().contexts, std::move(context));
}

HDC CreateSurfaceDC(void* pixels, int width, int height, int stride, int dpiX, int dpiY)
{
    // The stride may exceed the pixels of a row, as it does for an area inside a wider window: 100
    // pixels need at least 400 bytes. It must be a multiple of 4 so that every row starts on a
    // whole pixel.
    if (pixels == nullptr || width <= 0 || height <= 0 || stride < width * 4 || stride % 4 != 0) return nullptr;
    auto surface = std::make_unique<GdiBitmap>();
    surface->width = width;
    surface->height = height;
    surface->bitsPerPixel = 32;
    surface->topDown = true;
    surface->stride = static_cast<std::size_t>(stride);
    // The buffer is borrowed: ownedBits stays empty, so deleting the context leaves the pixels
    // alone. The caller must keep them valid for as long as the context is used.
    surface->bits = static_cast<BYTE*>(pixels);
    auto context = std::make_unique<GdiDC>();
    context->kind = GdiDC::Kind::Surface;
    context->surface = std::move(surface);
    // Taken from the context, because the local pointer is empty after the move. This bitmap is
    // owned by the context and never enters the live set, so it cannot be deleted or selected
    // elsewhere as a handle.
    context->bitmap = context->surface.get();
    context->bitmap->selectedInto = context.get();
    context->palette = StockPalette();
    context->dpiX = dpiX > 0 ? dpiX : 96;
    context->dpiY = dpiY > 0 ? dpiY : 96;
    return Track(registry().contexts, std::move(context));
}

BOOL DeleteDC(HDC dc)
{
    {
        std::lock_guard lock(registry().mutex);
        // The context is read only after erase has confirmed it was live, so null, a foreign
        // pointer or a second delete returns false without touching it.
        if (registry().contexts.erase(dc) == 0) return false;
        // Frees the selected bitmap for use in another context; the bitmap itself lives on and
        // still has to be deleted by its owner.
        if (dc->bitmap != nullptr && dc->bitmap->selectedInto == dc) dc->bitmap->selectedInto = nullptr;
    }
    // Out of the set, so no other thread reaches it any more.
    delete dc;
    return true;
}

void SetScreenResolution(int dpiX, int dpiY)
{
    // Affects contexts made from now on and queries without a live context. Existing contexts keep
    // the resolution they copied when they were created.
    screenDpiX = dpiX > 0 ? dpiX : 96;
    screenDpiY = dpiY > 0 ? dpiY : 96;
}

int GetDeviceCaps(HDC dc, int index)
{
    // Without a live context the resolution questions are answered for the screen, while the size
    // questions give 0.
    const bool live = IsLiveDC(dc);
    switch (index) {
    case LOGPIXELSX: return live ? dc->dpiX : screenDpiX.load();
    case LOGPIXELSY: return live ? dc->dpiY : screenDpiY.load();
    // The size is that of the selected bitmap, so a fresh memory context reports 1 x 1.
    case HORZRES: return live ? dc->bitmap->width : 0;
    case VERTRES: return live ? dc->bitmap->height : 0;
    case BITSPIXEL: return 32;
    default: return 0;
    }
}

// Returns the bitmap that was selected before, for the caller to put back later, or null when
// nothing was changed. The lock is held from the checks to the last link, so both sides of the
// link change together. Palettes are not accepted here; they go through SelectPalette.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    std::lock_guard lock(registry().mutex);
    if (!ContainsLocked(registry().contexts, dc)) return nullptr;
    if (ContainsLocked(registry().bitmaps, object)) {
        auto* bitmap = static_cast<GdiBitmap*>(object);
        // Surfaces keep their buffer; a bitmap lives in one context at a time.
        if (dc->kind == GdiDC::Kind::Surface) return nullptr;
        if (bitmap->selectedInto != nullptr && bitmap->selectedInto != dc) return nullptr;
        GdiBitmap* old = dc->bitmap;
        // The old link is cleared before the new one is set. When the same bitmap is selected
        // again, old and bitmap are one object, and the other order would leave it marked as free.
        if (old != nullptr && old->selectedInto == dc) old->selectedInto = nullptr;
        dc->bitmap = bitmap;
        bitmap->selectedInto = dc;
        return old;
    }
    // Putting back the stock bitmap a new context started with ends up here, as it is not in the
    // live set. Its selectedInto is left alone because many contexts can hold it at once.
    if (object == StockBitmap()) {
        GdiBitmap* old = dc->bitmap;
        if (dc->kind == GdiDC::Kind::Surface) return nullptr;
        if (old != nullptr && old->selectedInto == dc) old->selectedInto = nullptr;
        dc->bitmap = StockBitmap();
        return old;
    }
    return nullptr;
}

BOOL DeleteObject(HGDIOBJ object)
{
    // Declared outside the locked block so that its destructor runs after the lock is released;
    // freeing a large picture then holds up no other thread.
    std::unique_ptr<GdiObject> gone;
    {
        std::lock_guard lock(registry().mutex);
        if (registry().bitmaps.erase(object) != 0) {
            auto* bitmap = static_cast<GdiBitmap*>(object);
            gone.reset(bitmap);
            // A bitmap deleted while selected leaves its context with the stock one.
            if (ContainsLocked(registry().contexts, bitmap->selectedInto)) bitmap->selectedInto->bitmap = StockBitmap();
        } else if (registry().palettes.erase(object) != 0) {
            auto* palette = static_cast<GdiPalette*>(object);
            gone.reset(palette);
            // Every context that has it selected, whichever thread's, goes
            // back to the default palette.
            for (const void* live : registry().contexts) {
                // A palette may be selected into several contexts at once, so there is no single
                // link to follow as with a bitmap and every live context is checked.
                auto* dc = const_cast<GdiDC*>(static_cast<const GdiDC*>(live));
                if (dc->palette == palette) dc->palette = StockPalette();
            }
        }
    }
    // Freed once out of its set, so no other thread reaches it any more.
    return gone != nullptr;
}

int GetObjectA(HGDIOBJ object, int size, void* buffer)
{
    if (IsLiveBitmap(object)) {
        const auto* bitmap = static_cast<const GdiBitmap*>(object);
        // A null buffer asks for the size needed.
        if (buffer == nullptr) return static_cast<int>(sizeof(BITMAP));
        if (size < static_cast<int>(sizeof(BITMAP))) return 0;
        BITMAP record{};
        record.bmType = 0;
        record.bmWidth = bitmap->width;
        record.bmHeight = bitmap->height;
        record.bmWidthBytes = static_cast<LONG>(bitmap->stride);
        record.bmPlanes = 1;
        record.bmBitsPixel = static_cast<WORD>(bitmap->bitsPerPixel);
        // Only a DIB section gives its pixel address away; for other bitmaps the field is null.
        record.bmBits = bitmap->isDibSection ? bitmap->bits : nullptr;
        // Copied bytewise, so the caller's buffer need not be aligned for a BITMAP.
        std::memcpy(buffer, &record, sizeof record);
        return static_cast<int>(sizeof(BITMAP));
    }
    if (IsLivePalette(object) || object == StockPalette()) {
        if (buffer == nullptr) return static_cast<int>(sizeof(WORD));
        if (size < static_cast<int>(sizeof(WORD))) return 0;
        // Fits a WORD: CreatePalette allows 256 entries and ResizePalette 1024.
        const auto count = static_cast<WORD>(static_cast<const GdiPalette*>(object)->entries.size());
        std::memcpy(buffer, &count, sizeof count);
        return static_cast<int>(sizeof(WORD));
    }
    return 0;
}

COLORREF SetBkColor(HDC dc, COLORREF color)
{
    if (!IsLiveDC(dc)) return CLR_INVALID;
    const COLORREF old = dc->bkColor;
    // Clearing the top byte means that a stored colour can never equal CLR_INVALID, so a later
    // return of the old colour is not mistaken for a failure.
    dc->bkColor = color & 0x00FFFFFF;
    return old;
}

COLORREF GetBkColor(HDC dc)
{
    return IsLiveDC(dc) ? dc->bkColor : CLR_INVALID;
}

COLORREF SetTextColor(HDC dc, COLORREF color)
{
    if (!IsLiveDC(dc)) return CLR_INVALID;
    const COLORREF old = dc->textColor;
    dc->textColor = color & 0x00FFFFFF;
    return old;
}

COLORREF GetTextColor(HDC dc)
{
    return IsLiveDC(dc) ? dc->textColor : CLR_INVALID;
}

int SetStretchBltMode(HDC dc, int mode)
{
    // The valid modes run from 1 to 4, which leaves 0 free to report failure.
    if (!IsLiveDC(dc) || mode < BLACKONWHITE || mode > HALFTONE) return 0;
    const int old = dc->stretchMode;
    dc->stretchMode = mode;
    return old;
}

int GetStretchBltMode(HDC dc)
{
    return IsLiveDC(dc) ? dc->stretchMode : 0;
}

// --- bitmaps -------------------------------------------------------------------

namespace {

// Shared by both section functions, which differ only in whether the memory is cleared. The header
// is checked in full before anything is allocated.
HBITMAP MakeSection(const BITMAPINFO* info, UINT usage, void** bits, bool cleared)
{
    // Set first, so that every failure below leaves the caller with a null pointer rather than an
    // old one.
    if (bits != nullptr) *bits = nullptr;
    if (info == nullptr || usage != DIB_RGB_COLORS) return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const int bpp = h.biBitCount;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biCompression != BI_RGB) return nullptr;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return nullptr;
    // The smallest LONG is refused because its negation, needed for the row count below, does not
    // fit a LONG.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == std::numeric_limits<LONG>::min()) return nullptr;
    // The sign of the height carries the row order: -480 makes 480 rows, top-down.
    auto bitmap = MakeBitmap(h.biWidth, h.biHeight < 0 ? -h.biHeight : h.biHeight, bpp, h.biHeight < 0, cleared);
    if (!bitmap) return nullptr;
    bitmap->isDibSection = true;
    if (bpp <= 8) {
        const std::size_t size = bitmap->colorTable.size();
        // A count of 0 means the full table, and a larger count is cut to it: 1000 claimed at 8
        // bits copies 256. Entries beyond a smaller count stay black.
        const std::size_t used = h.biClrUsed == 0 ? size : std::min<std::size_t>(h.biClrUsed, size);
        std::copy_n(info->bmiColors, used, bitmap->colorTable.begin());
    }
    // Must come before the move on the next line, which empties the local pointer. The address is
    // good until the bitmap is deleted.
    if (bits != nullptr) *bits = bitmap->bits;
    return Track(registry().bitmaps, std::move(bitmap));
}

}  // namespace

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, void*, DWORD)
{
    return MakeSection(info, usage, bits, true);
}

HBITMAP CreateDIBSectionUncleared(HDC, const BITMAPINFO* info, UINT usage, void** bits)
{
    return MakeSection(info, usage, bits, false);
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits)
{
    const bool mono = planes == 1 && bitsPerPixel == 1;
    auto bitmap = MakeBitmap(width, height, mono ? 1 : 32, false);
    if (!bitmap) return nullptr;
    if (mono) SetMonochromeTable(*bitmap);
    if (bits != nullptr) {
        // Initial bits come top-down with rows padded to 2 bytes.
        const std::size_t source = (static_cast<std::size_t>(width) * bitmap->bitsPerPixel + 15) / 16 * 2;
        // The two row lengths can differ, so the shorter one is copied: a monochrome row of 10
        // pixels takes 2 bytes in the source and 4 in the bitmap, and a row of 40 takes 6 and 8.
        for (int y = 0; y < height; ++y)
            std::memcpy(bitmap->Row(y), static_cast<const BYTE*>(bits) + source * static_cast<std::size_t>(y),
                        std::min(source, bitmap->stride));
    }
    return Track(registry().bitmaps, std::move(bitmap));
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height)
{
    // Null is accepted, but a stale context is refused, unlike in CreateCompatibleDC.
    if (dc != nullptr && !IsLiveDC(dc)) return nullptr;
    auto bitmap = MakeBitmap(width, height, 32, false);
    if (!bitmap) return nullptr;
    return Track(registry().bitmaps, std::move(bitmap));
}

// --- palettes ------------------------------------------------------------------

HPALETTE CreatePalette(const LOGPALETTE* description)
{
    // The upper limit is the capacity of palPalEntry, so the copy below stays inside the
    // description.
    if (description == nullptr || description->palVersion != 0x300 || description->palNumEntries == 0 ||
        description->palNumEntries > 256)
        return nullptr;
    auto palette = std::make_unique<GdiPalette>();
    palette->entries.assign(description->palPalEntry, description->palPalEntry + description->palNumEntries);
    return Track(registry().palettes, std::move(palette));
}

HPALETTE CreateHalftonePalette(HDC)
{
    auto palette = std::make_unique<GdiPalette>();
    FillHalftone(palette->entries);
    return Track(registry().palettes, std::move(palette));
}

BOOL ResizePalette(HPALETTE palette, UINT entries)
{
    if (!IsLivePalette(palette) || entries == 0 || entries > 1024) return false;
    // Growing adds black entries at the end; shrinking drops the last ones.
    palette->entries.resize(entries, PALETTEENTRY{0, 0, 0, 0});
    return true;
}

UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries)
{
    if (!IsLivePalette(palette) && palette != StockPalette()) return 0;
    const auto size = static_cast<UINT>(palette->entries.size());
    if (entries == nullptr) return size;
    if (start >= size) return 0;
    // The test above ensures start < size, so the unsigned subtraction cannot wrap. With 20
    // entries, start 16 and count 10, four are copied.
    const UINT n = std::min(count, size - start);
    std::copy_n(palette->entries.begin() + start, n, entries);
    return n;
}

UINT SetPaletteEntries(HPALETTE palette, UINT start, UINT count, const PALETTEENTRY* entries)
{
    // The stock palette is refused here, since a change to it would show in every context that
    // uses it.
    if (!IsLivePalette(palette) || entries == nullptr) return 0;
    const auto size = static_cast<UINT>(palette->entries.size());
    if (start >= size) return 0;
    const UINT n = std::min(count, size - start);
    std::copy_n(entries, n, palette->entries.begin() + start);
    return n;
}

// Searches all entries for the smallest squared distance in red, green and blue. In the halftone
// palette the grey (30, 30, 30) finds entry 221 (level 33, distance 27) ahead of entry 220 (level
// 26, distance 48).
UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF color)
{
    if (!IsLivePalette(palette) && palette != StockPalette()) return CLR_INVALID;
    UINT best = 0;
    long bestDistance = std::numeric_limits<long>::max();
    for (std::size_t i = 0; i < palette->entries.size(); ++i) {
        const PALETTEENTRY& e = palette->entries[i];
        const long dr = long{e.peRed} - GetRValue(color);
        const long dg = long{e.peGreen} - GetGValue(color);
        const long db = long{e.peBlue} - GetBValue(color);
        const long distance = dr * dr + dg * dg + db * db;
        // Strictly less, so the lowest index wins among equally near entries.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<UINT>(i);
            if (distance == 0) break;
        }
    }
    return best;
}

HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL)
{
    // Under the lock: deleting a palette anywhere reads every context's.
    std::lock_guard lock(registry().mutex);
    if (!ContainsLocked(registry().contexts, dc) ||
        (!ContainsLocked(registry().palettes, palette) && palette != StockPalette()))
        return nullptr;
    // The previous palette may be the stock one, which the check above accepts when the caller
    // puts it back.
    GdiPalette* old = dc->palette;
    dc->palette = palette;
    return old;
}

UINT RealizePalette(HDC dc)
{
    // Every device here is true-colour: nothing to map.
    if (!IsLiveDC(dc)) return GDI_ERROR;
    return 0;
}

// --- typed handles -------------------------------------------------------------

HGDIOBJ ToGdiObject(HBITMAP bitmap)
{
    return bitmap;
}

HGDIOBJ ToGdiObject(HPALETTE palette)
{
    return palette;
}

HBITMAP AsBitmap(HGDIOBJ object)
{
    // The stock bitmap also gives null here, as it is in no live set.
    return IsLiveBitmap(object) ? static_cast<HBITMAP>(object) : nullptr;
}

HPALETTE AsPalette(HGDIOBJ object)
{
    return IsLivePalette(object) ? static_cast<HPALETTE>(object) : nullptr;
}

HBITMAP SelectObject(HDC dc, HBITMAP bitmap)
{
    // The cast to HGDIOBJ picks the generic overload; without it this function would call itself.
    // Casting the result back is valid because that overload returns nothing but bitmaps or null.
    return static_cast<HBITMAP>(SelectObject(dc, static_cast<HGDIOBJ>(bitmap)));
}

BOOL DeleteObject(HBITMAP bitmap)
{
    return DeleteObject(static_cast<HGDIOBJ>(bitmap));
}

BOOL DeleteObject(HPALETTE palette)
{
    return DeleteObject(static_cast<HGDIOBJ>(palette));
}

int GetObjectA(HBITMAP bitmap, int size, void* buffer)
{
    return GetObjectA(static_cast<HGDIOBJ>(bitmap), size, buffer);
}

int GetObjectA(HPALETTE palette, int size, void* buffer)
{
    return GetObjectA(static_cast<HGDIOBJ>(palette), size, buffer);
}

// --- helpers -------------------------------------------------------------------

int MulDiv(int a, int b, int c)
{
    if (c == 0) return -1;
    // Two 32-bit factors always fit a 64-bit product, so only the final result can be out of
    // range.
    long long product = static_cast<long long>(a) * b;
    long long divisor = c;
    // The sign moves to the product, so the rounding below deals with a positive divisor only.
    if (divisor < 0) {
        divisor = -divisor;
        product = -product;
    }
    const long long half = divisor / 2;
    // Half the divisor is added to the magnitude, since integer division cuts towards zero: 7 * 1
    // / 2 gives (7 + 1) / 2 = 4, and -7 * 1 / 2 gives -4.
    const long long result = product >= 0 ? (product + half) / divisor : -((-product + half) / divisor);
    // A quotient that does not fit an int returns -1, the same value as a zero divisor.
    if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min()) return -1;
    return static_cast<int>(result);
}

GdiObjectCounts GdiLiveObjects()
{
    // One lock over all three counts makes them a picture of a single moment. The stock objects
    // and the bitmaps inside surface contexts are not counted, as they are never tracked.
    std::lock_guard lock(registry().mutex);
    GdiObjectCounts counts;
    counts.deviceContexts = static_cast<int>(registry().contexts.size());
    counts.bitmaps = static_cast<int>(registry().bitmaps.size());
    counts.palettes = static_cast<int>(registry().palettes.size());
    return counts;
}
