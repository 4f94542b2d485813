// Restart markers (mARK): the encoder lays segments out as the markers say,
// files with them decode in parallel to the same pixels as one at a time and
// as libpng and libspng read them, and every file whose segments do not hold
// gives what the serial decoder gives.
#include <gtest/gtest.h>
#include <png.h>
#include <spng.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "pngmill/pngmill.hpp"
#include "support/png_bytes.h"
#include "support/restart_marked.h"

namespace {

using testpng::Bytes;

// Makes marked PNGs from synthetic rows, takes their chunks apart by hand and compares what
// different decoders and thread counts read from them. EncodeMarked or MarkedFile gives the file,
// ChunksOf splits it with the help of Word, which reads PNG's big-endian numbers, and Decode turns
// a whole decode, errors included, into an Outcome that == can compare. The decode with one thread
// is the reference for the one with four, and the source rows check both where they are known. The
// tests share no state, so their order does not matter.
std::uint32_t Word(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The offset counts from the start of the file and points at the chunk's length field, so it can
// be compared with sums of mARK's offsets. The data leaves out length, type and CRC.
struct ChunkAt {
    std::string type;
    std::size_t offset;  // of its head
    Bytes data;
};

// Expects a whole, well-formed file: lengths are taken as written, without a check that the data
// ends inside the file, and CRCs are not looked at.
std::vector<ChunkAt> ChunksOf(const Bytes& file)
{
    std::vector<ChunkAt> chunks;
    // The first chunk follows the 8-byte signature. 12 bytes are the smallest chunk (length, type
    // and CRC), so an empty IEND that ends exactly at the end of the file is still taken.
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t length = Word(file.data() + at);
        chunks.push_back({std::string(reinterpret_cast<const char*>(file.data() + at + 4), 4), at,
                          Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 8), file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length))});
        // An IHDR at 8 with 13 bytes of data puts the next chunk at 8 + 12 + 13 = 33.
        at += 12 + length;
    }
    return chunks;
}

// What a decode gives: the pixels and whether all came, or the error.
struct Outcome {
    // Sized before the rows are decoded, so after an error thrown midway it holds what was written
    // by then and zeros elsewhere. Equality covers these bytes too.
    Bytes pixels;
    // Stays true when an error is thrown, as the decoder is then not asked; look at error first.
    bool complete = true;
    // Left out of ==, or a parallel decode could not equal the serial one it is held against.
    bool parallel = false;
    std::optional<pngmill::ErrorCode> error;
    std::uint64_t errorOffset = 0;
    bool operator==(const Outcome& o) const
    {
        return pixels == o.pixels && complete == o.complete && error == o.error && errorOffset == o.errorOffset;
    }
};

// Catches pngmill::Error alone; another exception leaves the function and fails the test.
Outcome Decode(const Bytes& file, unsigned threads, bool keepPartial = false, pngmill::Format format = pngmill::Format::File)
{
    Outcome outcome;
    pngmill::DecodeOptions options;
    options.format = format;
    options.threads = threads;
    options.keepPartialImage = keepPartial;
    try {
        // Constructed inside the try, so that an error thrown while the decoder is set up becomes
        // an outcome like one thrown by DecodeInto.
        pngmill::Decoder decoder(file, options);
        outcome.pixels.resize(decoder.ImageBytes());
        decoder.DecodeInto(outcome.pixels);
        outcome.complete = decoder.Complete();
        outcome.parallel = decoder.DecodedInParallel();
    } catch (const pngmill::Error& error) {
        outcome.error = error.Code();
        outcome.errorOffset = error.Offset();
    }
    return outcome;
}

// Slow gradients with a small repeating disturbance, the same on each call. For x = 6, y = 4, c =
// 1 the sample is 2 + 2 + 40 + (95 % 5 = 0) = 44; sums over 255 wrap, so x = 799, y = 699, c = 2
// gives 697 and is stored as 185.
Bytes PhotoRows(std::uint32_t width, std::uint32_t height, unsigned channels)
{
    Bytes rows(std::size_t{width} * height * channels);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (unsigned c = 0; c < channels; ++c)
                rows[(std::size_t{y} * width + x) * channels + c] =
                    static_cast<std::uint8_t>(x / 3 + y / 2 + c * 40 + ((x * 7 + y * 13 + c) % 5));
    return rows;
}

