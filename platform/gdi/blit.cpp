// Blits between device contexts, stretching of device-independent bitmaps and
// the conversions between bitmap formats.
//
// Every copy runs row by row: a source row is first turned into values of
// the destination's form (a colour, or an index into its colour table) for
// the destination columns, through a column map made once per copy and a
// lookup table made once per copy for sources with a colour table; the row
// of values is then combined with the destination row by the raster
// operation, chosen once per copy.
#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "platform/gdi/gdi_objects.h"

using namespace gdi_detail;

namespace {

// A colour inside this file is the little-endian word of its stored blue,
// green and red bytes: 0x00RRGGBB. Indices are plain numbers.
using Pixel = std::uint32_t;
// A value that leaves the destination pixel as it is.
constexpr Pixel Skip = 0xFFFFFFFFu;
// The bits of a Pixel that carry colour. Real colours have a clear top byte, so white, 0x00FFFFFF,
// cannot be mistaken for Skip.
constexpr Pixel ColorMask = 0x00FFFFFFu;

// Swaps red and blue, since a COLORREF has red in its low byte and a Pixel has blue there: RGB(1,
// 2, 3) is 0x030201 and becomes 0x010203. The top byte is dropped.
Pixel PixelOf(COLORREF color)
{
    return ((color & 0xFFu) << 16) | (color & 0xFF00u) | ((color >> 16) & 0xFFu);
}

// The reserved byte is left out, so entries that differ only there compare equal.
Pixel PixelOf(const RGBQUAD& q)
{
    return Pixel{q.rgbBlue} | (Pixel{q.rgbGreen} << 8) | (Pixel{q.rgbRed} << 16);
}

RGBQUAD QuadOf(Pixel p)
{
    return RGBQUAD{static_cast<BYTE>(p), static_cast<BYTE>(p >> 8), static_cast<BYTE>(p >> 16), 0};
}

// The entry of a colour table closest to a colour (squared distance, the
// first of equals), remembered for colours seen before.
class NearestIndex {
public:
    // Keeps a reference, not a copy: the table must outlive this object and stay unchanged,
    // because remembered answers are not checked again.
    explicit NearestIndex(const std::vector<RGBQUAD>& table) : table_(table) {}

    // Tries the last colour, then the map, then the full search, so a run of one colour costs a
    // single comparison per pixel.
    unsigned operator()(Pixel pixel)
    {
        if (pixel == lastPixel_) return lastIndex_;
        const auto found = cache_.find(pixel);
        unsigned index;
        if (found != cache_.end()) {
            index = found->second;
        } else {
            index = Search(pixel);
            // The cap bounds the memory used. Once the map is full, further colours are searched
            // for again, while those already stored keep their quick answer.
            if (cache_.size() < 65536) cache_.emplace(pixel, index);
        }
        lastPixel_ = pixel;
        lastIndex_ = index;
        return index;
    }

private:
    // The strict less-than keeps the lowest index among equals, and an exact match ends the scan
    // because nothing can beat 0. Between black and white, grey 100 lies 3 * 100 * 100 = 30000
    // from black and 3 * 155 * 155 = 72075 from white, so black wins. An empty table gives 0.
    unsigned Search(Pixel pixel) const
    {
        const int b = static_cast<int>(pixel & 0xFF);
        const int g = static_cast<int>((pixel >> 8) & 0xFF);
        const int r = static_cast<int>((pixel >> 16) & 0xFF);
        unsigned best = 0;
        int bestDistance = std::numeric_limits<int>::max();
        for (std::size_t i = 0; i < table_.size(); ++i) {
            const int db = table_[i].rgbBlue - b;
            const int dg = table_[i].rgbGreen - g;
            const int dr = table_[i].rgbRed - r;
            const int distance = dr * dr + dg * dg + db * db;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = static_cast<unsigned>(i);
                if (distance == 0) break;
            }
        }
        return best;
    }

    const std::vector<RGBQUAD>& table_;
    std::unordered_map<Pixel, unsigned> cache_;
    // Skip is not a colour that gets looked up, so the first call cannot match here and return an
    // index that was not searched for.
    Pixel lastPixel_ = Skip;
    unsigned lastIndex_ = 0;
};

bool HasColorTable(const GdiBitmap& bitmap)
{
    return bitmap.bitsPerPixel <= 8;
}

// Index of pixel x of a row with a colour table.
inline unsigned IndexAt(const BYTE* row, int x, int bitsPerPixel)
{
    switch (bitsPerPixel) {
    // The leftmost pixel is in the highest bit: x = 10 reads byte 1 and shifts it by 7 - 2 = 5.
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    // Even pixels are in the high half of the byte, odd ones in the low half.
    case 4: return (x & 1) ? (row[x >> 1] & 15u) : (row[x >> 1] >> 4);
    default: return row[x];
    }
}

// Reads three single bytes, because a four-byte load at the last pixel could run past the end of
// the row.
inline Pixel ColorAt24(const BYTE* row, int x)
{
    const BYTE* p = row + 3 * static_cast<std::size_t>(x);
    return Pixel{p[0]} | (Pixel{p[1]} << 8) | (Pixel{p[2]} << 16);
}

