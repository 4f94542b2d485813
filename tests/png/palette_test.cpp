// The grey ramps of indexed grey storage and packed pixel access.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "png/picture/palette.h"
#include "png/core/pngshared.h"

namespace {

// The header once truncated i*255/(n-1) and the decoder rounded it with
// MulDiv: both must give the one ramp now built, at every depth.
TEST(GrayRamp, LevelsAreExactAtEveryDepth)
{
    for (int bits : {1, 2, 4, 8}) {
        const int n = 1 << bits;
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(GrayLevel(i, bits), i * 255 / (n - 1)) << "bits " << bits << " i " << i;
            ASSERT_EQ(GrayLevel(i, bits), MulDiv(i, 255, n - 1)) << "bits " << bits << " i " << i;
        }
        EXPECT_EQ(GrayLevel(0, bits), 0);
        EXPECT_EQ(GrayLevel(n - 1, bits), 255);
    }
}

TEST(GrayRamp, PaletteTakesEachLevelThroughGamma)
{
    std::array<std::uint8_t, 256> gamma{};
    for (std::size_t i = 0; i < gamma.size(); ++i) gamma[i] = static_cast<std::uint8_t>(255 - i);
    for (int bits : {1, 4, 8}) {
        HPALETTE palette = MakeGrayPalette(gamma, bits);
        ASSERT_NE(palette, nullptr);
        PALETTEENTRY entries[256];
        const int n = 1 << bits;
        ASSERT_EQ(GetPaletteEntries(palette, 0, 256, entries), static_cast<UINT>(n));
        for (int i = 0; i < n; ++i) {
            const std::uint8_t level = gamma[GrayLevel(i, bits)];
            EXPECT_EQ(entries[i].peRed, level);
            EXPECT_EQ(entries[i].peGreen, level);
            EXPECT_EQ(entries[i].peBlue, level);
        }
        DeleteObject(palette);
    }
}

TEST(PackedPixels, StoreThenReadEveryPixelAtEveryDepth)
{
    for (unsigned bits : {1u, 2u, 4u, 8u}) {
        const std::size_t width = 19;
        std::vector<std::uint8_t> row((width * bits + 7) / 8, 0xA5);
        const unsigned mask = (1u << bits) - 1;
        for (std::size_t x = 0; x < width; ++x) StorePacked(row.data(), x, bits, static_cast<unsigned>(x * 7 + 3));
        for (std::size_t x = 0; x < width; ++x)
            ASSERT_EQ(PackedSample(row.data(), x, bits), (x * 7 + 3) & mask) << "bits " << bits << " x " << x;
        // Leftmost pixel in the most significant bits.
        EXPECT_EQ(row[0] >> (8 - bits), 3u & mask) << "bits " << bits;
    }
}

}  // namespace