using testpng::EncodeMarked;

TEST(RestartMarkers, TheEncoderLaysSegmentsOutAsTheMarkersSay)
{
    const std::uint32_t width = 800, height = 700;
    const Bytes rows = PhotoRows(width, height, 3);
    for (pngmill::EncodeMode mode : {pngmill::EncodeMode::Fast, pngmill::EncodeMode::Default}) {
        for (std::uint32_t chunkBytes : {1u << 16, 10000u}) {
            const Bytes file = EncodeMarked(rows, width, height, pngmill::ColorType::Rgb, mode, 3, pngmill::RestartMarkers::Always, chunkBytes);
            const std::vector<ChunkAt> chunks = ChunksOf(file);
            // The chunk count stands for "not found". A file without mARK leaves markAt there,
            // which the ASSERT_LT after the loop turns into a failure.
            std::size_t markAt = chunks.size(), firstImage = chunks.size();
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                if (chunks[i].type == "mARK") markAt = i;
                if (chunks[i].type == "IDAT" && firstImage == chunks.size()) firstImage = i;
            }
            ASSERT_LT(markAt, firstImage) << "mARK comes before the image data";
            const Bytes& mark = chunks[markAt].data;
            ASSERT_GE(mark.size(), 6u);
            EXPECT_EQ(mark[0], 0) << "segmentation method";
            EXPECT_EQ(mark[1], 0) << "segmentation type";
            const std::uint32_t segments = Word(mark.data() + 2);
            ASSERT_GE(segments, 2u);
            ASSERT_LT(segments, height);
            // A 1-byte method, a 1-byte type and a 4-byte count, then 4 bytes for each segment but
            // the first, which needs no offset because it begins at the first IDAT. Four segments
            // make 6 + 4 * 3 = 18 bytes.
            ASSERT_EQ(mark.size(), 6 + 4 * (segments - 1u));

            // Each offset lands on an IDAT chunk's head; each segment's data
            // ends with a full flush's empty stored block, but the last.
            std::vector<std::size_t> segmentChunk = {firstImage};
            std::size_t at = chunks[firstImage].offset;
            for (std::uint32_t i = 1; i < segments; ++i) {
                // Offsets count from the head of the segment before, not from the start of the
                // file, so they are summed up. Segment 1 reads bytes 6 to 9 of the mark, segment 2
                // bytes 10 to 13.
                at += Word(mark.data() + 6 + 4 * (i - 1));
                std::size_t c = firstImage;
                while (c < chunks.size() && chunks[c].offset != at) ++c;
                ASSERT_LT(c, chunks.size()) << "segment " << i << " begins off a chunk";
                ASSERT_EQ(chunks[c].type, "IDAT");
                // A segment ends where a chunk ends, so its last bytes are found in the chunk just
                // before the next segment's first.
                const Bytes& before = chunks[c - 1].data;
                ASSERT_GE(before.size(), 4u);
                // The length 0 and its complement 0xFFFF, which close an empty stored block in
                // deflate.
                EXPECT_EQ(Bytes(before.end() - 4, before.end()), (Bytes{0x00, 0x00, 0xFF, 0xFF})) << "segment " << i - 1;
                segmentChunk.push_back(c);
            }
            // The first row of each segment is filtered None or Sub.
            Bytes data;
            // The IDAT chunks together hold one zlib stream; a decoder that knows nothing of
            // segments reads it across their borders.
            for (const ChunkAt& c : chunks)
                if (c.type == "IDAT") data.insert(data.end(), c.data.begin(), c.data.end());
            // Each row has a filter byte before its samples: (800 * 3 + 1) * 700 = 1680700 bytes.
            const Bytes raw = testpng::Uncompress(data, (std::size_t{width} * 3 + 1) * height);
            ASSERT_EQ(raw.size(), (std::size_t{width} * 3 + 1) * height);
            const std::uint32_t base = height / segments;
            std::uint32_t first = 0;
            for (std::uint32_t i = 0; i < segments; ++i) {
                // Filter types 0 (None) and 1 (Sub) do not use the row above, which for a
                // segment's first row belongs to another segment and may not be decoded yet.
                EXPECT_LE(raw[std::size_t{first} * (width * 3 + 1)], 1) << "segment " << i << "'s first row";
                // The first segment takes the rows left over by the division. With 3 segments of
                // 700 rows, base is 233: the segments begin at rows 0, 234 and 467, and the last
                // ends at 700.
                first += base + (i == 0 ? height % segments : 0);
            }
        }
    }
}

