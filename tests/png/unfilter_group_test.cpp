// Groups of rows unfiltered at once agree with the rows unfiltered one by
// one, at every level the machine runs that has groups (SSSE3's, AVX2's
// wide ones), for every mix of the types they take, at every row length
// around the edges of their blocks, with their outputs apart, in place, or
// over the row above.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "png/core/pngshared.h"
#include "png/filter/predict.h"
#include "png/filter/unfilter_group.h"
#include "support/simd_levels.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Rows one after another, each with its type byte first; byte i of a row
// with swapRedBlue comes from raw byte i with the pixel's first and third
// traded.
std::vector<Bytes> Reference(const std::vector<Bytes>& rows, const Bytes& above, unsigned bpp, bool swap)
{
    std::vector<Bytes> out;
    const Bytes* previous = &above;
    for (const Bytes& row : rows) {
        const std::size_t n = row.size() - 1;
        Bytes result(n);
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t source = i;
            if (swap && i % 3 != 1) source = i - i % 3 + (2 - i % 3);
            const unsigned left = i >= bpp ? result[i - bpp] : 0;
            const unsigned up = (*previous)[i];
            const unsigned upperLeft = i >= bpp ? (*previous)[i - bpp] : 0;
            unsigned predicted = 0;
            switch (row[0]) {
            case FilterSub: predicted = left; break;
            case FilterUp: predicted = up; break;
            case FilterAverage: predicted = (left + up) / 2; break;
            case FilterPaeth: predicted = predict::PaethReference(static_cast<std::uint8_t>(left), static_cast<std::uint8_t>(up), static_cast<std::uint8_t>(upperLeft)); break;
            default: break;
            }
            result[i] = static_cast<std::uint8_t>(row[1 + source] + predicted);
        }
        out.push_back(result);
        previous = &out.back();
    }
    return out;
}

enum class Outputs { Apart, InPlace, LastTwoInBuffersOverAbove };

struct Case {
    unsigned bpp;
    bool swap;
};

// Runs one group; every buffer is allocated to its exact size, so that the
// sanitizers see any access past one.
void CheckGroup(const Case& c, std::size_t pixels, const std::vector<std::uint8_t>& types, Outputs outputs, std::mt19937& random)
{
    const std::size_t n = pixels * c.bpp;
    const std::size_t count = types.size();
    const std::size_t rowSize = n + 1;
    auto block = std::make_unique<std::uint8_t[]>(count * rowSize);
    std::vector<Bytes> rows;
    for (std::size_t k = 0; k < count; ++k) {
        Bytes row{types[k]};
        for (std::size_t i = 0; i < n; ++i) row.push_back(static_cast<std::uint8_t>(random()));
        std::copy(row.begin(), row.end(), block.get() + k * rowSize);
        rows.push_back(row);
    }
    auto above = std::make_unique<std::uint8_t[]>(n);
    Bytes aboveBytes(n);
    for (std::size_t i = 0; i < n; ++i) above[i] = aboveBytes[i] = static_cast<std::uint8_t>(random());
    const std::vector<Bytes> expected = Reference(rows, aboveBytes, c.bpp, c.swap);

    std::vector<std::unique_ptr<std::uint8_t[]>> apart;
    std::vector<const std::uint8_t*> rowPointers;
    std::vector<std::uint8_t*> outPointers;
    for (std::size_t k = 0; k < count; ++k) {
        rowPointers.push_back(block.get() + k * rowSize);
        const bool ownBuffer = outputs == Outputs::Apart || (outputs == Outputs::LastTwoInBuffersOverAbove && k + 2 == count);
        if (outputs == Outputs::LastTwoInBuffersOverAbove && k + 1 == count) {
            outPointers.push_back(above.get());
        } else if (ownBuffer) {
            apart.push_back(std::make_unique<std::uint8_t[]>(n));
            outPointers.push_back(apart.back().get());
        } else {
            outPointers.push_back(block.get() + k * rowSize + 1);
        }
    }
    ASSERT_TRUE(UnfilterRowGroup(rowPointers.data(), outPointers.data(), above.get(), n, c.bpp, c.swap, count));
    for (std::size_t k = 0; k < count; ++k)
        ASSERT_EQ(Bytes(outPointers[k], outPointers[k] + n), expected[k]) << "row " << k;
}

const Case Cases[] = {{1, false}, {3, false}, {3, true}, {4, false}};

// The group sizes this processor runs for rows of n bytes.
std::vector<std::size_t> SizesFor(std::size_t n, unsigned bpp)
{
    std::vector<std::size_t> sizes;
    for (std::size_t size : {RowGroupSize(n, bpp), WideRowGroupSize(n, bpp)})
        if (size != 0) sizes.push_back(size);
    return sizes;
}

void CheckEveryMixAndLength();
void CheckDeclines();

// The levels with groups, one after another.
template <class Check>
void AtEveryLevelWithGroups(Check check)
{
    bool any = false;
    for (const pngmill::SimdLevel level : testpng::MachineLevels()) {
        const testpng::ScopedSimdLevel scoped(level);
        if (RowGroupSize(64, 1) == 0) continue;
        any = true;
        SCOPED_TRACE(testpng::LevelName(level));
        check();
        if (::testing::Test::HasFatalFailure()) return;
    }
    if (!any) GTEST_SKIP() << "no level here has groups of rows: they need SSSE3, which this processor or build lacks";
}

TEST(RowGroups, AgreeWithRowByRowForEveryMixAndLength)
{
    AtEveryLevelWithGroups([] { CheckEveryMixAndLength(); });
}