// The fourth byte is ignored, so the result compares equal to the same colour from a 24-bit row or
// a colour table.
inline Pixel ColorAt32(const BYTE* row, int x)
{
    const BYTE* p = row + 4 * static_cast<std::size_t>(x);
    return Pixel{p[0]} | (Pixel{p[1]} << 8) | (Pixel{p[2]} << 16);
}

// How source pixels become destination values.
struct Conversion {
    // Applies to 24- and 32-bit sources. For a source with a colour table, PrepareConversion works
    // the same choices into lookup, and no rule is tested per pixel.
    enum class ColorRule { Keep, BackgroundIsOne, Nearest };

    int sourceBits = 0;
    // Has room for the largest 8-bit index. Entries beyond the source's own table stay 0.
    Pixel lookup[256] = {};              // sources with a colour table: value per index
    ColorRule colorRule = ColorRule::Keep;  // colour sources
    Pixel sourceBackground = 0;          // for BackgroundIsOne
    bool keyed = false;                  // colour sources: leave out the key
    Pixel key = 0;
    // Not owned: the object belongs to the unique_ptr that Copy holds until the copy is done.
    NearestIndex* nearest = nullptr;     // for Nearest
};

// The depth is a template argument so that the switch in IndexAt can be settled at compile time.
// Key colours need no test here, as their lookup entries are already Skip.
template <int Bits>
void FetchIndexed(const Conversion& c, const BYTE* row, const int* columns, Pixel* values, int count)
{
    for (int i = 0; i < count; ++i) {
        const int x = columns[i];
        values[i] = x < 0 ? Skip : c.lookup[IndexAt(row, x, Bits)];
    }
}

// values[i] := the destination value for the source column columns[i] of the
// row; Skip where the column lies outside the source or has the key.
void FetchRow(Conversion& c, const BYTE* row, const int* columns, Pixel* values, int count)
{
    switch (c.sourceBits) {
    case 1: FetchIndexed<1>(c, row, columns, values, count); return;
    case 4: FetchIndexed<4>(c, row, columns, values, count); return;
    case 8: FetchIndexed<8>(c, row, columns, values, count); return;
    default: break;
    }
    const bool wide = c.sourceBits == 32;
    // The common case, colour into colour with nothing left out.
    if (c.colorRule == Conversion::ColorRule::Keep && !c.keyed) {
        if (wide)
            for (int i = 0; i < count; ++i) values[i] = columns[i] < 0 ? Skip : ColorAt32(row, columns[i]);
        else
            for (int i = 0; i < count; ++i) values[i] = columns[i] < 0 ? Skip : ColorAt24(row, columns[i]);
        return;
    }
    for (int i = 0; i < count; ++i) {
        const int x = columns[i];
        if (x < 0) {
            values[i] = Skip;
            continue;
        }
        const Pixel p = wide ? ColorAt32(row, x) : ColorAt24(row, x);
        // The key is tested on the source colour, before conversion. A pixel whose nearest table
        // entry happens to be the same as the key's is therefore still drawn.
        if (c.keyed && p == c.key) {
            values[i] = Skip;
            continue;
        }
        switch (c.colorRule) {
        case Conversion::ColorRule::Keep: values[i] = p; break;
        case Conversion::ColorRule::BackgroundIsOne: values[i] = p == c.sourceBackground ? 1 : 0; break;
        case Conversion::ColorRule::Nearest: values[i] = (*c.nearest)(p); break;
        }
    }
}

// The raster operations, on the stored bits of source value s and destination d.
struct CopyOp {
    // False lets StoreRowWith leave out assembling the old pixel at 24 and 32 bits; Apply then
    // gets 0 as its second argument, which it ignores.
    static constexpr bool ReadsDest = false;
    static Pixel Apply(Pixel s, Pixel) { return s; }
};
struct NotCopyOp {
    static constexpr bool ReadsDest = false;
    // Also sets bits above the pixel's depth, which StoreRowWith cuts off when it stores. At 8
    // bits, index 3 becomes 252.
    static Pixel Apply(Pixel s, Pixel) { return ~s; }
};
struct AndOp {
    static constexpr bool ReadsDest = true;
    // For a destination with a colour table this combines index numbers, not colours: 12 and 10
    // give index 8, whatever colours those entries hold.
    static Pixel Apply(Pixel s, Pixel d) { return s & d; }
};
struct PaintOp {
    static constexpr bool ReadsDest = true;
    static Pixel Apply(Pixel s, Pixel d) { return s | d; }
};

// Copy must ask this first: StoreRow ignores an operation it does not know, and the untouched rows
// would still be counted as drawn.
bool IsSupportedRop(DWORD rop)
{
    return rop == SRCCOPY || rop == NOTSRCCOPY || rop == SRCAND || rop == SRCPAINT;
}

