// Adler-32, the checksum of a zlib stream's data.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t Adler32Start = 1;

// Feeds bytes into a running checksum (start from Adler32Start), the
// fastest way the processor allows.
std::uint32_t Adler32Update(std::uint32_t adler, const void* data, std::size_t length);

// The ways of working it out, for tests that hold each to the same results:
// zlib's, ISA-L's, 32-byte blocks with AVX2 and 64-byte blocks with AVX-512
// (zlib's taking the bytes they leave over).
enum class Adler32Way { Zlib, Isal, Avx2, Avx512 };
bool Adler32WayAvailable(Adler32Way way);
std::uint32_t Adler32UpdateWith(Adler32Way way, std::uint32_t adler, const void* data, std::size_t length);