TEST(RestartMarkers, FilesDecodeInParallelToTheSamePixelsAsEveryDecoder)
{
    struct Case {
        pngmill::ColorType type;
        unsigned channels;
        pngmill::Format format;
    };
    // Besides the file's own format, some cases ask for a converted one, so that conversion in the
    // parallel path is compared with the serial path too.
    const Case cases[] = {{pngmill::ColorType::Rgb, 3, pngmill::Format::File},
                          {pngmill::ColorType::Rgb, 3, pngmill::Format::Rgba8},
                          {pngmill::ColorType::Rgba, 4, pngmill::Format::Bgra8},
                          {pngmill::ColorType::Grey, 1, pngmill::Format::File},
                          {pngmill::ColorType::Grey, 1, pngmill::Format::Rgb8}};
    const std::uint32_t width = 640, height = 500;
    for (const Case& c : cases) {
        const Bytes rows = PhotoRows(width, height, c.channels);
        const Bytes file = EncodeMarked(rows, width, height, c.type, pngmill::EncodeMode::Fast, 4);
        const Outcome serial = Decode(file, 1, false, c.format);
        const Outcome parallel = Decode(file, 4, false, c.format);
        EXPECT_FALSE(serial.parallel);
        EXPECT_TRUE(parallel.parallel) << static_cast<int>(c.type);
        EXPECT_EQ(parallel, serial);
        // In the other formats the channels differ from those of the source rows, so there the
        // serial decode is the only reference.
        if (c.format == pngmill::Format::File) {
            EXPECT_EQ(parallel.pixels, rows);
        }
        // The other decoders read the same pixels from the file.
        spng_ctx* context = spng_ctx_new(0);
        // libspng reads from this buffer without copying it, so file must outlive the context.
        spng_set_png_buffer(context, file.data(), file.size());
        std::size_t size = 0;
        ASSERT_EQ(spng_decoded_image_size(context, SPNG_FMT_PNG, &size), 0);
        Bytes spng(size);
        ASSERT_EQ(spng_decode_image(context, spng.data(), size, SPNG_FMT_PNG, 0), 0);
        spng_ctx_free(context);
        EXPECT_EQ(spng, rows) << "libspng";
        png_image image{};
        // libpng's simplified interface refuses a png_image whose version is not set before the
        // read begins.
        image.version = PNG_IMAGE_VERSION;
        ASSERT_NE(png_image_begin_read_from_memory(&image, file.data(), file.size()), 0);
        // Chosen after the header is read and before the size is taken, since PNG_IMAGE_SIZE works
        // from this format. It matches the source's channels, so that the result can be compared
        // with rows directly.
        image.format = c.channels == 4 ? PNG_FORMAT_RGBA : c.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
        Bytes libpng(PNG_IMAGE_SIZE(image));
        ASSERT_NE(png_image_finish_read(&image, nullptr, libpng.data(), 0, nullptr), 0) << image.message;
        EXPECT_EQ(libpng, rows) << "libpng";
    }
}