// Combines count values into the destination row from column x on.
template <class Op>
void StoreRowWith(BYTE* row, int bitsPerPixel, int x, const Pixel* values, int count, BYTE fourth)
{
    // Nothing is checked against the row's length here; callers have clipped x and count to the
    // bitmap. values[0] belongs to pixel x.
    switch (bitsPerPixel) {
    case 32: {
        BYTE* p = row + 4 * static_cast<std::size_t>(x);
        for (int i = 0; i < count; ++i, p += 4) {
            const Pixel s = values[i];
            if (s == Skip) continue;
            Pixel d = 0;
            if constexpr (Op::ReadsDest) d = Pixel{p[0]} | (Pixel{p[1]} << 8) | (Pixel{p[2]} << 16);
            // The mask keeps the inverted top byte of NotCopyOp out of the fourth byte, which gets
            // the given value under each operation.
            const Pixel r = (Op::Apply(s, d) & ColorMask) | (Pixel{fourth} << 24);
            // Relies on a little-endian machine: the bytes land as blue, green, red, fourth, the
            // order ColorAt32 reads.
            std::memcpy(p, &r, 4);
        }
        return;
    }
    case 24: {
        BYTE* p = row + 3 * static_cast<std::size_t>(x);
        for (int i = 0; i < count; ++i, p += 3) {
            const Pixel s = values[i];
            if (s == Skip) continue;
            Pixel d = 0;
            if constexpr (Op::ReadsDest) d = Pixel{p[0]} | (Pixel{p[1]} << 8) | (Pixel{p[2]} << 16);
            const Pixel r = Op::Apply(s, d);
            p[0] = static_cast<BYTE>(r);
            p[1] = static_cast<BYTE>(r >> 8);
            p[2] = static_cast<BYTE>(r >> 16);
        }
        return;
    }
    case 8:
        for (int i = 0; i < count; ++i) {
            const Pixel s = values[i];
            if (s == Skip) continue;
            BYTE& b = row[x + i];
            b = static_cast<BYTE>(Op::Apply(s, b));
        }
        return;
    case 4:
        for (int i = 0; i < count; ++i) {
            const Pixel s = values[i];
            if (s == Skip) continue;
            const int at = x + i;
            BYTE& b = row[at >> 1];
            // Storing 5 at pixel 3 in a byte holding 0xA7 uses shift 0, clears the 7 and gives
            // 0xA5; the neighbour in the high half is kept.
            const int shift = (at & 1) ? 0 : 4;
            const Pixel r = Op::Apply(s, (b >> shift) & 15u) & 15u;
            b = static_cast<BYTE>((b & ~(15u << shift)) | (r << shift));
        }
        return;
    case 1:
        for (int i = 0; i < count; ++i) {
            const Pixel s = values[i];
            if (s == Skip) continue;
            const int at = x + i;
            BYTE& b = row[at >> 3];
            // Bit 7 is the leftmost pixel. For at = 10 the byte is 1, the shift 5 and the mask
            // 0x20, and the other seven pixels keep their bits.
            const int shift = 7 - (at & 7);
            const Pixel r = Op::Apply(s, (b >> shift) & 1u) & 1u;
            b = static_cast<BYTE>((b & ~(1u << shift)) | (r << shift));
        }
        return;
    default: return;
    }
}

void StoreRow(DWORD rop, BYTE* row, int bitsPerPixel, int x, const Pixel* values, int count, BYTE fourth)
{
    // Turns the operation into a template argument, so the pixel loops contain no test for it.
    switch (rop) {
    case SRCCOPY: StoreRowWith<CopyOp>(row, bitsPerPixel, x, values, count, fourth); break;
    case NOTSRCCOPY: StoreRowWith<NotCopyOp>(row, bitsPerPixel, x, values, count, fourth); break;
    case SRCAND: StoreRowWith<AndOp>(row, bitsPerPixel, x, values, count, fourth); break;
    case SRCPAINT: StoreRowWith<PaintOp>(row, bitsPerPixel, x, values, count, fourth); break;
    default: break;
    }
}

// The destination of a copy: a bitmap with the colours of its context.
struct Target {
    // Null makes Copy and FillSolidRect fail.
    GdiBitmap* bitmap = nullptr;
    // When set, the fourth byte of 32-bit pixels is written as 255 instead of 0.
    bool surface = false;
    // The two defaults serve targets without a context, as in CreateDIBitmap.
    COLORREF background = RGB(255, 255, 255);
    COLORREF text = RGB(0, 0, 0);
};

// The source: a bitmap, and when it comes from a context, that context's
// background colour (the colour that turns into 1 in a monochrome copy).
struct Source {
    const GdiBitmap* bitmap = nullptr;
    // False for bits passed in by a caller, which have no background colour; a copy of them into a
    // monochrome bitmap goes by the nearest table entry instead.
    bool fromContext = false;
    COLORREF background = RGB(255, 255, 255);
};

// The stock bitmap becomes null so that nothing is drawn into it. The handle is dereferenced
// without a check, so callers test IsLiveDC first.
Target TargetOf(HDC dc)
{
    Target t;
    t.bitmap = dc->bitmap == StockBitmap() ? nullptr : dc->bitmap;
    t.surface = dc->kind == GdiDC::Kind::Surface;
    t.background = dc->bkColor;
    t.text = dc->textColor;
    return t;
}

