// The writer's filter kernels with SSE2: the magnitudes of a row's bytes
// sixteen at a time, the plain form finishing the row.
#include <emmintrin.h>

#include "png/filter/row_filter_kernels.h"

namespace pngmill::sse2 {

std::size_t SignedSum(const std::uint8_t* row, std::size_t n)
{
    // |b| of a signed byte is min(b, -b) taken unsigned (128 stays 128);
    // psadbw adds eight of them at a time into 64-bit lanes.
    const __m128i zero = _mm_setzero_si128();
    __m128i total = zero;
    std::size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k));
        const __m128i magnitude = _mm_min_epu8(bytes, _mm_sub_epi8(zero, bytes));
        total = _mm_add_epi64(total, _mm_sad_epu8(magnitude, zero));
    }
    const auto low = static_cast<std::size_t>(_mm_cvtsi128_si64(total));
    const auto high = static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
    return low + high + scalar::SignedSum(row + k, n - k);
}

}  // namespace pngmill::sse2
