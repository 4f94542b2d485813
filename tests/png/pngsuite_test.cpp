// The whole PngSuite: every valid file loads and its pixels equal libpng's
// decode under our reader's rules; every damaged file fails with its class.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "png/picture/pngimage.h"
#include "support/image_rgba.h"
#include "support/libpng_reference.h"
#include "support/png_bytes.h"
#include "support/pngsuite.h"

namespace {

namespace fs = std::filesystem;

// The suite's files, none when it is absent (the test below then says so).
std::vector<std::string> SuiteFiles()
{
    std::vector<std::string> names;
    // An empty folder name yields an empty list, so the parameterized tests below get no instances
    // and HoldTheWholeSuite is left to report the absence.
    const std::string folder = testpng::PngSuiteDir();
    if (folder.empty()) return names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".png") names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order; sorting keeps the tests in the same order from
    // run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// The damaged files and the class each must fail with.
const std::map<std::string, std::string> ExpectedFailures = {
    {"xs1n0g01.png", "EPNGInvalidFileHeader"}, {"xs2n0g01.png", "EPNGInvalidFileHeader"},
    {"xs4n0g01.png", "EPNGInvalidFileHeader"}, {"xs7n0g01.png", "EPNGInvalidFileHeader"},
    {"xcrn0g04.png", "EPNGInvalidFileHeader"}, {"xlfn0g04.png", "EPNGInvalidFileHeader"},
    {"xhdn0g08.png", "EPngInvalidCRC"},        {"xcsn0g01.png", "EPngInvalidCRC"},
    {"xdtn0g01.png", "EPNGNoImageData"},       {"xc1n0g08.png", "EPngInvalidIHDR"},
    {"xc9n2c08.png", "EPngInvalidIHDR"},       {"xd0n2c08.png", "EPngInvalidIHDR"},
    {"xd3n2c08.png", "EPngInvalidIHDR"},       {"xd9n2c08.png", "EPngInvalidIHDR"},
};

class PngSuite : public ::testing::TestWithParam<std::string> {
protected:
    // The counts are taken before the test body creates its image. The body's locals are destroyed
    // when it returns, on early returns from failed assertions too, so TearDown sees what outlived
    // them.
    void SetUp() override { before_ = GdiLiveObjects(); }
    void TearDown() override { EXPECT_EQ(GdiLiveObjects(), before_) << "graphics objects leaked"; }

private:
    GdiObjectCounts before_;
};

TEST_P(PngSuite, LoadsLikeLibpngOrFailsWithItsClass)
{
    const std::string name = GetParam();
    const testpng::Bytes bytes = testpng::ReadFile(testpng::SuiteFile(name));
    // An empty read stops here, so it can't pass for a decoder failure further on.
    ASSERT_FALSE(bytes.empty());
    TReadOnlyMemoryStream stream(bytes.data(), bytes.size());
    TPNGObject image;

    // The lookup uses the file name with its extension. A name found in the table must fail to
    // load; any other name must load.
    const auto failure = ExpectedFailures.find(name);
    if (failure != ExpectedFailures.end()) {
        try {
            image.LoadFromStream(stream);
            FAIL() << name << " loaded";
        } catch (const Exception& error) {
            // The text of the class name is compared, so a base or derived class with another name
            // does not pass.
            EXPECT_STREQ(error.ClassName(), failure->second.c_str()) << error.Message();
        }
        // A damaged file ends here, before libpng is asked to decode it.
        return;
    }

    ASSERT_NO_THROW(image.LoadFromStream(stream)) << name;
    const testpng::RgbaImage reference = testpng::DecodeWithLibpng(bytes);
    ASSERT_TRUE(reference.ok) << name;
    ASSERT_EQ(image.Width(), reference.width);
    ASSERT_EQ(image.Height(), reference.height);
    const std::vector<std::uint8_t> ours = testpng::ImageRgba(image);
    // The loop below indexes both buffers by the size of ours, so the sizes must match first.
    ASSERT_EQ(ours.size(), reference.pixels.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        if (ours[i] != reference.pixels[i]) {
            // Four bytes make a pixel: in an image 32 wide, i = 133 is pixel 33, reported as (1,
            // 1) channel 1.
            const std::size_t pixel = i / 4;
            FAIL() << name << ": pixel (" << pixel % static_cast<std::size_t>(reference.width) << ", "
                   << pixel / static_cast<std::size_t>(reference.width) << ") channel " << i % 4 << " is "
                   << int{ours[i]} << ", libpng gives " << int{reference.pixels[i]};
        }
    }
}

// Without the suite there is no file to test; the count below reports the skip.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PngSuite);
INSTANTIATE_TEST_SUITE_P(AllFiles, PngSuite, ::testing::ValuesIn(SuiteFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // Drops the four characters of ".png", which SuiteFiles guarantees
                             // are there.
                             std::string name = info.param.substr(0, info.param.size() - 4);
                             // GoogleTest takes letters, digits and underscores in a test name,
                             // and names must stay distinct after the replacement.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(PngSuiteFiles, HoldTheWholeSuite)
{
    REQUIRE_PNGSUITE();
    // An exact count, so a partly copied suite fails; 14 of these files are in ExpectedFailures.
    EXPECT_EQ(SuiteFiles().size(), 176u);
}

}  // namespace
