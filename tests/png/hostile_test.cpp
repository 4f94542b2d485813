// Files made to hurt: pictures far larger than their data, compressed text
// that inflates without end, lengths that lie. Each must end in order, soon,
// and without taking memory the picture does not need.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>

#include "png/picture/pngimage.h"
#include "support/png_bytes.h"
#include "support/png_load.h"

namespace {

using testpng::Bytes;
using testpng::LoadError;
using testpng::Chunk;

// AddressSanitizer and ThreadSanitizer shadow every allocation they are
// given with memory of their own, so resident sizes say nothing about the
// library there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool MeasuresMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool MeasuresMemory = false;
#else
constexpr bool MeasuresMemory = true;
#endif
#else
constexpr bool MeasuresMemory = true;
#endif

long PeakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(Hostile, AHugePictureFromATinyFileCostsOnlyWhatItHolds)
{
    // 20000 x 20000 RGB (1.2 GB of storage) whose image data holds one row.
    Bytes oneRow(1 + 20000 * 3, 0x55);
    oneRow[0] = 0;
    const Bytes file = testpng::SimplePng(testpng::IhdrData(20000, 20000, 8, 2), oneRow);
    ASSERT_LT(file.size(), 2000u);

    const long before = PeakResidentKiB();
    TPNGObject image;
    EXPECT_EQ(LoadError(image, file), "");
    EXPECT_EQ(image.Width(), 20000);
    EXPECT_EQ(image.ReadPixel(19999, 0), static_cast<TColor>(RGB(0x55, 0x55, 0x55)));
    EXPECT_EQ(image.ReadPixel(19999, 19999), 0);
    // A copy, as the window shows it, copies only what holds data.
    TPNGObject copy;
    copy.Assign(&image);
    EXPECT_EQ(copy.ReadPixel(19999, 0), static_cast<TColor>(RGB(0x55, 0x55, 0x55)));
    EXPECT_EQ(copy.ReadPixel(0, 1), 0);
    // The untouched rows are never brought into memory.
    if (MeasuresMemory) {
        EXPECT_LT(PeakResidentKiB() - before, 64 * 1024);
    }
}

TEST(Hostile, CompressedTextThatInflatesWithoutEndIsDropped)
{
    const Bytes zeros((MaxInflatedTextBytes / 1024 + 1) * 1024, 0);
    Bytes data = {'b', 'o', 'm', 'b', 0, 0};
    testpng::Append(data, testpng::Compress(zeros, 9));
    ASSERT_LT(data.size(), 200000u);
    const Bytes file = testpng::SimplePng(testpng::IhdrData(1, 1, 8, 0), {0, 0}, {Chunk("zTXt", data)});
    TPNGObject image;
    EXPECT_EQ(LoadError(image, file), "");
    EXPECT_EQ(image.ChunkList().Find<TChunkzTXt>()->Text, "");
}

TEST(Hostile, LengthsThatLieFailInOrder)
{
    struct Case {
        const char* name;
        std::uint32_t length;
        const char* type;
    } cases[] = {
        {"ancillary chunk longer than the file", 0x7FFFFFF0u, "teXt"},
        {"image data longer than the file", 0x7FFFFFF0u, "IDAT"},
        {"image data with the top bit set", 0xFFFFFFF0u, "IDAT"},
        {"known chunk with the top bit set", 0x80000000u, "tEXt"},
    };
    for (const Case& c : cases) {
        Bytes file = testpng::Signature();
        testpng::Append(file, Chunk("IHDR", testpng::IhdrData(4, 4, 8, 0)));
        testpng::AppendBigEndian32(file, c.length);
        file.insert(file.end(), c.type, c.type + 4);
        testpng::Append(file, Bytes(100, 0x78));
        const long before = PeakResidentKiB();
        TPNGObject image;
        const std::string error = LoadError(image, file);
        EXPECT_TRUE(error == "EPngInvalidCRC" || error == "EPNGZLIBError") << c.name << ": " << error;
        if (MeasuresMemory) {
            EXPECT_LT(PeakResidentKiB() - before, 16 * 1024) << c.name;
        }
    }
}

TEST(Hostile, ManyEmptyImageDataChunksEndInTime)
{
    // 100000 empty IDAT chunks before the data: each is checked and passed.
    Bytes file = testpng::Signature();
    testpng::Append(file, Chunk("IHDR", testpng::IhdrData(2, 1, 8, 0)));
    const Bytes empty = Chunk("IDAT", {});
    for (int i = 0; i < 100000; ++i) testpng::Append(file, empty);
    testpng::Append(file, Chunk("IDAT", testpng::Compress({0, 1, 2})));
    testpng::Append(file, Chunk("IEND", {}));
    TPNGObject image;
    EXPECT_EQ(LoadError(image, file), "");
    EXPECT_EQ(image.ReadPixel(1, 0), static_cast<TColor>(RGB(2, 2, 2)));
}

}  // namespace
