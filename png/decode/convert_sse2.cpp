// The conversions with SSE2: grey widened to four bytes by unpacks, 16
// pixels a step; the plain form finishes the row.
#include <emmintrin.h>

#include "png/decode/convert.h"

namespace pngmill::sse2 {

// Grey to grey, grey, grey, 255 (the same for RGBA and BGRA).
void Grey8ToFour(const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels)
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
    scalar::Grey8ToFour(src + x, out + 4 * std::size_t{x}, pixels - x);
}

}  // namespace pngmill::sse2
