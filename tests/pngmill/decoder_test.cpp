// The public decoder: every way of reading gives the same result, the formats
// agree with one another and with libspng at every width the vector paths
// take, limits refuse before anything is allocated, errors say what and
// where, partial images keep what arrived, metadata is read whole.
#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pngmill/pngmill.hpp"
#include "support/libpng_encode.h"
#include "support/png_bytes.h"
#include "support/pngsuite.h"

namespace {

namespace fs = std::filesystem;
using testpng::Bytes;
using testpng::operator+;

// What one decode leaves behind, gathered by Run so that ExpectEveryWayAlike can compare two ways
// of reading with a single ==. The comparison is defaulted, so a field added here takes part in it
// at once. Error, pixels, metadata and completeness are compared together: a way of reading that
// gives the right pixels but loses a text chunk still counts as different.
struct Result {
    std::string error;  // the code's text, "" for none
    // Empty after an error, so equal errors are not told apart by how many rows each way had
    // reached.
    Bytes pixels;
    pngmill::Metadata metadata;
    bool complete = true;
    bool operator==(const Result&) const = default;
};

// Decodes once, into one buffer or row by row, and turns a pngmill::Error into part of the result.
// Other exceptions pass through and fail the test. The decoder must be fresh, since the result is
// meant to describe a whole decode from the start of the file.
Result Run(pngmill::Decoder& decoder, bool byRows = false)
{
    Result result;
    try {
        if (byRows) {
            // Asked for inside the try because it needs the header, and a broken header throws
            // here before a single row is delivered.
            const std::size_t rowBytes = decoder.RowBytes();
            decoder.DecodeRows([&](std::uint32_t y, std::span<const std::uint8_t> row) {
                EXPECT_EQ(row.size(), rowBytes);
                // Rows must come in order with none left out: when row 3 of 10-byte rows arrives,
                // exactly 30 bytes have been collected.
                EXPECT_EQ(result.pixels.size(), rowBytes * y);
                result.pixels.insert(result.pixels.end(), row.begin(), row.end());
            });
            // Rows not handed out are the zero rows of a buffer.
            result.pixels.resize(decoder.ImageBytes(), 0);
        } else {
            // The buffer gets its full size first, as DecodeInto writes into the memory it is
            // given and does not grow it.
            result.pixels.resize(decoder.ImageBytes());
            decoder.DecodeInto(result.pixels);
        }
    } catch (const pngmill::Error& error) {
        // The code's text is kept, but not the chunk or the offset, so two ways of reading may
        // differ in those and still compare equal.
        result.error = pngmill::ErrorText(error.Code());
        result.pixels.clear();
    }
    // Taken after the try, so what was gathered before an error is compared too, as well as
    // whether the image was complete.
    result.metadata = decoder.GetMetadata();
    result.complete = decoder.Complete();
    return result;
}

// A reader of the caller's, able to seek or not, handing out at most `most`
// bytes a call.
class TestReader : public pngmill::Reader {
public:
    // Keeps a reference to the bytes, so the file must outlive the reader.
    TestReader(const Bytes& bytes, bool seekable, std::size_t most) : bytes_(bytes), seekable_(seekable), most_(most) {}
    std::size_t Read(void* buffer, std::size_t count) override
    {
        // The smallest of what is wanted, what one call may give and what is left. At the end of
        // the bytes that is 0, which tells the decoder there is no more.
        const std::size_t n = std::min({count, most_, bytes_.size() - at_});
        std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        return n;
    }
    // A reader that cannot seek says so twice, with -1 here and with false from Seek, so the
    // decoder has to get by on reading forward.
    std::int64_t Position() override { return seekable_ ? static_cast<std::int64_t>(at_) : -1; }
    bool Seek(std::int64_t position) override
    {
        if (!seekable_) return false;
        at_ = static_cast<std::size_t>(position);
        return true;
    }

private:
    const Bytes& bytes_;
    bool seekable_;
    std::size_t most_;
    std::size_t at_ = 0;
};

// Takes the decode from memory as the reference and holds the other ways against it, a new decoder
// for each. It proves that they agree, not that the pixels are right; that is left to the tests
// that compare with libpng's input and libspng. The name is used in the failure messages alone.
void ExpectEveryWayAlike(const Bytes& file, pngmill::Format format, const std::string& name, bool partial = false)
{
    pngmill::DecodeOptions options;
    options.format = format;
    options.keepPartialImage = partial;
    pngmill::Decoder fromMemory(std::span<const std::uint8_t>(file.data(), file.size()), options);
    const Result expected = Run(fromMemory);

    std::istringstream in(std::string(file.begin(), file.end()));
    pngmill::Decoder fromStream(in, options);
    EXPECT_EQ(Run(fromStream), expected) << name << ", std::istream";

    for (const bool seekable : {true, false}) {
        // One byte a read splits every multi-byte field between calls, 4096 gives ordinary blocks,
        // and the file's size lets a single call return everything.
        for (const std::size_t most : {std::size_t{1}, std::size_t{4096}, file.size()}) {
            TestReader reader(file, seekable, most);
            pngmill::Decoder fromReader(reader, options);
            EXPECT_EQ(Run(fromReader), expected) << name << ", reader" << (seekable ? " that seeks" : "") << ", " << most << " a read";
        }
    }
    // Lives outside the function because the lambda captures it by reference and moves it forward
    // from call to call.
    std::size_t at = 0;
    pngmill::Decoder fromFunction(
        [&](void* buffer, std::size_t count) {
            // At most 3 bytes a call, so even the four bytes of a chunk's length take two reads.
            // Past the last byte this is 0, the end of the data.
            const std::size_t n = std::min<std::size_t>(count, std::min<std::size_t>(3, file.size() - at));
            std::memcpy(buffer, file.data() + at, n);
            at += n;
            return n;
        },
        options);
    EXPECT_EQ(Run(fromFunction), expected) << name << ", read function";

    pngmill::Decoder byRows(std::span<const std::uint8_t>(file.data(), file.size()), options);
    EXPECT_EQ(Run(byRows, true), expected) << name << ", row by row";
}

// Gives an empty list when there is no suite directory. Sorted because a directory is listed in no
// particular order, and failures should appear in the same order on each run.
std::vector<fs::path> SuiteFiles()
{
    std::vector<fs::path> files;
    const std::string suite = testpng::PngSuiteDir();
    if (suite.empty()) return files;
    for (const auto& entry : fs::directory_iterator(suite))
        if (entry.path().extension() == ".png") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(PublicDecoder, EveryWayOfReadingGivesTheSameImageMetadataAndError)
{
    REQUIRE_PNGSUITE();
    // PngSuite holds deliberately corrupt files beside the valid ones, so errors are compared here
    // as well as images.
    for (const fs::path& path : SuiteFiles()) {
        const Bytes file = testpng::ReadFile(path.string());
        for (const pngmill::Format format : {pngmill::Format::File, pngmill::Format::Rgba8})
            ExpectEveryWayAlike(file, format, path.filename().string());
    }
    // Large enough to be read ahead and inflated by ISA-L from memory, and
    // damaged near its end.
    testpng::SampleImage sample = testpng::RandomImage(700, 300, 2, 8, 3);
    // Two bytes in three become a slow ramp: byte 6 of row 2 is 6 / 3 + 2 = 4. The third, where x
    // + y divides by 3, keeps its random value. The data then has both repetition for deflate to
    // find and enough noise to stay large.
    for (std::size_t y = 0; y < sample.rows.size(); ++y)
        for (std::size_t x = 0; x < sample.rows[y].size(); ++x)
            if ((x + y) % 3 != 0) sample.rows[y][x] = static_cast<std::uint8_t>(x / 3 + y);
    Bytes file = testpng::EncodeWithLibpng(sample, false);
    ExpectEveryWayAlike(file, pngmill::Format::Bgra8, "large RGB");
    // IEND takes the last 12 bytes and the CRC before it 4 more, so a byte 40 from the end lies
    // ahead of both. By the time the damage is met most of the file has been read, and every way
    // must still report the same error.
    file[file.size() - 40] ^= 0x10;
    ExpectEveryWayAlike(file, pngmill::Format::Bgra8, "large RGB, damaged");
    // Files whose image data ends, or fails, where reading ahead and reading
    // row by row are easily told apart; the rows kept of a partial image.
    for (const auto& entry : fs::directory_iterator(fs::path(QR_FIXTURES_DIR) / "image-data-end"))
        for (const bool partial : {false, true})
            ExpectEveryWayAlike(testpng::ReadFile(entry.path().string()), pngmill::Format::Rgba8,
                                entry.path().filename().string() + (partial ? ", partial" : ""), partial);
}

// Every colour type and depth, at widths around the vector steps and one
// long row, sequential and interlaced: each format is what the others say
// (RGBA8 the high bytes of RGBA16, BGRA8 RGBA8 with red and blue traded,
// RGB8 without alpha, GA8's grey G8), and RGBA8 and RGBA16 are libspng's.
TEST(PublicDecoder, FormatsAgreeWithEachOtherAndWithLibspngAtEveryWidth)
{
    struct Kind {
        int colorType;
        int bitDepth;
    };
    // The fifteen pairs of colour type and bit depth that PNG allows.
    const Kind kinds[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1}, {3, 2},
                          {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    for (const Kind& kind : kinds) {
        // Widths just below, at and just above powers of two leave different remainders after the
        // last full vector step, where the code for single pixels has to take over. Width 1 is all
        // remainder.
        for (const int width : {1, 3, 4, 5, 7, 8, 15, 16, 17, 31, 33, 63, 64, 65, 67, 130, 1001}) {
            // In Adam7 the second pass begins at column 4 and the third at row 4. Five rows are
            // thus enough to give the third pass something, while widths up to 4 leave the second
            // empty, which the decoder has to skip.
            for (const bool interlaced : {false, true}) {
                testpng::SampleImage sample = testpng::RandomImage(width, 5, kind.colorType, kind.bitDepth,
                                                                   static_cast<unsigned>(width * 7 + kind.colorType));
                // A key colour for grey and RGB images, alpha for some palette entries.
                if (kind.colorType == 3) sample.transparency = {0, 128, 255};
                // For grey, tRNS is one 16-bit sample with the high byte first, so this makes the
                // value 1 transparent. Even widths go without it, so grey images are tested with
                // and without a key.
                if (kind.colorType == 0 && width % 2 == 1) sample.transparency = {0, 1};
                const Bytes file = testpng::EncodeWithLibpng(sample, interlaced);
                const std::string name = "type " + std::to_string(kind.colorType) + " depth " + std::to_string(kind.bitDepth) +
                                         " width " + std::to_string(width) + (interlaced ? " interlaced" : "");
                // The format is fixed when a decoder is constructed, so each format needs a
                // decoder of its own over the same file.
                const auto decode = [&](pngmill::Format format) {
                    pngmill::DecodeOptions options;
                    options.format = format;
                    pngmill::Decoder decoder(std::span<const std::uint8_t>(file.data(), file.size()), options);
                    Bytes out(decoder.ImageBytes());
                    decoder.DecodeInto(out);
                    return out;
                };
                const Bytes rgba8 = decode(pngmill::Format::Rgba8);
                const Bytes rgba16 = decode(pngmill::Format::Rgba16);
                const Bytes bgra8 = decode(pngmill::Format::Bgra8);
                const Bytes rgb8 = decode(pngmill::Format::Rgb8);
                const Bytes g8 = decode(pngmill::Format::G8);
                const Bytes ga8 = decode(pngmill::Format::Ga8);
                const std::size_t pixels = static_cast<std::size_t>(width) * 5;
                // Stops the test here if the size is wrong, before the loop below indexes by
                // pixel.
                ASSERT_EQ(rgba8.size(), 4 * pixels) << name;
                for (std::size_t i = 0; i < pixels; ++i) {
                    for (int c = 0; c < 4; ++c) {
                        std::uint16_t wide;
                        // Copied into a 16-bit integer, which means the samples are expected in
                        // the machine's byte order, not in PNG's high-byte-first order. The copy
                        // also avoids reading through a pointer of another type.
                        std::memcpy(&wide, &rgba16[8 * i + 2 * static_cast<std::size_t>(c)], 2);
                        // The high byte is taken without rounding: 0x12FF must give 0x12, not
                        // 0x13. An 8-bit sample such as 0x7F passes whether it was widened to
                        // 0x7F7F or 0x7F00.
                        ASSERT_EQ(rgba8[4 * i + static_cast<std::size_t>(c)], wide >> 8) << name << " pixel " << i;
                    }
                    ASSERT_EQ(bgra8[4 * i], rgba8[4 * i + 2]) << name;
                    ASSERT_EQ(bgra8[4 * i + 2], rgba8[4 * i]) << name;
                    ASSERT_EQ(bgra8[4 * i + 1], rgba8[4 * i + 1]) << name;
                    ASSERT_EQ(bgra8[4 * i + 3], rgba8[4 * i + 3]) << name;
                    ASSERT_EQ(0, std::memcmp(&rgb8[3 * i], &rgba8[4 * i], 3)) << name;
                    ASSERT_EQ(g8[i], ga8[2 * i]) << name;
                    ASSERT_EQ(ga8[2 * i + 1], rgba8[4 * i + 3]) << name;
                    // In grey images red, green and blue are the same sample, so G8 must equal
                    // red. For colour images this test has no such value to hold the grey against,
                    // and checks only that G8 and GA8 agree.
                    if (kind.colorType == 0 || kind.colorType == 4) {
                        ASSERT_EQ(g8[i], rgba8[4 * i]) << name;
                    }
                }
                for (const auto& [ours, theirs] : {std::pair{rgba8, SPNG_FMT_RGBA8}, std::pair{rgba16, SPNG_FMT_RGBA16}}) {
                    spng_ctx* ctx = spng_ctx_new(0);
                    spng_set_png_buffer(ctx, file.data(), file.size());
                    std::size_t size = 0;
                    // The size comes from libspng, so the comparison of the two vectors covers the
                    // length as well as the bytes.
                    spng_decoded_image_size(ctx, theirs, &size);
                    Bytes reference(size);
                    // Without SPNG_DECODE_TRNS libspng ignores tRNS and gives opaque pixels, and
                    // the palette and keyed grey images would differ in alpha.
                    ASSERT_EQ(spng_decode_image(ctx, reference.data(), size, theirs, SPNG_DECODE_TRNS), 0) << name;
                    spng_ctx_free(ctx);
                    EXPECT_EQ(ours, reference) << name << (theirs == SPNG_FMT_RGBA8 ? " RGBA8" : " RGBA16");
                }
                // The file's own format is the rows libpng was given.
                const Bytes own = decode(pngmill::Format::File);
                Bytes rows;
                // The sample's rows hold packed samples with no filter byte, from top to bottom,
                // so an interlaced file must come out in this order too.
                for (const Bytes& row : sample.rows) testpng::Append(rows, row);
                EXPECT_EQ(own, rows) << name;
            }
        }
    }
}

// The image data is inflated ahead into the end of the caller's buffer, and
// rows of Sub and Average are unfiltered many at a time: where the rows
// being written come down to where the rows inflated ahead lie, none may be
// written over before it has been read. Images of a few hundred rows (well
// inside the room ahead), in the file's format with rows tight or apart, and
// converted; every row the same as libpng was given.
TEST(PublicDecoder, RowsInflatedIntoTheCallersBufferAreReadBeforeRowsAreWrittenOverThem)
{
    // The width belongs to the kind here because the row's length in bytes is what varies: from
    // 256 to 1200 bytes in the table below.
    struct Kind {
        int colorType;
        int bitDepth;
        int width;
    };
    // The distance Sub and Average look back is one pixel, in bytes: 1, 1, 3, 4, 4 and 6 for these
    // kinds. Each distance can take a different path when rows are unfiltered.
    const Kind kinds[] = {{0, 8, 256}, {0, 8, 1000}, {2, 8, 100}, {6, 8, 80}, {4, 16, 64}, {2, 16, 200}};
    for (const Kind& kind : kinds) {
        // 97 and 333 are odd, so rows taken in batches of any even number leave some over at the
        // end.
        for (const int height : {97, 333, 600}) {
            // One filter for the whole file. Sub needs only bytes of its own row, while Average
            // also needs the finished row above.
            for (const int filter : {PNG_FILTER_SUB, PNG_FILTER_AVG}) {
                const testpng::SampleImage sample =
                    testpng::RandomImage(kind.width, height, kind.colorType, kind.bitDepth, static_cast<unsigned>(height + kind.width));
                const Bytes file = testpng::EncodeWithLibpng(sample, false, filter);
                const std::size_t rowBytes = testpng::RowBytes(kind.width, kind.colorType, kind.bitDepth);
                const std::string name = "type " + std::to_string(kind.colorType) + " depth " + std::to_string(kind.bitDepth) +
                                         " width " + std::to_string(kind.width) + " height " + std::to_string(height) +
                                         (filter == PNG_FILTER_SUB ? " Sub" : " Average");
                // Tight rows, a gap that shifts the alignment of each next row, and a wide gap.
                // For a row of 300 bytes the strides are 300, 303 and 450.
                for (const std::size_t gap : {std::size_t{0}, std::size_t{3}, rowBytes / 2}) {
                    pngmill::DecodeOptions options;
                    options.format = pngmill::Format::File;
                    pngmill::Decoder decoder(std::span<const std::uint8_t>(file.data(), file.size()), options);
                    const std::size_t stride = rowBytes + gap;
                    // No gap follows the last row, and the decoder must accept a buffer that ends
                    // there. For 97 rows of 300 bytes, 303 apart, that is 303 * 96 + 300 = 29388
                    // bytes.
                    Bytes out(stride * static_cast<std::size_t>(height - 1) + rowBytes);
                    decoder.DecodeInto(out, stride);
                    for (int y = 0; y < height; ++y) {
                        const auto row = out.begin() + static_cast<std::ptrdiff_t>(stride * static_cast<std::size_t>(y));
                        // Compares the row's own bytes; what the gaps hold is not looked at.
                        ASSERT_TRUE(std::equal(row, row + static_cast<std::ptrdiff_t>(rowBytes), sample.rows[static_cast<std::size_t>(y)].begin()))
                            << name << " rows " << stride << " apart, row " << y;
                    }
                }
                // Converted rows of the same image, against libspng's.
                pngmill::DecodeOptions options;
                // Conversion changes the length of a row, so writing gains on the data waiting
                // ahead at another rate: a grey row of 256 bytes grows to 1024, and a 16-bit RGB
                // row of 1200 shrinks to 800.
                options.format = pngmill::Format::Rgba8;
                pngmill::Decoder decoder(std::span<const std::uint8_t>(file.data(), file.size()), options);
                Bytes rgba(decoder.ImageBytes());
                decoder.DecodeInto(rgba);
                spng_ctx* ctx = spng_ctx_new(0);
                spng_set_png_buffer(ctx, file.data(), file.size());
                std::size_t size = 0;
                spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
                Bytes reference(size);
                ASSERT_EQ(spng_decode_image(ctx, reference.data(), size, SPNG_FMT_RGBA8, 0), 0) << name;
                spng_ctx_free(ctx);
                EXPECT_EQ(rgba, reference) << name << " as RGBA8";
            }
        }
    }
}

// A file of only a header and a few bytes of image data.
Bytes HeaderOnly(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType)
{
    // The image data is 100 zero bytes whatever the header claims, far too little for the large
    // sizes. The tests therefore ask for the header and the size but do not decode.
    return testpng::Signature() + testpng::Chunk("IHDR", testpng::IhdrData(width, height, bitDepth, colorType)) +
           testpng::Chunk("IDAT", testpng::Compress(Bytes(100, 0))) + testpng::Chunk("IEND", {});
}

TEST(PublicDecoder, LimitsRefuseAHeaderBeforeAnythingIsMadeForIt)
{
    // 20000 × 20000 RGBA: 1.6 GB of pixels for a file of a few bytes.
    const Bytes huge = HeaderOnly(20000, 20000, 8, 6);
    // Constructed with default options, so it is the default limit that must refuse 1.6 GB.
    pngmill::Decoder decoder(std::span<const std::uint8_t>(huge.data(), huge.size()));
    try {
        decoder.ReadHeader();
        FAIL() << "no error";
    } catch (const pngmill::Error& error) {
        EXPECT_EQ(error.Code(), pngmill::ErrorCode::ImageTooLarge);
        EXPECT_EQ(error.Chunk(), "IHDR");
    }
    // The limit is the caller's: raised, the header is read, and what the
    // image would take is known before anything is allocated for it.
    pngmill::DecodeOptions generous;
    // 2 << 30 is 2147483648, above the 1600000000 the image takes. The shift is made in 64 bits
    // because the value does not fit a 32-bit int.
    generous.limits.maxImageBytes = std::uint64_t{2} << 30;
    pngmill::Decoder allowed(std::span<const std::uint8_t>(huge.data(), huge.size()), generous);
    EXPECT_EQ(allowed.ReadHeader().width, 20000u);
    EXPECT_EQ(allowed.ImageBytes(), std::size_t{20000} * 20000 * 4);
    // Width and height on their own, and the format's size: RGBA16 of a
    // grey image is eight times its G8.
    pngmill::DecodeOptions narrow;
    narrow.limits.maxWidth = 100;
    // One pixel wider than allowed and a single row high, so its size in bytes cannot be the
    // reason for the refusal.
    const Bytes wide = HeaderOnly(101, 1, 8, 0);
    EXPECT_THROW(pngmill::Decoder(std::span<const std::uint8_t>(wide.data(), wide.size()), narrow).ReadHeader(), pngmill::Error);
    const Bytes grey = HeaderOnly(1000, 1000, 8, 0);
    pngmill::DecodeOptions small;
    // Exactly the 1000 * 1000 bytes of the G8 image, so a limit that is just reached is accepted.
    // The same header as RGBA16 needs 8000000 bytes and is refused: the limit counts the output
    // format, not the file's.
    small.limits.maxImageBytes = 1000000;
    small.format = pngmill::Format::G8;
    EXPECT_NO_THROW(pngmill::Decoder(std::span<const std::uint8_t>(grey.data(), grey.size()), small).ReadHeader());
    small.format = pngmill::Format::Rgba16;
    EXPECT_THROW(pngmill::Decoder(std::span<const std::uint8_t>(grey.data(), grey.size()), small).ReadHeader(), pngmill::Error);
}

TEST(PublicDecoder, ChunkAndMetadataLimits)
{
    const Bytes ihdr = testpng::IhdrData(2, 2, 8, 0);
    // Two rows of a filter byte and two grey samples.
    const Bytes raw(2 * 3, 0);
    const auto file = [&](const std::vector<Bytes>& before) { return testpng::SimplePng(ihdr, raw, before); };
    // Runs a whole decode and gives its error code, or Ok when nothing was thrown. Asking for the
    // size is inside the try because a limit can already be hit while the header is read.
    const auto codeOf = [](const Bytes& png, const pngmill::Limits& limits) {
        pngmill::DecodeOptions options;
        options.limits = limits;
        pngmill::Decoder decoder(std::span<const std::uint8_t>(png.data(), png.size()), options);
        try {
            Bytes out(decoder.ImageBytes());
            decoder.DecodeInto(out);
        } catch (const pngmill::Error& error) {
            return error.Code();
        }
        return pngmill::ErrorCode::Ok;
    };
    pngmill::Limits limits;
    limits.maxChunkBytes = 100;
    // The limit is inclusive: 101 bytes are refused and 100 pass. The small first letter marks the
    // chunk as ancillary, so it is not refused for being unknown.
    EXPECT_EQ(codeOf(file({testpng::Chunk("prIv", Bytes(101, 7))}), limits), pngmill::ErrorCode::ChunkTooLarge);
    EXPECT_EQ(codeOf(file({testpng::Chunk("prIv", Bytes(100, 7))}), limits), pngmill::ErrorCode::Ok);
    // Back to the defaults, so that each limit is tested alone.
    limits = {};
    limits.maxChunks = 3;
    // Four text chunks are one too many, and three pass. That file also has its IHDR, IDAT and
    // IEND, so those do not count towards the limit.
    std::vector<Bytes> many(4, testpng::Chunk("tEXt", {'k', 0, 'v'}));
    EXPECT_EQ(codeOf(file(many), limits), pngmill::ErrorCode::TooManyChunks);
    many.pop_back();
    EXPECT_EQ(codeOf(file(many), limits), pngmill::ErrorCode::Ok);
    // Compressed text inflated past the limit: a few hundred bytes that
    // would become 2 MB.
    limits = {};
    limits.maxMetadataBytes = 1 << 20;
    // The keyword, its ending zero and compression method 0, after which the zlib stream follows.
    Bytes bomb = {'k', 0, 0};
    testpng::Append(bomb, testpng::Compress(Bytes(2 << 20, 'a'), 9));
    EXPECT_EQ(codeOf(file({testpng::Chunk("zTXt", bomb)}), limits), pngmill::ErrorCode::TextTooLarge);
    // With the default limits the same chunk is read, which shows that it was refused for its size
    // and not for being malformed.
    EXPECT_EQ(codeOf(file({testpng::Chunk("zTXt", bomb)}), pngmill::Limits{}), pngmill::ErrorCode::Ok);
}

// One damaged file and what its error must say. An empty chunk name means the error names none.
struct Fault {
    const char* name;
    Bytes file;
    pngmill::ErrorCode code;
    std::string_view chunk;
    // Where the chunk at fault starts, or where the file ended. 0 means the offset is not
    // compared.
    std::uint64_t offset;
    std::string detail;
};

TEST(PublicDecoder, ErrorsSayWhatAndWhereAndStay)
{
    const Bytes ihdr = testpng::IhdrData(4, 4, 8, 0);
    const Bytes raw(4 * 5, 9);
    const Bytes good = testpng::SimplePng(ihdr, raw);
    Bytes badCrc = good;
    badCrc[8 + 8 + 13] ^= 1;  // IHDR's CRC
    Bytes badData = testpng::Compress(raw);
    badData[3] = 0xFF;  // a reserved block type
    // Seven bytes are the first row's filter byte and four samples, and two bytes of the second
    // row. The stream itself ends properly, so the error is about missing rows and not about
    // damaged compression.
    const Bytes ended = testpng::Signature() + testpng::Chunk("IHDR", ihdr) +
                        testpng::Chunk("IDAT", testpng::Compress(Bytes(raw.begin(), raw.begin() + 7))) + testpng::Chunk("IEND", {});
    // The offset 33 is the signature's 8 bytes and the 25 of IHDR (4 length, 4 type, 13 data, 4
    // CRC), where the next chunk begins. IEND is 12 bytes, so the last file is cut exactly between
    // two chunks.
    const Fault faults[] = {
        {"no signature", Bytes(good.begin() + 1, good.end()), pngmill::ErrorCode::NotPng, "", 0, ""},
        {"IHDR's CRC", badCrc, pngmill::ErrorCode::InvalidCrc, "IHDR", 8, ""},
        {"an unknown critical chunk", testpng::SimplePng(ihdr, raw, {testpng::Chunk("CRIt", {1})}),
         pngmill::ErrorCode::UnknownCriticalChunk, "CRIt", 33, ""},
        {"compressed data", testpng::Signature() + testpng::Chunk("IHDR", ihdr) + testpng::Chunk("IDAT", badData) + testpng::Chunk("IEND", {}),
         pngmill::ErrorCode::InvalidImageData, "IDAT", 0, "data error (-3)"},
        {"data that ends before the last row", ended, pngmill::ErrorCode::ImageDataEnded, "IDAT", 33, ""},
        {"no IDAT", testpng::Signature() + testpng::Chunk("IHDR", ihdr) + testpng::Chunk("IEND", {}), pngmill::ErrorCode::NoImageData,
         "IEND", 33, ""},
        {"a file cut after the image", Bytes(good.begin(), good.end() - 12), pngmill::ErrorCode::UnexpectedEnd, "", good.size() - 12, ""},
    };
    for (const Fault& fault : faults) {
        pngmill::DecodeOptions options;
        options.format = pngmill::Format::G8;
        pngmill::Decoder decoder(std::span<const std::uint8_t>(fault.file.data(), fault.file.size()), options);
        // Filled with a value that is not zero, so bytes the decoder leaves alone can be told from
        // bytes it clears.
        Bytes out(16, 0xAA);
        // The second attempt on the same decoder must throw the same error with the same place; it
        // may not continue from where the first one stopped.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                decoder.DecodeInto(out);
                ADD_FAILURE() << fault.name << ": no error";
            } catch (const pngmill::Error& error) {
                EXPECT_EQ(error.Code(), fault.code) << fault.name;
                EXPECT_EQ(error.Chunk(), fault.chunk) << fault.name;
                if (fault.offset != 0) {
                    EXPECT_EQ(error.Offset(), fault.offset) << fault.name;
                }
                EXPECT_EQ(error.Detail(), fault.detail) << fault.name;
                // Position 0: the message begins with the code's text, and the details may follow
                // it.
                EXPECT_EQ(std::string(error.what()).find(pngmill::ErrorText(fault.code)), 0u) << fault.name;
            }
        }
        // Rows a failed decode did not reach are zero, not what the
        // buffer held.
        if (fault.code == pngmill::ErrorCode::ImageDataEnded) {
            // The first row takes 4 of the 16 bytes. The other 12 must be zero, including the
            // second row, of which only a part arrived.
            EXPECT_EQ(Bytes(out.begin() + 4, out.end()), Bytes(12, 0)) << fault.name;
        }
    }
}

TEST(PublicDecoder, APartialImageKeepsTheRowsThatArrived)
{
    testpng::SampleImage sample = testpng::RandomImage(300, 200, 2, 8, 9);
    const Bytes file = testpng::EncodeWithLibpng(sample, false);
    // Three bytes a pixel, so a row is 900 bytes, the step used below to count rows.
    Bytes whole(300 * 200 * 3);
    pngmill::DecodeOptions options;
    options.format = pngmill::Format::Rgb8;
    pngmill::Decoder(std::span<const std::uint8_t>(file.data(), file.size()), options).DecodeInto(whole);
    // The file cut in the middle of its image data, as a download stopped.
    const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2));
    Bytes out(whole.size(), 0xAA);
    // Without keepPartialImage a file that is cut is an error.
    EXPECT_THROW(pngmill::Decoder(std::span<const std::uint8_t>(cut.data(), cut.size()), options).DecodeInto(out), pngmill::Error);
    options.keepPartialImage = true;
    pngmill::Decoder partial(std::span<const std::uint8_t>(cut.data(), cut.size()), options);
    // Filled again, because the failed decode has written to this buffer and its zeros could be
    // taken for those of the next one.
    std::fill(out.begin(), out.end(), 0xAA);
    ASSERT_NO_THROW(partial.DecodeInto(out));
    // The decode does not throw, so this is how the caller learns that rows are missing.
    EXPECT_FALSE(partial.Complete());
    // Whole rows that arrived are the image's; every other byte is zero.
    std::size_t rows = 0;
    // Counts the rows from the top that match the whole image and stops at the first that does
    // not.
    while (rows < 200 && std::equal(out.begin() + static_cast<std::ptrdiff_t>(rows * 900),
                                    out.begin() + static_cast<std::ptrdiff_t>((rows + 1) * 900),
                                    whole.begin() + static_cast<std::ptrdiff_t>(rows * 900)))
        ++rows;
    // The bounds are loose because how many rows half the file holds depends on the compression.
    // They exclude a decoder that keeps almost nothing and one that had the whole image.
    EXPECT_GT(rows, 20u);
    EXPECT_LT(rows, 200u);
    // A row that arrived in part must be cleared too, not left half written.
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(rows * 900), out.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(PublicDecoder, MetadataIsReadAsTheFileHasIt)
{
    const Bytes ihdr = testpng::IhdrData(2, 1, 8, 2);
    const Bytes raw = {0, 1, 2, 3, 4, 5, 6};
    // The layout of iTXt: keyword, zero, compression flag 1, method 0, language, zero, translated
    // keyword, zero, then the text, here as a zlib stream.
    Bytes itxt = {'T', 'i', 't', 'l', 'e', 0, 1, 0, 'b', 'g', 0};
    const std::string translated = "Заглавие";
    itxt.insert(itxt.end(), translated.begin(), translated.end());
    itxt.push_back(0);
    testpng::Append(itxt, testpng::Compress(Bytes{'Q', 'R', ' ', 0xD0, 0x9A}));
    Bytes ztxt = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    testpng::Append(ztxt, testpng::Compress(Bytes(1000, 'z')));
    // The numbers are big-endian: 0xB18F is 45455, 0x0EC4 is 3780 and 0x07EB is 2027. A text, a
    // time and a private chunk stand after IDAT, to be found only by reading on past the pixels,
    // and so does a second gAMA that is two bytes long instead of four.
    const Bytes file = testpng::Signature() + testpng::Chunk("IHDR", ihdr) + testpng::Chunk("gAMA", {0, 0, 0xB1, 0x8F}) +
                       testpng::Chunk("sRGB", {0}) + testpng::Chunk("PLTE", {1, 2, 3}) + testpng::Chunk("tRNS", {0, 1, 0, 2, 0, 3}) +
                       testpng::Chunk("pHYs", {0, 0, 0x0E, 0xC4, 0, 0, 0x0E, 0xC4, 1}) + testpng::Chunk("tEXt", {'A', 0, 'b'}) +
                       testpng::Chunk("zTXt", ztxt) + testpng::Chunk("IDAT", testpng::Compress(raw)) + testpng::Chunk("iTXt", itxt) +
                       testpng::Chunk("tIME", {0x07, 0xEB, 1, 3, 12, 30, 59}) + testpng::Chunk("prVt", {9, 9}) +
                       testpng::Chunk("gAMA", {1, 2}) + testpng::Chunk("IEND", {});
    pngmill::Decoder decoder(std::span<const std::uint8_t>(file.data(), file.size()));
    decoder.ReadHeader();
    // Before the image data: what comes before it.
    EXPECT_EQ(decoder.GetMetadata().texts.size(), 2u);
    // The time stands after the image data, so it is not known yet.
    EXPECT_FALSE(decoder.GetMetadata().time);
    Bytes out(decoder.ImageBytes());
    decoder.DecodeInto(out);
    const pngmill::Metadata& m = decoder.GetMetadata();
    // The malformed gAMA later in the file must not replace the good value.
    EXPECT_EQ(m.gamma, 45455u);
    ASSERT_EQ(m.palette.size(), 1u);
    EXPECT_EQ(m.palette[0], (pngmill::Rgb8{1, 2, 3}));
    ASSERT_TRUE(m.transparency);
    EXPECT_EQ(m.transparency->red, 1);
    EXPECT_EQ(m.transparency->blue, 3);
    EXPECT_EQ(m.physical, (pngmill::Physical{3780, 3780, 1}));
    EXPECT_EQ(m.time, (pngmill::Time{2027, 1, 3, 12, 30, 59}));
    ASSERT_EQ(m.texts.size(), 3u);
    EXPECT_EQ(m.texts[0].keyword, "A");
    EXPECT_EQ(m.texts[0].text, "b");
    EXPECT_EQ(m.texts[1].kind, pngmill::Text::Kind::Compressed);
    // The text is given inflated, with its kind still telling how it was stored.
    EXPECT_EQ(m.texts[1].text, std::string(1000, 'z'));
    EXPECT_EQ(m.texts[2].kind, pngmill::Text::Kind::International);
    EXPECT_TRUE(m.texts[2].compressed);
    EXPECT_EQ(m.texts[2].language, "bg");
    EXPECT_EQ(m.texts[2].translatedKeyword, translated);
    EXPECT_EQ(m.texts[2].text, "QR \xD0\x9A");
    EXPECT_EQ(m.texts[2].place, pngmill::Place::AfterImageData);
    // Every other chunk as it is, where it stood; a known chunk that cannot
    // be (a gAMA of two bytes) is kept as it is too, not lost.
    ASSERT_EQ(m.chunks.size(), 3u);
    EXPECT_EQ(std::string(m.chunks[0].type.data(), 4), "sRGB");
    EXPECT_EQ(m.chunks[0].place, pngmill::Place::BeforePalette);
    EXPECT_EQ(std::string(m.chunks[1].type.data(), 4), "prVt");
    EXPECT_EQ(m.chunks[1].place, pngmill::Place::AfterImageData);
    EXPECT_EQ(std::string(m.chunks[2].type.data(), 4), "gAMA");
    EXPECT_EQ(m.chunks[2].data, (std::vector<std::uint8_t>{1, 2}));
    // Strictly, that gAMA is refused.
    pngmill::DecodeOptions strict;
    // The bad gAMA follows the image data, so a strict decoder can refuse it only by checking the
    // chunks after the pixels as well.
    strict.strictness = pngmill::Strictness::Strict;
    pngmill::Decoder refusing(std::span<const std::uint8_t>(file.data(), file.size()), strict);
    try {
        Bytes pixels(refusing.ImageBytes());
        refusing.DecodeInto(pixels);
        FAIL() << "no error";
    } catch (const pngmill::Error& error) {
        EXPECT_EQ(error.Code(), pngmill::ErrorCode::InvalidChunk);
        EXPECT_EQ(error.Chunk(), "gAMA");
    }
}

