#include "png/decode/formats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "png/core/cpu_features.h"
#include "png/core/pngshared.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace pngmill::detail {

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

#if defined(__x86_64__) || defined(__i386__)
// 16 pixels a step; the plain loops finish the row. Where a step loads 16
// bytes of which it uses 12, it stops four bytes before the row's end.

// Grey to grey, grey, grey, 255 (the same for RGBA and BGRA).
std::uint32_t GreyToFourBytesSse2(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels)
{
    const __m128i opaque = _mm_set1_epi8(static_cast<char>(0xFF));
    std::uint32_t x = 0;
    for (; x + 16 <= pixels; x += 16) {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        const __m128i gg0 = _mm_unpacklo_epi8(g, g), gg1 = _mm_unpackhi_epi8(g, g);
        const __m128i ga0 = _mm_unpacklo_epi8(g, opaque), ga1 = _mm_unpackhi_epi8(g, opaque);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_unpacklo_epi16(gg0, ga0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x + 16), _mm_unpackhi_epi16(gg0, ga0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x + 32), _mm_unpacklo_epi16(gg1, ga1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x + 48), _mm_unpackhi_epi16(gg1, ga1));
    }
    return x;
}

// Three-byte pixels (or two six-byte ones a step of 12 bytes) to four bytes
// by a byte shuffle; alpha set to 255 where `opaque` says.
__attribute__((target("ssse3"))) std::uint32_t ShuffleToFourBytesSsse3(const std::uint8_t* src, std::uint8_t* out,
                                                                       std::uint32_t pixels, std::size_t sourceBytes,
                                                                       unsigned inBytes, __m128i order, __m128i opaque)
{
    // Four pixels a load for three-byte pixels, two for six-byte ones.
    const unsigned perLoad = inBytes == 3 ? 4 : 2;
    const unsigned loadStep = perLoad * inBytes;
    const std::size_t reach = (16 / perLoad - 1) * loadStep + 16;  // bytes one step reads
    std::uint32_t x = 0;
    for (; x + 16 <= pixels && std::size_t{x} * inBytes + reach <= sourceBytes; x += 16) {
        const std::uint8_t* in = src + std::size_t{x} * inBytes;
        std::uint8_t* o = out + 4 * std::size_t{x};
        for (unsigned k = 0; k < 16 / perLoad; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k * loadStep));
            const __m128i shuffled = _mm_or_si128(_mm_shuffle_epi8(v, order), opaque);
            if (perLoad == 4) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16 * k), shuffled);
            } else {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 8 * k), shuffled);
            }
        }
    }
    return x;
}

__attribute__((target("ssse3"))) std::uint32_t RgbToFour(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels,
                                                         std::size_t sourceBytes, bool swap)
{
    const __m128i order = swap ? _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
                               : _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    return ShuffleToFourBytesSsse3(src, out, pixels, sourceBytes, 3, order, _mm_set1_epi32(static_cast<int>(0xFF000000u)));
}