// Offsets count from the copy's own left or top edge, not the bitmap's. Equal values mean that
// nothing is visible.
struct Span {
    int first = 0;  // offset of the first destination pixel drawn
    int end = 0;    // one past the last
};

// The part of [0, size) of a copy to position `at` that lies inside [0, limit).
Span Clip(int at, int size, int limit)
{
    // With at = -3, size 10 and limit 5, first is 3 and end is min(10, 8) = 8, so offsets 3 to 7
    // land on pixels 0 to 4. The wide type keeps the negation and the subtraction from
    // overflowing.
    const long long first = std::max<long long>(0, -static_cast<long long>(at));
    const long long end = std::min<long long>(size, static_cast<long long>(limit) - at);
    if (first >= end) return {};
    return {static_cast<int>(first), static_cast<int>(end)};
}

// The source coordinate for destination offset i of a copy of size n from
// source offset s of size sn; -1 when it falls outside the source [0, limit).
int SourceCoordinate(int s, int sn, int n, int i, int limit)
{
    // Multiplies before dividing, so the fraction is lost only at the end. Stretching 2 pixels to
    // 4 maps offsets 0, 1, 2, 3 to 0, 0, 1, 1; shrinking 4 to 2 maps 0, 1 to 0, 2. n must not be
    // 0, which Copy rules out.
    const long long c = s + static_cast<long long>(i) * sn / n;
    return (c >= 0 && c < limit) ? static_cast<int>(c) : -1;
}

// A copy of a bitmap's pixels to read from while the bitmap itself is written.
std::unique_ptr<GdiBitmap> Snapshot(const GdiBitmap& bitmap)
{
    auto copy = MakeBitmap(bitmap.width, bitmap.height, bitmap.bitsPerPixel, bitmap.topDown);
    if (!copy) return nullptr;
    // The two strides may differ, so rows are copied one at a time and the smaller stride limits
    // the length.
    const std::size_t bytes = std::min(copy->stride, bitmap.stride);
    for (int y = 0; y < bitmap.height; ++y) std::memcpy(copy->Row(y), bitmap.Row(y), bytes);
    copy->colorTable = bitmap.colorTable;
    copy->monochrome = bitmap.monochrome;
    return copy;
}

// Prepares conv for copying source into target. nearestStore receives the
// nearest-entry search when the target has a colour table.
void PrepareConversion(Conversion& conv, const Source& source, const Target& target, bool keyed, COLORREF key,
                       std::unique_ptr<NearestIndex>& nearestStore)
{
    const GdiBitmap& src = *source.bitmap;
    const GdiBitmap& dst = *target.bitmap;
    conv.sourceBits = src.bitsPerPixel;
    const bool toColor = !HasColorTable(dst);
    // A monochrome target fed from a context is filled by comparison with the source's background
    // colour, not by nearest colour.
    const bool toMonochromeByBackground = dst.monochrome && source.fromContext;
    // Covers the one remaining case, a colour table matched by distance, so conv.nearest is set
    // wherever the code below uses it.
    if (!toColor && !toMonochromeByBackground) {
        nearestStore = std::make_unique<NearestIndex>(dst.colorTable);
        conv.nearest = nearestStore.get();
    }
    const Pixel keyPixel = PixelOf(key & ColorMask);

    if (HasColorTable(src)) {
        for (std::size_t k = 0; k < src.colorTable.size(); ++k) {
            const Pixel own = PixelOf(src.colorTable[k]);
            // Compares the entry's own colour, even for a monochrome source whose pixels would be
            // shown in the target's colours. Several entries may hold the key, and all of them are
            // left out.
            if (keyed && own == keyPixel) {
                conv.lookup[k] = Skip;
                continue;
            }
            // A monochrome source takes the target's colours: 1 its
            // background, 0 its text colour.
            const Pixel shown = src.monochrome ? PixelOf(k != 0 ? target.background : target.text) : own;
            // Monochrome into monochrome keeps the bit as it is. Another table entry becomes 1 if
            // it equals the source's background and 0 if not.
            if (toMonochromeByBackground)
                conv.lookup[k] = src.monochrome ? static_cast<Pixel>(k) : (own == PixelOf(source.background) ? 1 : 0);
            else if (toColor)
                conv.lookup[k] = shown;
            else
                conv.lookup[k] = (*conv.nearest)(shown);
        }
        // The lookup now holds the whole conversion, key included, so keyed and colorRule keep
        // their defaults.
        return;
    }
    conv.keyed = keyed;
    conv.key = keyPixel;
    if (toColor) {
        conv.colorRule = Conversion::ColorRule::Keep;
    } else if (toMonochromeByBackground) {
        conv.colorRule = Conversion::ColorRule::BackgroundIsOne;
        conv.sourceBackground = PixelOf(source.background);
    } else {
        conv.colorRule = Conversion::ColorRule::Nearest;
    }
}

