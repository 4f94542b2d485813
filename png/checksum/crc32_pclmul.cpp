// CRC-32 folding 64 bytes a step by carry-less multiplication (PCLMULQDQ
// with SSE2).
#include "png/checksum/crc32_fold.h"

namespace pngmill::pclmul {

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t length)
{
    return FoldThenZlib<false>(crc, data, length);
}

}  // namespace pngmill::pclmul
