#include "png/checksum/crc32.h"

#include <zlib.h>

#include <climits>

#include "png/checksum/checksum_kernels.h"
#include "png/core/kernels.h"

std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t length)
{
    return pngmill::ActiveKernels().crc32(crc, static_cast<const std::uint8_t*>(data), length);
}

namespace pngmill::scalar {

// zlib's CRC, the PNG standard's (reflected polynomial 0xEDB88320); it takes
// and gives the complemented register.
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* bytes, std::size_t length)
{
    uLong value = ~crc & 0xFFFFFFFFu;
    while (length > 0) {
        const auto piece = static_cast<uInt>(length > UINT_MAX ? UINT_MAX : length);
        value = crc32(value, bytes, piece);
        bytes += piece;
        length -= piece;
    }
    return ~static_cast<std::uint32_t>(value);
}

}  // namespace pngmill::scalar
