// What the kernels of rows in groups (unfilter_group_ssse3.cpp and
// unfilter_group_avx2.cpp) share: the shape of a block, and loading and
// storing a row's pixels in its slots. Included by those files alone, each
// compiling it with its own instruction set, so everything here has internal
// linkage (see unfilter_pixels.h).
#pragma once

#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "png/core/pngshared.h"
#include "png/filter/unfilter_group.h"

namespace {

// P bytes a pixel, each in a slot of S bytes; K rows, one a slot.
template <unsigned P>
struct Shape {
    static constexpr unsigned S = P == 1 ? 1 : 4;
    static constexpr unsigned K = 16 / S;
};

// K pixels into slots, red and blue traded where Swap. Reads 16 bytes.
template <unsigned P, bool Swap>
inline __m128i Arrange(__m128i bytes)
{
    if constexpr (P == 3 && Swap) {
        return _mm_shuffle_epi8(bytes, _mm_setr_epi8(2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128));
    } else if constexpr (P == 3) {
        return _mm_shuffle_epi8(bytes, _mm_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128));
    } else {
        return bytes;
    }
}

inline __m128i Load(const std::uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Stores a block's pixels of one row: 16 bytes, or with three-byte pixels in
// place (Exact) their 12 bytes as 8 and 4 (see Block).
template <unsigned P, bool Exact>
inline void StoreSlots(std::uint8_t* o, __m128i value)
{
    if constexpr (P == 3 && Exact) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), value);
        const auto last = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(value, 8)));
        std::memcpy(o + 8, &last, 4);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), value);
    }
}

// The lane masks of a job, loaded into registers of either width.
template <class Masks, class Vec, Vec (*LoadMask)(const std::uint8_t*)>
Masks MasksOf(const RowGroupJob& job)
{
    return Masks{LoadMask(job.sub), LoadMask(job.up), LoadMask(job.none)};
}

}  // namespace
