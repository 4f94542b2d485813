// CRC-32 folding 128 bytes a step in 256-bit registers (VPCLMULQDQ with
// AVX2), the 64-byte fold before and after.
#define PNG_CRC_FOLD_WIDE
#include "png/checksum/crc32_fold.h"

namespace pngmill::vpclmul {

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t length)
{
    return FoldThenZlib<true>(crc, data, length);
}

}  // namespace pngmill::vpclmul
