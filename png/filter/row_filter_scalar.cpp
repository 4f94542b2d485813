// The writer's filter kernels in plain C++: the reference for every level,
// and what a build without vector kernels runs.
#include "png/filter/row_filter_bytes.h"
#include "png/filter/row_filter_kernels.h"

namespace pngmill::scalar {

void FilterEveryCandidate(const std::uint8_t* raw, const std::uint8_t* prior, std::uint8_t* const out[4], std::size_t n,
                          unsigned step, std::size_t sums[5])
{
    for (int t = 0; t < 5; ++t) sums[t] = 0;
    for (std::size_t i = 0; i < n; ++i) rowfilter::FilterOneByte(raw, prior, out, i, step, sums);
}

std::size_t SignedSum(const std::uint8_t* row, std::size_t n)
{
    std::size_t sum = 0;
    for (std::size_t k = 0; k < n; ++k) sum += rowfilter::Magnitude(row[k]);
    return sum;
}

}  // namespace pngmill::scalar
