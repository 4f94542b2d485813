// The writer's filter kernels in plain C++: the reference for every level,
// and what a build without vector kernels runs.
#include <cstdlib>
#include <cstring>

#include "png/filter/row_filter_bytes.h"
#include "png/filter/row_filter_kernels.h"

namespace pngmill::scalar {

namespace {

// Magnitude without a branch: the byte as signed, its absolute value.
inline std::size_t Size(std::uint8_t b)
{
    return static_cast<std::size_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(b))));
}

}  // namespace

void FilterEveryCandidate(const std::uint8_t* raw, const std::uint8_t* prior, std::uint8_t* const out[4], std::size_t n,
                          unsigned step, std::size_t sums[5])
{
    for (int t = 0; t < 5; ++t) sums[t] = 0;
    // The first pixel has no left neighbours; past it every byte has all
    // three, so the loop asks nothing of where it is.
    const std::size_t head = n < step ? n : step;
    for (std::size_t i = 0; i < head; ++i) rowfilter::FilterOneByte(raw, prior, out, i, step, sums);
    std::size_t none = 0, sub = 0, up = 0, average = 0, paeth = 0;
    for (std::size_t i = head; i < n; ++i) {
        const unsigned x = raw[i], a = raw[i - step], b = prior[i], c = prior[i - step];
        const auto s = static_cast<std::uint8_t>(x - a);
        const auto u = static_cast<std::uint8_t>(x - b);
        const auto v = static_cast<std::uint8_t>(x - predict::Average(a, b));
        const auto p = static_cast<std::uint8_t>(x - predict::Paeth(a, b, c));
        out[0][i] = s;
        out[1][i] = u;
        out[2][i] = v;
        out[3][i] = p;
        none += Size(static_cast<std::uint8_t>(x));
        sub += Size(s);
        up += Size(u);
        average += Size(v);
        paeth += Size(p);
    }
    sums[0] += none;
    sums[1] += sub;
    sums[2] += up;
    sums[3] += average;
    sums[4] += paeth;
}

std::size_t SignedSum(const std::uint8_t* row, std::size_t n)
{
    std::size_t sum = 0;
    for (std::size_t k = 0; k < n; ++k) sum += Size(row[k]);
    return sum;
}

void CopyRowsNotingRepeats(const std::uint8_t* in, std::size_t stride, std::size_t n, std::size_t rows, std::uint8_t type,
                           std::uint8_t* out, std::uint8_t* repeats, std::uint64_t* sums)
{
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint8_t* row = in + r * stride;
        std::uint8_t* to = out + r * (n + 1);
        to[0] = type;
        std::memcpy(to + 1, row, n);
        repeats[r] = r != 0 && std::memcmp(row, row - stride, n) == 0 ? 1 : 0;
        if (repeats[r] != 0) continue;
        std::uint64_t sum = 0, weighted = 0;
        for (std::size_t k = 0; k <= n; ++k) {
            sum += to[k];
            weighted += std::uint64_t{to[k]} * (n + 1 - k);
        }
        sums[2 * r] = sum;
        sums[2 * r + 1] = weighted;
    }
}

}  // namespace pngmill::scalar
