// The checksum kernels of each instruction-set level, chosen in
// core/kernels.cpp. Each takes and gives the running value as
// Adler32Update and Crc32Update do.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pngmill::scalar {
std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t length);  // zlib's
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t length);      // zlib's
}  // namespace pngmill::scalar

// ISA-L's, which picks its own instruction set: the SSE2 and SSSE3 levels'
// (adler32.cpp).
namespace pngmill::isal {
std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t length);
}

// 32-byte blocks (adler32_avx2.cpp).
namespace pngmill::avx2 {
std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t length);
}

// 64-byte blocks with the dot products of bytes, VNNI (adler32_avx512.cpp).
namespace pngmill::avx512 {
std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t length);
}

// Folding 64 bytes a step by carry-less multiplication, PCLMULQDQ with SSE2
// (crc32_pclmul.cpp).
namespace pngmill::pclmul {
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t length);
}

// The same 128 bytes a step in 256-bit registers, VPCLMULQDQ with AVX2
// (crc32_vpclmul.cpp).
namespace pngmill::vpclmul {
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t length);
}
