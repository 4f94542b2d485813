// The predictors of the PNG standard's filters, in one place for the reader
// (which adds them back) and the writer (which subtracts them): a plain form
// that reads like the standard, and the fast forms the row loops use, one
// byte at a time and, with SSE2, up to eight 16-bit lanes at a time. The fast
// forms are tested against the plain one over every input.
// https://www.w3.org/TR/png/#9Filter-types
#pragma once

#include <cstdint>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "png/core/pngshared.h"

namespace predict {
// Internal linkage: the kernel files of each instruction set compile these
// with their own flags, and a copy of external linkage compiled in a file of
// a higher level could be the one the linker keeps for every caller.
namespace {

// "The Paeth filter function computes a simple linear function of the three
// neighbouring pixels (left, above, upper left), then chooses as predictor
// the neighbouring pixel closest to the computed value", ties going to a
// (left), then b (above).
inline std::uint8_t PaethReference(std::uint8_t a, std::uint8_t b, std::uint8_t c)
{
    const int p = int{a} + int{b} - int{c};
    const int pa = std::abs(p - int{a});
    const int pb = std::abs(p - int{b});
    const int pc = std::abs(p - int{c});
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

// The same without branches, for the byte loops: |p - a| = |b - c| and
// |p - b| = |a - c|, so p itself is never formed.
// The choices are masks from the sign of a difference (all ones where the
// difference is negative), so that no compare is left for the compiler to
// branch on.
inline unsigned Paeth(unsigned a, unsigned b, unsigned c)
{
    const int ia = static_cast<int>(a), ib = static_cast<int>(b), ic = static_cast<int>(c);
    const int pa = std::abs(ib - ic);
    const int pb = std::abs(ia - ic);
    const int pc = std::abs(ia + ib - 2 * ic);
    const int notA = (pb - pa) >> 31;  // pa > pb
    const int ab = ia ^ ((ia ^ ib) & notA);
    const int pab = pa ^ ((pa ^ pb) & notA);
    const int useC = (pc - pab) >> 31;  // pab > pc
    return static_cast<unsigned>(ab ^ ((ab ^ ic) & useC));
}

// "The Average filter uses the average of the two neighbouring pixels (left
// and above)", the sum taken without overflow.
inline unsigned Average(unsigned left, unsigned up)
{
    return (left + up) >> 1;
}

// What a filter type predicts from the left, above and upper-left bytes.
template <std::uint8_t Filter>
inline unsigned Predict(unsigned left, unsigned up, unsigned upperLeft)
{
    if constexpr (Filter == FilterSub) return left;
    if constexpr (Filter == FilterUp) return up;
    if constexpr (Filter == FilterAverage) return Average(left, up);
    if constexpr (Filter == FilterPaeth) return Paeth(left, up, upperLeft);
    return 0;
}

#if defined(__SSE2__)

// Sub and Average on sixteen bytes at once, each lane its own channel,
// worked on complements so that Average needs no widening: with L = ~left
// and U = ~up, pavgb(L, U) = ~floor((left + up) / 2), so the complement of
// the unfiltered byte is L - raw for Sub and pavgb(L, U) - raw for Average,
// two operations from one pixel to the next.
template <std::uint8_t Filter>
inline __m128i UnfilterComplementBytes(__m128i notLeft, __m128i notUp, __m128i raw)
{
    static_assert(Filter == FilterSub || Filter == FilterAverage);
    if constexpr (Filter == FilterSub) {
        (void)notUp;
        return _mm_sub_epi8(notLeft, raw);
    } else {
        return _mm_sub_epi8(_mm_avg_epu8(notLeft, notUp), raw);
    }
}

inline __m128i Abs16(__m128i v)
{
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

// Eight bytes at a time, each widened to a 16-bit lane (0..255).
inline __m128i PaethLanes(__m128i a, __m128i b, __m128i c)
{
    const __m128i bc = _mm_sub_epi16(b, c);  // b - c
    const __m128i ac = _mm_sub_epi16(a, c);  // a - c
    const __m128i pa = Abs16(bc);
    const __m128i pb = Abs16(ac);
    const __m128i pc = Abs16(_mm_add_epi16(bc, ac));
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i useC = _mm_and_si128(notA, _mm_cmpgt_epi16(pb, pc));
    const __m128i useB = _mm_andnot_si128(useC, notA);
    return _mm_or_si128(_mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(useB, b)), _mm_and_si128(useC, c));
}

inline __m128i AverageLanes(__m128i left, __m128i up)
{
    return _mm_srli_epi16(_mm_add_epi16(up, left), 1);
}

template <std::uint8_t Filter>
inline __m128i PredictLanes(__m128i left, __m128i up, __m128i upperLeft)
{
    if constexpr (Filter == FilterSub) return left;
    if constexpr (Filter == FilterUp) return up;
    if constexpr (Filter == FilterAverage) return AverageLanes(left, up);
    if constexpr (Filter == FilterPaeth) return PaethLanes(left, up, upperLeft);
    return _mm_setzero_si128();
}

#endif

}  // namespace
}  // namespace predict
