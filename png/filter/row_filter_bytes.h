// One byte of every filter candidate, for the plain kernel and for the bytes
// the vector kernels leave at a row's end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "png/filter/predict.h"

namespace rowfilter {
// Internal linkage: the files of each instruction set compile these with
// their own flags (see predict.h).
namespace {

// A byte taken as signed, its magnitude (128 stays 128).
inline std::size_t Magnitude(std::uint8_t b)
{
    return b < 128 ? b : 256u - b;
}

// Byte i of every candidate, its magnitudes added to sums.
inline void FilterOneByte(const std::uint8_t* raw, const std::uint8_t* prior, std::uint8_t* const out[4], std::size_t i,
                          unsigned step, std::size_t sums[5])
{
    const auto a = static_cast<std::uint8_t>(i >= step ? raw[i - step] : 0);
    const std::uint8_t b = prior[i];
    const auto c = static_cast<std::uint8_t>(i >= step ? prior[i - step] : 0);
    const auto sub = static_cast<std::uint8_t>(raw[i] - a);
    const auto up = static_cast<std::uint8_t>(raw[i] - b);
    const auto average = static_cast<std::uint8_t>(raw[i] - predict::Average(a, b));
    const auto paeth = static_cast<std::uint8_t>(raw[i] - predict::PaethReference(a, b, c));
    out[0][i] = sub;
    out[1][i] = up;
    out[2][i] = average;
    out[3][i] = paeth;
    sums[0] += Magnitude(raw[i]);
    sums[1] += Magnitude(sub);
    sums[2] += Magnitude(up);
    sums[3] += Magnitude(average);
    sums[4] += Magnitude(paeth);
}

}  // namespace
}  // namespace rowfilter