TEST(RowGroups, LevelsBelowSsse3HaveNone)
{
    for (const pngmill::SimdLevel level : testpng::MachineLevels()) {
        const testpng::ScopedSimdLevel scoped(level);
        const bool groups = level >= pngmill::SimdLevel::Ssse3;
        EXPECT_EQ(RowGroupSize(640, 1), groups ? 16u : 0u) << testpng::LevelName(level);
        EXPECT_EQ(WideRowGroupSize(640, 1), level >= pngmill::SimdLevel::Avx2 ? 32u : 0u) << testpng::LevelName(level);
    }
}

void CheckEveryMixAndLength()
{
    std::mt19937 random(5);
    for (const Case& c : Cases) {
        const std::size_t least = (32 + c.bpp - 1) / c.bpp;
        ASSERT_EQ(RowGroupSize(least * c.bpp - c.bpp, c.bpp), 0u);
        for (std::size_t count : {RowGroupSize(least * c.bpp, c.bpp), 2 * RowGroupSize(least * c.bpp, c.bpp)}) {
            std::vector<std::vector<std::uint8_t>> mixes;
            mixes.emplace_back(count, std::uint8_t{FilterSub});
            mixes.emplace_back(count, std::uint8_t{FilterAverage});
            // Half the rows None or Up, at random places, the rest Sub or
            // Average; and any mix of the four with half or more chaining.
            for (int i = 0; i < 8; ++i) {
                std::vector<std::uint8_t> mix;
                for (std::size_t k = 0; k < count; ++k)
                    mix.push_back(static_cast<std::uint8_t>(k % 2 == 0 ? random() % 2 * 2 : 1 + random() % 2 * 2));
                std::shuffle(mix.begin(), mix.end(), random);
                mixes.push_back(mix);
            }
            while (mixes.size() < 16) {
                std::vector<std::uint8_t> mix;
                for (std::size_t k = 0; k < count; ++k) mix.push_back(static_cast<std::uint8_t>(random() % 4));
                std::size_t chained = 0;
                for (std::uint8_t type : mix) chained += type == FilterSub || type == FilterAverage;
                if (2 * chained >= count) mixes.push_back(mix);
            }
            // Every length from the least to past a few blocks, and one long
            // row: the edges of the blocks fall everywhere.
            std::vector<std::size_t> lengths;
            for (std::size_t pixels = least; pixels < least + 4 * count + 40; ++pixels) lengths.push_back(pixels);
            lengths.push_back(2000 / c.bpp + 1);
            for (const std::size_t pixels : lengths) {
                const std::vector<std::size_t> sizes = SizesFor(pixels * c.bpp, c.bpp);
                if (std::find(sizes.begin(), sizes.end(), count) == sizes.end()) continue;
                for (const auto& mix : mixes)
                    for (Outputs outputs : {Outputs::Apart, Outputs::InPlace, Outputs::LastTwoInBuffersOverAbove}) {
                        SCOPED_TRACE("bpp " + std::to_string(c.bpp) + (c.swap ? " swapped" : "") + " rows " + std::to_string(count) +
                                     " pixels " + std::to_string(pixels) + " outputs " + std::to_string(static_cast<int>(outputs)) +
                                     " first type " + std::to_string(mix[0]));
                        CheckGroup(c, pixels, mix, outputs, random);
                        if (::testing::Test::HasFatalFailure()) return;
                    }
            }
        }
    }
}

TEST(RowGroups, DeclineRowsOfOtherTypesAndLeaveThemAlone)
{
    AtEveryLevelWithGroups([] { CheckDeclines(); });
}

void CheckDeclines()
{
    for (const Case& c : Cases) {
        const std::size_t n = 200 * c.bpp;
        for (const std::size_t count : SizesFor(n, c.bpp)) {
            // One row of a type the group cannot take; or too few rows that
            // chain: all None, all Up, or one row short of half Sub or Average.
            std::vector<std::vector<std::uint8_t>> mixes;
            for (std::uint8_t odd : {std::uint8_t{FilterPaeth}, std::uint8_t{5}, std::uint8_t{255}}) {
                mixes.emplace_back(count, std::uint8_t{FilterAverage});
                mixes.back()[count - 1] = odd;
            }
            mixes.emplace_back(count, std::uint8_t{FilterNone});
            mixes.emplace_back(count, std::uint8_t{FilterUp});
            mixes.emplace_back(count, std::uint8_t{FilterUp});
            for (std::size_t k = 0; k + 1 < count / 2; ++k) mixes.back()[k] = k % 2 == 0 ? FilterSub : FilterAverage;
            for (const auto& mix : mixes) {
                std::vector<Bytes> rows(count, Bytes(n + 1, 7));
                for (std::size_t k = 0; k < count; ++k) rows[k][0] = mix[k];
                std::vector<const std::uint8_t*> rowPointers;
                std::vector<Bytes> outs(count, Bytes(n, 0xAB));
                std::vector<std::uint8_t*> outPointers;
                for (std::size_t k = 0; k < count; ++k) {
                    rowPointers.push_back(rows[k].data());
                    outPointers.push_back(outs[k].data());
                }
                const Bytes above(n, 1);
                EXPECT_FALSE(UnfilterRowGroup(rowPointers.data(), outPointers.data(), above.data(), n, c.bpp, c.swap, count));
                for (const Bytes& out : outs) EXPECT_EQ(out, Bytes(n, 0xAB));
            }
        }
    }
    EXPECT_EQ(RowGroupSize(64, 2), 0u);
    EXPECT_EQ(RowGroupSize(64, 6), 0u);
    EXPECT_EQ(WideRowGroupSize(640, 6), 0u);
}

}  // namespace
