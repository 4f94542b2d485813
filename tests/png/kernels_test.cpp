// Every kernel of every level the machine runs gives the plain kernel's
// bytes: the unfilter rows and pairs, the high bytes of 16-bit rows, the
// conversions of rows both ways and the writer's filter candidates and
// scores, at every length around the edges of their vector
// steps, in place where they may be, with buffers of their exact sizes (the
// sanitizers see any access past them). The checksums and the groups of rows
// have tests of their own (adler_test, crc_test, unfilter_group_test).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "png/checksum/adler32.h"
#include "png/core/cpu_features.h"
#include "png/core/kernels.h"
#include "png/core/pngshared.h"
#include "png/filter/row_filter_bytes.h"
#include "png/filter/row_filter_kernels.h"
#include "support/simd_levels.h"

namespace {

using pngmill::Kernels;
using pngmill::KernelsAt;
using pngmill::SimdLevel;

// A buffer of exactly n bytes, random.
class Buffer {
public:
    Buffer(std::size_t n, std::mt19937& random) : size_(n), bytes_(new std::uint8_t[n == 0 ? 1 : n])
    {
        for (std::size_t i = 0; i < n; ++i) bytes_[i] = static_cast<std::uint8_t>(random());
    }
    Buffer(const Buffer& other) : size_(other.size_), bytes_(new std::uint8_t[size_ == 0 ? 1 : size_])
    {
        if (size_ > 0) std::memcpy(bytes_.get(), other.bytes_.get(), size_);
    }
    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::vector<std::uint8_t> Bytes() const { return {bytes_.get(), bytes_.get() + size_}; }

private:
    std::size_t size_;
    std::unique_ptr<std::uint8_t[]> bytes_;
};

// The levels above scalar the machine runs, each with its kernels.
std::vector<SimdLevel> VectorLevels()
{
    std::vector<SimdLevel> levels = testpng::MachineLevels();
    levels.erase(levels.begin());
    return levels;
}

const Kernels& Plain()
{
    return KernelsAt(SimdLevel::Scalar);
}

// Pixel counts from none through a few vector steps of every width, and
// long rows.
std::vector<std::size_t> PixelCounts()
{
    std::vector<std::size_t> counts;
    for (std::size_t n = 0; n <= 140; ++n) counts.push_back(n);
    for (std::size_t n : {191, 192, 193, 255, 256, 257, 1000, 4099}) counts.push_back(n);
    return counts;
}

const std::uint8_t FilterTypes[] = {FilterNone, FilterSub, FilterUp, FilterAverage, FilterPaeth, 5, 255};
const unsigned FilterSteps[] = {1, 2, 3, 4, 6, 8};

TEST(Kernels, EveryLevelHasEveryKernelAndNoneAboveTheMachine)
{
    for (const SimdLevel level : pngmill::SimdLevels) {
        const Kernels& k = KernelsAt(level);
        const SimdLevel expected = pngmill::LowerSimdLevel(level, pngmill::MachineSimdLevel());
        EXPECT_EQ(k.level, expected) << testpng::LevelName(level);
        for (const void* kernel : {reinterpret_cast<const void*>(k.adler32), reinterpret_cast<const void*>(k.crc32),
                                   reinterpret_cast<const void*>(k.unfilterRow), reinterpret_cast<const void*>(k.unfilterRowToBgr),
                                   reinterpret_cast<const void*>(k.unfilterRowPair), reinterpret_cast<const void*>(k.unfilterRowPairToBgr),
                                   reinterpret_cast<const void*>(k.keepHighBytes), reinterpret_cast<const void*>(k.rgb8ToRgba8),
                                   reinterpret_cast<const void*>(k.rgb8ToBgra8), reinterpret_cast<const void*>(k.rgb16ToRgba8),
                                   reinterpret_cast<const void*>(k.rgb16ToBgra8), reinterpret_cast<const void*>(k.rgba8ToBgra8),
                                   reinterpret_cast<const void*>(k.grey8ToFour), reinterpret_cast<const void*>(k.palette8ToFour),
                                   reinterpret_cast<const void*>(k.rgb8ToBgr8), reinterpret_cast<const void*>(k.rgba8ToBgr8AndAlpha),
                                   reinterpret_cast<const void*>(k.rgb16ToBgr8), reinterpret_cast<const void*>(k.rgb8ToBgr8Spread),
                                   reinterpret_cast<const void*>(k.bgr8AndAlphaToRgba8),
                                   reinterpret_cast<const void*>(k.filterEveryCandidate), reinterpret_cast<const void*>(k.signedSum)})
            EXPECT_NE(kernel, nullptr) << testpng::LevelName(level);
        EXPECT_EQ(k.rowGroup != nullptr, expected >= SimdLevel::Ssse3) << testpng::LevelName(level);
        EXPECT_EQ(k.wideRowGroup != nullptr, expected >= SimdLevel::Avx2) << testpng::LevelName(level);
        EXPECT_EQ(k.copyRowsNotingRepeats != nullptr, expected >= SimdLevel::Avx2) << testpng::LevelName(level);
    }
}

TEST(Kernels, TheMachineLevelIsWhatTheProcessorOffers)
{
#if defined(__x86_64__)
    SimdLevel expected = SimdLevel::Sse2;
    if (cpu::HasSsse3()) expected = SimdLevel::Ssse3;
    if (cpu::HasSsse3() && cpu::HasAvx2()) expected = SimdLevel::Avx2;
    if (cpu::HasSsse3() && cpu::HasAvx512()) expected = SimdLevel::Avx512;
    // A build without the vector kernels runs the plain ones only.
    if (KernelsAt(SimdLevel::Avx512).unfilterRow == Plain().unfilterRow) expected = SimdLevel::Scalar;
    EXPECT_EQ(pngmill::MachineSimdLevel(), expected);
#else
    EXPECT_EQ(pngmill::MachineSimdLevel(), SimdLevel::Scalar);
#endif
}

TEST(Kernels, LevelNamesReadBackInAnyCase)
{
    for (const SimdLevel level : pngmill::SimdLevels) {
        EXPECT_EQ(pngmill::ParseSimdLevel(pngmill::SimdLevelName(level)), level);
        std::string upper = pngmill::SimdLevelName(level);
        for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        EXPECT_EQ(pngmill::ParseSimdLevel(upper), level);
    }
    for (const char* other : {"", "sse", "sse4", "avx", "avx-512", "avx2 ", "none", "neon"})
        EXPECT_EQ(pngmill::ParseSimdLevel(other), std::nullopt) << other;
}

// The library runs at the level PNGMILL_CPU asks, or the machine's where that
// is lower; a name it does not know gives the plain kernels.
TEST(Kernels, TheEnvironmentCapsTheActiveLevel)
{
    const char* value = std::getenv("PNGMILL_CPU");
    SimdLevel cap = SimdLevel::Avx512;
    if (value != nullptr && *value != '\0') cap = pngmill::ParseSimdLevel(value).value_or(SimdLevel::Scalar);
    EXPECT_EQ(pngmill::EnvironmentSimdCap(), cap);
    EXPECT_EQ(pngmill::ActiveKernels().level, pngmill::LowerSimdLevel(cap, pngmill::MachineSimdLevel()));
}

TEST(Kernels, UnfilterRowsAgreeWithThePlainOnesApartAndInPlace)
{
    std::mt19937 random(41);
    for (const SimdLevel level : VectorLevels()) {
        const Kernels& k = KernelsAt(level);
        for (const unsigned bpp : FilterSteps)
            for (const std::size_t pixels : PixelCounts())
                for (const std::uint8_t type : FilterTypes) {
                    const std::size_t n = pixels * bpp;
                    const Buffer raw(n, random), previous(n, random);
                    Buffer expected(n, random);
                    Plain().unfilterRow(type, raw.data(), previous.data(), expected.data(), n, bpp);
                    Buffer apart(n, random);
                    k.unfilterRow(type, raw.data(), previous.data(), apart.data(), n, bpp);
                    Buffer inPlace(raw);
                    k.unfilterRow(type, inPlace.data(), previous.data(), inPlace.data(), n, bpp);
                    const std::string where = testpng::LevelName(level) + " step " + std::to_string(bpp) + " pixels " +
                                              std::to_string(pixels) + " type " + std::to_string(type);
                    ASSERT_EQ(apart.Bytes(), expected.Bytes()) << where;
                    ASSERT_EQ(inPlace.Bytes(), expected.Bytes()) << where << " in place";
                    if (bpp != 3) continue;
                    Plain().unfilterRowToBgr(type, raw.data(), previous.data(), expected.data(), pixels);
                    k.unfilterRowToBgr(type, raw.data(), previous.data(), apart.data(), pixels);
                    Buffer bgrInPlace(raw);
                    k.unfilterRowToBgr(type, bgrInPlace.data(), previous.data(), bgrInPlace.data(), pixels);
                    ASSERT_EQ(apart.Bytes(), expected.Bytes()) << where << " to BGR";
                    ASSERT_EQ(bgrInPlace.Bytes(), expected.Bytes()) << where << " to BGR in place";
                }
    }
}

// A pair gives what two rows one after another give, or declines and leaves
// its outputs alone; row 1's output may be the row above.
TEST(Kernels, UnfilterPairsAgreeWithTwoPlainRows)
{
    std::mt19937 random(43);
    for (const SimdLevel level : testpng::MachineLevels()) {
        const Kernels& k = KernelsAt(level);
        for (const unsigned bpp : FilterSteps)
            for (const bool bgr : {false, true}) {
                if (bgr && bpp != 3) continue;
                for (const std::size_t pixels : PixelCounts()) {
                    if (pixels > 70 && pixels != 193 && pixels != 257) continue;
                    for (const std::uint8_t type0 : FilterTypes)
                        for (const std::uint8_t type1 : FilterTypes) {
                            const std::size_t n = pixels * bpp;
                            Buffer row0(n + 1, random), row1(n + 1, random);
                            row0.data()[0] = type0;
                            row1.data()[0] = type1;
                            const Buffer above(n, random);
                            Buffer expected0(n, random), expected1(n, random);
                            if (bgr) {
                                Plain().unfilterRowToBgr(type0, row0.data() + 1, above.data(), expected0.data(), pixels);
                                Plain().unfilterRowToBgr(type1, row1.data() + 1, expected0.data(), expected1.data(), pixels);
                            } else {
                                Plain().unfilterRow(type0, row0.data() + 1, above.data(), expected0.data(), n, bpp);
                                Plain().unfilterRow(type1, row1.data() + 1, expected0.data(), expected1.data(), n, bpp);
                            }
                            for (const bool overAbove : {false, true}) {
                                Buffer out0(n, random), out1(overAbove ? above : Buffer(n, random));
                                Buffer aboveCopy(above);
                                const Buffer out0Before(out0), out1Before(out1);
                                std::uint8_t* aboveFor = overAbove ? out1.data() : aboveCopy.data();
                                const bool done = bgr ? k.unfilterRowPairToBgr(row0.data(), row1.data(), aboveFor, out0.data(), out1.data(), pixels)
                                                      : k.unfilterRowPair(row0.data(), row1.data(), aboveFor, out0.data(), out1.data(), n, bpp);
                                const std::string where = testpng::LevelName(level) + (bgr ? " to BGR" : "") + " step " +
                                                          std::to_string(bpp) + " pixels " + std::to_string(pixels) + " types " +
                                                          std::to_string(type0) + ", " + std::to_string(type1) +
                                                          (overAbove ? " over the row above" : "");
                                if (done) {
                                    ASSERT_EQ(out0.Bytes(), expected0.Bytes()) << where;
                                    ASSERT_EQ(out1.Bytes(), expected1.Bytes()) << where;
                                } else {
                                    ASSERT_EQ(out0.Bytes(), out0Before.Bytes()) << where;
                                    ASSERT_EQ(out1.Bytes(), out1Before.Bytes()) << where;
                                }
                                // Every level from SSE2 on pairs every two rows that chain.
                                const auto chained = [](std::uint8_t t) { return t == FilterSub || t == FilterAverage || t == FilterPaeth; };
                                if (level >= SimdLevel::Sse2 && pixels > 0 && chained(type0) && chained(type1)) {
                                    ASSERT_TRUE(done) << where;
                                }
                            }
                        }
                }
            }
    }
}

TEST(Kernels, HighBytesAgreeWithThePlainOnes)
{
    std::mt19937 random(47);
    for (const SimdLevel level : VectorLevels())
        for (std::size_t samples = 0; samples < 200; ++samples) {
            const Buffer row(2 * samples, random);
            Buffer expected(row), got(row);
            Plain().keepHighBytes(expected.data(), samples);
            KernelsAt(level).keepHighBytes(got.data(), samples);
            ASSERT_EQ(got.Bytes(), expected.Bytes()) << testpng::LevelName(level) << " samples " << samples;
        }
}

// A conversion of `pixels` pixels of inBytes to outBytes, by a level and by
// the plain form, into outputs of random bytes alike.
template <class Run>
void CompareConversion(const char* name, unsigned inBytes, unsigned outBytes, Run run)
{
    std::mt19937 random(53);
    for (const SimdLevel level : VectorLevels())
        for (const std::size_t pixels : PixelCounts()) {
            const Buffer src(pixels * inBytes, random);
            const Buffer before(pixels * outBytes, random);
            Buffer expected(before), got(before);
            run(Plain(), src.data(), expected.data(), static_cast<std::uint32_t>(pixels));
            run(KernelsAt(level), src.data(), got.data(), static_cast<std::uint32_t>(pixels));
            ASSERT_EQ(got.Bytes(), expected.Bytes()) << name << ", " << testpng::LevelName(level) << ", pixels " << pixels;
        }
}

TEST(Kernels, ConversionsAgreeWithThePlainOnes)
{
    using Convert = void (*Kernels::*)(const std::uint8_t*, std::uint8_t*, std::uint32_t);
    const struct {
        const char* name;
        Convert kernel;
        unsigned inBytes, outBytes;
    } simple[] = {{"RGB to RGBA", &Kernels::rgb8ToRgba8, 3, 4},    {"RGB to BGRA", &Kernels::rgb8ToBgra8, 3, 4},
                  {"RGB16 to RGBA", &Kernels::rgb16ToRgba8, 6, 4}, {"RGB16 to BGRA", &Kernels::rgb16ToBgra8, 6, 4},
                  {"RGBA to BGRA", &Kernels::rgba8ToBgra8, 4, 4},  {"grey to four", &Kernels::grey8ToFour, 1, 4},
                  {"RGB to BGR", &Kernels::rgb8ToBgr8, 3, 3},      {"RGB16 to BGR", &Kernels::rgb16ToBgr8, 6, 3}};
    for (const auto& c : simple) {
        CompareConversion(c.name, c.inBytes, c.outBytes,
                          [&](const Kernels& k, const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels) {
                              (k.*c.kernel)(src, out, pixels);
                          });
        if (HasFatalFailure()) return;
    }
    // RGBA to BGR with the alpha bytes after the colour ones.
    CompareConversion("RGBA to BGR and alpha", 4, 4, [](const Kernels& k, const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels) {
        k.rgba8ToBgr8AndAlpha(src, out, out + 3 * std::size_t{pixels}, pixels);
    });
    // A palette of random entries, and its byte planes.
    std::mt19937 random(59);
    std::uint32_t words[256];
    std::uint8_t planes[4][256];
    for (std::size_t i = 0; i < 256; ++i) {
        words[i] = static_cast<std::uint32_t>(random());
        for (int c = 0; c < 4; ++c) planes[c][i] = static_cast<std::uint8_t>(words[i] >> (8 * c));
    }
    CompareConversion("palette to four", 1, 4, [&](const Kernels& k, const std::uint8_t* src, std::uint8_t* out, std::uint32_t pixels) {
        k.palette8ToFour(src, out, pixels, words, planes);
    });
}

// Pixels of an Adam7 pass spread over a row of the image, the columns of
// other passes left as they are, at every width and first column.
TEST(Kernels, SpreadPassPixelsAgreeWithThePlainOnes)
{
    std::mt19937 random(61);
    for (const SimdLevel level : VectorLevels())
        for (const unsigned step : {2u, 4u, 8u})
            for (std::uint32_t width = 1; width < 150; ++width)
                for (std::uint32_t first = 0; first < step && first < width; ++first) {
                    const std::size_t count = (width - first + step - 1) / step;
                    const Buffer src(3 * count, random);
                    const Buffer row(3 * std::size_t{width}, random);
                    Buffer expected(row), got(row);
                    Plain().rgb8ToBgr8Spread(src.data(), expected.data(), first, width, step);
                    KernelsAt(level).rgb8ToBgr8Spread(src.data(), got.data(), first, width, step);
                    ASSERT_EQ(got.Bytes(), expected.Bytes())
                        << testpng::LevelName(level) << " step " << step << " width " << width << " first " << first;
                }
}

// Stored blue, green, red with the alpha plane apart, back to RGBA, each
// input in a buffer of its own exact size.
TEST(Kernels, StorageBackToRgbaAgreesWithThePlainOne)
{
    std::mt19937 random(67);
    for (const SimdLevel level : VectorLevels())
        for (const std::size_t pixels : PixelCounts()) {
            const Buffer colour(3 * pixels, random), alpha(pixels, random);
            const Buffer before(4 * pixels, random);
            Buffer expected(before), got(before);
            const auto count = static_cast<std::uint32_t>(pixels);
            Plain().bgr8AndAlphaToRgba8(colour.data(), alpha.data(), expected.data(), count);
            KernelsAt(level).bgr8AndAlphaToRgba8(colour.data(), alpha.data(), got.data(), count);
            ASSERT_EQ(got.Bytes(), expected.Bytes()) << testpng::LevelName(level) << ", pixels " << pixels;
        }
}

// Row lengths for the writer's filters: none, one, and around every multiple
// of the 16- and 32-byte steps the first filter step may push them past.
std::vector<std::size_t> FilterRowLengths()
{
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 120; ++n) lengths.push_back(n);
    for (std::size_t n : {127, 128, 129, 255, 256, 257, 263, 264, 265, 1000, 4099}) lengths.push_back(n);
    return lengths;
}