// The one copy routine behind every blit. Returns the destination rows
// drawn, or -1 when the arguments are refused.
int Copy(const Target& target, int x, int y, int w, int h, const Source& given, int sx, int sy, int sw, int sh,
         DWORD rop, bool keyed = false, COLORREF key = 0)
{
    // Refusals come before the empty cases, so an unknown operation fails even for a copy of size
    // 0.
    if (target.bitmap == nullptr || given.bitmap == nullptr || !IsSupportedRop(rop)) return -1;
    // A size of 0 or less draws nothing and counts as success. This also guarantees
    // SourceCoordinate a positive divisor.
    if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return 0;
    GdiBitmap& dst = *target.bitmap;

    const Span columns = Clip(x, w, dst.width);
    const Span rows = Clip(y, h, dst.height);
    if (columns.first >= columns.end || rows.first >= rows.end) return 0;

    // Reading and writing the same pixels: read from a snapshot.
    Source source = given;
    std::unique_ptr<GdiBitmap> snapshot;
    // Without the snapshot, moving a picture down by one row would copy row 0 into row 1, then
    // that new row 1 into row 2, and so on.
    if (source.bitmap == &dst) {
        snapshot = Snapshot(dst);
        if (!snapshot) return -1;
        source.bitmap = snapshot.get();
    }
    const GdiBitmap& src = *source.bitmap;

    const int count = columns.end - columns.first;
    // Entry i serves destination pixel x + columns.first + i. The offsets are those of the
    // unclipped copy, so clipping does not shift the scaling.
    std::vector<int> columnMap(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        columnMap[static_cast<std::size_t>(i)] = SourceCoordinate(sx, sw, w, columns.first + i, src.width);

    Conversion conv;
    std::unique_ptr<NearestIndex> nearest;
    // Takes source rather than given, since it may now be the snapshot. nearest refers to the
    // target's colour table, which the copy does not change.
    PrepareConversion(conv, source, target, keyed, key, nearest);

    std::vector<Pixel> values(static_cast<std::size_t>(count));
    const BYTE fourth = target.surface ? 255 : 0;
    int drawn = 0;
    // No valid source row is -1, so the first row drawn is fetched.
    int lastSourceRow = -1;
    for (int j = rows.first; j < rows.end; ++j) {
        const int sourceRow = SourceCoordinate(sy, sh, h, j, src.height);
        // Rows outside the source leave the destination as it was and are not counted.
        if (sourceRow < 0) continue;
        // Enlarged rows repeat the previous source row: its values stand.
        if (sourceRow != lastSourceRow) {
            FetchRow(conv, src.Row(sourceRow), columnMap.data(), values.data(), count);
            lastSourceRow = sourceRow;
        }
        // Runs for repeated source rows too, since the values still have to be combined with a
        // different destination row.
        StoreRow(rop, dst.Row(y + j), dst.bitsPerPixel, x + columns.first, values.data(), count, fourth);
        ++drawn;
    }
    return drawn;
}

// A bitmap view of a device-independent bitmap the caller owns; null when the
// header is not one this layer reads.
std::unique_ptr<GdiBitmap> DibView(const void* bits, const BITMAPINFO* info)
{
    if (bits == nullptr || info == nullptr) return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const int bpp = h.biBitCount;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biCompression != BI_RGB) return nullptr;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return nullptr;
    // The lowest LONG is refused because it has no positive counterpart for the height computed
    // next.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == std::numeric_limits<LONG>::min()) return nullptr;
    const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const std::size_t stride = DibStride(h.biWidth, bpp);
    // Divides rather than multiplies, so the size test cannot itself overflow.
    if (stride == 0 || stride > MaxBitmapBytes / static_cast<std::size_t>(height)) return nullptr;

    // The view points into the caller's memory and must not outlive it; both users here drop it
    // before they return.
    auto view = std::make_unique<GdiBitmap>();
    view->width = h.biWidth;
    view->height = height;
    view->bitsPerPixel = bpp;
    view->topDown = h.biHeight < 0;
    view->isDibSection = true;
    view->stride = stride;
    view->bits = const_cast<BYTE*>(static_cast<const BYTE*>(bits));  // only read
    if (bpp <= 8) {
        const std::size_t size = std::size_t{1} << bpp;
        // 0 stands for a full table, and larger counts are cut: at 4 bits, both 0 and 300 read 16
        // entries. Entries not given stay black, so each index a pixel can hold has a colour.
        const std::size_t used = h.biClrUsed == 0 ? size : std::min<std::size_t>(h.biClrUsed, size);
        view->colorTable.assign(size, RGBQUAD{0, 0, 0, 0});
        std::copy_n(info->bmiColors, used, view->colorTable.begin());
    }
    return view;
}

// --- GetDIBits ---------------------------------------------------------------------

