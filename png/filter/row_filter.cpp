#include "png/filter/row_filter.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "png/core/kernels.h"
#include "png/filter/predict.h"

namespace {

// raw: the row; prior: the previous raw row; out: the candidate. Bytes before
// the first filter step have 0 as left and upper-left neighbours.

// Candidates never overlap the rows they come from, which lets every loop
// here run on whole vectors.

void ComputeSub(const std::uint8_t* __restrict raw, std::uint8_t* __restrict out, std::size_t n, unsigned step)
{
    const std::size_t head = n < step ? n : step;
    std::memcpy(out, raw, head);
    for (std::size_t i = step; i < n; ++i) out[i] = static_cast<std::uint8_t>(raw[i] - raw[i - step]);
}

void ComputeUp(const std::uint8_t* __restrict raw, const std::uint8_t* __restrict prior, std::uint8_t* __restrict out,
               std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(raw[i] - prior[i]);
}

void ComputeAverage(const std::uint8_t* __restrict raw, const std::uint8_t* __restrict prior, std::uint8_t* __restrict out,
                    std::size_t n, unsigned step)
{
    const std::size_t head = n < step ? n : step;
    for (std::size_t i = 0; i < head; ++i) out[i] = static_cast<std::uint8_t>(raw[i] - predict::Average(0, prior[i]));
    for (std::size_t i = step; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(raw[i] - predict::Average(raw[i - step], prior[i]));
}

void ComputePaeth(const std::uint8_t* __restrict raw, const std::uint8_t* __restrict prior, std::uint8_t* __restrict out,
                  std::size_t n, unsigned step)
{
    const std::size_t head = n < step ? n : step;
    for (std::size_t i = 0; i < head; ++i) out[i] = static_cast<std::uint8_t>(raw[i] - prior[i]);
    for (std::size_t i = step; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(raw[i] - predict::Paeth(raw[i - step], prior[i], prior[i - step]));
}

}  // namespace

RowFilterSet::RowFilterSet(std::uint8_t filterSet, std::size_t fullRowBytes, unsigned filterStep)
    : filterSet_(filterSet), rowBytes_(fullRowBytes), step_(filterStep), current_(fullRowBytes + 1, 0)
{
    // Sub is kept whatever the set, for rows that may not look above.
    candidates_[FilterNone].assign(fullRowBytes + 1, 0);
    for (std::uint8_t t = FilterSub; t <= FilterPaeth; ++t)
        if ((filterSet_ | pfSub) & (1u << t)) candidates_[t].assign(fullRowBytes + 1, t);
}

void RowFilterSet::BeginPass(std::size_t rowBytes)
{
    rowBytes_ = rowBytes;
    std::memset(candidates_[FilterNone].data(), 0, rowBytes + 1);
}

std::size_t RowFilterSet::RepeatScore(const std::uint8_t* row, std::size_t rowBytes)
{
    std::size_t score = 0;
    for (std::size_t k = 2; k < rowBytes; ++k)
        if (row[k] == row[k - 1] || row[k] == row[k - 2]) ++score;
    return score;
}

std::size_t RowFilterSet::SignedSum(const std::uint8_t* row, std::size_t rowBytes)
{
    return pngmill::ActiveKernels().signedSum(row, rowBytes);
}

std::uint8_t RowFilterSet::ChooseRowFilter(Choice choice)
{
    return ChooseRowFilter(choice, pfAll);
}

std::uint8_t RowFilterSet::ChooseRowFilter(Choice choice, std::uint8_t allowed)
{
    const std::uint8_t* raw = current_.data() + 1;
    const std::uint8_t* prior = candidates_[FilterNone].data() + 1;
    const std::size_t n = rowBytes_;
    std::uint8_t set = filterSet_ & allowed & pfAll;
    if (set == 0) set = pfNone;
    if (set == pfAll && choice == Choice::SmallestSum) {
        // Every candidate and its score in one pass over the row.
        std::uint8_t* const out[4] = {candidates_[FilterSub].data() + 1, candidates_[FilterUp].data() + 1,
                                      candidates_[FilterAverage].data() + 1, candidates_[FilterPaeth].data() + 1};
        std::size_t sums[5];
        pngmill::ActiveKernels().filterEveryCandidate(raw, prior, out, n, step_, sums);
        std::swap(current_, candidates_[FilterNone]);
        std::uint8_t best = FilterNone;
        for (std::uint8_t t = FilterSub; t <= FilterPaeth; ++t)
            if (sums[t] < sums[best]) best = t;
        return best;
    }
    if (set & pfSub) ComputeSub(raw, candidates_[FilterSub].data() + 1, n, step_);
    if (set & pfUp) ComputeUp(raw, prior, candidates_[FilterUp].data() + 1, n);
    if (set & pfAverage) ComputeAverage(raw, prior, candidates_[FilterAverage].data() + 1, n, step_);
    if (set & pfPaeth) ComputePaeth(raw, prior, candidates_[FilterPaeth].data() + 1, n, step_);
    // The raw row becomes the None candidate and the previous row of the
    // next; the old previous row takes the next raw row. Both keep a 0 as
    // their filter-type byte.
    std::swap(current_, candidates_[FilterNone]);

    if (set == pfNone) return FilterNone;
    // A set of one type writes that type without scoring.
    if ((set & (set - 1)) == 0) {
        std::uint8_t only = 0;
        while (!(set & (1u << only))) ++only;
        return only;
    }
    std::uint8_t best = FilterNone;
    std::size_t bestScore = 0;
    if (choice == Choice::SmallestSum) {
        bestScore = SIZE_MAX;
        const auto signedSum = pngmill::ActiveKernels().signedSum;
        for (std::uint8_t t = FilterNone; t <= FilterPaeth; ++t) {
            if (!(set & (1u << t))) continue;
            const std::size_t score = signedSum(candidates_[t].data() + 1, n);
            if (score < bestScore) {
                best = t;
                bestScore = score;
            }
        }
        return best;
    }
    for (std::uint8_t t = FilterNone; t <= FilterPaeth; ++t) {
        if (!(set & (1u << t))) continue;
        const std::size_t score = RepeatScore(candidates_[t].data() + 1, n);
        if (score > bestScore) {
            best = t;
            bestScore = score;
        }
    }
    return best;
}