// 16-bit RGB's high bytes to four bytes: two pixels a load.
__attribute__((target("ssse3"))) std::uint32_t Rgb16ToFour(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels,
                                                           std::size_t sourceBytes, bool swap)
{
    const __m128i order = swap ? _mm_setr_epi8(4, 2, 0, -1, 10, 8, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1)
                               : _mm_setr_epi8(0, 2, 4, -1, 6, 8, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    return ShuffleToFourBytesSsse3(src, out, pixels, sourceBytes, 6, order, _mm_set1_epi32(static_cast<int>(0xFF000000u)));
}

// Palette indices to four bytes, 64 a step: each byte of the entry looked up
// in its own 256-byte plane, two 128-byte permutes picked by the index's top
// bit, then the four planes interleaved. planes[c][i] is byte c of entry i.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) std::uint32_t PaletteAvx512Vbmi(
    const std::uint8_t* indices, std::uint8_t* out, std::uint32_t pixels, const std::uint8_t (*planes)[256])
{
    __m512i table[4][4];
    for (int c = 0; c < 4; ++c)
        for (int q = 0; q < 4; ++q) table[c][q] = _mm512_loadu_si512(planes[c] + 64 * q);
    std::uint32_t x = 0;
    for (; x + 64 <= pixels; x += 64) {
        const __m512i index = _mm512_loadu_si512(indices + x);
        const __mmask64 upper = _mm512_movepi8_mask(index);
        __m512i channel[4];
        for (int c = 0; c < 4; ++c) {
            const __m512i low = _mm512_permutex2var_epi8(table[c][0], index, table[c][1]);
            const __m512i high = _mm512_permutex2var_epi8(table[c][2], index, table[c][3]);
            channel[c] = _mm512_mask_blend_epi8(upper, low, high);
        }
        const __m512i rgLow = _mm512_unpacklo_epi8(channel[0], channel[1]), rgHigh = _mm512_unpackhi_epi8(channel[0], channel[1]);
        const __m512i baLow = _mm512_unpacklo_epi8(channel[2], channel[3]), baHigh = _mm512_unpackhi_epi8(channel[2], channel[3]);
        // Each holds four pixels of each 16-pixel lane: a, pixels 0-3; b, 4-7; c, 8-11; d, 12-15.
        const __m512i a = _mm512_unpacklo_epi16(rgLow, baLow), b = _mm512_unpackhi_epi16(rgLow, baLow);
        const __m512i c = _mm512_unpacklo_epi16(rgHigh, baHigh), d = _mm512_unpackhi_epi16(rgHigh, baHigh);
        const __m512i ab01 = _mm512_maskz_shuffle_i64x2(0xFF, a, b, 0x44), cd01 = _mm512_maskz_shuffle_i64x2(0xFF, c, d, 0x44);
        const __m512i ab23 = _mm512_maskz_shuffle_i64x2(0xFF, a, b, 0xEE), cd23 = _mm512_maskz_shuffle_i64x2(0xFF, c, d, 0xEE);
        std::uint8_t* o = out + 4 * std::size_t{x};
        _mm512_storeu_si512(o, _mm512_maskz_shuffle_i64x2(0xFF, ab01, cd01, 0x88));
        _mm512_storeu_si512(o + 64, _mm512_maskz_shuffle_i64x2(0xFF, ab01, cd01, 0xDD));
        _mm512_storeu_si512(o + 128, _mm512_maskz_shuffle_i64x2(0xFF, ab23, cd23, 0x88));
        _mm512_storeu_si512(o + 192, _mm512_maskz_shuffle_i64x2(0xFF, ab23, cd23, 0xDD));
    }
    return x;
}

__attribute__((target("ssse3"))) std::uint32_t RgbaSwapSsse3(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    std::uint32_t x = 0;
    for (; x + 4 <= pixels; x += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x),
                         _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x)), order));
    return x;
}
#endif

bool IsEightBitFormat(Format format)
{
    return format == Format::Rgba8 || format == Format::Bgra8 || format == Format::Rgb8 || format == Format::G8 ||
           format == Format::Ga8;
}

// Grey from red, green and blue with the weights of ITU-R BT.709 (as
// libpng's rgb_to_gray), in 15-bit fixed point.
inline std::uint32_t Luma(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return (6968 * r + 23434 * g + 2366 * b + 16384) >> 15;
}

}  // namespace