// The 16 colours of the standard 4-bit palette.
std::vector<RGBQUAD> StandardColors16()
{
    // Rows are red, green, blue; the loop below reverses them because RGBQUAD starts with blue.
    static const BYTE table[16][3] = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                      {0, 0, 128},   {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                      {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
                                      {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    std::vector<RGBQUAD> colors;
    for (const auto& c : table) colors.push_back(RGBQUAD{c[2], c[1], c[0], 0});
    return colors;
}

// Colours of a pixel row of any bitmap as Pixels, a monochrome bitmap taken
// as black and white.
void RowColors(const GdiBitmap& bitmap, int y, int width, Pixel* out)
{
    // width must not exceed the bitmap's own, as nothing is checked here; GetDIBits passes the
    // smaller of the two widths.
    const BYTE* row = bitmap.Row(y);
    switch (bitmap.bitsPerPixel) {
    case 1:
    case 4:
    case 8:
        for (int x = 0; x < width; ++x)
            out[x] = PixelOf(bitmap.colorTable[IndexAt(row, x, bitmap.bitsPerPixel)]);
        return;
    case 24:
        for (int x = 0; x < width; ++x) out[x] = ColorAt24(row, x);
        return;
    default:
        for (int x = 0; x < width; ++x) out[x] = ColorAt32(row, x);
        return;
    }
}

// The colour table for a copy of the bitmap at bitsPerPixel (8 or fewer) when
// its own table does not fit: the colours it uses when there are few enough,
// sorted, else a fixed palette of that size.
std::vector<RGBQUAD> ChooseColorTable(const GdiBitmap& bitmap, int bitsPerPixel)
{
    const std::size_t size = std::size_t{1} << bitsPerPixel;
    std::unordered_set<Pixel> used;
    std::vector<Pixel> row(static_cast<std::size_t>(bitmap.width));
    // Both loops stop at the first colour too many, so a set larger than size is the sign that the
    // colours do not fit. At 1 bit the third distinct colour ends the scan.
    for (int y = 0; y < bitmap.height && used.size() <= size; ++y) {
        RowColors(bitmap, y, bitmap.width, row.data());
        for (Pixel p : row) {
            used.insert(p);
            if (used.size() > size) break;
        }
    }
    std::vector<RGBQUAD> table;
    if (used.size() <= size) {
        std::vector<Pixel> sorted(used.begin(), used.end());
        // The set has no fixed order; sorting makes the table depend on the colours alone. Red
        // weighs most, then green, then blue.
        std::sort(sorted.begin(), sorted.end());
        for (Pixel p : sorted) table.push_back(QuadOf(p));
    } else if (bitsPerPixel == 1) {
        table = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    } else if (bitsPerPixel == 4) {
        table = StandardColors16();
    } else {
        std::vector<PALETTEENTRY> halftone;
        FillHalftone(halftone);
        for (const PALETTEENTRY& e : halftone) table.push_back(RGBQUAD{e.peBlue, e.peGreen, e.peRed, 0});
    }
    // Fills up with black, so the table has the full number of entries for its depth.
    table.resize(size, RGBQUAD{0, 0, 0, 0});
    return table;
}

// Replaces one pixel and keeps its neighbours in the byte, in the bit order IndexAt reads. At 4
// bits, index 9 at x = 2 turns a byte of 0x35 into 0x95.
void PutIndex(BYTE* row, int x, int bitsPerPixel, unsigned index)
{
    switch (bitsPerPixel) {
    case 1:
        row[x >> 3] = static_cast<BYTE>((row[x >> 3] & ~(1u << (7 - (x & 7)))) | ((index & 1u) << (7 - (x & 7))));
        break;
    case 4:
        if (x & 1)
            row[x >> 1] = static_cast<BYTE>((row[x >> 1] & 0xF0u) | (index & 15u));
        else
            row[x >> 1] = static_cast<BYTE>((row[x >> 1] & 0x0Fu) | ((index & 15u) << 4));
        break;
    default: row[x] = static_cast<BYTE>(index); break;
    }
}

}  // namespace

// --- blits ---------------------------------------------------------------------

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop)
{
    // With equal sizes on both sides, SourceCoordinate reduces to the start plus the offset, a
    // copy without scaling.
    return StretchBlt(dest, x, y, width, height, source, sx, sy, width, height, rop);
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int sw, int sh,
                DWORD rop)
{
    // Must come first, as both handles are dereferenced below.
    if (!IsLiveDC(dest) || !IsLiveDC(source)) return false;
    Source from;
    from.bitmap = source->bitmap;
    from.fromContext = true;
    from.background = source->bkColor;
    // 0 rows, from an empty or fully clipped copy, is still success; -1 alone means failure.
    return Copy(TargetOf(dest), x, y, width, height, from, sx, sy, sw, sh, rop) >= 0;
}

BOOL TransparentBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int sw, int sh,
                    COLORREF key)
{
    if (!IsLiveDC(dest) || !IsLiveDC(source)) return false;
    Source from;
    from.bitmap = source->bitmap;
    from.fromContext = true;
    from.background = source->bkColor;
    // The top byte of key is ignored, because PrepareConversion masks it off.
    return Copy(TargetOf(dest), x, y, width, height, from, sx, sy, sw, sh, SRCCOPY, true, key) >= 0;
}

int StretchDIBits(HDC dest, int x, int y, int width, int height, int sx, int sy, int sw, int sh, const void* bits,
                  const BITMAPINFO* info, UINT usage, DWORD rop)
{
    if (!IsLiveDC(dest) || usage != DIB_RGB_COLORS) return 0;
    const auto view = DibView(bits, info);
    if (!view) return 0;
    Source from;
    from.bitmap = view.get();
    const int drawn = Copy(TargetOf(dest), x, y, width, height, from, sx, sy, sw, sh, rop);
    // Counts destination rows after clipping, not source rows. A refusal and a copy that drew
    // nothing both give 0.
    return drawn > 0 ? drawn : 0;
}

