// The writer's row filters: computing the candidates of a filter set and
// choosing the one to write.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Sub, Up, Average and Paeth of a row into out[0..3], and the signed sums of
// the row and of each (sums[0] the row's, then by filter type): the plain
// form, and the fastest the processor has (AVX2, 32 bytes a step). Bytes
// before the first filter step have 0 as left and upper-left neighbours.
void FilterEveryCandidate(const std::uint8_t* raw, const std::uint8_t* prior, std::uint8_t* const out[4], std::size_t n,
                          unsigned step, std::size_t sums[5]);
void FilterEveryCandidatePlain(const std::uint8_t* raw, const std::uint8_t* prior, std::uint8_t* const out[4], std::size_t n,
                               unsigned step, std::size_t sums[5]);
#if defined(__x86_64__) || defined(__i386__)
void FilterEveryCandidateAvx2(const std::uint8_t* raw, const std::uint8_t* prior, std::uint8_t* const out[4], std::size_t n,
                              unsigned step, std::size_t sums[5]);
#endif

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
    // The sum of |b| over the bytes b taken as signed: sixteen bytes a step
    // with SSE2, the plain loop otherwise and for the bytes left over.
    static std::size_t SignedSum(const std::uint8_t* row, std::size_t rowBytes);
    static std::size_t SignedSumPlain(const std::uint8_t* row, std::size_t rowBytes);

private:
    std::uint8_t filterSet_;
    std::size_t rowBytes_;
    unsigned step_;
    std::vector<std::uint8_t> current_;
    std::array<std::vector<std::uint8_t>, 5> candidates_;
};
