#include "png/checksum/adler32.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "png/core/cpu_features.h"

namespace {

constexpr std::uint32_t Base = 65521;

#if defined(__x86_64__)

// Blocks of B bytes, byte i of a block weighing B - i in s2. Over K whole
// blocks from sums s1, s2:
//   s1' = s1 + sum of all bytes
//   s2' = s2 + K*B*s1 + B * (sum over blocks of the bytes of the blocks
//         before it) + sum over blocks of the weighted bytes of the block.
// The vector loops keep the three sums in lanes: the byte sums in 64-bit
// lanes (psadbw), the running total of those before each block likewise,
// and the weighted sums in 32-bit lanes, reduced to scalars every
// MostBlocks blocks, before they could wrap.
void Reduce(std::uint32_t& s1, std::uint32_t& s2, std::uint64_t bytes, std::uint64_t sum, std::uint64_t before,
            std::uint64_t weighted, unsigned blockSize)
{
    s2 = static_cast<std::uint32_t>((s2 + bytes % Base * s1 + blockSize * (before % Base) + weighted) % Base);
    s1 = static_cast<std::uint32_t>((s1 + sum) % Base);
}

#define PNG_ADLER_512 __attribute__((target("avx512f,avx512bw,avx512vnni")))
#define PNG_ADLER_256 __attribute__((target("avx2")))

PNG_ADLER_256 std::uint64_t SumLanes64(__m256i v)
{
    const __m128i pair = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(pair)) + static_cast<std::uint64_t>(_mm_extract_epi64(pair, 1));
}

PNG_ADLER_256 std::uint32_t SumLanes32(__m256i v)
{
    __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(x));
}

// The lanes' sum, through memory: g++ 12's intrinsics that narrow a 512-bit
// register start from an undefined value it then warns about.
template <class Lane>
PNG_ADLER_512 std::uint64_t SumLanes(__m512i v)
{
    alignas(64) Lane lanes[64 / sizeof(Lane)];
    _mm512_store_si512(lanes, v);
    std::uint64_t total = 0;
    for (const Lane lane : lanes) total += lane;
    return total;
}

// 64-byte blocks: the weights by vpdpbusd, four bytes of weights 64 - i into
// each 32-bit lane, at most 255 * 250 a block; the lanes are summed in 64
// bits.
PNG_ADLER_512 void Blocks512(std::uint32_t& s1, std::uint32_t& s2, const std::uint8_t*& p, std::size_t& length)
{
    constexpr std::size_t MostBlocks = 4096;
    alignas(64) static constexpr std::uint8_t Weights[64] = {
        64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43,
        42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21,
        20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1};
    const __m512i weights = _mm512_load_si512(Weights);
    const __m512i zero = _mm512_setzero_si512();
    while (length >= 64) {
        std::size_t blocks = std::min(length / 64, MostBlocks);
        const std::size_t bytes = blocks * 64;
        __m512i sum = zero, before = zero, weightedA = zero, weightedB = zero;
        for (; blocks >= 2; blocks -= 2) {
            const __m512i a = _mm512_loadu_si512(p);
            const __m512i b = _mm512_loadu_si512(p + 64);
            before = _mm512_add_epi64(before, sum);
            sum = _mm512_add_epi64(sum, _mm512_sad_epu8(a, zero));
            before = _mm512_add_epi64(before, sum);
            sum = _mm512_add_epi64(sum, _mm512_sad_epu8(b, zero));
            weightedA = _mm512_dpbusd_epi32(weightedA, a, weights);
            weightedB = _mm512_dpbusd_epi32(weightedB, b, weights);
            p += 128;
        }
        if (blocks > 0) {
            const __m512i a = _mm512_loadu_si512(p);
            before = _mm512_add_epi64(before, sum);
            sum = _mm512_add_epi64(sum, _mm512_sad_epu8(a, zero));
            weightedA = _mm512_dpbusd_epi32(weightedA, a, weights);
            p += 64;
        }
        const std::uint64_t weighted = SumLanes<std::uint32_t>(weightedA) + SumLanes<std::uint32_t>(weightedB);
        Reduce(s1, s2, bytes, SumLanes<std::uint64_t>(sum), SumLanes<std::uint64_t>(before), weighted, 64);
        length -= bytes;
    }
}

