#include "png/crc32.h"

#include <zlib.h>

#include <climits>

// zlib computes the same CRC (the PNG standard's, reflected polynomial
// 0xEDB88320) several bytes a step; it takes and gives the complemented
// register, hence the complements here.
std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const Bytef*>(data);
    uLong value = ~crc & 0xFFFFFFFFu;
    while (length > 0) {
        const auto piece = static_cast<uInt>(length > UINT_MAX ? UINT_MAX : length);
        value = crc32(value, bytes, piece);
        bytes += piece;
        length -= piece;
    }
    return ~static_cast<std::uint32_t>(value);
}
