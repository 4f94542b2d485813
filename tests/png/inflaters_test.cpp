// The image data inflated by ISA-L, where the decoder lets it, and by zlib
// alone give the same outcome on every file: the same error and text, the
// same storage, the stream left at the same place.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <random>
#include <string>

#include "png/decode/image_inflater.h"
#include "png/picture/pngimage.h"
#include "support/image_rgba.h"
#include "support/libpng_encode.h"
#include "support/png_bytes.h"
#include "support/pngsuite.h"

namespace {

namespace fs = std::filesystem;
using testpng::Bytes;

struct Outcome {
    std::string error;
    testpng::StorageSnapshot storage;
    std::int64_t position = 0;
};

Outcome Decode(const Bytes& file, bool zlibOnly)
{
    ForceZlibForImageData(zlibOnly);
    Outcome outcome;
    TPNGObject image;
    TReadOnlyMemoryStream stream(file.data(), file.size());
    try {
        image.LoadFromStream(stream);
    } catch (const Exception& e) {
        outcome.error = std::string(e.ClassName()) + ": " + e.Message();
    }
    ForceZlibForImageData(false);
    if (image.HeaderPresent() && image.RequireHeader()->PixelRows != nullptr) outcome.storage = testpng::Snapshot(image);
    outcome.position = stream.Position();
    return outcome;
}

void ExpectSameOutcome(const Bytes& file, const std::string& name)
{
    const Outcome either = Decode(file, false);
    const Outcome zlib = Decode(file, true);
    EXPECT_EQ(either.error, zlib.error) << name;
    EXPECT_TRUE(either.storage == zlib.storage) << name;
    EXPECT_EQ(either.position, zlib.position) << name;
}

// The file with its IDAT chunks rebuilt from the data given, CRCs right.
Bytes WithImageData(const Bytes& file, const std::vector<Bytes>& idat)
{
    Bytes out = testpng::Signature();
    bool written = false;
    for (const testpng::RawChunk& chunk : testpng::SplitChunks(file)) {
        if (chunk.type == "IDAT") {
            if (!written)
                for (const Bytes& data : idat) testpng::Append(out, testpng::Chunk("IDAT", data));
            written = true;
            continue;
        }
        testpng::Append(out, testpng::Chunk(chunk.type, chunk.data));
    }
    return out;
}

Bytes ImageData(const Bytes& file)
{
    Bytes data;
    for (const testpng::RawChunk& chunk : testpng::SplitChunks(file))
        if (chunk.type == "IDAT") testpng::Append(data, chunk.data);
    return data;
}

// The file with the CRC of its last IDAT chunk made wrong.
Bytes WithLastImageChunkCrcBroken(Bytes file)
{
    std::size_t lastCrc = 0;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t length = (std::size_t{file[at]} << 24) | (std::size_t{file[at + 1]} << 16) |
                                   (std::size_t{file[at + 2]} << 8) | file[at + 3];
        if (std::string(file.begin() + static_cast<std::ptrdiff_t>(at + 4), file.begin() + static_cast<std::ptrdiff_t>(at + 8)) == "IDAT")
            lastCrc = at + 8 + length;
        at += 12 + length;
    }
    file.at(lastCrc) ^= 0xFF;
    return file;
}

std::vector<Bytes> Split(const Bytes& data, std::size_t size)
{
    std::vector<Bytes> pieces;
    for (std::size_t at = 0; at < data.size(); at += size)
        pieces.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                            data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + size)));
    return pieces;
}

TEST(Inflaters, TheConformanceSuiteRegressionFilesAndSeedsDecodeAlike)
{
    std::size_t files = 0;
    // The regression files and fuzzing seeds always; PngSuite where it is found.
    for (const std::string& folder :
         {testpng::PngSuiteDir(), std::string(QR_FIXTURES_DIR "/regressions"), std::string(QR_FIXTURES_DIR "/seeds")}) {
        if (folder.empty() || !fs::is_directory(folder)) continue;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() != ".png") continue;
            ExpectSameOutcome(testpng::ReadFile(entry.path().string()), entry.path().filename().string());
            ++files;
        }
    }
    if (files == 0) GTEST_SKIP() << "no conformance suite or regression files found";
}