// 32-byte blocks: the weights by pmaddubsw (pairs, at most 255 * 63) and
// pmaddwd into 32-bit lanes. 8 lanes times at most 255 * 122 a block stay
// below 2^32 for 8192 blocks.
PNG_ADLER_256 void Blocks256(std::uint32_t& s1, std::uint32_t& s2, const std::uint8_t*& p, std::size_t& length)
{
    constexpr std::size_t MostBlocks = 8192;
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                                             12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    while (length >= 32) {
        std::size_t blocks = std::min(length / 32, MostBlocks);
        const std::size_t bytes = blocks * 32;
        __m256i sum = zero, before = zero, weightedA = zero, weightedB = zero;
        for (; blocks >= 2; blocks -= 2) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
            before = _mm256_add_epi64(before, sum);
            sum = _mm256_add_epi64(sum, _mm256_sad_epu8(a, zero));
            before = _mm256_add_epi64(before, sum);
            sum = _mm256_add_epi64(sum, _mm256_sad_epu8(b, zero));
            weightedA = _mm256_add_epi32(weightedA, _mm256_madd_epi16(_mm256_maddubs_epi16(a, weights), ones));
            weightedB = _mm256_add_epi32(weightedB, _mm256_madd_epi16(_mm256_maddubs_epi16(b, weights), ones));
            p += 64;
        }
        if (blocks > 0) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            before = _mm256_add_epi64(before, sum);
            sum = _mm256_add_epi64(sum, _mm256_sad_epu8(a, zero));
            weightedA = _mm256_add_epi32(weightedA, _mm256_madd_epi16(_mm256_maddubs_epi16(a, weights), ones));
            p += 32;
        }
        Reduce(s1, s2, bytes, SumLanes64(sum), SumLanes64(before), SumLanes32(_mm256_add_epi32(weightedA, weightedB)), 32);
        length -= bytes;
    }
}

#endif

}  // namespace

bool Adler32WayAvailable(Adler32Way way)
{
    switch (way) {
    case Adler32Way::Zlib:
    case Adler32Way::Isal:
        return true;
#if defined(__x86_64__)
    case Adler32Way::Avx2:
        return cpu::HasAvx2();
    case Adler32Way::Avx512:
        return cpu::HasAvx512Vnni();
#else
    case Adler32Way::Avx2:
    case Adler32Way::Avx512:
        return false;
#endif
    }
    return false;
}

std::uint32_t Adler32UpdateWith(Adler32Way way, std::uint32_t adler, const void* data, std::size_t length)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (way == Adler32Way::Isal) return isal_adler32(adler, p, length);
#if defined(__x86_64__)
    if (way == Adler32Way::Avx512 || way == Adler32Way::Avx2) {
        std::uint32_t s1 = adler & 0xFFFF;
        std::uint32_t s2 = adler >> 16;
        if (way == Adler32Way::Avx512)
            Blocks512(s1, s2, p, length);
        else
            Blocks256(s1, s2, p, length);
        adler = (s2 << 16) | s1;
    }
#endif
    // zlib's takes what the blocks leave over.
    return length > 0 ? static_cast<std::uint32_t>(adler32_z(adler, p, length)) : adler;
}

std::uint32_t Adler32Update(std::uint32_t adler, const void* data, std::size_t length)
{
    // The blocks pay for their set-up from a block or two on; ISA-L's own
    // takes SSE where there is no AVX2.
    static const Adler32Way best = Adler32WayAvailable(Adler32Way::Avx512) ? Adler32Way::Avx512
                                   : Adler32WayAvailable(Adler32Way::Avx2) ? Adler32Way::Avx2
                                                                           : Adler32Way::Isal;
    return Adler32UpdateWith(length >= 64 ? best : Adler32Way::Zlib, adler, data, length);
}
