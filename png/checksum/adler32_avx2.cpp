// Adler-32 in 32-byte blocks with AVX2; zlib's takes the bytes they leave.
#include <immintrin.h>

#include "png/checksum/adler32_blocks.h"
#include "png/checksum/checksum_kernels.h"

namespace {

// Computes Adler-32 by splitting the checksum into its two running sums, feeding them whole
// 32-byte blocks and packing them again. Blocks256 gathers three totals per batch: the bytes, the
// bytes seen before each block, and the bytes weighted by their place. The lane helpers fold these
// vectors to single numbers for Reduce, which brings them into the running sums. Adler32 leaves
// short inputs and the last bytes to the scalar version.
std::uint64_t SumLanes64(__m256i v)
{
    const __m128i pair = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(pair)) + static_cast<std::uint64_t>(_mm_extract_epi64(pair, 1));
}

std::uint32_t SumLanes32(__m256i v)
{
    __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    // 0x4E swaps the 64-bit halves and 0xB1 the neighbours within them, so two additions leave the
    // sum of all lanes in the lowest.
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(x));
}

// 32-byte blocks: the weights by pmaddubsw (pairs, at most 255 * 63) and
// pmaddwd into 32-bit lanes. 8 lanes times at most 255 * 122 a block stay
// below 2^32 for 8192 blocks.
void Blocks256(std::uint32_t& s1, std::uint32_t& s2, const std::uint8_t*& p, std::size_t& length)
{
    constexpr std::size_t MostBlocks = 8192;
    // Within a block the first byte enters the second sum 32 times and the last byte once.
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                                             12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    while (length >= 32) {
        std::size_t blocks = (length / 32 < MostBlocks ? length / 32 : MostBlocks);
        // Kept apart because the loop below counts blocks down.
        const std::size_t bytes = blocks * 32;
        __m256i sum = zero, before = zero, weightedA = zero, weightedB = zero;
        for (; blocks >= 2; blocks -= 2) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
            // Must come before the block's own bytes are added. With block sums 10, 20 and 30,
            // before becomes 0 + 10 + 30 = 40, and these earlier bytes add 32 * 40 to the second
            // sum.
            before = _mm256_add_epi64(before, sum);
            sum = _mm256_add_epi64(sum, _mm256_sad_epu8(a, zero));
            before = _mm256_add_epi64(before, sum);
            sum = _mm256_add_epi64(sum, _mm256_sad_epu8(b, zero));
            // maddubs takes its first operand as unsigned and its second as signed, so the data
            // has to come first.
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

}  // namespace

namespace pngmill::avx2 {

std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t length)
{
    // The blocks pay for their set-up from a block or two on.
    if (length < 64) return scalar::Adler32(adler, data, length);
    std::uint32_t s1 = adler & 0xFFFF;
    std::uint32_t s2 = adler >> 16;
    // Advances data and lowers length by reference: of 100 bytes it takes 96 and leaves 4 for the
    // scalar call below.
    Blocks256(s1, s2, data, length);
    adler = (s2 << 16) | s1;
    return length > 0 ? scalar::Adler32(adler, data, length) : adler;
}

}  // namespace pngmill::avx2
