#include "png/checksum/adler32.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>

#include "png/checksum/checksum_kernels.h"
#include "png/core/invariant.h"
#include "png/core/kernels.h"

std::uint32_t Adler32Update(std::uint32_t adler, const void* data, std::size_t length)
{
    return pngmill::ActiveKernels().adler32(adler, static_cast<const std::uint8_t*>(data), length);
}

std::uint32_t Adler32FromRowSums(std::uint32_t adler, std::size_t bytes, const std::uint64_t* sums, const std::uint8_t* repeats,
                                 std::size_t rows)
{
    // A row of L bytes with sums s and t takes the running sums a and b to
    // a + s and b + L a + t; k rows alike, to a + k s and
    // b + k L a + k t + L s k (k - 1) / 2.
    constexpr std::uint64_t Base = 65521;
    PNG_INVARIANT(bytes <= (std::size_t{1} << 20) + 1 && (rows == 0 || repeats[0] == 0));
    std::uint64_t a = adler & 0xFFFF, b = adler >> 16;
    const std::uint64_t length = bytes % Base;
    std::uint64_t s = 0, t = 0;
    for (std::size_t r = 0; r < rows;) {
        if (repeats[r] == 0) {
            // Below 2^28 and 2^48; a is kept below 2^32 and b below 2^63,
            // reduced only when they near that.
            s = sums[2 * r];
            t = sums[2 * r + 1];
            b += length * a + t;
            a += s;
            if (a >= (std::uint64_t{1} << 31)) a %= Base;
            if (b >= (std::uint64_t{1} << 62)) b %= Base;
            ++r;
            continue;
        }
        const std::uint8_t* next = std::find(repeats + r, repeats + rows, 0);
        const std::uint64_t k = static_cast<std::uint64_t>(next - (repeats + r));
        a %= Base;
        b %= Base;
        s %= Base;
        t %= Base;
        const std::uint64_t km = k % Base;
        const std::uint64_t pairs = (k % 2 == 0 ? (k / 2) % Base * ((k - 1) % Base) : km * ((k - 1) / 2 % Base)) % Base;
        b = (b + km * length % Base * a + km * t + pairs * (length * s % Base)) % Base;
        a = (a + km * s) % Base;
        r += static_cast<std::size_t>(k);
    }
    return static_cast<std::uint32_t>((b % Base) << 16 | (a % Base));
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