TEST(RestartMarkers, ThreadsOfTheDecoderAndRowsByRowsGiveTheSame)
{
    const std::uint32_t width = 512, height = 300;
    const Bytes rows = PhotoRows(width, height, 3);
    const Bytes file = EncodeMarked(rows, width, height, pngmill::ColorType::Rgb, pngmill::EncodeMode::Fast, 2);
    // Only the pixels are checked here, not whether the decode ran in parallel, so the test holds
    // for whatever 0 threads comes to.
    for (unsigned threads : {2u, 3u, 8u, 0u}) {
        const Outcome outcome = Decode(file, threads);
        EXPECT_EQ(outcome.pixels, rows) << threads;
    }
    // Rows handed out one at a time are read one at a time.
    pngmill::DecodeOptions options;
    options.format = pngmill::Format::File;
    options.threads = 4;
    pngmill::Decoder decoder(file, options);
    Bytes got;
    // The row number is ignored and rows are appended as they come, so the comparison also fails
    // if they come out of order.
    decoder.DecodeRows([&](std::uint32_t, std::span<const std::uint8_t> row) { got.insert(got.end(), row.begin(), row.end()); });
    EXPECT_EQ(got, rows);
    EXPECT_FALSE(decoder.DecodedInParallel());
}

// Files whose segments do not hold what the markers promise, each decoded
// with four threads and with one: the same outcome, never in parallel.
TEST(RestartMarkers, SegmentsThatDoNotHoldGiveWhatTheSerialDecoderGives)
{
    struct Case {
        const char* name;
        testpng::MarkedLayout layout;
        std::optional<bool> parallel;  // whether the file still decodes in parallel, where it is known
    };
    // Starts from the default layout and applies the one change given, so that a case differs from
    // a good file only in the fields it sets.
    const auto changed = [](auto change) {
        testpng::MarkedLayout s;
        change(s);
        return s;
    };
    // The offset "a chunk short" moves by 8204, the 8192 bytes of a full chunk and its 12 bytes of
    // length, type and CRC, so it still lands on a chunk's head, but the wrong one. A cut of 12
    // bytes takes exactly the empty IEND; one of 14 reaches 2 bytes into the chunk before.
    const Case cases[] = {
        {"as the markers want", changed([](testpng::MarkedLayout&) {}), true},
        {"first rows of None, the others Average", changed([](testpng::MarkedLayout& s) { s.firstRows = 0; s.otherRows = 3; }), true},
        {"first rows of Sub, the others Paeth", changed([](testpng::MarkedLayout& s) { s.otherRows = 4; }), true},
        {"first rows of Up", changed([](testpng::MarkedLayout& s) { s.firstRows = 2; }), false},
        {"first rows of Paeth", changed([](testpng::MarkedLayout& s) { s.firstRows = 4; s.otherRows = 4; }), false},
        {"segments that look back", changed([](testpng::MarkedLayout& s) { s.flush = Z_SYNC_FLUSH; }), false},
        {"segments run together", changed([](testpng::MarkedLayout& s) { s.flush = Z_NO_FLUSH; }), false},
        {"an offset a byte off", changed([](testpng::MarkedLayout& s) { s.spoiltOffset = 2; s.offsetChange = 1; }), false},
        {"an offset a chunk short", changed([](testpng::MarkedLayout& s) { s.spoiltOffset = 1; s.offsetChange = -8204; s.chunkBytes = 8192; }), false},
        {"an offset past the file", changed([](testpng::MarkedLayout& s) { s.spoiltOffset = 3; s.offsetChange = 1 << 24; }), false},
        {"a count of one more", changed([](testpng::MarkedLayout& s) { s.markedSegments = 5; }), false},
        {"a count as large as the height", changed([](testpng::MarkedLayout& s) { s.markedSegments = 600; }), false},
        {"a wrong checksum", changed([](testpng::MarkedLayout& s) { s.badAdler = true; }), false},
        {"a damaged segment", changed([](testpng::MarkedLayout& s) { s.flipAt = 300; }), std::nullopt},
        {"a damaged segment further on", changed([](testpng::MarkedLayout& s) { s.flipAt = 1500; }), std::nullopt},
        {"a file cut in its last segment", changed([](testpng::MarkedLayout& s) { s.cutFromEnd = 500; }), false},
        {"a file cut in its checksum", changed([](testpng::MarkedLayout& s) { s.cutFromEnd = 14; }), false},
        {"a file without IEND", changed([](testpng::MarkedLayout& s) { s.cutFromEnd = 12; }), std::nullopt},
        {"small chunks", changed([](testpng::MarkedLayout& s) { s.chunkBytes = 300; }), true},
    };
    for (const Case& c : cases) {
        const Bytes file = testpng::MarkedFile(c.layout);
        // Run both ways because a damaged file may end in an error or in a partial image, and both
        // must match the serial decoder's.
        for (bool keepPartial : {false, true}) {
            const Outcome serial = Decode(file, 1, keepPartial);
            const Outcome parallel = Decode(file, 4, keepPartial);
            EXPECT_EQ(parallel, serial) << c.name << (keepPartial ? ", partial images kept" : "");
            if (c.parallel) {
                EXPECT_EQ(parallel.parallel, *c.parallel) << c.name;
            }
            // False for nullopt as well. Files expected to decode in parallel are also held
            // against the source rows, since two decodes that are wrong alike would pass the
            // comparison above.
            if (c.parallel == true) {
                EXPECT_EQ(parallel.pixels, testpng::MarkedRows(c.layout)) << c.name;
            }
        }
    }
}

