// Files the fuzz targets found a fault with. Each must fail cleanly, with the
// same error and the same stored rows whether it is read at once or a byte
// at a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "png/picture/pngimage.h"
#include "support/image_rgba.h"
#include "support/png_bytes.h"

namespace {

namespace fs = std::filesystem;

// Forwards to a memory stream but hands over at most one byte per read, so a loader asking for
// more gets a short count and has to ask again.
class OneByteStream : public TStream {
public:
    explicit OneByteStream(const testpng::Bytes& bytes) : inner_(bytes.data(), bytes.size()) {}
    // A request for zero bytes stays zero; raising it to one would write into a buffer the caller
    // gave no room in.
    std::size_t Read(void* buffer, std::size_t count) override { return inner_.Read(buffer, count == 0 ? 0 : 1); }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return inner_.Seek(offset, origin); }

private:
    TReadOnlyMemoryStream inner_;
};

// Turns the outcome into a comparable string: the class name of the exception, or an empty string
// when the load succeeds. Anything not derived from Exception passes through and fails the test.
std::string Load(TPNGObject& image, TStream& stream)
{
    try {
        image.LoadFromStream(stream);
    } catch (const Exception& error) {
        return error.ClassName();
    }
    return "";
}

std::vector<std::string> RegressionFiles()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(QR_FIXTURES_DIR) / "regressions"))
        names.push_back(entry.path().filename().string());
    // The directory iterator promises no order, so sorting keeps the order of the tests the same
    // between runs.
    std::sort(names.begin(), names.end());
    return names;
}

class Regression : public ::testing::TestWithParam<std::string> {};

TEST_P(Regression, FailsCleanlyAndTheSameWayByteByByte)
{
    const testpng::Bytes bytes = testpng::ReadFile((fs::path(QR_FIXTURES_DIR) / "regressions" / GetParam()).string());
    TPNGObject whole;
    TReadOnlyMemoryStream memory(bytes.data(), bytes.size());
    const std::string error = Load(whole, memory);
    EXPECT_NE(error, "");

    TPNGObject trickled;
    OneByteStream stream(bytes);
    EXPECT_EQ(Load(trickled, stream), error);
    // A refused header can be present without pixel storage, and then there are no rows to
    // compare. HeaderPresent comes first so that RequireHeader is reached only when there is a
    // header.
    if (whole.HeaderPresent() && whole.RequireHeader()->PixelRows != nullptr) {
        EXPECT_TRUE(testpng::Snapshot(whole) == testpng::Snapshot(trickled));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Regression, ::testing::ValuesIn(RegressionFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // Test names may hold only letters, digits and underscores, and must
                             // be unique: a-b.png and a_b.png would both become a_b_png. The cast
                             // keeps negative char values out of isalnum.
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
