// The CRC-32 by carry-less multiplication, which crc32_pclmul.cpp and
// crc32_vpclmul.cpp compile each with its own instruction set (internal
// linkage, see filter/unfilter_pixels.h): the constants and the fold.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "png/checksum/checksum_kernels.h"

namespace {

// With carry-less multiplication the CRC folds 64 bytes a step (Intel's
// "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ"). The
// constants are powers of x modulo the polynomial, bit-reflected and shifted
// left by one, as the reflected form of the method needs; they are worked out
// here rather than copied.
constexpr std::uint64_t Polynomial = 0x104C11DB7;  // x^32 + ... + 1, normal order

constexpr std::uint64_t Reflect(std::uint64_t value, int bits)
{
    std::uint64_t result = 0;
    for (int i = 0; i < bits; ++i)
        if (value & (std::uint64_t{1} << i)) result |= std::uint64_t{1} << (bits - 1 - i);
    return result;
}

// x^n mod P, reflected and shifted left by one.
constexpr std::uint64_t FoldConstant(int n)
{
    std::uint64_t r = 1;
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if (r >> 32) r ^= Polynomial;
    }
    return Reflect(r, 32) << 1;
}

// floor(x^64 / P), reflected over 33 bits: Barrett's constant.
constexpr std::uint64_t BarrettConstant()
{
    // Long division of x^64 by P over GF(2), the quotient having 33 bits.
    std::uint64_t quotient = 0;
    std::uint64_t remainder = 0;  // the running top 33 bits of the dividend
    for (int bit = 64; bit >= 0; --bit) {
        remainder = (remainder << 1) | (bit == 64 ? 1 : 0);
        quotient <<= 1;
        if (remainder & (std::uint64_t{1} << 32)) {
            remainder ^= Polynomial;
            quotient |= 1;
        }
    }
    return Reflect(quotient, 33);
}

constexpr std::uint64_t K8Low = FoldConstant(8 * 128 + 32);
constexpr std::uint64_t K8High = FoldConstant(8 * 128 - 32);
constexpr std::uint64_t K1 = FoldConstant(4 * 128 + 32);
constexpr std::uint64_t K2 = FoldConstant(4 * 128 - 32);
constexpr std::uint64_t K3 = FoldConstant(128 + 32);
constexpr std::uint64_t K4 = FoldConstant(128 - 32);
constexpr std::uint64_t K5 = FoldConstant(64);
constexpr std::uint64_t Mu = BarrettConstant();
constexpr std::uint64_t ReflectedPolynomial = Reflect(Polynomial, 33);
static_assert(K1 == 0x154442BD4 && K2 == 0x1C6E41596 && K3 == 0x1751997D0 && K4 == 0x0CCAA009E);
static_assert(K5 == 0x163CD6124 && Mu == 0x1F7011641 && ReflectedPolynomial == 0x1DB710641);