RowConverter::RowConverter(const Header& header, Format format, const Metadata& metadata, bool applyGamma)
    : header_(header), format_(format)
{
    const ColorType type = header.colorType;
    const int depth = header.bitDepth;
    keyed_ = metadata.transparency && (type == ColorType::Grey || type == ColorType::Rgb);
    if (keyed_) {
        const Transparency& t = *metadata.transparency;
        key_[0] = type == ColorType::Grey ? t.grey : t.red;
        key_[1] = t.green;
        key_[2] = t.blue;
    }
    for (std::size_t i = 0; i < 256; ++i) palette_[i] = 0xFF000000u;
    for (std::size_t i = 0; i < metadata.palette.size() && i < 256; ++i) {
        const Rgb8& c = metadata.palette[i];
        const std::uint32_t alpha =
            metadata.transparency && i < metadata.transparency->paletteAlpha.size() ? metadata.transparency->paletteAlpha[i] : 255;
        palette_[i] = std::uint32_t{c.red} | (std::uint32_t{c.green} << 8) | (std::uint32_t{c.blue} << 16) | (alpha << 24);
    }
    for (std::size_t i = 0; i < 256; ++i) {
        const std::uint32_t c = palette_[i];
        bgraPalette_[i] = ((c & 0xFF) << 16) | (c & 0xFF00FF00u) | ((c >> 16) & 0xFF);
        for (int k = 0; k < 4; ++k) {
            planes_[k][i] = static_cast<std::uint8_t>(c >> (8 * k));
            bgraPlanes_[k][i] = static_cast<std::uint8_t>(bgraPalette_[i] >> (8 * k));
        }
    }
    const bool gamma = applyGamma && metadata.gamma && *metadata.gamma != 0 && format != Format::File;
    if (gamma) {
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
        for (unsigned b = 0; b < 256; ++b)
            for (unsigned k = 0; k < perByte; ++k)
                greyBytes_[b][k] = static_cast<std::uint8_t>(((b >> (8 - depth * (k + 1))) & ((1u << depth) - 1)) * scale);
        if (format == Format::Rgba8) fast_ = Fast::Grey8ToRgba8;
        if (format == Format::Bgra8) fast_ = Fast::Grey8ToBgra8;
        if (format == Format::Rgb8) fast_ = Fast::Grey8ToRgb8;
        if (format == Format::G8) fast_ = Fast::Grey8ToG8;
        if (format == Format::Ga8) fast_ = Fast::Grey8ToGa8;
        if (fast_ == Fast::None) expandGrey_ = false;
        return;
    }
    // 16-bit RGB into four bytes a pixel takes the high bytes in one step.
    if (depth == 16 && type == ColorType::Rgb && !keyed_ && (format == Format::Rgba8 || format == Format::Bgra8)) {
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
    if (type == ColorType::Palette) {
        if (format == Format::Rgba8) fast_ = Fast::Palette8ToRgba8;
        if (format == Format::Bgra8) fast_ = Fast::Palette8ToBgra8;
        if (format == Format::Rgb8) fast_ = Fast::Palette8ToRgb8;
    }
}

void RowConverter::Convert(const std::uint8_t* fileRow, std::uint8_t* out, std::uint32_t pixels) const
{
    if (identity_) {
        std::memcpy(out, fileRow, RowBytes(Header{pixels, 1, header_.bitDepth, header_.colorType, 0, 0, 0}, format_));
        return;
    }
    const std::uint8_t* src = fileRow;
    const std::size_t samples = std::size_t{pixels} * (header_.colorType == ColorType::Rgb ? 3
                                                        : header_.colorType == ColorType::Rgba ? 4
                                                        : header_.colorType == ColorType::GreyAlpha ? 2
                                                                                                    : 1);
    if (stripFirst_) {
        if (scratch_.size() < samples) scratch_.resize(samples);
        for (std::size_t i = 0; i < samples; ++i) scratch_[i] = fileRow[2 * i];
        src = scratch_.data();
    }
    if (expandGrey_) {
        const unsigned perByte = 8u / header_.bitDepth;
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
    const std::size_t sourceBytes = samples * (stripFirst_ ? 1 : header_.bitDepth / 8);
    switch (fast_) {
    case Fast::Rgb8ToRgba8:
    case Fast::Rgb8ToBgra8: {
        const bool swap = fast_ == Fast::Rgb8ToBgra8;
#if defined(__x86_64__) || defined(__i386__)
        if (cpu::HasSsse3()) x = RgbToFour(src, out, pixels, sourceBytes, swap);
#endif
        for (; x < pixels; ++x) {
            out[4 * x] = src[3 * x + (swap ? 2 : 0)];
            out[4 * x + 1] = src[3 * x + 1];
            out[4 * x + 2] = src[3 * x + (swap ? 0 : 2)];
            out[4 * x + 3] = 255;
        }
        break;
    }
    case Fast::Rgb16ToRgba8:
    case Fast::Rgb16ToBgra8: {
        const bool swap = fast_ == Fast::Rgb16ToBgra8;
#if defined(__x86_64__) || defined(__i386__)
        if (cpu::HasSsse3()) x = Rgb16ToFour(src, out, pixels, sourceBytes, swap);
#endif
        for (; x < pixels; ++x) {
            out[4 * x] = src[6 * x + (swap ? 4 : 0)];
            out[4 * x + 1] = src[6 * x + 2];
            out[4 * x + 2] = src[6 * x + (swap ? 0 : 4)];
            out[4 * x + 3] = 255;
        }
        break;
    }
    case Fast::Rgba8ToBgra8:
#if defined(__x86_64__) || defined(__i386__)
        if (cpu::HasSsse3()) x = RgbaSwapSsse3(src, out, pixels);
#endif
        for (; x < pixels; ++x) {
            out[4 * x] = src[4 * x + 2];
            out[4 * x + 1] = src[4 * x + 1];
            out[4 * x + 2] = src[4 * x];
            out[4 * x + 3] = src[4 * x + 3];
        }
        break;
    case Fast::Rgba8ToRgb8:
        for (; x < pixels; ++x) {
            out[3 * x] = src[4 * x];
            out[3 * x + 1] = src[4 * x + 1];
            out[3 * x + 2] = src[4 * x + 2];
        }
        break;
    case Fast::Grey8ToRgba8:
    case Fast::Grey8ToBgra8:
#if defined(__x86_64__) || defined(__i386__)
        x = GreyToFourBytesSse2(src, out, pixels);
#endif
        for (; x < pixels; ++x) {
            const std::uint32_t v = src[x];
            const std::uint32_t word = v | v << 8 | v << 16 | 0xFF000000u;
            std::memcpy(out + 4 * x, &word, 4);
        }
        break;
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
    case Fast::Palette8ToRgba8:
#if defined(__x86_64__) || defined(__i386__)
        if (cpu::HasAvx512Vbmi()) x = PaletteAvx512Vbmi(src, out, pixels, planes_);
#endif
        // Four entries a step, the indices read as one word. (Gathers were
        // slower than these loads.)
        for (; x + 4 <= pixels; x += 4) {
            std::uint32_t four;
            std::memcpy(&four, src + x, 4);
            const std::uint32_t words[4] = {palette_[four & 0xFF], palette_[(four >> 8) & 0xFF], palette_[(four >> 16) & 0xFF],
                                            palette_[four >> 24]};
            std::memcpy(out + 4 * x, words, 16);
        }
        for (; x < pixels; ++x) std::memcpy(out + 4 * x, &palette_[src[x]], 4);
        break;
    case Fast::Palette8ToBgra8:
#if defined(__x86_64__) || defined(__i386__)
        if (cpu::HasAvx512Vbmi()) x = PaletteAvx512Vbmi(src, out, pixels, bgraPlanes_);
#endif
        for (; x + 4 <= pixels; x += 4) {
            std::uint32_t four;
            std::memcpy(&four, src + x, 4);
            const std::uint32_t words[4] = {bgraPalette_[four & 0xFF], bgraPalette_[(four >> 8) & 0xFF],
                                            bgraPalette_[(four >> 16) & 0xFF], bgraPalette_[four >> 24]};
            std::memcpy(out + 4 * x, words, 16);
        }
        for (; x < pixels; ++x) std::memcpy(out + 4 * x, &bgraPalette_[src[x]], 4);
        break;
    case Fast::Palette8ToRgb8:
        for (; x < pixels; ++x) {
            const std::uint32_t c = palette_[src[x]];
            out[3 * x] = static_cast<std::uint8_t>(c);
            out[3 * x + 1] = static_cast<std::uint8_t>(c >> 8);
            out[3 * x + 2] = static_cast<std::uint8_t>(c >> 16);
        }
        break;
    case Fast::None: Generic(stripFirst_ ? src : fileRow, out, pixels); break;
    }
    ApplyGamma(out, pixels);
}

// Any colour type and depth to any format: each pixel as 16-bit red, green,
// blue and alpha first.
void RowConverter::Generic(const std::uint8_t* row, std::uint8_t* out, std::uint32_t pixels) const
{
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
        case Format::G8: out[x] = static_cast<std::uint8_t>((grey ? r : Luma(r, g, b)) >> 8); break;
        case Format::Ga8:
            out[2 * x] = static_cast<std::uint8_t>((grey ? r : Luma(r, g, b)) >> 8);
            out[2 * x + 1] = static_cast<std::uint8_t>(a >> 8);
            break;
        case Format::Rgba16: {
            const std::uint16_t words[4] = {static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(g), static_cast<std::uint16_t>(b),
                                            static_cast<std::uint16_t>(a)};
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

void RowConverter::ConvertPass(const std::uint8_t* fileRow, std::uint8_t* out, std::uint32_t pixels, std::uint32_t start,
                               std::uint32_t step) const
{
    if (format_ == Format::File) {
        const unsigned bits = static_cast<unsigned>(header_.bitDepth) *
                              (header_.colorType == ColorType::Rgb ? 3 : header_.colorType == ColorType::Rgba ? 4
                                                                     : header_.colorType == ColorType::GreyAlpha ? 2 : 1);
        if (bits < 8) {
            for (std::uint32_t i = 0; i < pixels; ++i) StorePacked(out, start + i * step, bits, PackedSample(fileRow, i, bits));
            return;
        }
        const unsigned bytes = bits / 8;
        for (std::uint32_t i = 0; i < pixels; ++i) std::memcpy(out + std::size_t{start + i * step} * bytes, fileRow + std::size_t{i} * bytes, bytes);
        return;
    }
    const unsigned bytes = PixelBytes(format_);
    if (step == 1 && start == 0) {
        Convert(fileRow, out, pixels);
        return;
    }
    // A piece of the row at a time (pieces of whole bytes of the file row,
    // for depths below 8), so the memory it takes does not grow with the row.
    constexpr std::uint32_t Piece = 256;
    std::uint8_t converted[Piece * 8];
    const unsigned bits = static_cast<unsigned>(header_.bitDepth) * (header_.colorType == ColorType::Rgb ? 3
                                                                     : header_.colorType == ColorType::Rgba ? 4
                                                                     : header_.colorType == ColorType::GreyAlpha ? 2 : 1);
    for (std::uint32_t first = 0; first < pixels; first += Piece) {
        const std::uint32_t count = std::min(Piece, pixels - first);
        Convert(fileRow + std::size_t{first} * bits / 8, converted, count);
        for (std::uint32_t i = 0; i < count; ++i)
            std::memcpy(out + std::size_t{start + (first + i) * step} * bytes, converted + std::size_t{i} * bytes, bytes);
    }
}

}  // namespace pngmill::detail
