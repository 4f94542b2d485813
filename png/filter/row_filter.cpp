#include "png/filter/row_filter.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "png/filter/predict.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "png/core/cpu_features.h"

namespace {

// raw: the row; prior: the previous raw row; out: the candidate. Bytes before
// the first filter step have 0 as left and upper-left neighbours.

// Candidates never overlap the rows they come from, which lets every loop
// here run on whole vectors.

void ComputeSub(const std::uint8_t* __restrict raw, std::uint8_t* __restrict out, std::size_t n, unsigned step)
{
    const std::size_t head = n < step ? n : step;
    std::memcpy(out, raw, head);
    for (std::size_t i = step; i < n; ++i) out[i] = static_cast<std::uint8_t>(raw[i] - raw[i - step]);
}

void ComputeUp(const std::uint8_t* __restrict raw, const std::uint8_t* __restrict prior, std::uint8_t* __restrict out,
               std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(raw[i] - prior[i]);
}

void ComputeAverage(const std::uint8_t* __restrict raw, const std::uint8_t* __restrict prior, std::uint8_t* __restrict out,
                    std::size_t n, unsigned step)
{
    const std::size_t head = n < step ? n : step;
    for (std::size_t i = 0; i < head; ++i) out[i] = static_cast<std::uint8_t>(raw[i] - predict::Average(0, prior[i]));
    for (std::size_t i = step; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(raw[i] - predict::Average(raw[i - step], prior[i]));
}

void ComputePaeth(const std::uint8_t* __restrict raw, const std::uint8_t* __restrict prior, std::uint8_t* __restrict out,
                  std::size_t n, unsigned step)
{
    const std::size_t head = n < step ? n : step;
    for (std::size_t i = 0; i < head; ++i) out[i] = static_cast<std::uint8_t>(raw[i] - prior[i]);
    for (std::size_t i = step; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(raw[i] - predict::Paeth(raw[i - step], prior[i], prior[i - step]));
}

std::size_t Magnitude(std::uint8_t b)
{
    return b < 128 ? b : 256u - b;
}

}  // namespace

namespace {

// Byte i of every candidate, its magnitudes added to sums.
inline void FilterOneByte(const std::uint8_t* raw, const std::uint8_t* prior, std::uint8_t* const out[4], std::size_t i,
                          unsigned step, std::size_t sums[5])
{
    const auto a = static_cast<std::uint8_t>(i >= step ? raw[i - step] : 0);
    const std::uint8_t b = prior[i];
    const auto c = static_cast<std::uint8_t>(i >= step ? prior[i - step] : 0);
    const auto sub = static_cast<std::uint8_t>(raw[i] - a);
    const auto up = static_cast<std::uint8_t>(raw[i] - b);
    const auto average = static_cast<std::uint8_t>(raw[i] - predict::Average(a, b));
    const auto paeth = static_cast<std::uint8_t>(raw[i] - predict::PaethReference(a, b, c));
    out[0][i] = sub;
    out[1][i] = up;
    out[2][i] = average;
    out[3][i] = paeth;
    sums[0] += Magnitude(raw[i]);
    sums[1] += Magnitude(sub);
    sums[2] += Magnitude(up);
    sums[3] += Magnitude(average);
    sums[4] += Magnitude(paeth);
}

}  // namespace

void FilterEveryCandidatePlain(const std::uint8_t* raw, const std::uint8_t* prior, std::uint8_t* const out[4], std::size_t n,
                               unsigned step, std::size_t sums[5])
{
    for (int t = 0; t < 5; ++t) sums[t] = 0;
    for (std::size_t i = 0; i < n; ++i) FilterOneByte(raw, prior, out, i, step, sums);
}

#if defined(__x86_64__) || defined(__i386__)

namespace {

// Paeth's predictor on sixteen 16-bit lanes (the bytes widened), as
// predict::PaethLanes does on eight.
__attribute__((target("avx2"))) inline __m256i PaethWide(__m256i a, __m256i b, __m256i c)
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
__attribute__((target("avx2"))) inline __m256i MagnitudeSum(__m256i bytes)
{
    const __m256i zero = _mm256_setzero_si256();
    return _mm256_sad_epu8(_mm256_min_epu8(bytes, _mm256_sub_epi8(zero, bytes)), zero);
}

__attribute__((target("avx2"))) std::size_t Total(__m256i lanes)
{
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
    return static_cast<std::size_t>(_mm_cvtsi128_si64(half)) + static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(half, half)));
}

}  // namespace

// 32 bytes a step: the left and upper-left bytes are loads `step` bytes
// back, as no candidate depends on another.
__attribute__((target("avx2"))) void FilterEveryCandidateAvx2(const std::uint8_t* raw, const std::uint8_t* prior,
                                                              std::uint8_t* const out[4], std::size_t n, unsigned step,
                                                              std::size_t sums[5])
{
    const std::size_t head = n < step ? n : step;
    FilterEveryCandidatePlain(raw, prior, out, head, step, sums);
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
    // The bytes left over.
    std::size_t rest[5] = {0, 0, 0, 0, 0};
    for (; i < n; ++i) FilterOneByte(raw, prior, out, i, step, rest);
    for (int t = 0; t < 5; ++t) sums[t] += Total(total[t]) + rest[t];
}

#endif

void FilterEveryCandidate(const std::uint8_t* raw, const std::uint8_t* prior, std::uint8_t* const out[4], std::size_t n, unsigned step,
                          std::size_t sums[5])
{
#if defined(__x86_64__) || defined(__i386__)
    if (cpu::HasAvx2()) return FilterEveryCandidateAvx2(raw, prior, out, n, step, sums);
#endif
    FilterEveryCandidatePlain(raw, prior, out, n, step, sums);
}