// The plain kernel, which every level is held to, against the candidates
// worked out a byte at a time as the filter types define them.
TEST(Kernels, ThePlainFilterCandidatesAreTheFilterTypesByteForByte)
{
    std::mt19937 random(79);
    for (unsigned step = 1; step <= 8; ++step)
        for (const std::size_t n : FilterRowLengths()) {
            const Buffer raw(n, random), prior(n, random);
            std::vector<Buffer> expected, got;
            for (int t = 0; t < 4; ++t) {
                expected.emplace_back(n, random);
                got.emplace_back(n, random);
            }
            std::uint8_t* const expectedOut[4] = {expected[0].data(), expected[1].data(), expected[2].data(), expected[3].data()};
            std::uint8_t* const gotOut[4] = {got[0].data(), got[1].data(), got[2].data(), got[3].data()};
            std::size_t expectedSums[5] = {0, 0, 0, 0, 0}, gotSums[5] = {9, 9, 9, 9, 9};
            for (std::size_t i = 0; i < n; ++i) rowfilter::FilterOneByte(raw.data(), prior.data(), expectedOut, i, step, expectedSums);
            Plain().filterEveryCandidate(raw.data(), prior.data(), gotOut, n, step, gotSums);
            const std::string where = "step " + std::to_string(step) + " bytes " + std::to_string(n);
            for (int t = 0; t < 4; ++t) ASSERT_EQ(got[t].Bytes(), expected[t].Bytes()) << where << " filter type " << t + 1;
            for (int t = 0; t < 5; ++t) ASSERT_EQ(gotSums[t], expectedSums[t]) << where << " sum " << t;
        }
    for (const int fill : {0x00, 0x7F, 0x80, 0x81, 0xFF}) {
        const std::vector<std::uint8_t> row(300, static_cast<std::uint8_t>(fill));
        std::size_t expected = 0;
        for (const std::uint8_t b : row) expected += rowfilter::Magnitude(b);
        EXPECT_EQ(Plain().signedSum(row.data(), row.size()), expected) << "fill " << fill;
    }
}

