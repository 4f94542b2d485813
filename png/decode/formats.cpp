/*
 * Converts rows of unfiltered PNG samples into the pixel format asked for. The constructor settles
 * everything that depends on the image: the colour key, palette tables, gamma table and one
 * conversion route. Convert then follows that route for each row: a plain copy, or an optional
 * step that brings samples to one byte each in scratch_, then a direct conversion or the per-pixel
 * Generic, and gamma last, on the finished output. ConvertPass serves interlaced images by
 * spreading a pass row's pixels over their columns, going through Convert unless the file's own
 * format is kept.
 */
#include "png/decode/formats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "png/core/kernels.h"
#include "png/core/pngshared.h"

namespace pngmill::detail {

// File has no whole-byte size, so code that multiplies by this result must deal with File first,
// as ConvertPass does. The return after the switch covers a value outside the enumerators.
unsigned PixelBytes(Format format)
{
    switch (format) {
    case Format::File: return 0;
    case Format::Rgba8:
    case Format::Bgra8: return 4;
    case Format::Rgb8: return 3;
    case Format::G8: return 1;
    case Format::Ga8: return 2;
    case Format::Rgba16: return 8;
    }
    return 0;
}

namespace {

bool IsEightBitFormat(Format format)
{
    return format == Format::Rgba8 || format == Format::Bgra8 || format == Format::Rgb8 || format == Format::G8 ||
           format == Format::Ga8;
}

// Grey from red, green and blue with the weights of ITU-R BT.709 (as
// libpng's rgb_to_gray), in 15-bit fixed point.
inline std::uint32_t Luma(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    // The weights add up to 32768, so white stays white (65535 gives 65535) and equal inputs come
    // back unchanged. Adding 16384 rounds to nearest. With 16-bit inputs the largest sum is
    // 2147467264, which fits in 32 unsigned bits.
    return (6968 * r + 23434 * g + 2366 * b + 16384) >> 15;
}

}  // namespace

// The order of the checks matters: identity first, then the grey and 16-bit RGB routes that return
// early, then the general choice. A combination that no check claims keeps Fast::None and is
// converted by Generic, so a new direct route is an optimisation and must give the same pixels as
// Generic.
RowConverter::RowConverter(const Header& header, Format format, const Metadata& metadata, bool applyGamma)
    : header_(header), format_(format)
{
    const ColorType type = header.colorType;
    const int depth = header.bitDepth;
    // Only grey and RGB use a key colour; palette images carry their transparency in the alpha of
    // palette_ instead. Key values are kept at the file's depth, not scaled, because Generic
    // compares them with raw samples.
    keyed_ = metadata.transparency && (type == ColorType::Grey || type == ColorType::Rgb);
    if (keyed_) {
        const Transparency& t = *metadata.transparency;
        key_[0] = type == ColorType::Grey ? t.grey : t.red;
        key_[1] = t.green;
        key_[2] = t.blue;
    }
    // Every entry starts as opaque black, so an index past the end of a short palette still reads
    // a defined colour.
    for (std::size_t i = 0; i < 256; ++i) palette_[i] = 0xFF000000u;
    for (std::size_t i = 0; i < metadata.palette.size() && i < 256; ++i) {
        const Rgb8& c = metadata.palette[i];
        // The alpha list may be shorter than the palette; the colours after its end are opaque.
        const std::uint32_t alpha =
            metadata.transparency && i < metadata.transparency->paletteAlpha.size() ? metadata.transparency->paletteAlpha[i] : 255;
        palette_[i] = std::uint32_t{c.red} | (std::uint32_t{c.green} << 8) | (std::uint32_t{c.blue} << 16) | (alpha << 24);
    }
    for (std::size_t i = 0; i < 256; ++i) {
        const std::uint32_t c = palette_[i];
        // Swaps the lowest and third bytes and leaves green and alpha in place: 0xFF332211 becomes
        // 0xFF112233.
        bgraPalette_[i] = ((c & 0xFF) << 16) | (c & 0xFF00FF00u) | ((c >> 16) & 0xFF);
        for (int k = 0; k < 4; ++k) {
            planes_[k][i] = static_cast<std::uint8_t>(c >> (8 * k));
            bgraPlanes_[k][i] = static_cast<std::uint8_t>(bgraPalette_[i] >> (8 * k));
        }
    }
    // A gamma of zero is treated as none, since the exponent below divides by it. Rows kept in the
    // file's format are never corrected.
    const bool gamma = applyGamma && metadata.gamma && *metadata.gamma != 0 && format != Format::File;
    if (gamma) {
        // The stored gamma is in units of 1/100000, and 2.2 is the display exponent. A value of
        // 100000 (linear samples) gives 1 / 2.2, about 0.4545, which lifts an 8-bit 128 to 186;
        // 45455 gives almost exactly 1 and changes next to nothing.
        const double exponent = 1.0 / ((static_cast<double>(*metadata.gamma) / 100000.0) * 2.2);
        if (format == Format::Rgba16) {
            gamma16_.reset(new std::uint16_t[65536]);
            for (std::size_t v = 0; v < 65536; ++v)
                gamma16_[v] = static_cast<std::uint16_t>(std::lround(65535.0 * std::pow(static_cast<double>(v) / 65535.0, exponent)));
        } else {
            gamma8_.reset(new std::uint8_t[256]);
            for (std::size_t v = 0; v < 256; ++v)
                gamma8_[v] = static_cast<std::uint8_t>(std::lround(255.0 * std::pow(static_cast<double>(v) / 255.0, exponent)));
        }
    }
    // 16-bit RGBA into Rgba16 is not an identity: PNG stores samples high byte first, while
    // Generic writes them as the machine's own 16-bit words. A colour key or gamma also rules it
    // out, except for File, which takes the row as it is.
    identity_ = format == Format::File ||
                (!gamma && !keyed_ && depth == 8 &&
                 ((format == Format::Rgba8 && type == ColorType::Rgba) || (format == Format::Rgb8 && type == ColorType::Rgb) ||
                  (format == Format::G8 && type == ColorType::Grey) || (format == Format::Ga8 && type == ColorType::GreyAlpha)));
    if (identity_) return;
    // Grey below 8 bits, without a colour key, is widened to 8 bits first
    // (each level repeated: 1 to 255, 2 to 85, 4 to 17 a step), then goes
    // on as 8-bit grey.
    if (type == ColorType::Grey && depth < 8 && !keyed_ && !gamma) {
        expandGrey_ = true;
        const unsigned perByte = 8 / depth;
        const unsigned scale = 255 / ((1u << depth) - 1);
        // The leftmost pixel sits in the highest bits of a byte. At depth 2, the byte 0x1B holds
        // 0, 1, 2, 3 and becomes 0, 85, 170, 255. Slots from perByte on stay zero.
        for (unsigned b = 0; b < 256; ++b)
            for (unsigned k = 0; k < perByte; ++k)
                greyBytes_[b][k] = static_cast<std::uint8_t>(((b >> (8 - depth * (k + 1))) & ((1u << depth) - 1)) * scale);
        if (format == Format::Rgba8) fast_ = Fast::Grey8ToRgba8;
        if (format == Format::Bgra8) fast_ = Fast::Grey8ToBgra8;
        if (format == Format::Rgb8) fast_ = Fast::Grey8ToRgb8;
        if (format == Format::G8) fast_ = Fast::Grey8ToG8;
        if (format == Format::Ga8) fast_ = Fast::Grey8ToGa8;
        // Rgba16 has no direct route from grey, so widening is switched off again and Generic
        // reads the packed samples from the file row itself.
        if (fast_ == Fast::None) expandGrey_ = false;
        return;
    }
    // 16-bit RGB into four bytes a pixel takes the high bytes in one step.
    if (depth == 16 && type == ColorType::Rgb && !keyed_ && (format == Format::Rgba8 || format == Format::Bgra8)) {
        // Returning here keeps stripFirst_ false, so the kernel receives the file's two-byte
        // samples. Gamma, if any, still follows in Convert.
        fast_ = format == Format::Rgba8 ? Fast::Rgb16ToRgba8 : Fast::Rgb16ToBgra8;
        return;
    }
    // 16-bit samples into 8-bit formats: their high bytes, unless a colour
    // key must be compared at the full depth.
    stripFirst_ = depth == 16 && IsEightBitFormat(format) && !keyed_;
    const bool eight = depth == 8 || stripFirst_;
    if (eight && !keyed_) {
        if (type == ColorType::Rgb && format == Format::Rgba8) fast_ = Fast::Rgb8ToRgba8;
        if (type == ColorType::Rgb && format == Format::Bgra8) fast_ = Fast::Rgb8ToBgra8;
        if (type == ColorType::Rgba && format == Format::Bgra8) fast_ = Fast::Rgba8ToBgra8;
        if (type == ColorType::Rgba && format == Format::Rgb8) fast_ = Fast::Rgba8ToRgb8;
        if (type == ColorType::Grey && format == Format::Rgba8) fast_ = Fast::Grey8ToRgba8;
        if (type == ColorType::Grey && format == Format::Bgra8) fast_ = Fast::Grey8ToBgra8;
        if (type == ColorType::Grey && format == Format::Rgb8) fast_ = Fast::Grey8ToRgb8;
    }
    // This holds for palettes of any depth, as Convert unpacks smaller indices to one a byte
    // first. The grey formats and Rgba16 are left to Generic.
    if (type == ColorType::Palette) {
        if (format == Format::Rgba8) fast_ = Fast::Palette8ToRgba8;
        if (format == Format::Bgra8) fast_ = Fast::Palette8ToBgra8;
        if (format == Format::Rgb8) fast_ = Fast::Palette8ToRgb8;
    }
}

void RowConverter::Convert(const std::uint8_t* fileRow, std::uint8_t* out, std::uint32_t pixels) const
{
    if (identity_) {
        // The size is taken from a header made up for this call, so it follows the pixels asked
        // for and not the image's width.
        std::memcpy(out, fileRow, RowBytes(Header{pixels, 1, header_.bitDepth, header_.colorType, 0, 0, 0}, format_));
        return;
    }
    const std::uint8_t* src = fileRow;
    const std::size_t samples = std::size_t{pixels} * (header_.colorType == ColorType::Rgb ? 3
                                                        : header_.colorType == ColorType::Rgba ? 4
                                                        : header_.colorType == ColorType::GreyAlpha ? 2
                                                                                                    : 1);
    if (stripFirst_) {
        // scratch_ is shared by all calls and changed even though Convert is const, so one
        // converter must not convert two rows at the same time. It only grows, which saves
        // allocating for each row.
        if (scratch_.size() < samples) scratch_.resize(samples);
        // Samples are stored high byte first, so the even offsets hold the high bytes: 0x12 0x34
        // becomes 0x12.
        for (std::size_t i = 0; i < samples; ++i) scratch_[i] = fileRow[2 * i];
        src = scratch_.data();
    }
    if (expandGrey_) {
        const unsigned perByte = 8u / header_.bitDepth;
        // Each copy below writes 8 bytes although only perByte of them count. The last one may
        // start at the last pixel, hence 8 bytes of slack. The surplus of the other copies is
        // overwritten by the next one.
        if (scratch_.size() < std::size_t{pixels} + 8) scratch_.resize(std::size_t{pixels} + 8);
        for (std::uint32_t x = 0; x < pixels; x += perByte) std::memcpy(scratch_.data() + x, greyBytes_[fileRow[x / perByte]], 8);
        src = scratch_.data();
    }
    // Palette indices below 8 bits, one a byte.
    if (fast_ >= Fast::Palette8ToRgba8 && header_.bitDepth < 8) {
        if (scratch_.size() < pixels) scratch_.resize(pixels);
        for (std::uint32_t x = 0; x < pixels; ++x) scratch_[x] = static_cast<std::uint8_t>(PackedSample(fileRow, x, header_.bitDepth));
        src = scratch_.data();
    }
    std::uint32_t x = 0;
    // Conversions with vector forms go to the active level's kernels (decode/convert.h).
    const pngmill::Kernels& kernels = pngmill::ActiveKernels();
    switch (fast_) {
    case Fast::Rgb8ToRgba8: kernels.rgb8ToRgba8(src, out, pixels); break;
    case Fast::Rgb8ToBgra8: kernels.rgb8ToBgra8(src, out, pixels); break;
    case Fast::Rgb16ToRgba8: kernels.rgb16ToRgba8(src, out, pixels); break;
    case Fast::Rgb16ToBgra8: kernels.rgb16ToBgra8(src, out, pixels); break;
    case Fast::Rgba8ToBgra8: kernels.rgba8ToBgra8(src, out, pixels); break;
    case Fast::Rgba8ToRgb8:
        for (; x < pixels; ++x) {
            out[3 * x] = src[4 * x];
            out[3 * x + 1] = src[4 * x + 1];
            out[3 * x + 2] = src[4 * x + 2];
        }
        break;
    // Red, green and blue are equal for grey, so both byte orders share one kernel.
    case Fast::Grey8ToRgba8:
    case Fast::Grey8ToBgra8: kernels.grey8ToFour(src, out, pixels); break;
    case Fast::Grey8ToG8: std::memcpy(out, src, pixels); break;
    case Fast::Grey8ToGa8:
        for (; x < pixels; ++x) {
            out[2 * x] = src[x];
            out[2 * x + 1] = 255;
        }
        break;
    case Fast::Grey8ToRgb8:
        for (; x < pixels; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = src[x];
        break;
    case Fast::Palette8ToRgba8: kernels.palette8ToFour(src, out, pixels, palette_.data(), planes_); break;
    case Fast::Palette8ToBgra8: kernels.palette8ToFour(src, out, pixels, bgraPalette_.data(), bgraPlanes_); break;
    case Fast::Palette8ToRgb8:
        for (; x < pixels; ++x) {
            const std::uint32_t c = palette_[src[x]];
            out[3 * x] = static_cast<std::uint8_t>(c);
            out[3 * x + 1] = static_cast<std::uint8_t>(c >> 8);
            out[3 * x + 2] = static_cast<std::uint8_t>(c >> 16);
        }
        break;
    // Generic unpacks samples below 8 bits on its own, so it gets the file row unless the samples
    // were already cut to their high bytes.
    case Fast::None: Generic(stripFirst_ ? src : fileRow, out, pixels); break;
    }
    ApplyGamma(out, pixels);
}

// Any colour type and depth to any format: each pixel as 16-bit red, green,
// blue and alpha first.
void RowConverter::Generic(const std::uint8_t* row, std::uint8_t* out, std::uint32_t pixels) const
{
    // After stripping, the row holds one byte a sample whatever the header says.
    const int depth = stripFirst_ ? 8 : header_.bitDepth;
    const std::uint32_t most = (1u << depth) - 1;
    const auto sample = [&](std::size_t index) -> std::uint32_t {
        if (depth == 16) return std::uint32_t{row[2 * index]} << 8 | row[2 * index + 1];
        if (depth == 8) return row[index];
        return PackedSample(row, index, static_cast<unsigned>(depth));
    };
    // Scales a sample to 16 bits: 8 bits by 257, 1, 2 and 4 bits by repeating them.
    const auto wide = [&](std::uint32_t v) { return depth == 16 ? v : v * 65535u / most; };
    for (std::uint32_t x = 0; x < pixels; ++x) {
        std::uint32_t r = 0, g = 0, b = 0, a = 65535;
        switch (header_.colorType) {
        case ColorType::Grey: {
            const std::uint32_t v = sample(x);
            r = g = b = wide(v);
            // The raw sample is compared, before widening: at depth 2, a key of 2 matches the
            // sample 2, not its widened value 43690.
            if (keyed_ && v == key_[0]) a = 0;
            break;
        }
        case ColorType::Rgb: {
            const std::uint32_t vr = sample(3 * std::size_t{x}), vg = sample(3 * std::size_t{x} + 1), vb = sample(3 * std::size_t{x} + 2);
            r = wide(vr);
            g = wide(vg);
            b = wide(vb);
            if (keyed_ && vr == key_[0] && vg == key_[1] && vb == key_[2]) a = 0;
            break;
        }
        case ColorType::Palette: {
            // The mask keeps the index within the 256 entries.
            const std::uint32_t c = palette_[sample(x) & 0xFF];
            r = (c & 0xFF) * 257;
            g = ((c >> 8) & 0xFF) * 257;
            b = ((c >> 16) & 0xFF) * 257;
            a = (c >> 24) * 257;
            break;
        }
        case ColorType::GreyAlpha:
            r = g = b = wide(sample(2 * std::size_t{x}));
            a = wide(sample(2 * std::size_t{x} + 1));
            break;
        case ColorType::Rgba:
            r = wide(sample(4 * std::size_t{x}));
            g = wide(sample(4 * std::size_t{x} + 1));
            b = wide(sample(4 * std::size_t{x} + 2));
            a = wide(sample(4 * std::size_t{x} + 3));
            break;
        }
        // Grey pixels skip Luma, which would return the same value for three equal inputs.
        const bool grey = header_.colorType == ColorType::Grey || header_.colorType == ColorType::GreyAlpha;
        switch (format_) {
        case Format::Rgba8:
            out[4 * x] = static_cast<std::uint8_t>(r >> 8);
            out[4 * x + 1] = static_cast<std::uint8_t>(g >> 8);
            out[4 * x + 2] = static_cast<std::uint8_t>(b >> 8);
            out[4 * x + 3] = static_cast<std::uint8_t>(a >> 8);
            break;
        case Format::Bgra8:
            out[4 * x] = static_cast<std::uint8_t>(b >> 8);
            out[4 * x + 1] = static_cast<std::uint8_t>(g >> 8);
            out[4 * x + 2] = static_cast<std::uint8_t>(r >> 8);
            out[4 * x + 3] = static_cast<std::uint8_t>(a >> 8);
            break;
        case Format::Rgb8:
            out[3 * x] = static_cast<std::uint8_t>(r >> 8);
            out[3 * x + 1] = static_cast<std::uint8_t>(g >> 8);
            out[3 * x + 2] = static_cast<std::uint8_t>(b >> 8);
            break;
        // The weighting is done at 16 bits and then cut to the high byte: pure red gives 13936,
        // stored as 54.
        case Format::G8: out[x] = static_cast<std::uint8_t>((grey ? r : Luma(r, g, b)) >> 8); break;
        case Format::Ga8:
            out[2 * x] = static_cast<std::uint8_t>((grey ? r : Luma(r, g, b)) >> 8);
            out[2 * x + 1] = static_cast<std::uint8_t>(a >> 8);
            break;
        case Format::Rgba16: {
            const std::uint16_t words[4] = {static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(g), static_cast<std::uint16_t>(b),
                                            static_cast<std::uint16_t>(a)};
            // Copied as bytes, because out need not be aligned for 16-bit access.
            std::memcpy(out + 8 * x, words, 8);
            break;
        }
        case Format::File: break;
        }
    }
}

void RowConverter::ApplyGamma(std::uint8_t* out, std::uint32_t pixels) const
{
    if (gamma8_) {
        const unsigned bytes = PixelBytes(format_);
        // Colour and grey, not alpha.
        const unsigned colours = format_ == Format::G8 || format_ == Format::Ga8 ? 1 : 3;
        // The colour bytes come first in each of these formats, so the same loop serves RGBA and
        // BGRA order. For G8 and Ga8 made from colour, the curve acts on the finished grey value.
        for (std::uint32_t x = 0; x < pixels; ++x)
            for (unsigned c = 0; c < colours; ++c) out[bytes * x + c] = gamma8_[out[bytes * x + c]];
    }
    if (gamma16_) {
        for (std::uint32_t x = 0; x < pixels; ++x) {
            std::uint16_t words[4];
            std::memcpy(words, out + 8 * x, 8);
            for (int c = 0; c < 3; ++c) words[c] = gamma16_[words[c]];
            std::memcpy(out + 8 * x, words, 8);
        }
    }
}

// Pixel i of the pass lands in column start + i * step: with start 1 and step 2, pixel 2 goes to
// column 5. Only those columns are written, so the passes of an image can fill the same row one
// after another.
void RowConverter::ConvertPass(const std::uint8_t* fileRow, std::uint8_t* out, std::uint32_t pixels, std::uint32_t start,
                               std::uint32_t step) const
{
    if (format_ == Format::File) {
        const unsigned bits = static_cast<unsigned>(header_.bitDepth) *
                              (header_.colorType == ColorType::Rgb ? 3 : header_.colorType == ColorType::Rgba ? 4
                                                                     : header_.colorType == ColorType::GreyAlpha ? 2 : 1);
        if (bits < 8) {
            // Pixels smaller than a byte share it with pixels of other passes, so they are placed
            // one by one by bit position.
            for (std::uint32_t i = 0; i < pixels; ++i) StorePacked(out, start + i * step, bits, PackedSample(fileRow, i, bits));
            return;
        }
        const unsigned bytes = bits / 8;
        for (std::uint32_t i = 0; i < pixels; ++i) std::memcpy(out + std::size_t{start + i * step} * bytes, fileRow + std::size_t{i} * bytes, bytes);
        return;
    }
    const unsigned bytes = PixelBytes(format_);
    // A pass that covers every column needs no spreading and is converted straight into the image
    // row.
    if (step == 1 && start == 0) {
        Convert(fileRow, out, pixels);
        return;
    }
    // A piece of the row at a time (pieces of whole bytes of the file row,
    // for depths below 8), so the memory it takes does not grow with the row.
    constexpr std::uint32_t Piece = 256;
    // Eight bytes is the largest pixel, that of Rgba16.
    std::uint8_t converted[Piece * 8];
    const unsigned bits = static_cast<unsigned>(header_.bitDepth) * (header_.colorType == ColorType::Rgb ? 3
                                                                     : header_.colorType == ColorType::Rgba ? 4
                                                                     : header_.colorType == ColorType::GreyAlpha ? 2 : 1);
    for (std::uint32_t first = 0; first < pixels; first += Piece) {
        const std::uint32_t count = std::min(Piece, pixels - first);
        // The division is exact because first is a multiple of 256: at 1 bit a pixel, the second
        // piece starts at byte 32. A piece size that is not a multiple of 8 would start some
        // pieces in the middle of a byte.
        Convert(fileRow + std::size_t{first} * bits / 8, converted, count);
        for (std::uint32_t i = 0; i < count; ++i)
            std::memcpy(out + std::size_t{start + (first + i) * step} * bytes, converted + std::size_t{i} * bytes, bytes);
    }
}

}  // namespace pngmill::detail
