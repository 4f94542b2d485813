/*
 * Works out which other colour types and bit depths an image's pixels and chunks allow, and builds
 * the rows and metadata of each candidate. FindReductions leads: ChunksThatStay may rule out a
 * change, a first decode to 16-bit RGBA fills an Analysis, and that is turned into targets with
 * converted chunks. A second decode then feeds the pixels to one RowPacker per candidate and finds
 * colour keys that clash. A refusal is told as text in `kept`, with no representations. The
 * digests let pixels be compared without holding two images.
 */
#include "tools/pngtool/reduce.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>

#include "tools/pngtool/tool.h"

namespace pngtool {

namespace {

using pngmill::ColorType;
using pngmill::Header;
using pngmill::Metadata;
using pngmill::RawChunk;

bool IsType(const RawChunk& chunk, std::string_view type)
{
    return std::string_view(chunk.type.data(), 4) == type;
}

// The first chunk of the type, or null; later ones of the same type are not seen. The pointer goes
// into metadata.chunks and lasts only while that vector is unchanged.
const RawChunk* FindChunk(const Metadata& metadata, std::string_view type)
{
    for (const RawChunk& chunk : metadata.chunks)
        if (IsType(chunk, type)) return &chunk;
    return nullptr;
}

// Chunks whose meaning this tool knows well enough to carry them over to
// another colour type or depth: as they are (they do not depend on it), or
// converted (bKGD, sBIT).
constexpr std::string_view CarriedChunks[] = {"cHRM", "sRGB", "iCCP", "cICP", "mDCV", "cLLI", "sPLT",
                                              "eXIf", "oFFs", "pCAL", "sCAL", "gIFg", "gIFx", "sTER"};

bool SafeToCopy(const RawChunk& chunk)
{
    // Bit 5 is the letter's case: by the PNG rules a lower-case fourth letter (0x74, t) lets a
    // chunk be copied after the image has changed, an upper-case one (0x54, T) does not.
    return (static_cast<unsigned char>(chunk.type[3]) & 0x20) != 0;
}

// One 16-bit RGBA pixel as a word: red in the low bits.
using Pixel = std::uint64_t;

// Each part must be at most 65535, since nothing is masked and a larger one would run into its
// neighbour. 8-bit values are therefore widened by 257 first: 255 becomes 65535.
Pixel MakePixel(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a)
{
    return Pixel{r} | Pixel{g} << 16 | Pixel{b} << 32 | Pixel{a} << 48;
}
std::uint32_t Red(Pixel p) { return static_cast<std::uint32_t>(p & 0xFFFF); }
std::uint32_t Green(Pixel p) { return static_cast<std::uint32_t>((p >> 16) & 0xFFFF); }
std::uint32_t Blue(Pixel p) { return static_cast<std::uint32_t>((p >> 32) & 0xFFFF); }
std::uint32_t Alpha(Pixel p) { return static_cast<std::uint32_t>(p >> 48); }
Pixel ColourOf(Pixel p) { return p & 0xFFFFFFFFFFFFull; }

// True for multiples of 257: 0xABAB goes to 0xAB and back unchanged, 0xABAC does not.
bool Fits8(std::uint32_t v) { return (v >> 8) == (v & 0xFF); }

// The 16-bit value of each level at depth d is a multiple of this.
constexpr std::uint32_t GreyStep(unsigned depth)
{
    // 1, 2, 4 and 8 bits give 65535, 21845, 4369 and 257, all dividing 65535 exactly, so that
    // dividing by the step undoes the scaling.
    return depth == 16 ? 1 : 65535u / ((1u << depth) - 1);
}

// A set of at most 256 colours with their index, open addressing.
class ColourTable {
public:
    static constexpr std::size_t Most = 256;
    // The colour's index; -1 once there are more than Most.
    int Add(Pixel p)
    {
        // Once a further colour has been refused, -1 is given even for colours held; Find still
        // knows them.
        if (overflow_) return -1;
        std::size_t slot = Slot(p);
        // Ends because at most 256 of the 1024 slots are taken, so a search meets a free one.
        while (used_[slot]) {
            if (keys_[slot] == p) return index_[slot];
            slot = (slot + 1) & (Slots - 1);
        }
        // Tested only after the search, so a full table still gives the index of a colour it
        // holds.
        if (order_.size() == Most) {
            overflow_ = true;
            return -1;
        }
        used_[slot] = true;
        keys_[slot] = p;
        index_[slot] = static_cast<int>(order_.size());
        order_.push_back(p);
        return index_[slot];
    }
    int Find(Pixel p) const
    {
        std::size_t slot = Slot(p);
        while (used_[slot]) {
            if (keys_[slot] == p) return index_[slot];
            slot = (slot + 1) & (Slots - 1);
        }
        return -1;
    }
    bool Overflow() const { return overflow_; }
    const std::vector<Pixel>& Colours() const { return order_; }

private:
    static constexpr std::size_t Slots = 1024;
    // Alpha and blue sit in the high bits; the shifts and the multiplication bring them into the
    // ten low bits kept.
    static std::size_t Slot(Pixel p)
    {
        p ^= p >> 29;
        p *= 0xBF58476D1CE4E5B9ull;
        p ^= p >> 32;
        return static_cast<std::size_t>(p) & (Slots - 1);
    }
    std::array<Pixel, Slots> keys_{};
    std::array<int, Slots> index_{};
    // Needed beside keys_, because 0 is a pixel too (transparent black).
    std::array<bool, Slots> used_{};
    std::vector<Pixel> order_;
    bool overflow_ = false;
};

// A digest of bytes, 8 at a time (not for adversaries: for a check that
// the pixels written are the pixels read).
class Digest {
public:
    // Each call ends with a word of its own, so the digest depends on how the bytes are divided
    // among calls: both sides of a comparison must add them row by row. For 12 bytes, one whole
    // word is mixed, then the last 4 bytes with their count.
    void Add(const std::uint8_t* data, std::size_t size)
    {
        std::size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, data + i, 8);
            Mix(word);
        }
        std::uint64_t tail = 0;
        std::memcpy(&tail, data + i, size - i);
        Mix(tail ^ (std::uint64_t{size - i} << 56));
    }
    std::uint64_t Value() const { return state_ ^ (state_ >> 31); }

private:
    void Mix(std::uint64_t word)
    {
        state_ = (state_ ^ word) * 0x9E3779B97F4A7C15ull;
        state_ ^= state_ >> 27;
    }
    std::uint64_t state_ = 0x243F6A8885A308D3ull;
};