RowFilterSet::RowFilterSet(std::uint8_t filterSet, std::size_t fullRowBytes, unsigned filterStep)
    : filterSet_(filterSet), rowBytes_(fullRowBytes), step_(filterStep), current_(fullRowBytes + 1, 0)
{
    // Sub is kept whatever the set, for rows that may not look above.
    candidates_[FilterNone].assign(fullRowBytes + 1, 0);
    for (std::uint8_t t = FilterSub; t <= FilterPaeth; ++t)
        if ((filterSet_ | pfSub) & (1u << t)) candidates_[t].assign(fullRowBytes + 1, t);
}

void RowFilterSet::BeginPass(std::size_t rowBytes)
{
    rowBytes_ = rowBytes;
    std::memset(candidates_[FilterNone].data(), 0, rowBytes + 1);
}

std::size_t RowFilterSet::RepeatScore(const std::uint8_t* row, std::size_t rowBytes)
{
    std::size_t score = 0;
    for (std::size_t k = 2; k < rowBytes; ++k)
        if (row[k] == row[k - 1] || row[k] == row[k - 2]) ++score;
    return score;
}

std::size_t RowFilterSet::SignedSum(const std::uint8_t* row, std::size_t rowBytes)
{
#if defined(__SSE2__)
    // |b| of a signed byte is min(b, -b) taken unsigned (128 stays 128);
    // psadbw adds eight of them at a time into 64-bit lanes.
    const __m128i zero = _mm_setzero_si128();
    __m128i total = zero;
    std::size_t k = 0;
    for (; k + 16 <= rowBytes; k += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k));
        const __m128i magnitude = _mm_min_epu8(bytes, _mm_sub_epi8(zero, bytes));
        total = _mm_add_epi64(total, _mm_sad_epu8(magnitude, zero));
    }
    const auto low = static_cast<std::size_t>(_mm_cvtsi128_si64(total));
    const auto high = static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
    return low + high + SignedSumPlain(row + k, rowBytes - k);
#else
    return SignedSumPlain(row, rowBytes);
#endif
}

std::size_t RowFilterSet::SignedSumPlain(const std::uint8_t* row, std::size_t rowBytes)
{
    std::size_t sum = 0;
    for (std::size_t k = 0; k < rowBytes; ++k) sum += row[k] < 128 ? row[k] : 256u - row[k];
    return sum;
}

std::uint8_t RowFilterSet::ChooseRowFilter(Choice choice)
{
    return ChooseRowFilter(choice, pfAll);
}

std::uint8_t RowFilterSet::ChooseRowFilter(Choice choice, std::uint8_t allowed)
{
    const std::uint8_t* raw = current_.data() + 1;
    const std::uint8_t* prior = candidates_[FilterNone].data() + 1;
    const std::size_t n = rowBytes_;
    std::uint8_t set = filterSet_ & allowed & pfAll;
    if (set == 0) set = pfNone;
    if (set == pfAll && choice == Choice::SmallestSum) {
        // Every candidate and its score in one pass over the row.
        std::uint8_t* const out[4] = {candidates_[FilterSub].data() + 1, candidates_[FilterUp].data() + 1,
                                      candidates_[FilterAverage].data() + 1, candidates_[FilterPaeth].data() + 1};
        std::size_t sums[5];
        FilterEveryCandidate(raw, prior, out, n, step_, sums);
        std::swap(current_, candidates_[FilterNone]);
        std::uint8_t best = FilterNone;
        for (std::uint8_t t = FilterSub; t <= FilterPaeth; ++t)
            if (sums[t] < sums[best]) best = t;
        return best;
    }
    if (set & pfSub) ComputeSub(raw, candidates_[FilterSub].data() + 1, n, step_);
    if (set & pfUp) ComputeUp(raw, prior, candidates_[FilterUp].data() + 1, n);
    if (set & pfAverage) ComputeAverage(raw, prior, candidates_[FilterAverage].data() + 1, n, step_);
    if (set & pfPaeth) ComputePaeth(raw, prior, candidates_[FilterPaeth].data() + 1, n, step_);
    // The raw row becomes the None candidate and the previous row of the
    // next; the old previous row takes the next raw row. Both keep a 0 as
    // their filter-type byte.
    std::swap(current_, candidates_[FilterNone]);

    if (set == pfNone) return FilterNone;
    // A set of one type writes that type without scoring.
    if ((set & (set - 1)) == 0) {
        std::uint8_t only = 0;
        while (!(set & (1u << only))) ++only;
        return only;
    }
    std::uint8_t best = FilterNone;
    std::size_t bestScore = 0;
    if (choice == Choice::SmallestSum) {
        bestScore = SIZE_MAX;
        for (std::uint8_t t = FilterNone; t <= FilterPaeth; ++t) {
            if (!(set & (1u << t))) continue;
            const std::size_t score = SignedSum(candidates_[t].data() + 1, n);
            if (score < bestScore) {
                best = t;
                bestScore = score;
            }
        }
        return best;
    }
    for (std::uint8_t t = FilterNone; t <= FilterPaeth; ++t) {
        if (!(set & (1u << t))) continue;
        const std::size_t score = RepeatScore(candidates_[t].data() + 1, n);
        if (score > bestScore) {
            best = t;
            bestScore = score;
        }
    }
    return best;
}
