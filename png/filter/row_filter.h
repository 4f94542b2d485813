// The writer's row filters: computing the candidates of a filter set and
// choosing the one to write. The kernels with vector forms (all four
// candidates scored in one pass, the signed sum) are the active level's
// (row_filter_kernels.h, chosen in core/kernels.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Candidate rows of one image being written. Each buffer holds a leading
// filter-type byte followed by the row, so a chosen candidate goes to the
// compressor in one piece. Candidate 0 (None) is the raw row, and after the
// choice it is the previous row of the next one.
class RowFilterSet {
public:
    RowFilterSet(std::uint8_t filterSet, std::size_t fullRowBytes, unsigned filterStep);

    // Where the row packer puts the raw row.
    std::uint8_t* CurrentRow() { return current_.data() + 1; }
    // Starts a new pass: rows of rowBytes bytes against an all-zero previous row.
    void BeginPass(std::size_t rowBytes);
    // How a type is chosen from a set of several: the most repeated bytes,
    // or the smallest sum of the bytes taken as signed (libpng's heuristic,
    // which gives smaller files on photographs and drawings alike).
    enum class Choice { MostRepeats, SmallestSum };
    // Filters the current row into the candidates of the set and returns the
    // type to write; its buffer (type byte first) is Candidate(type).
    std::uint8_t ChooseRowFilter(Choice choice = Choice::MostRepeats);
    // The same within the types of `allowed` and the set together (None
    // where they share none): a row that must not look at the row above
    // takes pfNone | pfSub.
    std::uint8_t ChooseRowFilter(Choice choice, std::uint8_t allowed);
    const std::uint8_t* Candidate(std::uint8_t type) const { return candidates_[type].data(); }

    // Repeated bytes of a candidate: positions k from 2 that equal the byte
    // one or two before; 0 for rows shorter than 3 bytes.
    static std::size_t RepeatScore(const std::uint8_t* row, std::size_t rowBytes);
    // The sum of |b| over the bytes b taken as signed, by the active level's
    // kernel (row_filter_kernels.h, as the choice of all four candidates).
    static std::size_t SignedSum(const std::uint8_t* row, std::size_t rowBytes);

private:
    std::uint8_t filterSet_;
    std::size_t rowBytes_;
    unsigned step_;
    std::vector<std::uint8_t> current_;
    std::array<std::vector<std::uint8_t>, 5> candidates_;
};