// What the pixels allow.
struct Analysis {
    bool grey = true;        // red, green and blue equal in every pixel
    bool opaque = true;      // every alpha 65535
    bool binaryAlpha = true; // every alpha 0 or 65535
    bool fits8 = true;       // every sample's two bytes equal
    // Only red is tested, so an entry counts only while `grey` holds. All are set to true before
    // the first pixel, and the one for 16 is never cleared.
    std::array<bool, 17> greyFits{};  // by depth (1, 2, 4, 8, 16): every grey level exact there
    std::optional<Pixel> key;         // the colour of the transparent pixels, if one
    bool oneKey = true;               // all transparent pixels of that colour
    ColourTable colours;
    Digest digest;
};

// The background colour of bKGD as 16-bit RGB; none where bKGD cannot be
// read for the image.
std::optional<Pixel> Background(const RawChunk& chunk, const Header& header, const Metadata& metadata)
{
    const auto& d = chunk.data;
    // Reads two bytes, high one first, with no bounds check, so each use below comes after a test
    // of the size.
    const auto word = [&](std::size_t i) { return std::uint32_t{d[i]} << 8 | d[i + 1]; };
    const std::uint32_t most = (1u << header.bitDepth) - 1;
    // Scales a sample to 16 bits: 9 at 4 bits becomes 9 * 4369 = 39321.
    const auto wide = [&](std::uint32_t v) { return header.bitDepth == 16 ? v : v * GreyStep(header.bitDepth); };
    switch (header.colorType) {
    case ColorType::Palette:
        if (d.size() != 1 || d[0] >= metadata.palette.size()) return std::nullopt;
        return MakePixel(metadata.palette[d[0]].red * 257u, metadata.palette[d[0]].green * 257u, metadata.palette[d[0]].blue * 257u,
                         65535);
    case ColorType::Grey:
    case ColorType::GreyAlpha:
        if (d.size() != 2 || word(0) > most) return std::nullopt;
        return MakePixel(wide(word(0)), wide(word(0)), wide(word(0)), 65535);
    case ColorType::Rgb:
    case ColorType::Rgba:
        if (d.size() != 6 || word(0) > most || word(2) > most || word(4) > most) return std::nullopt;
        return MakePixel(wide(word(0)), wide(word(2)), wide(word(4)), 65535);
    }
    return std::nullopt;
}

