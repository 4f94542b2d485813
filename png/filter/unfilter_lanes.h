// Loading and storing one pixel in SSE2 registers, for the unfilter kernel
// files of SSE2 and above; internal linkage, as in unfilter_pixels.h.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "png/filter/unfilter_pixels.h"

namespace {

// A pixel's bytes widened to 16-bit lanes. With four or fewer bytes a pixel
// the access is 4 bytes, else 8.
template <unsigned B>
inline __m128i LoadPixel(const std::uint8_t* p)
{
    const __m128i zero = _mm_setzero_si128();
    if constexpr (B <= 4) {
        std::uint32_t word;
        std::memcpy(&word, p, 4);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(word)), zero);
    } else {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    }
}

template <unsigned B>
inline void StorePixel(std::uint8_t* p, __m128i v)
{
    const __m128i packed = _mm_packus_epi16(v, v);
    if constexpr (B <= 4) {
        const auto word = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
        std::memcpy(p, &word, 4);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), packed);
    }
}

// Red and blue traded in 16-bit lanes: one shuffle.
template <unsigned B, bool Swap>
inline __m128i Arrange(__m128i v)
{
    if constexpr (Swap) return _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 0, 1, 2));
    return v;
}

// Sub and Average work on whole bytes (see predict.h): a pixel's bytes in
// the low lanes of a register. Rows whose red and blue trade places keep
// the 16-bit lanes, where the trade is one shuffle.
template <std::uint8_t Filter>
constexpr bool InByteLanes = Filter == FilterSub || Filter == FilterAverage;

template <unsigned B>
inline __m128i LoadBytes(const std::uint8_t* p)
{
    if constexpr (B <= 4) {
        std::uint32_t word;
        std::memcpy(&word, p, 4);
        return _mm_cvtsi32_si128(static_cast<int>(word));
    } else {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }
}

template <unsigned B>
inline void StoreBytes(std::uint8_t* p, __m128i v)
{
    if constexpr (B <= 4) {
        const auto word = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
        std::memcpy(p, &word, 4);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    }
}

// The left neighbours from the complements of the last pixel's bytes.
template <unsigned B>
void StoreLeft(__m128i notLeft, Neighbours<B>& n)
{
    alignas(16) std::uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), notLeft);
    for (unsigned c = 0; c < B; ++c) n.left[c] = static_cast<std::uint8_t>(~bytes[c]);
}

template <unsigned B>
void StoreLanes(const __m128i v, std::uint8_t* bytes)
{
    alignas(16) std::uint16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    for (unsigned c = 0; c < B; ++c) bytes[c] = static_cast<std::uint8_t>(lanes[c]);
}

}  // namespace
