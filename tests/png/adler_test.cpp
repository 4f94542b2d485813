// The Adler-32 of the image data at every level the machine runs (zlib's,
// ISA-L's, blocks of 32 bytes with AVX2 and of 64 with AVX-512), against
// zlib's: at the lengths where blocks, their unrolled pairs, the reductions
// and the tail left to zlib meet, from any running value, on bytes of 255
// (the largest sums) and random ones.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "png/checksum/adler32.h"
#include "support/simd_levels.h"

namespace {

std::uint32_t ZlibAdler(std::uint32_t start, const std::uint8_t* data, std::size_t length)
{
    uLong value = start;
    while (length > 0) {
        const std::size_t piece = std::min<std::size_t>(length, 1u << 30);
        value = adler32(value, data, static_cast<uInt>(piece));
        data += piece;
        length -= piece;
    }
    return static_cast<std::uint32_t>(value);
}

TEST(Adler32, EveryLevelAgreesWithZlib)
{
    std::mt19937 random(3);
    std::vector<std::uint8_t> noise(3u << 20);
    for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
    std::vector<std::uint8_t> full(noise.size(), 0xFF);
    // Running values: the start, sums at their largest, and an arbitrary one.
    const std::vector<std::uint32_t> starts = {Adler32Start, 0, (65520u << 16) | 65520u, 0x1234ABCDu % (65521u << 16)};
    std::vector<std::size_t> lengths = {0, 1, 31, 32, 33, 63, 64, 65, 95, 96, 127, 128, 129, 191, 192, 5552, 5553, 70001};
    // About the reductions every 4096 blocks of 64 bytes and 8192 of 32.
    for (const std::size_t around : {std::size_t{4096 * 64}, std::size_t{8192 * 32}, std::size_t{2 * 4096 * 64}})
        for (const std::size_t length : {around - 65, around - 1, around, around + 1, around + 63, around + 64})
            lengths.push_back(length);
    lengths.push_back(noise.size() - 7);
    for (const pngmill::SimdLevel level : testpng::MachineLevels()) {
        const auto adler = pngmill::KernelsAt(level).adler32;
        for (const std::vector<std::uint8_t>* bytes : {&noise, &full})
            for (const std::size_t offset : {std::size_t{0}, std::size_t{5}})
                for (const std::size_t length : lengths)
                    for (const std::uint32_t start : starts) {
                        const std::uint8_t* at = bytes->data() + offset;
                        ASSERT_EQ(adler(start, at, length), ZlibAdler(start, at, length))
                            << testpng::LevelName(level) << ", length " << length << ", offset " << offset << ", start " << start
                            << (bytes == &full ? ", bytes of 255" : "");
                    }
    }
    // Fed in uneven pieces, as the inflater hands out its output.
    std::uint32_t adler = Adler32Start;
    for (std::size_t at = 0; at < noise.size();) {
        const std::size_t piece = std::min<std::size_t>(1 + random() % 300000, noise.size() - at);
        adler = Adler32Update(adler, noise.data() + at, piece);
        at += piece;
    }
    EXPECT_EQ(adler, ZlibAdler(Adler32Start, noise.data(), noise.size()));
}

// The checksum of rows from their sums, runs of repeats added in a few
// steps: against zlib's over the rows' bytes, for runs short and past the
// modulus, rows of one byte to 2^20 + 1, bytes of 255 (the largest sums)
// and random ones, from any running value.
TEST(Adler32, FromRowSumsAgreesWithTheRowsBytes)
{
    std::mt19937 random(11);
    for (const std::size_t bytes : {std::size_t{1}, std::size_t{2}, std::size_t{126}, std::size_t{4097}, (std::size_t{1} << 20) + 1}) {
        for (const bool full : {false, true}) {
            // Row kinds in order: new (0) or a run of repeats of a length.
            std::vector<std::size_t> runs = {0, 0, 3, 0, 1, 0, 0, 65520, 0, 65521, 0, 70000};
            if (bytes > 5000) runs = {0, 0, 2, 0, 200, 0};
            std::vector<std::uint8_t> repeats, row(bytes);
            std::vector<std::uint64_t> sums;
            std::uint32_t expected = 0x0BADF00Du % (65521u << 16);
            const std::uint32_t start = expected;
            for (const std::size_t run : runs) {
                if (run == 0) {
                    for (auto& b : row) b = full ? 0xFF : static_cast<std::uint8_t>(random());
                    std::uint64_t sum = 0, weighted = 0;
                    for (std::size_t k = 0; k < bytes; ++k) {
                        sum += row[k];
                        weighted += std::uint64_t{row[k]} * (bytes - k);
                    }
                    sums.insert(sums.end(), {sum, weighted});
                    repeats.push_back(0);
                    expected = ZlibAdler(expected, row.data(), bytes);
                } else {
                    repeats.insert(repeats.end(), run, 1);
                    sums.insert(sums.end(), 2 * run, 0);
                    if (bytes * run <= (std::size_t{1} << 20)) {
                        for (std::size_t i = 0; i < run; ++i) expected = ZlibAdler(expected, row.data(), bytes);
                        continue;
                    }
                    // Too many bytes to go through: zlib's combination of
                    // the row's checksum with itself, the run's count by
                    // doubling.
                    const std::uint32_t one = ZlibAdler(1, row.data(), bytes);
                    std::uint32_t total = 1, power = one;
                    std::size_t totalBytes = 0, powerBytes = bytes;
                    for (std::size_t left = run; left > 0; left >>= 1) {
                        if (left & 1) {
                            total = static_cast<std::uint32_t>(adler32_combine(total, power, static_cast<z_off_t>(powerBytes)));
                            totalBytes += powerBytes;
                        }
                        power = static_cast<std::uint32_t>(adler32_combine(power, power, static_cast<z_off_t>(powerBytes)));
                        powerBytes *= 2;
                    }
                    expected = static_cast<std::uint32_t>(adler32_combine(expected, total, static_cast<z_off_t>(totalBytes)));
                }
            }
            EXPECT_EQ(Adler32FromRowSums(start, bytes, sums.data(), repeats.data(), repeats.size()), expected)
                << bytes << " bytes a row" << (full ? ", bytes of 255" : "");
        }
    }
}

}  // namespace