// sBIT as (red, green, blue, alpha); alpha 0 where the image has none.
std::optional<std::array<std::uint8_t, 4>> SignificantBits(const RawChunk& chunk, const Header& header)
{
    const auto& d = chunk.data;
    switch (header.colorType) {
    case ColorType::Grey:
        if (d.size() != 1) return std::nullopt;
        return std::array<std::uint8_t, 4>{d[0], d[0], d[0], 0};
    case ColorType::GreyAlpha:
        if (d.size() != 2) return std::nullopt;
        return std::array<std::uint8_t, 4>{d[0], d[0], d[0], d[1]};
    case ColorType::Rgb:
    case ColorType::Palette:
        if (d.size() != 3) return std::nullopt;
        return std::array<std::uint8_t, 4>{d[0], d[1], d[2], 0};
    case ColorType::Rgba:
        if (d.size() != 4) return std::nullopt;
        return std::array<std::uint8_t, 4>{d[0], d[1], d[2], d[3]};
    }
    return std::nullopt;
}

std::vector<std::uint8_t> SignificantBitsFor(const std::array<std::uint8_t, 4>& bits, const Header& target)
{
    // A palette's entries are 8-bit samples whatever the depth of its indices.
    const unsigned depth = target.colorType == ColorType::Palette ? 8 : target.bitDepth;
    // Keeps the figure within 1 and the depth: 12 becomes 8 for an 8-bit target. 0, which stands
    // for an alpha the source had no figure for, becomes the full depth.
    const auto clamp = [&](unsigned v) { return static_cast<std::uint8_t>(std::clamp(v == 0 ? depth : v, 1u, depth)); };
    // The greatest of the three, so that 5, 6, 5 becomes 6 for grey and no channel's precision is
    // understated.
    const unsigned colour = std::max({bits[0], bits[1], bits[2]});
    switch (target.colorType) {
    case ColorType::Grey: return {clamp(colour)};
    case ColorType::GreyAlpha: return {clamp(colour), clamp(bits[3])};
    case ColorType::Rgb:
    case ColorType::Palette: return {clamp(bits[0]), clamp(bits[1]), clamp(bits[2])};
    case ColorType::Rgba: return {clamp(bits[0]), clamp(bits[1]), clamp(bits[2]), clamp(bits[3])};
    }
    return {};
}

// bKGD in the target's terms; none where it cannot be said exactly.
std::optional<std::vector<std::uint8_t>> BackgroundFor(Pixel background, const Header& target, const Metadata& metadata)
{
    const auto push = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    };
    std::vector<std::uint8_t> out;
    const unsigned depth = target.bitDepth;
    switch (target.colorType) {
    case ColorType::Palette:
        // Compares colour alone, since bKGD has no alpha; the first equal entry wins.
        for (std::size_t i = 0; i < metadata.palette.size(); ++i) {
            const pngmill::Rgb8& c = metadata.palette[i];
            if (MakePixel(c.red * 257u, c.green * 257u, c.blue * 257u, 65535) == background)
                return std::vector<std::uint8_t>{static_cast<std::uint8_t>(i)};
        }
        return std::nullopt;
    case ColorType::Grey:
    case ColorType::GreyAlpha:
        // Grey 39321 is level 9 at 4 bits, but no level at 2 bits (39321 % 21845 is 17476), so
        // there it gives none.
        if (Red(background) != Green(background) || Red(background) != Blue(background) || Red(background) % GreyStep(depth) != 0)
            return std::nullopt;
        push(out, Red(background) / GreyStep(depth));
        return out;
    case ColorType::Rgb:
    case ColorType::Rgba:
        for (const std::uint32_t v : {Red(background), Green(background), Blue(background)}) {
            if (v % GreyStep(depth) != 0) return std::nullopt;
            push(out, v / GreyStep(depth));
        }
        return out;
    }
    return std::nullopt;
}

