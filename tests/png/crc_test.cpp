// The CRC-32 of the chunks at every level the machine runs (zlib's, the
// 64-byte fold, the 128-byte fold in 256-bit registers), against zlib's, at
// every length and alignment the folding loops and the byte-wise tail meet.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "png/checksum/crc32.h"
#include "support/simd_levels.h"

namespace {

TEST(Crc32, EveryLevelAgreesWithZlibAtEveryLengthAndAlignment)
{
    std::mt19937 random(7);
    std::vector<unsigned char> data(70000);
    for (auto& byte : data) byte = static_cast<unsigned char>(random());
    for (const pngmill::SimdLevel level : testpng::MachineLevels()) {
        const auto crc = pngmill::KernelsAt(level).crc32;
        for (std::size_t offset = 0; offset < 16; offset += 3) {
            for (std::size_t length = 0; length < 1100; ++length) {
                const auto expected = static_cast<std::uint32_t>(crc32(0, data.data() + offset, static_cast<uInt>(length)));
                ASSERT_EQ(Crc32Final(crc(Crc32Start, data.data() + offset, length)), expected)
                    << testpng::LevelName(level) << ", length " << length << " offset " << offset;
            }
        }
        const auto all = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
        ASSERT_EQ(Crc32Final(crc(Crc32Start, data.data(), data.size())), all) << testpng::LevelName(level);
    }
    const auto whole = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    EXPECT_EQ(Crc32Final(Crc32Update(Crc32Start, data.data(), data.size())), whole);
    // Fed in uneven pieces, the register carries over.
    std::uint32_t crc = Crc32Start;
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t piece = std::min<std::size_t>(1 + random() % 300, data.size() - at);
        crc = Crc32Update(crc, data.data() + at, piece);
        at += piece;
    }
    EXPECT_EQ(Crc32Final(crc), whole);
}

TEST(Crc32, OfTheEndChunk)
{
    EXPECT_EQ(Crc32Final(Crc32Update(Crc32Start, "IEND", 4)), 0xAE426082u);
}

}  // namespace