BOOL FillSolidRect(HDC dest, int x, int y, int width, int height, COLORREF color)
{
    if (!IsLiveDC(dest)) return false;
    const Target target = TargetOf(dest);
    // Checked before the size, so a target that cannot be drawn into fails even for an empty
    // rectangle.
    if (target.bitmap == nullptr) return false;
    GdiBitmap& dst = *target.bitmap;
    if (width <= 0 || height <= 0) return true;
    const Span columns = Clip(x, width, dst.width);
    const Span rows = Clip(y, height, dst.height);
    if (columns.first >= columns.end || rows.first >= rows.end) return true;

    Pixel value = PixelOf(color & ColorMask);
    // The fill uses the entry nearest to the colour. This holds for monochrome bitmaps too: the
    // context's text and background colours play no part.
    if (HasColorTable(dst)) value = NearestIndex(dst.colorTable)(value);
    const int count = columns.end - columns.first;
    // One row of equal values is stored again for each destination row.
    const std::vector<Pixel> values(static_cast<std::size_t>(count), value);
    for (int j = rows.first; j < rows.end; ++j)
        StoreRow(SRCCOPY, dst.Row(y + j), dst.bitsPerPixel, x + columns.first, values.data(), count,
                 target.surface ? 255 : 0);
    return true;
}

COLORREF GetPixel(HDC dc, int x, int y)
{
    if (!IsLiveDC(dc)) return CLR_INVALID;
    // Reading from the stock bitmap is allowed, whereas SetPixel refuses it.
    const GdiBitmap& bitmap = *dc->bitmap;
    if (x < 0 || y < 0 || x >= bitmap.width || y >= bitmap.height) return CLR_INVALID;
    return PixelColor(bitmap, bitmap.Row(y), x);
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color)
{
    if (!IsLiveDC(dc) || dc->bitmap == StockBitmap()) return CLR_INVALID;
    if (x < 0 || y < 0 || x >= dc->bitmap->width || y >= dc->bitmap->height) return CLR_INVALID;
    FillSolidRect(dc, x, y, 1, 1, color);
    // Reads the pixel back because the stored colour can differ from the one asked for: with a
    // colour table it is the nearest entry.
    return GetPixel(dc, x, y);
}

// --- bitmaps -------------------------------------------------------------------

HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage)
{
    // The context may be null. It is checked but not otherwise used, so it has no influence on the
    // new bitmap.
    if ((dc != nullptr && !IsLiveDC(dc)) || header == nullptr || usage != DIB_RGB_COLORS) return nullptr;
    if (header->biWidth <= 0 || header->biHeight == 0 || header->biHeight == std::numeric_limits<LONG>::min())
        return nullptr;
    const int height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    // Only the size is taken from the header: the bitmap has 32 bits per pixel and topDown false
    // even when the header's height is negative.
    auto bitmap = MakeBitmap(header->biWidth, height, 32, false);
    if (!bitmap) return nullptr;
    if ((init & CBM_INIT) != 0) {
        const auto view = DibView(bits, info);
        // The bitmap is not registered yet, so returning here frees it and leaves no handle
        // behind.
        if (!view) return nullptr;
        Target target;
        target.bitmap = bitmap.get();
        Source from;
        from.bitmap = view.get();
        // info describes the bits and may give another size than header. Nothing is scaled: a
        // larger picture is cut, and a smaller one leaves the remaining pixels as MakeBitmap made
        // them.
        Copy(target, 0, 0, bitmap->width, bitmap->height, from, 0, 0, bitmap->width, bitmap->height, SRCCOPY);
    }
    return RegisterBitmap(std::move(bitmap));
}

HBITMAP DuplicateBitmap(HBITMAP handle)
{
    if (!IsLiveBitmap(handle)) return nullptr;
    const GdiBitmap& bitmap = *handle;
    auto copy = Snapshot(bitmap);
    if (!copy) return nullptr;
    // Snapshot does not carry this flag over, so it is set here.
    copy->isDibSection = bitmap.isDibSection;
    return RegisterBitmap(std::move(copy));
}