// Rows of a representation, built a pixel at a time.
class RowPacker {
public:
    // Copies the header but keeps only a pointer to the palette, which must outlive the packer.
    RowPacker(const Header& header, const ColourTable* palette) : header_(header), palette_(palette)
    {
        rowBytes_ = pngmill::RowBytes(header, pngmill::Format::File);
    }
    std::size_t RowBytes() const { return rowBytes_; }

    // `rgba` holds four 16-bit samples a pixel, and `out` needs room for RowBytes(). The divisions
    // lose nothing only where the samples are multiples of the target's step, which is what the
    // analysis tests.
    void Row(const std::uint16_t* rgba, std::uint32_t width, std::uint8_t* out) const
    {
        // Put ORs samples below 8 bits into place, so the bytes must start at 0; the padding after
        // the last pixel is then 0 too.
        std::memset(out, 0, rowBytes_);
        const unsigned depth = header_.bitDepth;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint16_t* p = rgba + 4 * std::size_t{x};
            switch (header_.colorType) {
            case ColorType::Palette: {
                // The position in the table serves as the index in PLTE, since FindReductions
                // fills both from the same ordered list.
                const int index = palette_->Find(MakePixel(p[0], p[1], p[2], p[3]));
                Put(out, x, static_cast<std::uint32_t>(index), depth);
                break;
            }
            case ColorType::Grey: Put(out, x, p[0] / GreyStep(depth), depth); break;
            case ColorType::GreyAlpha:
                Put(out, 2 * x, p[0] / GreyStep(depth), depth);
                Put(out, 2 * x + 1, p[3] / GreyStep(depth), depth);
                break;
            case ColorType::Rgb:
                for (unsigned c = 0; c < 3; ++c) Put(out, 3 * x + c, p[c] / GreyStep(depth), depth);
                break;
            case ColorType::Rgba:
                for (unsigned c = 0; c < 4; ++c) Put(out, 4 * x + c, p[c] / GreyStep(depth), depth);
                break;
            }
        }
    }

private:
    // Sample i of the row at `depth` bits (below 8: the leftmost in the high bits).
    static void Put(std::uint8_t* row, std::size_t i, std::uint32_t v, unsigned depth)
    {
        if (depth == 16) {
            row[2 * i] = static_cast<std::uint8_t>(v >> 8);
            row[2 * i + 1] = static_cast<std::uint8_t>(v);
        } else if (depth == 8) {
            row[i] = static_cast<std::uint8_t>(v);
        } else {
            // At 2 bits, sample 5 starts at bit 10: byte 1, shifted left by 8 - 2 - 2 = 4, so a
            // value of 3 sets 0x30.
            const std::size_t bit = i * depth;
            row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - depth - bit % 8));
        }
    }

    Header header_;
    const ColourTable* palette_;
    std::size_t rowBytes_ = 0;
};

// Up to this size an image is decoded whole rather than a row at a time:
// the decoder then reads ahead, three times as fast.
constexpr std::uint64_t WholeImageBytes = std::uint64_t{64} << 20;

