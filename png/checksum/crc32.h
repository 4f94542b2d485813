// CRC-32 of the PNG standard (polynomial 0xEDB88320, reflected).
#pragma once

#include <cstddef>
#include <cstdint>

// Feeds bytes into a running register (start from 0xFFFFFFFF), with the
// active level's kernel (core/kernels.h): zlib's, or folding by carry-less
// multiplication where the processor has it.
std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t length);

// The CRC a chunk carries: the complement of the register after its type and data.
inline std::uint32_t Crc32Final(std::uint32_t crc)
{
    return ~crc;
}

inline constexpr std::uint32_t Crc32Start = 0xFFFFFFFFu;

// Whether readers check the CRC of each chunk. Fuzzing builds may leave the
// check out so that mutated data gets past the framing.
#ifdef PNG_FUZZING_SKIP_CRC
inline constexpr bool CheckCrc = false;
#else
inline constexpr bool CheckCrc = true;
#endif
