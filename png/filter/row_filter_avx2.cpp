// The writer's filter kernels with AVX2: every candidate of a row and its
// score in one pass, 32 bytes a step. The left and upper-left bytes are
// loads `step` bytes back, as no candidate depends on another; the bytes of
// the first step and those after the last whole vector go one at a time as
// in the plain form.
#include <immintrin.h>

#include "png/filter/row_filter_bytes.h"
#include "png/filter/row_filter_kernels.h"

namespace {

// Paeth's predictor on sixteen 16-bit lanes (the bytes widened), as
// predict::PaethLanes does on eight.
inline __m256i PaethWide(__m256i a, __m256i b, __m256i c)
{
    const __m256i bc = _mm256_sub_epi16(b, c);
    const __m256i ac = _mm256_sub_epi16(a, c);
    const __m256i pa = _mm256_abs_epi16(bc);
    const __m256i pb = _mm256_abs_epi16(ac);
    const __m256i pc = _mm256_abs_epi16(_mm256_add_epi16(bc, ac));
    const __m256i notA = _mm256_or_si256(_mm256_cmpgt_epi16(pa, pb), _mm256_cmpgt_epi16(pa, pc));
    const __m256i useC = _mm256_and_si256(notA, _mm256_cmpgt_epi16(pb, pc));
    const __m256i useB = _mm256_andnot_si256(useC, notA);
    return _mm256_or_si256(_mm256_or_si256(_mm256_andnot_si256(notA, a), _mm256_and_si256(useB, b)), _mm256_and_si256(useC, c));
}

// The sum of the magnitudes of 32 signed bytes, into four 64-bit lanes.
inline __m256i MagnitudeSum(__m256i bytes)
{
    const __m256i zero = _mm256_setzero_si256();
    return _mm256_sad_epu8(_mm256_min_epu8(bytes, _mm256_sub_epi8(zero, bytes)), zero);
}

std::size_t Total(__m256i lanes)
{
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
    return static_cast<std::size_t>(_mm_cvtsi128_si64(half)) + static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(half, half)));
}

}  // namespace

namespace pngmill::avx2 {

void FilterEveryCandidate(const std::uint8_t* raw, const std::uint8_t* prior, std::uint8_t* const out[4], std::size_t n,
                          unsigned step, std::size_t sums[5])
{
    const std::size_t head = n < step ? n : step;
    for (int t = 0; t < 5; ++t) sums[t] = 0;
    for (std::size_t i = 0; i < head; ++i) rowfilter::FilterOneByte(raw, prior, out, i, step, sums);
    __m256i total[5];
    for (auto& t : total) t = _mm256_setzero_si256();
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi8(1);
    std::size_t i = head;
    for (; i + 32 <= n; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw + i));
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw + i - step));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prior + i));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prior + i - step));
        const __m256i sub = _mm256_sub_epi8(x, a);
        const __m256i up = _mm256_sub_epi8(x, b);
        // pavgb rounds up; the floor is one less where a + b is odd.
        const __m256i mean = _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), one));
        const __m256i average = _mm256_sub_epi8(x, mean);
        const __m256i low = PaethWide(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero), _mm256_unpacklo_epi8(c, zero));
        const __m256i high = PaethWide(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero), _mm256_unpackhi_epi8(c, zero));
        const __m256i paeth = _mm256_sub_epi8(x, _mm256_packus_epi16(low, high));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[0] + i), sub);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[1] + i), up);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[2] + i), average);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[3] + i), paeth);
        total[0] = _mm256_add_epi64(total[0], MagnitudeSum(x));
        total[1] = _mm256_add_epi64(total[1], MagnitudeSum(sub));
        total[2] = _mm256_add_epi64(total[2], MagnitudeSum(up));
        total[3] = _mm256_add_epi64(total[3], MagnitudeSum(average));
        total[4] = _mm256_add_epi64(total[4], MagnitudeSum(paeth));
    }
    for (; i < n; ++i) rowfilter::FilterOneByte(raw, prior, out, i, step, sums);
    for (int t = 0; t < 5; ++t) sums[t] += Total(total[t]);
}

void CopyRowsNotingRepeats(const std::uint8_t* in, std::size_t stride, std::size_t n, std::size_t rows, std::uint8_t type,
                           std::uint8_t* out, std::uint8_t* repeats, std::uint64_t* sums)
{
    if (n < 32) {
        scalar::CopyRowsNotingRepeats(in, stride, n, rows, type, out, repeats, sums);
        return;
    }
    const __m256i zero = _mm256_setzero_si256();
    // Within a 32-byte step, byte t weighs 32 - t; the step's place in the
    // row adds the same to each of its bytes (below).
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10,
                                             9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    // From byte r on: 32 - r zero bytes, then bytes of all ones.
    static constexpr std::uint8_t LastBytes[64] = {
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const std::size_t whole = n / 32 * 32;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint8_t* row = in + r * stride;
        // The first row is compared with itself, and told apart after.
        const std::uint8_t* before = r == 0 ? row : row - stride;
        std::uint8_t* to = out + r * (n + 1) + 1;
        to[-1] = type;
        __m256i differ = zero;
        const auto step = [&](std::size_t i) {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), bytes);
            differ = _mm256_or_si256(differ, _mm256_xor_si256(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(before + i))));
        };
        for (std::size_t i = 0; i < whole; i += 32) step(i);
        // The last bytes as the row's last 32, some of them again.
        if (whole < n) step(n - 32);
        repeats[r] = r != 0 && _mm256_testz_si256(differ, differ) ? 1 : 0;
        if (repeats[r] != 0) continue;
        // A row that is new: its sums, its bytes read again while they are
        // at hand. A step at j weighs its bytes' sum n - j - 32 times more
        // than its own weights.
        __m256i sum = zero, scaled = zero, weighted = zero;
        const auto add = [&](__m256i bytes, std::size_t j) {
            const __m256i lanes = _mm256_sad_epu8(bytes, zero);
            sum = _mm256_add_epi64(sum, lanes);
            scaled = _mm256_add_epi64(scaled, _mm256_mul_epu32(lanes, _mm256_set1_epi64x(static_cast<long long>(n - j - 32))));
            weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), ones));
        };
        for (std::size_t j = 0; j < whole; j += 32) add(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + j)), j);
        if (whole < n) {
            // The last 32 bytes, those of the step before zeroed.
            const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + n - 32));
            const __m256i keep = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(LastBytes + (n - whole)));
            add(_mm256_and_si256(last, keep), n - 32);
        }
        alignas(32) std::uint32_t weightLanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(weightLanes), weighted);
        std::uint64_t weightTotal = 0;
        for (const std::uint32_t lane : weightLanes) weightTotal += lane;
        sums[2 * r] = type + Total(sum);
        sums[2 * r + 1] = std::uint64_t{type} * (n + 1) + Total(scaled) + weightTotal;
    }
}

}  // namespace pngmill::avx2