// Every candidate and its score, by each level and by the plain kernel, at
// every filter step from one to eight bytes (the pixel sizes are 1, 2, 3, 4,
// 6 and 8; the others push the vector steps off every boundary).
TEST(Kernels, FilterCandidatesAndScoresAgreeWithThePlainOnes)
{
    std::mt19937 random(71);
    for (const SimdLevel level : VectorLevels())
        for (unsigned step = 1; step <= 8; ++step)
            for (const std::size_t n : FilterRowLengths()) {
                const Buffer raw(n, random), prior(n, random);
                std::vector<Buffer> expected, got;
                for (int t = 0; t < 4; ++t) {
                    expected.emplace_back(n, random);
                    got.push_back(expected.back());
                }
                std::uint8_t* const expectedOut[4] = {expected[0].data(), expected[1].data(), expected[2].data(), expected[3].data()};
                std::uint8_t* const gotOut[4] = {got[0].data(), got[1].data(), got[2].data(), got[3].data()};
                // Sums that start other than 0: each kernel sets them.
                std::size_t expectedSums[5] = {1, 2, 3, 4, 5}, gotSums[5] = {5, 4, 3, 2, 1};
                Plain().filterEveryCandidate(raw.data(), prior.data(), expectedOut, n, step, expectedSums);
                KernelsAt(level).filterEveryCandidate(raw.data(), prior.data(), gotOut, n, step, gotSums);
                const std::string where = testpng::LevelName(level) + " step " + std::to_string(step) + " bytes " + std::to_string(n);
                for (int t = 0; t < 4; ++t) ASSERT_EQ(got[t].Bytes(), expected[t].Bytes()) << where << " filter type " << t + 1;
                for (int t = 0; t < 5; ++t) ASSERT_EQ(gotSums[t], expectedSums[t]) << where << " sum " << t;
            }
}