TEST(PublicDecoder, GammaIsAppliedOnlyWhenAsked)
{
    const Bytes ihdr = testpng::IhdrData(3, 1, 8, 2);
    // A filter byte of 0 and nine samples, chosen to include both ends of the range.
    const Bytes raw = {0, 0, 64, 128, 200, 255, 10, 20, 30, 40};
    const Bytes file = testpng::SimplePng(ihdr, Bytes(raw.begin(), raw.end()), {testpng::Chunk("gAMA", {0, 0, 0xB1, 0x8F})});
    pngmill::DecodeOptions options;
    options.format = pngmill::Format::Rgb8;
    Bytes plain(9), corrected(9);
    pngmill::Decoder(std::span<const std::uint8_t>(file.data(), file.size()), options).DecodeInto(plain);
    // The file has a gAMA, but unless correction is asked for the samples come out as stored.
    EXPECT_EQ(plain, Bytes(raw.begin() + 1, raw.end()));
    options.applyGamma = true;
    pngmill::Decoder(std::span<const std::uint8_t>(file.data(), file.size()), options).DecodeInto(corrected);
    // Gamma 1/2.2 for a display of 2.2: samples unchanged.
    EXPECT_EQ(corrected, plain);
    // 0x000186A0 is 100000, a gamma of 1.0, so these samples are linear and need a real
    // correction.
    const Bytes linear = testpng::SimplePng(ihdr, raw, {testpng::Chunk("gAMA", {0, 1, 0x86, 0xA0})});
    pngmill::Decoder(std::span<const std::uint8_t>(linear.data(), linear.size()), options).DecodeInto(corrected);
    // The samples are the same as in the first file, so plain serves as the input: 64 becomes 255
    // * (64 / 255)^(1 / 2.2), rounded to 136, while 0 and 255 stay as they are.
    for (std::size_t i = 0; i < 9; ++i)
        EXPECT_EQ(corrected[i], static_cast<std::uint8_t>(std::lround(255.0 * std::pow(plain[i] / 255.0, 1 / 2.2)))) << i;
}

TEST(PublicDecoder, DecodersInDifferentThreadsAtOnce)
{
    testpng::SampleImage sample = testpng::RandomImage(400, 300, 6, 8, 4);
    const Bytes file = testpng::EncodeWithLibpng(sample, false);
    // Decoded once before a thread starts, then only read by all of them, as the file is.
    const Bytes expected = [&] {
        Bytes out(400 * 300 * 4);
        pngmill::Decoder(std::span<const std::uint8_t>(file.data(), file.size())).DecodeInto(out);
        return out;
    }();
    std::vector<std::thread> threads;
    // A vector of int and not of bool: each thread writes its own element, while the bits of a
    // vector<bool> share bytes and the writes would race.
    std::vector<int> same(4, 0);
    // The index is captured by value because the loop changes it while the threads run. The rest
    // is captured by reference and stays alive until the joins.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                Bytes out(expected.size());
                pngmill::Decoder(std::span<const std::uint8_t>(file.data(), file.size())).DecodeInto(out);
                same[static_cast<std::size_t>(t)] += out == expected ? 1 : 0;
            }
        });
    // Joined before the counts are read, so the writes are finished and visible. Each thread must
    // have got the right image in all 5 rounds.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(same, std::vector<int>(4, 5));
}

}  // namespace
