// The conversions in plain C++: the reference, and the finish of each
// vector form's row.
#include <cstring>

#include "png/decode/convert.h"

namespace pngmill::scalar {

namespace {

// Three-byte pixels (RGB, or 16-bit RGB's high bytes Step apart) to four
// bytes, red and blue traded where Swap, alpha 255.
template <unsigned InBytes, unsigned Step, bool Swap>
void RgbToFour(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels)
{
    // With Step 2 the offsets 0, 2 and 4 pick the first byte of each big-endian 16-bit sample, so
    // the low byte is dropped without rounding: 0x12FF becomes 0x12.
    for (std::uint32_t x = 0; x < pixels; ++x) {
        // Widened to size_t before multiplying, so the offset does not wrap at 32 bits on a 64-bit
        // build.
        const std::uint8_t* s = src + std::size_t{InBytes} * x;
        std::uint8_t* o = out + 4 * std::size_t{x};
        o[0] = s[Swap ? 2 * Step : 0];
        o[1] = s[Step];
        o[2] = s[Swap ? 0 : 2 * Step];
        o[3] = 255;
    }
}

// Red, green and blue Step apart in pixels of InBytes, stored blue, green, red.
template <unsigned InBytes, unsigned Step>
void RgbToBgr(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels)
{
    // Red is read after blue has been stored in its place, so converting a row onto itself would
    // lose the red.
    for (std::uint32_t x = 0; x < pixels; ++x) {
        const std::uint8_t* s = src + std::size_t{InBytes} * x;
        std::uint8_t* o = out + 3 * std::size_t{x};
        o[0] = s[2 * Step];
        o[1] = s[Step];
        o[2] = s[0];
    }
}

}  // namespace

// The template arguments are bytes per source pixel, distance between samples, and whether red and
// blue trade places.
void Rgb8ToRgba8(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels) { RgbToFour<3, 1, false>(src, out, pixels); }
void Rgb8ToBgra8(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels) { RgbToFour<3, 1, true>(src, out, pixels); }
void Rgb16ToRgba8(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels) { RgbToFour<6, 2, false>(src, out, pixels); }
void Rgb16ToBgra8(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels) { RgbToFour<6, 2, true>(src, out, pixels); }

// Trading red and blue undoes itself, so the same loop also turns BGRA into RGBA. Source and
// output must be separate, as the first store would overwrite a red not yet read.
void Rgba8ToBgra8(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels)
{
    for (std::uint32_t x = 0; x < pixels; ++x) {
        out[4 * x] = src[4 * x + 2];
        out[4 * x + 1] = src[4 * x + 1];
        out[4 * x + 2] = src[4 * x];
        out[4 * x + 3] = src[4 * x + 3];
    }
}

void Grey8ToFour(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels)
{
    for (std::uint32_t x = 0; x < pixels; ++x) {
        const std::uint32_t v = src[x];
        // Relies on the low byte coming first in memory: grey 0x40 makes 0xFF404040, stored as 40
        // 40 40 FF.
        const std::uint32_t word = v | v << 8 | v << 16 | 0xFF000000u;
        std::memcpy(out + 4 * std::size_t{x}, &word, 4);
    }
}

// The byte planes go unnamed because only the words are read here; the parameter keeps the
// signature the same as the vector form's. An index is not checked, so words must cover each index
// that occurs in the row.
void Palette8ToFour(const std::uint8_t* indices, std::uint8_t* out, std::uint32_t pixels, const std::uint32_t* words,
                    const std::uint8_t (*)[256])
{
    // Four entries a step, the indices read as one word. (Gathers were
    // slower than these loads.)
    std::uint32_t x = 0;
    for (; x + 4 <= pixels; x += 4) {
        // Copied with memcpy because the indices need not be aligned. The lowest byte is taken as
        // the leftmost pixel, which holds on little-endian machines.
        std::uint32_t four;
        std::memcpy(&four, indices + x, 4);
        const std::uint32_t entries[4] = {words[four & 0xFF], words[(four >> 8) & 0xFF], words[(four >> 16) & 0xFF], words[four >> 24]};
        std::memcpy(out + 4 * std::size_t{x}, entries, 16);
    }
    // The last zero to three pixels: of 10, two steps above do 8 and this loop does columns 8 and
    // 9.
    for (; x < pixels; ++x) std::memcpy(out + 4 * std::size_t{x}, &words[indices[x]], 4);
}

void Rgb8ToBgr8(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels) { RgbToBgr<3, 1>(src, out, pixels); }
void Rgb16ToBgr8(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels) { RgbToBgr<6, 2>(src, out, pixels); }

void Rgba8ToBgr8AndAlpha(const std::uint8_t* src, std::uint8_t* out, std::uint8_t* alpha, std::uint32_t pixels)
{
    for (std::uint32_t x = 0; x < pixels; ++x) {
        const std::uint8_t* s = src + 4 * std::size_t{x};
        std::uint8_t* o = out + 3 * std::size_t{x};
        o[0] = s[2];
        o[1] = s[1];
        o[2] = s[0];
        alpha[x] = s[3];
    }
}

// Puts back together what Rgba8ToBgr8AndAlpha took apart, colour and alpha advancing by the same
// pixel index.
void Bgr8AndAlphaToRgba8(const std::uint8_t* src, const std::uint8_t* alpha, std::uint8_t* out, std::uint32_t pixels)
{
    for (std::uint32_t x = 0; x < pixels; ++x) {
        const std::uint8_t* s = src + 3 * std::size_t{x};
        std::uint8_t* o = out + 4 * std::size_t{x};
        o[0] = s[2];
        o[1] = s[1];
        o[2] = s[0];
        o[3] = alpha[x];
    }
}

// The number of source pixels follows from the row: first 2, step 4 and width 9 fill columns 2 and
// 6, so src must hold two pixels. When first is at or past width nothing is read or written. The
// step must be at least 1 for the loop to end.
void Rgb8ToBgr8Spread(const std::uint8_t* src, std::uint8_t* row, std::uint32_t first, std::uint32_t width, unsigned step)
{
    for (std::uint32_t x = first; x < width; x += step, src += 3) {
        std::uint8_t* o = row + 3 * std::size_t{x};
        o[0] = src[2];
        o[1] = src[1];
        o[2] = src[0];
    }
}

}  // namespace pngmill::scalar