inline __m128i Fold(__m128i x, __m128i constants, __m128i next)
{
    const __m128i low = _mm_clmulepi64_si128(x, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(x, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

inline __m128i Load(const std::uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

#if defined(PNG_CRC_FOLD_WIDE)
// Where the processor multiplies in 256-bit registers: eight lanes of 16
// bytes, 128 bytes apart, two to a register, for as long as 128 bytes or
// more are left after the 64 that x1 to x4 hold; then back to those four.
inline __m256i LoadWide(const std::uint8_t* at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

inline __m256i FoldPair(__m256i x, __m256i constants, __m256i next)
{
    return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x, constants, 0x00), _mm256_clmulepi64_epi128(x, constants, 0x11)),
                            next);
}

void FoldWide(__m128i& x1, __m128i& x2, __m128i& x3, __m128i& x4, const std::uint8_t*& p, std::size_t& length)
{
    __m256i y1 = _mm256_inserti128_si256(_mm256_castsi128_si256(x1), x2, 1);
    __m256i y2 = _mm256_inserti128_si256(_mm256_castsi128_si256(x3), x4, 1);
    __m256i y3 = LoadWide(p);
    __m256i y4 = LoadWide(p + 32);
    p += 64;
    length -= 64;
    const __m256i by8 = _mm256_set_epi64x(static_cast<long long>(K8High), static_cast<long long>(K8Low),
                                          static_cast<long long>(K8High), static_cast<long long>(K8Low));
    while (length >= 128) {
        y1 = FoldPair(y1, by8, LoadWide(p));
        y2 = FoldPair(y2, by8, LoadWide(p + 32));
        y3 = FoldPair(y3, by8, LoadWide(p + 64));
        y4 = FoldPair(y4, by8, LoadWide(p + 96));
        p += 128;
        length -= 128;
    }
    // Four lanes 64 bytes apart again: lane i + 4 is what follows lane i.
    const __m128i by4 = _mm_set_epi64x(static_cast<long long>(K2), static_cast<long long>(K1));
    x1 = Fold(_mm256_castsi256_si128(y1), by4, _mm256_castsi256_si128(y3));
    x2 = Fold(_mm256_extracti128_si256(y1, 1), by4, _mm256_extracti128_si256(y3, 1));
    x3 = Fold(_mm256_castsi256_si128(y2), by4, _mm256_castsi256_si128(y4));
    x4 = Fold(_mm256_extracti128_si256(y2, 1), by4, _mm256_extracti128_si256(y4, 1));
}

#endif

// length is at least 64 and a multiple of 16. Wide: with 256-bit registers
// where the file holds them (PNG_CRC_FOLD_WIDE).
template <bool Wide>
inline std::uint32_t FoldingUpdate(std::uint32_t crc, const std::uint8_t* p, std::size_t length)
{
    __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = Load(p + 16);
    __m128i x3 = Load(p + 32);
    __m128i x4 = Load(p + 48);
    p += 64;
    length -= 64;

#if defined(PNG_CRC_FOLD_WIDE)
    if (Wide && length >= 128) FoldWide(x1, x2, x3, x4, p, length);
#endif

    const __m128i by4 = _mm_set_epi64x(static_cast<long long>(K2), static_cast<long long>(K1));
    while (length >= 64) {
        x1 = Fold(x1, by4, Load(p));
        x2 = Fold(x2, by4, Load(p + 16));
        x3 = Fold(x3, by4, Load(p + 32));
        x4 = Fold(x4, by4, Load(p + 48));
        p += 64;
        length -= 64;
    }

    const __m128i by1 = _mm_set_epi64x(static_cast<long long>(K4), static_cast<long long>(K3));
    x1 = Fold(x1, by1, x2);
    x1 = Fold(x1, by1, x3);
    x1 = Fold(x1, by1, x4);
    while (length >= 16) {
        x1 = Fold(x1, by1, Load(p));
        p += 16;
        length -= 16;
    }

    // 128 bits to 64, then to 32 by Barrett reduction.
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    __m128i x2b = _mm_srli_si128(x1, 8);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, by1, 0x10), x2b);
    x2b = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), _mm_cvtsi64_si128(static_cast<long long>(K5)), 0x00), x2b);
    const __m128i barrett = _mm_set_epi64x(static_cast<long long>(Mu), static_cast<long long>(ReflectedPolynomial));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), barrett, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

// Whole 16-byte steps folded from 64 bytes on, zlib's for the rest.
template <bool Wide>
std::uint32_t FoldThenZlib(std::uint32_t crc, const std::uint8_t* bytes, std::size_t length)
{
    if (length >= 64) {
        const std::size_t whole = length & ~std::size_t{15};
        crc = FoldingUpdate<Wide>(crc, bytes, whole);
        bytes += whole;
        length -= whole;
    }
    return length > 0 ? pngmill::scalar::Crc32(crc, bytes, length) : crc;
}

}  // namespace
