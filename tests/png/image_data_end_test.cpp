// Where the image data ends: the decoder moves on to the next IDAT chunk only
// while image bytes are still owed. After the last row it reads the rest of
// the chunk it is in, for that chunk's CRC, and nothing more; the IDAT chunks
// after it are passed over unread. So a checksum, or the stream's last block,
// that stands in a later chunk is never looked at once the rows are complete,
// and is read where rows still need it.
//
// The outcome must not depend on how the file is read. Each file of the table
// is checked against a plain model of that rule, reading from memory (read
// ahead across chunks, ISA-L), a byte at a time, chunk by chunk from a stream
// that cannot seek, and through a real pipe.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "png/decode/image_inflater.h"
#include "png/picture/pngimage.h"
#include "support/image_data_rule.h"
#include "support/png_bytes.h"

namespace testpng {

void PrintTo(const RuleOutcome& o, std::ostream* stream)
{
    std::string error = o.error;
    for (char& c : error)
        if (c == '\n' || c == '\r') c = ' ';
    const uLong sum = adler32(adler32(0, nullptr, 0), o.pixels.data(), static_cast<uInt>(o.pixels.size()));
    const auto nonZero = std::find_if(o.pixels.rbegin(), o.pixels.rend(), [](std::uint8_t b) { return b != 0; });
    *stream << "{error \"" << error << "\", chunks " << o.chunks << ", end " << o.end << ", pixels up to "
               << (o.pixels.rend() - nonZero) << " of " << o.pixels.size() << ", Adler-32 " << sum << "}";
}

}  // namespace testpng

namespace {

namespace fs = std::filesystem;
using testpng::Bytes;

using testpng::RuleOutcome;

// The test images: 8-bit grey, every row filtered None.
struct Image {
    std::uint32_t width;
    std::uint32_t height;
    Bytes raw;  // filter byte and samples of every row
};

Image MakeImage(std::uint32_t width, std::uint32_t height, unsigned seed)
{
    std::mt19937 random(seed);
    Image image{width, height, {}};
    for (std::uint32_t y = 0; y < height; ++y) {
        image.raw.push_back(0);
        for (std::uint32_t x = 0; x < width; ++x)
            image.raw.push_back(static_cast<std::uint8_t>((x * 3 + y) % 7 == 0 ? random() : (x / 5 + y * 2)));
    }
    return image;
}

using testpng::LoadWithText;
using testpng::Observe;
using testpng::TrickleStream;

enum class Way { Memory, MemoryZlibOnly, ByteAtATime, ChunkByChunk, RealPipe };
const char* const WayNames[] = {"from memory", "from memory, zlib alone", "a byte at a time", "chunk by chunk", "through a pipe"};

RuleOutcome Decode(const Bytes& file, Way way)
{
    TPNGObject image;
    switch (way) {
    case Way::Memory:
    case Way::MemoryZlibOnly: {
        ForceZlibForImageData(way == Way::MemoryZlibOnly);
        TReadOnlyMemoryStream stream(file.data(), file.size());
        const std::string error = LoadWithText(image, stream);
        ForceZlibForImageData(false);
        return Observe(image, error, static_cast<std::size_t>(stream.Position()));
    }
    case Way::ByteAtATime:
    case Way::ChunkByChunk: {
        TrickleStream stream(file, way == Way::ByteAtATime ? 1 : file.size());
        const std::string error = LoadWithText(image, stream);
        return Observe(image, error, stream.Where());
    }
    case Way::RealPipe: {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("no pipe");
        // The writer hands the file over in pieces of a few kilobytes, as
        // another program's output comes; it ends where the reader stops.
        std::thread writer([&] {
            for (std::size_t at = 0; at < file.size();) {
                const ssize_t put = ::write(fds[1], file.data() + at, std::min<std::size_t>(file.size() - at, 3000));
                if (put <= 0) break;
                at += static_cast<std::size_t>(put);
            }
            ::close(fds[1]);
        });
        std::string error;
        std::size_t left = 0;
        {
            TFileStream stream("/dev/fd/" + std::to_string(fds[0]), fmOpenRead);
            error = LoadWithText(image, stream);
            // What the reader left unread tells where it stopped.
            std::uint8_t drain[4096];
            while (const std::size_t got = stream.Read(drain, sizeof drain)) left += got;
        }
        ::close(fds[0]);
        writer.join();
        return Observe(image, error, file.size() - left);
    }
    }
    return {};
}

// The file: signature, IHDR, the image data in the chunks given, IEND. A
// chunk's CRC is spoilt where `badCrc` says so.
Bytes FileOf(const Image& image, const std::vector<Bytes>& chunks, std::size_t badCrc = SIZE_MAX)
{
    Bytes file = testpng::Signature();
    testpng::Append(file, testpng::Chunk("IHDR", testpng::IhdrData(image.width, image.height, 8, 0)));
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        Bytes chunk = testpng::Chunk("IDAT", chunks[i]);
        if (i == badCrc) chunk.back() ^= 0x40;
        testpng::Append(file, chunk);
    }
    testpng::Append(file, testpng::Chunk("IEND", {}));
    return file;
}