TEST(RestartMarkers, AutoWritesThemWhereTheyCostNextToNothing)
{
    const std::uint32_t width = 800, height = 700;
    const Bytes rows = PhotoRows(width, height, 3);
    const auto marked = [](const Bytes& file) {
        for (const ChunkAt& c : ChunksOf(file))
            if (c.type == "mARK") return true;
        return false;
    };
    EXPECT_TRUE(marked(EncodeMarked(rows, width, height, pngmill::ColorType::Rgb, pngmill::EncodeMode::Fast, 1, pngmill::RestartMarkers::Auto)));
    EXPECT_FALSE(marked(EncodeMarked(rows, width, height, pngmill::ColorType::Rgb, pngmill::EncodeMode::Fast, 1, pngmill::RestartMarkers::Never)));
    // A small image is one piece: nothing to mark.
    const Bytes small = PhotoRows(60, 40, 3);
    EXPECT_FALSE(marked(EncodeMarked(small, 60, 40, pngmill::ColorType::Rgb, pngmill::EncodeMode::Fast, 4, pngmill::RestartMarkers::Auto)));
    EXPECT_TRUE(marked(EncodeMarked(small, 60, 40, pngmill::ColorType::Rgb, pngmill::EncodeMode::Fast, 4, pngmill::RestartMarkers::Always)));
    // The threads change nothing in the file.
    EXPECT_EQ(EncodeMarked(rows, width, height, pngmill::ColorType::Rgb, pngmill::EncodeMode::Fast, 1),
              EncodeMarked(rows, width, height, pngmill::ColorType::Rgb, pngmill::EncodeMode::Fast, 4));
    // A mARK chunk among the caller's chunks is not written back.
    pngmill::ImageView view;
    // The view points into small, which must stay alive until the encoding is done.
    view.pixels = small.data();
    view.width = 60;
    view.height = 40;
    view.format = pngmill::Format::Rgb8;
    pngmill::Metadata metadata;
    // Well formed by the layout checked in the first test: method, type, a count of 2 and one
    // offset. It is therefore left out for its type, not for being broken.
    metadata.chunks.push_back({{'m', 'A', 'R', 'K'}, {0, 0, 0, 0, 0, 2, 0, 0, 0, 9}, pngmill::Place::BeforeImageData});
    pngmill::EncodeOptions options;
    // With the encoder's own markers off, a mARK in the output could come only from the metadata.
    options.restartMarkers = pngmill::RestartMarkers::Never;
    EXPECT_FALSE(marked(pngmill::EncodeToMemory(view, options, metadata)));
}

}  // namespace