TEST(Inflaters, IsalTakesWholeImagesAndDamagedOnesDecodeAsWithZlib)
{
    // Images as libpng writes them (IDAT chunks of 8 KiB), in chunks of other
    // sizes, and damaged: a byte changed in the compressed data (CRCs right),
    // cut short, the checksum changed or in a chunk of its own.
    std::mt19937 random(11);
    const std::uint64_t before = ImagesInflatedWithIsal();
    std::size_t intact = 0;
    for (const auto& [colorType, bitDepth] : std::vector<std::pair<int, int>>{{2, 8}, {6, 8}, {0, 8}, {3, 8}, {0, 1}, {6, 16}}) {
        for (const bool interlaced : {false, true}) {
            testpng::SampleImage sample = testpng::RandomImage(301, 97, colorType, bitDepth, random());
            // Smooth rows compress well, so several chunks hold many rows.
            for (std::size_t y = 0; y < sample.rows.size(); ++y)
                for (std::size_t x = 0; x < sample.rows[y].size(); ++x)
                    if ((x + y) % 5 != 0) sample.rows[y][x] = static_cast<std::uint8_t>(colorType == 3 ? x % 7 : x + y);
            const Bytes file = testpng::EncodeWithLibpng(sample, interlaced);
            const Bytes data = ImageData(file);
            const std::string name = "type " + std::to_string(colorType) + " depth " + std::to_string(bitDepth) +
                                     (interlaced ? " interlaced" : "");
            ExpectSameOutcome(file, name);
            ++intact;
            for (std::size_t size : {std::size_t{1}, std::size_t{37}, std::size_t{1000}, data.size() - 3, data.size()})
                ExpectSameOutcome(WithImageData(file, Split(data, size)), name + ", chunks of " + std::to_string(size));
            for (int i = 0; i < 24; ++i) {
                Bytes damaged = data;
                damaged[2 + random() % (damaged.size() - 2)] ^= static_cast<std::uint8_t>(1 + random() % 255);
                ExpectSameOutcome(WithImageData(file, Split(damaged, 8192)), name + ", damaged " + std::to_string(i));
            }
            const Bytes cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(data.size() * 2 / 3));
            ExpectSameOutcome(WithImageData(file, Split(cut, 8192)), name + ", cut");
            Bytes badChecksum = data;
            badChecksum.back() ^= 1;
            ExpectSameOutcome(WithImageData(file, Split(badChecksum, 8192)), name + ", bad checksum");
            ExpectSameOutcome(WithImageData(file, {Bytes(data.begin(), data.end() - 4), Bytes(data.end() - 4, data.end())}),
                              name + ", checksum alone");
            ExpectSameOutcome(WithImageData(file, {Bytes(data.begin(), data.end() - 4), Bytes(badChecksum.end() - 4, badChecksum.end())}),
                              name + ", bad checksum alone");
        }
    }
    // ISA-L took the intact images as libpng writes them.
    EXPECT_GE(ImagesInflatedWithIsal() - before, intact);
}

