// Rows of the file to other byte layouts, for both faces of the library: the
// public decoder's formats (formats.cpp: RGB, 16-bit RGB's high bytes, grey
// and palette indices to four bytes a pixel, RGBA to BGRA) and the picture
// object's storage (picture/row_unpack.cpp: RGB to blue, green, red, with
// alpha apart), and that storage back to the file's rows for the picture
// object's writer (picture/row_pack.cpp: blue, green, red to RGB is
// Rgb8ToBgr8 again, as trading red and blue undoes itself; with the alpha
// plane to RGBA). One file per instruction-set level (convert_scalar.cpp,
// convert_sse2.cpp, convert_ssse3.cpp, convert_avx512.cpp), chosen in
// core/kernels.cpp. Each kernel converts `pixels` whole pixels from src,
// reading and writing nothing outside them.
#pragma once

#include <cstddef>
#include <cstdint>

#define PNG_CONVERT_KERNELS                                                                                    \
    void Rgb8ToRgba8(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels);                       \
    void Rgb8ToBgra8(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels);                       \
    void Rgb16ToRgba8(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels);                      \
    void Rgb16ToBgra8(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels);                      \
    void Rgba8ToBgra8(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels);                      \
    void Rgb8ToBgr8(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels);                        \
    void Rgba8ToBgr8AndAlpha(const std::uint8_t* src, std::uint8_t* out, std::uint8_t* alpha, std::uint32_t pixels); \
    void Rgb16ToBgr8(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels);                       \
    void Rgb8ToBgr8Spread(const std::uint8_t* src, std::uint8_t* row, std::uint32_t first, std::uint32_t width, unsigned step); \
    void Bgr8AndAlphaToRgba8(const std::uint8_t* src, const std::uint8_t* alpha, std::uint8_t* out, std::uint32_t pixels);

// The plain forms, the reference. Besides the kernels above:
// Grey8ToFour: grey to grey, grey, grey, 255 (RGBA and BGRA alike).
// Palette8ToFour: indices to the four-byte words of `words`; `planes` holds
// byte c of entry i at planes[c][i], for the vector lookup.
// Rgb8ToBgr8Spread: pixel k of src to column first + step * k of an image
// row of width columns, for k while that is inside the row; the columns
// between are left as they are.
namespace pngmill::scalar {
PNG_CONVERT_KERNELS
void Grey8ToFour(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels);
void Palette8ToFour(const std::uint8_t* indices, std::uint8_t* out, std::uint32_t pixels, const std::uint32_t* words,
                    const std::uint8_t (*planes)[256]);
}  // namespace pngmill::scalar

// Grey widened by unpacks.
namespace pngmill::sse2 {
void Grey8ToFour(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels);
}

// Byte shuffles (the spread for Adam7 passes of steps 2, 4 and 8; other
// steps as the plain form).
namespace pngmill::ssse3 {
PNG_CONVERT_KERNELS
}

// Byte permutes across 512-bit registers (VBMI): a 256-entry palette looked
// up in four byte planes, and RGBA to blue, green, red and alpha apart.
namespace pngmill::avx512 {
void Palette8ToFour(const std::uint8_t* indices, std::uint8_t* out, std::uint32_t pixels, const std::uint32_t* words,
                    const std::uint8_t (*planes)[256]);
void Rgba8ToBgr8AndAlpha(const std::uint8_t* src, std::uint8_t* out, std::uint8_t* alpha, std::uint32_t pixels);
}  // namespace pngmill::avx512

#undef PNG_CONVERT_KERNELS
