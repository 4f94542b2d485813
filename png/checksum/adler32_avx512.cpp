// Adler-32 in 64-byte blocks with AVX-512 and its dot products of bytes
// (VNNI); zlib's takes the bytes they leave.
#include <immintrin.h>

#include "png/checksum/adler32_blocks.h"
#include "png/checksum/checksum_kernels.h"

namespace {

// The lanes' sum, through memory: g++ 12's intrinsics that narrow a 512-bit
// register start from an undefined value it then warns about.
template <class Lane>
std::uint64_t SumLanes(__m512i v)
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
void Blocks512(std::uint32_t& s1, std::uint32_t& s2, const std::uint8_t*& p, std::size_t& length)
{
    constexpr std::size_t MostBlocks = 4096;
    alignas(64) static constexpr std::uint8_t Weights[64] = {
        64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43,
        42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21,
        20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1};
    const __m512i weights = _mm512_load_si512(Weights);
    const __m512i zero = _mm512_setzero_si512();
    while (length >= 64) {
        std::size_t blocks = (length / 64 < MostBlocks ? length / 64 : MostBlocks);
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

}  // namespace

namespace pngmill::avx512 {

std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t length)
{
    if (length < 64) return scalar::Adler32(adler, data, length);
    std::uint32_t s1 = adler & 0xFFFF;
    std::uint32_t s2 = adler >> 16;
    Blocks512(s1, s2, data, length);
    adler = (s2 << 16) | s1;
    return length > 0 ? scalar::Adler32(adler, data, length) : adler;
}

}  // namespace pngmill::avx512
