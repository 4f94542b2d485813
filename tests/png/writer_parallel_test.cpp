// The picture object's writer on several threads: a large image's data in
// pieces, one zlib stream cut into the same chunks, the same pixels as the
// one-thread writer and libpng read, the size within a few bytes a piece.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "png/picture/pngimage.h"
#include "support/image_rgba.h"
#include "support/libpng_encode.h"
#include "support/libpng_reference.h"
#include "support/png_bytes.h"
#include "support/png_load.h"

namespace {

using testpng::Bytes;

// Smooth rows with noise: what the writer meets in photographs.
testpng::SampleImage SmoothImage(int width, int height, int colorType, int bitDepth)
{
    testpng::SampleImage image = testpng::RandomImage(width, height, colorType, bitDepth, 17);
    for (int y = 0; y < height; ++y) {
        auto& row = image.rows[static_cast<std::size_t>(y)];
        for (std::size_t i = 0; i < row.size(); ++i) {
            // The noise is 0 to 6, taken from the random byte before it is overwritten. The wave
            // runs from 40 to 160, so the sum is at most 166 and fits a byte.
            const int noise = row[i] % 7;
            row[i] = static_cast<std::uint8_t>(std::lround(100 + 60 * std::sin(i * 0.01 + y * 0.02)) + noise);
        }
        if (bitDepth < 8) {
            const std::size_t usedBits = static_cast<std::size_t>(width) * bitDepth;
            // Clears the bits after the last pixel. With 3 used bits, 0xFF00 >> 3 is 0x1FE0, whose
            // low byte 0xE0 keeps the top three. A 1-bit row of 4000 pixels fills 500 bytes
            // exactly and needs no mask.
            if (usedBits % 8 != 0) row.back() = static_cast<std::uint8_t>(row.back() & (0xFF00u >> (usedBits % 8)));
        }
    }
    return image;
}

struct WriterCase {
    const char* name;
    int colorType;
    int bitDepth;
    int width;
    int height;
    std::uint8_t filters;
    int level;
    int interlace;
    int limit;
};

std::vector<std::size_t> ChunkSizes(const Bytes& file)
{
    std::vector<std::size_t> sizes;
    // Sizes are collected in file order, which lets the caller treat the last one apart from the
    // full ones.
    for (const auto& chunk : testpng::SplitChunks(file))
        if (chunk.type == "IDAT") sizes.push_back(chunk.data.size());
    return sizes;
}

TEST(WriterThreads, LargeImagesWriteTheSamePixelsInTheSameChunks)
{
    // Each case has over a million bytes of pixel rows, the least being 700 x 520 x 3 = 1,092,000.
    // A case made much smaller may be written on one thread and then fails the inequality below.
    const WriterCase cases[] = {
        {"rgb sub level 7", 2, 8, 900, 500, pfSub, 7, 0, 65535},
        {"rgb every filter level 9", 2, 8, 700, 520, pfAll, 9, 0, 65535},
        {"rgb stored", 2, 8, 700, 520, pfSub, 0, 0, 65535},
        {"rgba Adam7", 6, 8, 640, 480, pfAll, 6, 1, 65535},
        {"grey large chunks", 0, 8, 1400, 800, pfPaeth, 7, 0, 300000},
        {"1-bit", 0, 1, 4000, 2200, pfNone, 7, 0, 65535},
        {"palette", 3, 8, 1300, 900, pfUp, 7, 0, 65535},
        {"16-bit rgb", 2, 16, 500, 400, pfSub, 7, 0, 65535},
    };
    for (const WriterCase& c : cases) {
        const testpng::SampleImage sample = SmoothImage(c.width, c.height, c.colorType, c.bitDepth);
        TPNGObject image;
        testpng::Load(image, testpng::EncodeWithLibpng(sample, false));
        image.SetEncodeFilterSet(c.filters);
        image.SetDeflateLevel(static_cast<std::uint8_t>(c.level));
        image.SetInterlaceSetting(static_cast<std::uint8_t>(c.interlace));
        image.SetIdatSizeLimit(c.limit);
        image.SetEncodeThreads(1);
        const Bytes serial = testpng::Save(image);
        // Only the thread count changes between the two saves, so a difference in the files comes
        // from the way they were written.
        image.SetEncodeThreads(4);
        const Bytes parallel = testpng::Save(image);
        // Equal files would mean that the writer had stayed on one thread, and the checks below
        // would say nothing about writing in pieces.
        EXPECT_NE(parallel, serial) << c.name << ": written in pieces";
        const auto before = testpng::Snapshot(image);
        TPNGObject again;
        ASSERT_NO_THROW(testpng::Load(again, parallel)) << c.name;
        EXPECT_TRUE(testpng::Snapshot(again) == before) << c.name << ": storage differs after writing";
        // libpng decodes the file independently, which catches an error that the writer and the
        // reader here might share.
        const testpng::RgbaImage reference = testpng::DecodeWithLibpng(parallel);
        ASSERT_TRUE(reference.ok) << c.name << ": libpng refuses the file";
        EXPECT_EQ(testpng::ImageRgba(again), reference.pixels) << c.name;
        const std::vector<std::size_t> sizes = ChunkSizes(parallel);
        ASSERT_FALSE(sizes.empty());
        // The last chunk holds the remainder and is left out; the others must be filled to the
        // limit, wherever the pieces met.
        for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], static_cast<std::size_t>(c.limit)) << c.name;
        EXPECT_GT(sizes.back(), 0u) << c.name;
        // Every byte but the pieces' few.
        EXPECT_LE(static_cast<double>(parallel.size()), static_cast<double>(serial.size()) * 1.001 + 64) << c.name;
    }
}

TEST(WriterThreads, SmallImagesStayOnOneThread)
{
    TPNGObject image;
    // 300 x 200 x 3 is 180,000 bytes of pixels. Eight threads are allowed below, yet the file must
    // be identical byte for byte.
    testpng::Load(image, testpng::EncodeWithLibpng(SmoothImage(300, 200, 2, 8), false));
    image.SetEncodeThreads(1);
    const Bytes serial = testpng::Save(image);
    image.SetEncodeThreads(8);
    EXPECT_EQ(testpng::Save(image), serial);
}

TEST(WriterThreads, FailuresAreThoseOfOneThread)
{
    TPNGObject image;
    testpng::Load(image, testpng::EncodeWithLibpng(SmoothImage(900, 500, 2, 8), false));
    image.SetEncodeThreads(4);
    // The budgets place the failure at different depths of the file. The same image is saved each
    // time, so it must stay usable after a failed save.
    for (std::size_t budget : {std::size_t{100}, std::size_t{70000}, std::size_t{400000}}) {
        testpng::FailingStream failing(budget);
        EXPECT_THROW(image.SaveToStream(failing), EWriteError) << budget;
    }
    image.SetDeflateLevel(42);
    TMemoryStream out;
    // zlib levels end at 9. The error has to reach the calling thread with its own type, since
    // EXPECT_THROW sees nothing thrown elsewhere.
    EXPECT_THROW(image.SaveToStream(out), EPNGDeflateError);
    image.SetDeflateLevel(7);
    // A valid level is enough to recover: the same object saves again after four failures.
    EXPECT_NO_THROW(image.SaveToStream(out));
}

}  // namespace