// Rows of the image in `format`, handed to `row` one at a time.
template <class Row>
void ForEachRow(std::span<const std::uint8_t> png, pngmill::Format format, Row row)
{
    pngmill::Decoder decoder(png, StreamingOptions(format));
    const Header header = decoder.ReadHeader();
    FitLimitsToHeader(decoder, header);
    // Widened to 64 bits before multiplying, so that a large header cannot wrap below the limit.
    // At 8 bytes a pixel, 4096 x 2048 is exactly 64 MiB and still decoded whole.
    if (std::uint64_t{decoder.RowBytes()} * header.height <= WholeImageBytes) {
        const pngmill::Image image = decoder.Decode();
        for (std::uint32_t y = 0; y < header.height; ++y)
            row(y, std::span<const std::uint8_t>(image.Row(y), decoder.RowBytes()));
        return;
    }
    decoder.DecodeRows([&](std::uint32_t y, std::span<const std::uint8_t> bytes) { row(y, bytes); });
}

// Hands over each row twice, as samples for the analysis and as bytes for the digest. The cast
// reads the samples in the machine's byte order.
template <class Row>
void ForEachRgbaRow(std::span<const std::uint8_t> png, Row row)
{
    ForEachRow(png, pngmill::Format::Rgba16, [&](std::uint32_t y, std::span<const std::uint8_t> bytes) {
        row(y, reinterpret_cast<const std::uint16_t*>(bytes.data()), bytes);
    });
}

// Whether metadata would come through a change of colour type or depth;
// the reason where it would not.
std::string ChunksThatStay(const Metadata& metadata)
{
    // The first chunk that stands in the way gives the reason; an empty string means none does.
    for (const RawChunk& chunk : metadata.chunks) {
        const std::string_view type(chunk.type.data(), 4);
        // mARK is dropped from each new form, and bKGD and sBIT are judged by FindReductions,
        // which converts them.
        if (type == "mARK" || type == "bKGD" || type == "sBIT") continue;
        if (type == "hIST") return "its histogram (hIST) belongs to its palette";
        // Chunks the decoder reads itself, kept as they are only where
        // they could not be read.
        static constexpr std::string_view read[] = {"tRNS", "gAMA", "pHYs", "tIME", "tEXt", "zTXt", "iTXt", "PLTE"};
        if (std::find(std::begin(read), std::end(read), type) != std::end(read))
            return "its " + std::string(type) + " chunk could not be read";
        // Asked before SafeToCopy, since some of these, such as cHRM and iCCP, have an upper-case
        // fourth letter and would be refused by it.
        if (std::find(std::begin(CarriedChunks), std::end(CarriedChunks), type) != std::end(CarriedChunks)) continue;
        if (!SafeToCopy(chunk)) return "its " + std::string(type) + " chunk may depend on the image data";
    }
    return {};
}

}  // namespace

// The view owns nothing: it points into `pixels`, or into `source` when this representation
// carries no rows of its own, and whichever it is must outlive it.
pngmill::ImageView Representation::View(const pngmill::Image& source) const
{
    if (pixels.empty()) return source.View();
    pngmill::ImageView view;
    view.pixels = pixels.data();
    view.width = header.width;
    view.height = header.height;
    view.stride = pngmill::RowBytes(header, pngmill::Format::File);
    view.format = pngmill::Format::File;
    view.colorType = header.colorType;
    view.bitDepth = header.bitDepth;
    return view;
}

void DropImageDataChunks(Metadata& metadata)
{
    std::erase_if(metadata.chunks, [](const RawChunk& chunk) { return IsType(chunk, "mARK"); });
}

// Comparable with the digest from FindReductions only for Rgba16, the format hashed there; another
// format gives other bytes for the same pixels.
std::uint64_t PixelDigest(std::span<const std::uint8_t> png, pngmill::Format format)
{
    Digest digest;
    ForEachRow(png, format, [&](std::uint32_t, std::span<const std::uint8_t> row) { digest.Add(row.data(), row.size()); });
    return digest.Value();
}

std::uint64_t PixelDigest(const pngmill::Image& image)
{
    Digest digest;
    const std::size_t rowBytes = pngmill::RowBytes(image.FileHeader(), image.PixelFormat());
    for (std::uint32_t y = 0; y < image.Height(); ++y) digest.Add(image.Row(y), rowBytes);
    return digest.Value();
}

