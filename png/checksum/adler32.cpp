#include "png/checksum/adler32.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include "png/checksum/checksum_kernels.h"
#include "png/core/kernels.h"

std::uint32_t Adler32Update(std::uint32_t adler, const void* data, std::size_t length)
{
    return pngmill::ActiveKernels().adler32(adler, static_cast<const std::uint8_t*>(data), length);
}

namespace pngmill::scalar {

std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t length)
{
    return length > 0 ? static_cast<std::uint32_t>(adler32_z(adler, data, length)) : adler;
}

}  // namespace pngmill::scalar

namespace pngmill::isal {

std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t length)
{
    // ISA-L's pays for its set-up from a block or two on, as ours do.
    if (length < 64) return scalar::Adler32(adler, data, length);
    return isal_adler32(adler, data, length);
}

}  // namespace pngmill::isal