int GetDIBits(HDC dc, HBITMAP handle, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage)
{
    if ((dc != nullptr && !IsLiveDC(dc)) || !IsLiveBitmap(handle) || info == nullptr || usage != DIB_RGB_COLORS)
        return 0;
    const GdiBitmap& bitmap = *handle;
    BITMAPINFOHEADER& h = info->bmiHeader;

    // No buffer and a bit count of 0 is a question about the bitmap's own format. info must have
    // room for the bitmap's whole colour table, which is written as well.
    if (bits == nullptr && h.biBitCount == 0) {
        h.biSize = sizeof(BITMAPINFOHEADER);
        h.biWidth = bitmap.width;
        h.biHeight = bitmap.topDown ? -bitmap.height : bitmap.height;
        h.biPlanes = 1;
        h.biBitCount = static_cast<WORD>(bitmap.bitsPerPixel);
        h.biCompression = BI_RGB;
        h.biSizeImage = static_cast<DWORD>(bitmap.stride * static_cast<std::size_t>(bitmap.height));
        h.biClrUsed = 0;
        std::copy(bitmap.colorTable.begin(), bitmap.colorTable.end(), info->bmiColors);
        return bitmap.height;
    }

    const int bpp = h.biBitCount;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return 0;
    if (h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 ||
        h.biHeight == std::numeric_limits<LONG>::min())
        return 0;
    const int dibWidth = h.biWidth;
    const int dibHeight = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const bool dibTopDown = h.biHeight < 0;
    const std::size_t stride = DibStride(dibWidth, bpp);
    if (stride == 0 || stride > MaxBitmapBytes / static_cast<std::size_t>(dibHeight)) return 0;

    // Indices are copied as they are when the bitmap's own table fits.
    std::vector<RGBQUAD> table;
    // An index keeps its value in a wider pixel: a 4-bit table fits an 8-bit copy, with entries 16
    // to 255 filled in black. Going narrower needs colours, since index 200 has no place in 4
    // bits.
    const bool copyIndices = bpp <= 8 && HasColorTable(bitmap) && bitmap.bitsPerPixel <= bpp;
    if (bpp <= 8) {
        if (copyIndices) {
            table = bitmap.colorTable;
            table.resize(std::size_t{1} << bpp, RGBQUAD{0, 0, 0, 0});
        } else {
            table = ChooseColorTable(bitmap, bpp);
        }
        // Done even when bits is null, so a caller can fetch the table and the image size first.
        // info needs room for 2, 16 or 256 entries at 1, 4 or 8 bits.
        std::copy(table.begin(), table.end(), info->bmiColors);
    }
    h.biSizeImage = static_cast<DWORD>(stride * static_cast<std::size_t>(dibHeight));
    if (bits == nullptr) return dibHeight;
    if (start >= static_cast<UINT>(dibHeight)) return 0;
    // start is below dibHeight here, so the subtraction cannot wrap. A request reaching past the
    // end is shortened.
    const UINT count = std::min<UINT>(lines, static_cast<UINT>(dibHeight) - start);

    // Nothing is scaled: a wider bitmap is cut, and a wider copy keeps zeros to the right.
    const int width = std::min(dibWidth, bitmap.width);
    std::vector<Pixel> colors(static_cast<std::size_t>(width));
    std::unique_ptr<NearestIndex> nearest;
    if (bpp <= 8 && !copyIndices) nearest = std::make_unique<NearestIndex>(table);
    auto* out = static_cast<BYTE*>(bits);
    int copied = 0;
    for (UINT n = 0; n < count; ++n) {
        BYTE* target = out + stride * n;
        // Gives padding and uncovered pixels the value 0 and provides the bytes PutIndex merges
        // into.
        std::memset(target, 0, stride);
        const int scan = static_cast<int>(start + n);
        // y counts from the top. In a bottom-up copy of height 4, scan 0 is y = 3 and scan 1 is y
        // = 2.
        const int y = dibTopDown ? scan : dibHeight - 1 - scan;
        // A copy taller than the bitmap has lines without a source row. They stay 0 and are not
        // counted, so the result can be less than count.
        if (y >= bitmap.height) continue;
        const BYTE* row = bitmap.Row(y);
        ++copied;
        if (copyIndices) {
            if (bitmap.bitsPerPixel == bpp) {
                // Rounds up to whole bytes: 5 pixels at 4 bits are 20 bits, and (20 + 7) / 8 = 3.
                std::memcpy(target, row, (static_cast<std::size_t>(width) * bpp + 7) / 8);
            } else {
                for (int x = 0; x < width; ++x) PutIndex(target, x, bpp, IndexAt(row, x, bitmap.bitsPerPixel));
            }
            continue;
        }
        if (bpp == 32 && bitmap.bitsPerPixel == 32) {
            // Keeps the stored fourth byte, while the path through RowColors writes 0 there.
            std::memcpy(target, row, static_cast<std::size_t>(width) * 4);
            continue;
        }
        RowColors(bitmap, y, width, colors.data());
        switch (bpp) {
        case 32:
            for (int x = 0; x < width; ++x) std::memcpy(target + 4 * static_cast<std::size_t>(x), &colors[x], 4);
            break;
        case 24:
            for (int x = 0; x < width; ++x) {
                BYTE* p = target + 3 * static_cast<std::size_t>(x);
                p[0] = static_cast<BYTE>(colors[x]);
                p[1] = static_cast<BYTE>(colors[x] >> 8);
                p[2] = static_cast<BYTE>(colors[x] >> 16);
            }
            break;
        default:
            // If ChooseColorTable found few enough colours, each one has an exact entry and
            // nothing is lost; otherwise the nearest palette entry is stored.
            for (int x = 0; x < width; ++x) PutIndex(target, x, bpp, (*nearest)(colors[x]));
            break;
        }
    }
    return copied;
}