Bytes Slice(const Bytes& data, std::size_t from, std::size_t to)
{
    return Bytes(data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(to));
}

// Image data ends of every kind: streams made whole (one final block), with
// the rows sync-flushed and an empty final block after them, and with the
// last rows in a final block of their own.
struct Stream {
    std::string name;
    Bytes data;
};

std::vector<Stream> StreamsOf(const Image& image)
{
    std::vector<Stream> streams;
    streams.push_back({"one block", testpng::Compress(image.raw, 9)});
    Bytes flushed = testpng::Deflate(image.raw, Z_SYNC_FLUSH, 6);
    const Bytes ending = {0x03, 0x00};  // an empty final block of the fixed code
    testpng::Append(flushed, ending);
    const uLong adler = adler32(adler32(0, nullptr, 0), image.raw.data(), static_cast<uInt>(image.raw.size()));
    testpng::AppendBigEndian32(flushed, static_cast<std::uint32_t>(adler));
    streams.push_back({"flushed, empty final block", flushed});
    // The last two rows alone in the final block.
    const std::size_t split = image.raw.size() - 2 * (image.width + 1);
    z_stream z{};
    deflateInit(&z, 6);
    Bytes out(compressBound(static_cast<uLong>(image.raw.size())) + 64);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    z.next_in = const_cast<Bytef*>(image.raw.data());
    z.avail_in = static_cast<uInt>(split);
    deflate(&z, Z_FULL_FLUSH);
    z.avail_in = static_cast<uInt>(image.raw.size() - split);
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    streams.push_back({"last rows in a block of their own", out});
    return streams;
}

void ExpectEveryWayFollowsTheRule(const Image& image, const std::vector<Bytes>& chunks, std::size_t badCrc,
                                  const std::string& name)
{
    const Bytes file = FileOf(image, chunks, badCrc);
    const RuleOutcome expected = testpng::DecodeByTheRule(file, image.width, image.height, false);
    for (const Way way : {Way::Memory, Way::MemoryZlibOnly, Way::ByteAtATime, Way::ChunkByChunk, Way::RealPipe}) {
        const RuleOutcome got = Decode(file, way);
        EXPECT_EQ(got, expected) << name << ", " << WayNames[static_cast<int>(way)];
        if (got != expected) testpng::WriteFile(std::string(QR_BINARY_DIR) + "/image-data-end-failure.png", file);
    }
}

// The stream's tail split over two more chunks at every pair of places in
// its last bytes: the checksum (0 to 4 bytes of it), the end of the final
// block and the last symbols in the next chunk or the one after; the
// checksum right and wrong; each of those chunks' CRCs right and wrong.
void CheckEveryTailSplit(const Image& image, std::size_t bulkChunk, std::size_t tailBytes)
{
    for (const Stream& stream : StreamsOf(image)) {
        for (const bool checksumRight : {true, false}) {
            Bytes data = stream.data;
            if (!checksumRight) data.back() ^= 0x01;
            const std::size_t n = data.size();
            for (std::size_t first = n - tailBytes; first <= n; ++first) {
                for (std::size_t second = first; second <= n; ++second) {
                    std::vector<Bytes> chunks;
                    for (std::size_t at = 0; at < first; at += bulkChunk)
                        chunks.push_back(Slice(data, at, std::min(first, at + bulkChunk)));
                    const std::size_t tail = chunks.size();
                    chunks.push_back(Slice(data, first, second));
                    chunks.push_back(Slice(data, second, n));
                    const std::string name = stream.name + (checksumRight ? "" : ", bad checksum") + ", " +
                                             std::to_string(n - first) + " + " + std::to_string(n - second) + " bytes after";
                    for (const std::size_t badCrc : {SIZE_MAX, tail - 1, tail, tail + 1})
                        ExpectEveryWayFollowsTheRule(image, chunks, badCrc,
                                                     name + (badCrc == SIZE_MAX ? "" : ", bad CRC in chunk " + std::to_string(badCrc)));
                    if (::testing::Test::HasFailure() && !std::getenv("ALL")) return;
                }
            }
        }
    }
}