// `header` and `metadata` must be those of `png`: rows come from decoding it, but sizes and chunks
// from the other two. Nothing is compressed here. Each candidate holds its whole image in memory,
// and there are at most two: a palette, and either a grey or an RGB form.
Reductions FindReductions(std::span<const std::uint8_t> png, const Header& header, const Metadata& metadata)
{
    Reductions found;
    found.kept = ChunksThatStay(metadata);
    if (!found.kept.empty()) return found;
    std::optional<Pixel> background;
    std::optional<std::array<std::uint8_t, 4>> significant;
    if (const RawChunk* chunk = FindChunk(metadata, "bKGD")) {
        background = Background(*chunk, header, metadata);
        if (!background) {
            found.kept = "its bKGD chunk does not fit it";
            return found;
        }
    }
    if (const RawChunk* chunk = FindChunk(metadata, "sBIT")) {
        significant = SignificantBits(*chunk, header);
        if (!significant) {
            found.kept = "its sBIT chunk does not fit it";
            return found;
        }
    }

    Analysis a;
    a.greyFits.fill(true);
    Pixel last = ~Pixel{0};
    const auto take = [&](Pixel p) {
        const std::uint32_t r = Red(p), g = Green(p), b = Blue(p), alpha = Alpha(p);
        if (r != g || r != b) a.grey = false;
        if (alpha != 65535) a.opaque = false;
        if (alpha != 0 && alpha != 65535) a.binaryAlpha = false;
        if (!Fits8(r) || !Fits8(g) || !Fits8(b) || !Fits8(alpha)) a.fits8 = false;
        // Finds the depths at which this level exists: 21845 fails for 1 bit and passes for 2, 4
        // and 8.
        for (const unsigned depth : {1u, 2u, 4u, 8u})
            if (r % GreyStep(depth) != 0) a.greyFits[depth] = false;
        // Colours under full transparency count too: a second one rules out a key, which could
        // bring back only one.
        if (alpha == 0) {
            if (!a.key) a.key = ColourOf(p);
            else if (*a.key != ColourOf(p)) a.oneKey = false;
        }
        a.colours.Add(p);
    };
    try {
        ForEachRgbaRow(png, [&](std::uint32_t, const std::uint16_t* rgba, std::span<const std::uint8_t> bytes) {
            a.digest.Add(bytes.data(), bytes.size());
            for (std::size_t x = 0; x < bytes.size() / 8; ++x) {
                const std::uint16_t* q = rgba + 4 * x;
                const Pixel p = MakePixel(q[0], q[1], q[2], q[3]);
                // Runs of one colour are looked at once.
                if (p == last) continue;
                last = p;
                take(p);
            }
        });
    } catch (const pngmill::Error& error) {
        // Returns before digestKnown is set, since the digest of a part of the rows must not be
        // compared.
        found.kept = std::string("its pixels could not be analysed: ") + error.what();
        return found;
    }
    found.digest = a.digest.Value();
    found.digestKnown = true;
    // The background must be said in the new form as well.
    if (background) {
        // The background clears flags as a pixel would, though it is none: a 16-bit 0x1234 in it
        // keeps an otherwise 8-bit image from going to 8 bits.
        const Pixel bg = *background;
        if (Red(bg) != Green(bg) || Red(bg) != Blue(bg)) a.grey = false;
        if (!Fits8(Red(bg)) || !Fits8(Green(bg)) || !Fits8(Blue(bg))) a.fits8 = false;
        for (const unsigned depth : {1u, 2u, 4u, 8u})
            if (Red(bg) % GreyStep(depth) != 0) a.greyFits[depth] = false;
    }
    // One key can stand for transparency only if alpha is 0 or 65535 throughout and the
    // transparent pixels share a colour. Whether an opaque pixel has that colour too is tested in
    // the second pass.
    const bool keyed = !a.opaque && a.binaryAlpha && a.oneKey && a.key.has_value();
    const bool colourSource = header.colorType == ColorType::Rgb || header.colorType == ColorType::Rgba ||
                              header.colorType == ColorType::Palette;
    const bool profile = FindChunk(metadata, "iCCP") != nullptr;
    // A suggested palette (PLTE of a colour image) keeps the image in colour.
    const bool suggestedPalette = !metadata.palette.empty() && header.colorType != ColorType::Palette;
    // An ICC profile is for colour or for grey, not both.
    const bool greyAllowed = a.grey && !(profile && colourSource) && !suggestedPalette;
    // Entries hold 8-bit samples, hence fits8. A palette counts as colour, so the ICC profile of a
    // grey source rules it out.
    const bool paletteAllowed = !a.colours.Overflow() && a.fits8 && !(profile && !colourSource) && !suggestedPalette;

    struct Target {
        Header header;
        bool keyed = false;
        bool palette = false;
    };
    std::vector<Target> targets;
    Header base = header;
    if (paletteAllowed) {
        // The depth is still the source's; the real one follows from the number of entries, known
        // only once the background has its place.
        Target t{base, false, true};
        t.header.colorType = ColorType::Palette;
        targets.push_back(t);
    }
    if (greyAllowed) {
        Target t{base};
        if (a.opaque || keyed) {
            t.header.colorType = ColorType::Grey;
            t.keyed = keyed;
            t.header.bitDepth = 16;
            // Goes down through the depths, so the smallest that fits is left: levels 0, 21845 and
            // 65535 end at 2 bits.
            for (const std::uint8_t depth : {8, 4, 2, 1})
                if (a.greyFits[depth]) t.header.bitDepth = depth;
        } else {
            t.header.colorType = ColorType::GreyAlpha;
            t.header.bitDepth = a.fits8 ? 8 : 16;
        }
        targets.push_back(t);
    }
    if (!a.grey && header.colorType != ColorType::Palette) {
        Target t{base};
        t.header.colorType = a.opaque || keyed ? ColorType::Rgb : ColorType::Rgba;
        t.keyed = keyed;
        t.header.bitDepth = a.fits8 ? 8 : 16;
        targets.push_back(t);
    }

    // The palette: colours that are not opaque first, so that tRNS is short.
    std::vector<Pixel> order = a.colours.Colours();
    // tRNS may stop at the last entry that is not opaque: with 2 such among 200 it takes 2 bytes.
    std::stable_partition(order.begin(), order.end(), [](Pixel p) { return Alpha(p) != 65535; });
    // Filled in the new order, as its indices must be those of the written palette.
    ColourTable palette;
    for (const Pixel p : order) palette.Add(p);

    std::vector<Representation> made;
    std::vector<RowPacker> packers;
    for (const Target& t : targets) {
        Representation r;
        r.header = t.header;
        r.metadata = metadata;
        DropImageDataChunks(r.metadata);
        // The source's transparency is in the terms of its own colour type, so each target starts
        // without one.
        r.metadata.transparency.reset();
        if (t.palette) {
            r.metadata.palette.clear();
            std::vector<std::uint8_t> alphas;
            for (const Pixel p : order) {
                r.metadata.palette.push_back(pngmill::Rgb8{static_cast<std::uint8_t>(Red(p) >> 8),
                                                           static_cast<std::uint8_t>(Green(p) >> 8),
                                                           static_cast<std::uint8_t>(Blue(p) >> 8)});
                if (Alpha(p) != 65535) alphas.push_back(static_cast<std::uint8_t>(Alpha(p) >> 8));
            }
            // A background not among the colours gets an entry of its own.
            if (background && !BackgroundFor(*background, t.header, r.metadata)) {
                if (r.metadata.palette.size() == 256) continue;
                // Appended last, so the indices in `palette` still hold and tRNS is not
                // lengthened.
                r.metadata.palette.push_back(pngmill::Rgb8{static_cast<std::uint8_t>(Red(*background) >> 8),
                                                           static_cast<std::uint8_t>(Green(*background) >> 8),
                                                           static_cast<std::uint8_t>(Blue(*background) >> 8)});
            }
            if (r.metadata.palette.empty()) r.metadata.palette.push_back(pngmill::Rgb8{});
            if (!alphas.empty()) r.metadata.transparency = pngmill::Transparency{alphas};
            // An added background entry counts: 4 colours and a background make 5, which need 4
            // bits instead of 2.
            r.header.bitDepth = 8;
            for (const std::uint8_t depth : {4, 2, 1})
                if (r.metadata.palette.size() <= (1u << depth)) r.header.bitDepth = depth;
        } else if (t.header.colorType == ColorType::Grey || t.header.colorType == ColorType::GreyAlpha) {
            r.metadata.palette.clear();
        }
        if (t.keyed) {
            pngmill::Transparency key;
            // A key is compared with samples at the file's depth, so it is scaled down like them:
            // 0xABAB at 8 bits is 0xAB.
            const std::uint32_t step = GreyStep(r.header.bitDepth);
            key.grey = key.red = static_cast<std::uint16_t>(Red(*a.key) / step);
            key.green = static_cast<std::uint16_t>(Green(*a.key) / step);
            key.blue = static_cast<std::uint16_t>(Blue(*a.key) / step);
            r.metadata.transparency = key;
        }
        // The chunks that say something in the colour type's terms.
        bool fits = true;
        for (RawChunk& chunk : r.metadata.chunks) {
            if (IsType(chunk, "bKGD")) {
                // `background` has a value here, as a bKGD chunk without one made the function
                // return earlier. This runs after the palette is final, since the index is looked
                // up in it.
                const auto data = BackgroundFor(*background, r.header, r.metadata);
                if (!data) fits = false;
                else chunk.data = *data;
                // After PLTE, where there is one.
                if (r.header.colorType == ColorType::Palette) chunk.place = pngmill::Place::BeforeImageData;
            } else if (IsType(chunk, "sBIT")) {
                chunk.data = SignificantBitsFor(*significant, r.header);
                chunk.place = pngmill::Place::BeforePalette;
            }
        }
        if (!fits) continue;
        // Nothing to gain from the image's own form.
        const bool same = r.header == header && r.metadata.palette == metadata.palette &&
                          r.metadata.transparency == metadata.transparency;
        // A palette in another order is not the same form and is still tried.
        if (same) continue;
        r.description = std::to_string(r.header.bitDepth) + "-bit " + ColourTypeName(r.header.colorType);
        if (r.metadata.transparency && r.header.colorType != ColorType::Palette) r.description += " with a colour key";
        made.push_back(std::move(r));
    }
    if (made.empty()) return found;

    // The rows of each, from the pixels once more.
    for (const Representation& r : made) packers.emplace_back(r.header, &palette);
    std::vector<bool> clash(made.size(), false);
    for (std::size_t i = 0; i < made.size(); ++i)
        made[i].pixels.resize(packers[i].RowBytes() * header.height);
    try {
        ForEachRgbaRow(png, [&](std::uint32_t y, const std::uint16_t* rgba, std::span<const std::uint8_t>) {
            for (std::size_t i = 0; i < made.size(); ++i) {
                // One decode serves all candidates; the place comes from y, so the order of rows
                // does not matter.
                packers[i].Row(rgba, header.width, made[i].pixels.data() + packers[i].RowBytes() * y);
                // A colour key must not match an opaque pixel.
                if (made[i].metadata.transparency && made[i].header.colorType != ColorType::Palette && !clash[i]) {
                    for (std::uint32_t x = 0; x < header.width; ++x) {
                        const std::uint16_t* q = rgba + 4 * std::size_t{x};
                        // The key was stored with alpha 0, so the pixel is built with 0 as well.
                        // Opaque black beside transparent black clashes: the key would make both
                        // transparent.
                        if (q[3] == 65535 && MakePixel(q[0], q[1], q[2], 0) == *a.key) {
                            clash[i] = true;
                            break;
                        }
                    }
                }
            }
        });
    } catch (const pngmill::Error& error) {
        // Candidates half filled are discarded with `made`; the digest of the first pass stays in
        // `found`.
        found.kept = std::string("its pixels could not be analysed: ") + error.what();
        return found;
    }
    // Only keyed candidates can clash, so a palette form of the same image remains.
    for (std::size_t i = 0; i < made.size(); ++i)
        if (!clash[i]) found.representations.push_back(std::move(made[i]));
    return found;
}

}  // namespace pngtool