TEST(Inflaters, LargeImagesEndingInEveryWayDecodeAsWithZlib)
{
    // Images far larger than ISA-L's reach in one call, so it is shown many
    // chunks at once until it nears the end and one chunk at a time after:
    // how the data ends and where it is damaged must still give zlib's
    // outcome. Tails of a few bytes make the image end in the chunk before
    // the last in zlib's hands.
    std::mt19937 random(5);
    for (const bool interlaced : {false, true}) {
        testpng::SampleImage sample = testpng::RandomImage(1100, 700, 2, 8, random());
        for (std::size_t y = 0; y < sample.rows.size(); ++y)
            for (std::size_t x = 0; x < sample.rows[y].size(); ++x)
                if ((x * 7 + y) % 11 != 0) sample.rows[y][x] = static_cast<std::uint8_t>(x / 3 + y);
        const Bytes file = testpng::EncodeWithLibpng(sample, interlaced);
        const Bytes data = ImageData(file);
        const std::string name = interlaced ? "interlaced" : "sequential";
        ASSERT_GT(data.size(), 40 * 8192u) << name;

        const std::uint64_t before = ImagesInflatedWithIsal();
        ExpectSameOutcome(file, name);
        EXPECT_EQ(ImagesInflatedWithIsal() - before, 1u) << name;
        // The last chunk holding 1 to 600 bytes of the data.
        for (const std::size_t tail : {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{5}, std::size_t{100}, std::size_t{600}}) {
            std::vector<Bytes> chunks = Split(Bytes(data.begin(), data.end() - static_cast<std::ptrdiff_t>(tail)), 8192);
            chunks.emplace_back(data.end() - static_cast<std::ptrdiff_t>(tail), data.end());
            const Bytes built = WithImageData(file, chunks);
            ExpectSameOutcome(built, name + ", last chunk of " + std::to_string(tail));
            // Whether that chunk is read at all shows in its CRC.
            ExpectSameOutcome(WithLastImageChunkCrcBroken(built), name + ", last chunk of " + std::to_string(tail) + ", bad CRC");
        }
        // A byte changed early (ISA-L sees many chunks there), in the middle,
        // and near the end; the checksum changed; the data cut.
        for (const double where : {0.05, 0.5, 0.97, 0.9995}) {
            Bytes damaged = data;
            damaged[static_cast<std::size_t>(where * static_cast<double>(data.size()))] ^= 0x5A;
            ExpectSameOutcome(WithImageData(file, Split(damaged, 8192)), name + ", damaged at " + std::to_string(where));
        }
        Bytes badChecksum = data;
        badChecksum.back() ^= 1;
        ExpectSameOutcome(WithImageData(file, Split(badChecksum, 8192)), name + ", bad checksum");
        for (const std::size_t cut : {data.size() / 2, data.size() - 4, data.size() - 1}) {
            const Bytes part(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(cut));
            ExpectSameOutcome(WithImageData(file, Split(part, 8192)), name + ", cut to " + std::to_string(cut));
        }
        // A whole stream of the first half of the rows, its checksum right
        // and wrong: it ends long before the image, while ISA-L inflates it
        // as raw deflate and the checksum is kept outside it.
        if (!interlaced) {
            const std::size_t rowBytes = 1 + 1100 * 3;
            const Bytes raw = testpng::Uncompress(data, rowBytes * 700);
            Bytes half = testpng::Compress(Bytes(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(rowBytes * 350)));
            ExpectSameOutcome(WithImageData(file, Split(half, 8192)), name + ", a stream of half the rows");
            half.back() ^= 1;
            ExpectSameOutcome(WithImageData(file, Split(half, 8192)), name + ", a stream of half the rows, bad checksum");
        }
        // Chunks of uneven sizes, read ahead across many of them.
        std::vector<Bytes> uneven;
        for (std::size_t at = 0; at < data.size();) {
            const std::size_t size = std::min<std::size_t>(data.size() - at, 1 + random() % 20000);
            uneven.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + size));
            at += size;
        }
        ExpectSameOutcome(WithImageData(file, uneven), name + ", uneven chunks");
    }
}

TEST(Inflaters, IsalTakesFixedCodeBlocks)
{
    // The fixed code has codes no data may use (literal/length 286 and 287,
    // distance 30 and 31); zlib refuses them only when they come.
    Bytes raw;
    for (int y = 0; y < 30; ++y) {
        raw.push_back(0);
        for (int x = 0; x < 40; ++x) raw.push_back(static_cast<std::uint8_t>(x * y));
    }
    const Bytes data = testpng::Deflate(raw, Z_FINISH, 9, Z_FIXED);
    ASSERT_FALSE(data.empty());
    const Bytes file = WithImageData(testpng::SimplePng(testpng::IhdrData(40, 30, 8, 0), {}), {data});
    const std::uint64_t before = ImagesInflatedWithIsal();
    ExpectSameOutcome(file, "fixed code");
    EXPECT_EQ(ImagesInflatedWithIsal() - before, 1u);
    EXPECT_EQ(Decode(file, false).error, "");
}

TEST(Inflaters, HeadersIsalLeavesToZlib)
{
    // A preset dictionary, a window over 32 KiB, another method, a bad header
    // check: zlib's answer, with its text.
    const Bytes ihdr = testpng::IhdrData(4, 4, 8, 0);
    const Bytes raw(4 * 5, 0);
    const Bytes deflated = testpng::Compress(raw);
    for (const Bytes& head : std::vector<Bytes>{{0x78, 0xBB}, {0x88, 0x1C}, {0x79, 0xDA}, {0x78, 0x9D}}) {
        Bytes data = head;
        data.insert(data.end(), deflated.begin() + 2, deflated.end());
        const Bytes file = testpng::SimplePng(ihdr, {}) ;
        const Bytes built = WithImageData(file, {data});
        ExpectSameOutcome(built, "header " + std::to_string(head[0]) + " " + std::to_string(head[1]));
        EXPECT_NE(Decode(built, false).error, "");
    }
}

}  // namespace
