// Adler-32, the checksum of a zlib stream's data.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t Adler32Start = 1;

// Feeds bytes into a running checksum (start from Adler32Start), with the
// active level's kernel (core/kernels.h): zlib's at the scalar level,
// ISA-L's at SSE2 and SSSE3, blocks of 32 bytes with AVX2 and of 64 bytes
// with AVX-512 and VNNI (zlib's taking the bytes they leave over).
std::uint32_t Adler32Update(std::uint32_t adler, const void* data, std::size_t length);
