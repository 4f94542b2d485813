// What the Adler-32 block kernels (adler32_avx2.cpp, adler32_avx512.cpp)
// share: folding a run of blocks' sums into the running value. Internal
// linkage, as each compiles it with its own instruction set (see
// filter/unfilter_pixels.h).
#pragma once

#include <cstdint>

namespace {

constexpr std::uint32_t AdlerBase = 65521;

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
    s2 = static_cast<std::uint32_t>((s2 + bytes % AdlerBase * s1 + blockSize * (before % AdlerBase) + weighted) % AdlerBase);
    s1 = static_cast<std::uint32_t>((s1 + sum) % AdlerBase);
}

}  // namespace