TEST(ImageDataEnd, ASmallImageEndsWhereTheRuleSaysWhateverTheReading)
{
    // One row group, a few chunks: the whole data fits one fill.
    CheckEveryTailSplit(MakeImage(37, 23, 1), 200, 14);
}

TEST(ImageDataEnd, ALargeImageEndsWhereTheRuleSaysWhateverTheReading)
{
    // Many fills of 8 KiB chunks, read ahead and inflated by ISA-L from
    // memory, one chunk at a time through a pipe.
    CheckEveryTailSplit(MakeImage(800, 300, 2), 8192, 6);
}

TEST(ImageDataEnd, AFaultInTheMiddleCostsItsRowAndTheRestWhateverTheReading)
{
    // A byte changed here and there in the middle of a large image's data:
    // read ahead, then again one row at a time from memory; one row at a
    // time, into the storage of the rows still to come, from a pipe. The rows
    // before the fault's row are stored, and no byte after them.
    const Image image = MakeImage(700, 300, 4);
    const Bytes data = testpng::Compress(image.raw, 6);
    for (const double where : {0.1, 0.37, 0.5, 0.73, 0.9}) {
        for (const std::uint8_t change : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
            Bytes damaged = data;
            damaged[static_cast<std::size_t>(where * static_cast<double>(data.size()))] ^= change;
            std::vector<Bytes> chunks;
            for (std::size_t at = 0; at < damaged.size(); at += 8192)
                chunks.push_back(Slice(damaged, at, std::min(damaged.size(), at + 8192)));
            ExpectEveryWayFollowsTheRule(image, chunks, SIZE_MAX, "damaged at " + std::to_string(where) + " by " + std::to_string(change));
        }
    }
}

TEST(ImageDataEnd, AChunkLargerThanTheInputBufferEndsWhereTheRuleSays)
{
    // The image ends in a chunk of several input buffers, near the end of
    // its first buffer's worth: what the inflater is given after the last
    // row is the rest of the piece it was reading, and the rest of the chunk
    // (here bytes after the stream) is read for its CRC only.
    const Image image = MakeImage(1200, 400, 3);
    for (const Stream& stream : StreamsOf(image)) {
        for (const bool checksumRight : {true, false}) {
            Bytes data = stream.data;
            if (!checksumRight) data.back() ^= 0x01;
            const std::size_t n = data.size();
            for (std::size_t end = 65535 - 8; end <= 65535 + 8; ++end) {
                const std::size_t start = n - end;
                std::vector<Bytes> chunks;
                for (std::size_t at = 0; at < start; at += 8192) chunks.push_back(Slice(data, at, std::min(start, at + 8192)));
                Bytes last = Slice(data, start, n);
                last.insert(last.end(), 70000, 0x55);
                chunks.push_back(last);
                ExpectEveryWayFollowsTheRule(image, chunks, SIZE_MAX,
                                             stream.name + (checksumRight ? "" : ", bad checksum") + ", stream ends at " +
                                                 std::to_string(end) + " of the last chunk");
                if (::testing::Test::HasFailure() && !std::getenv("ALL")) return;
            }
        }
    }
}

}  // namespace

namespace {

TEST(ImageDataEnd, TheFilesOfTheseEndsLoadAsTheRuleSaysEveryWay)
{
    // Files of this kind kept from the cases that read differently by the
    // way of reading: a checksum or CRC wrong in a chunk no row needs, a
    // checksum wrong with the last row, a stream that ends just past the
    // input piece of the image's last byte.
    const fs::path folder = fs::path(QR_FIXTURES_DIR) / "image-data-end";
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const Bytes file = testpng::ReadFile(entry.path().string());
        ASSERT_GE(file.size(), 33u);
        const std::uint32_t width = (std::uint32_t{file[16]} << 24) | (std::uint32_t{file[17]} << 16) | (file[18] << 8) | file[19];
        const std::uint32_t height = (std::uint32_t{file[20]} << 24) | (std::uint32_t{file[21]} << 16) | (file[22] << 8) | file[23];
        const RuleOutcome expected = testpng::DecodeByTheRule(file, width, height, file[28] == 1);
        for (const Way way : {Way::Memory, Way::MemoryZlibOnly, Way::ByteAtATime, Way::ChunkByChunk, Way::RealPipe})
            EXPECT_EQ(Decode(file, way), expected) << entry.path().filename() << ", " << WayNames[static_cast<int>(way)];
        ++files;
    }
    EXPECT_GE(files, 4u);
}

}  // namespace