// The signed sum of rows of every length, from every offset into a vector,
// of random bytes and of the extremes (0x80 counts 128, 0xFF one, 0x7F 127).
TEST(Kernels, SignedSumsAgreeWithThePlainOne)
{
    std::mt19937 random(73);
    for (const SimdLevel level : VectorLevels())
        for (const int fill : {-1, 0x80, 0xFF, 0x7F})
            for (const std::size_t n : FilterRowLengths())
                for (std::size_t offset = 0; offset < 4; ++offset) {
                    Buffer row(n + offset, random);
                    if (fill >= 0) std::memset(row.data(), fill, n + offset);
                    const std::size_t expected = Plain().signedSum(row.data() + offset, n);
                    ASSERT_EQ(KernelsAt(level).signedSum(row.data() + offset, n), expected)
                        << testpng::LevelName(level) << " bytes " << n << " from " << offset << " fill " << fill;
                }
}

// Rows copied after their type byte, each told to repeat the row before or
// not, with the sums of those that do not: rows alike, and rows that differ
// from the one before in their last, first or middle byte alone, which a
// vector step that misses the bytes after its last whole vector, or those
// before, would take for repeats; bytes of 255 for the largest sums. The
// sums make the rows' Adler-32.
TEST(Kernels, RowsCopiedWithTheirRepeatsAgreeWithThePlainCopy)
{
    std::mt19937 random(79);
    const std::vector<std::uint8_t> expectedRepeats = {0, 1, 0, 0, 0, 1, 1};
    const std::size_t rows = expectedRepeats.size();
    std::vector<std::size_t> lengths = FilterRowLengths();
    lengths.push_back(std::size_t{1} << 20);
    for (const std::size_t n : lengths) {
        if (n == 0) continue;
        for (const std::size_t padding : {std::size_t{0}, std::size_t{5}}) {
            if (n > 5000 && padding != 0) continue;
            const std::size_t stride = n + padding;
            Buffer in(stride * rows, random);
            if (n > 5000) std::memset(in.data(), 0xFF, stride * rows);
            for (std::size_t r = 1; r < rows; ++r) {
                std::uint8_t* row = in.data() + stride * r;
                std::memcpy(row, row - stride, n);
                if (r == 2) --row[n - 1];
                if (r == 3) --row[0];
                if (r == 4) --row[n / 2];
            }
            std::vector<std::uint8_t> expected((n + 1) * rows), expectedFlags(rows, 7);
            std::vector<std::uint64_t> expectedSums(2 * rows, 0);
            pngmill::scalar::CopyRowsNotingRepeats(in.data(), stride, n, rows, 0xFD, expected.data(), expectedFlags.data(),
                                                   expectedSums.data());
            ASSERT_EQ(expectedFlags, expectedRepeats) << "plain, bytes " << n;
            for (std::size_t r = 0; r < rows; ++r) {
                ASSERT_EQ(expected[(n + 1) * r], 0xFD) << "plain, bytes " << n;
                ASSERT_EQ(std::memcmp(expected.data() + (n + 1) * r + 1, in.data() + stride * r, n), 0) << "plain, bytes " << n;
            }
            const std::uint32_t adler = static_cast<std::uint32_t>(adler32_z(1, expected.data(), expected.size()));
            ASSERT_EQ(Adler32FromRowSums(1, n + 1, expectedSums.data(), expectedFlags.data(), rows), adler) << "plain, bytes " << n;
            for (const SimdLevel level : VectorLevels()) {
                const Kernels& k = KernelsAt(level);
                if (k.copyRowsNotingRepeats == nullptr) continue;
                std::vector<std::uint8_t> got((n + 1) * rows, 0xEE), flags(rows, 7);
                std::vector<std::uint64_t> sums(2 * rows, 0);
                k.copyRowsNotingRepeats(in.data(), stride, n, rows, 0xFD, got.data(), flags.data(), sums.data());
                const std::string label = testpng::LevelName(level) + " bytes " + std::to_string(n) + " stride " + std::to_string(stride);
                ASSERT_TRUE(got == expected) << label;
                ASSERT_EQ(flags, expectedRepeats) << label;
                ASSERT_EQ(sums, expectedSums) << label;
            }
        }
    }
}

}  // namespace
