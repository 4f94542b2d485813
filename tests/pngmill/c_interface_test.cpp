// The C interface: the same decoder and encoder behind handles, every failure
// a code with its text, nothing thrown across, and C programs can use it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pngmill/pngmill.h"
#include "support/libpng_encode.h"
#include "support/png_bytes.h"

// Checks the library's C functions from both languages: a routine compiled as C reports its
// failing step as a number, and C++ tests work the handles directly. A decoder here is made, given
// one source, asked for metadata or pixels, then freed. Pixels decoded from memory serve as the
// reference for the callback reader in one test and as the encoder's input in another.
extern "C" int pngmill_c_round_trip(void);

namespace {

using testpng::Bytes;

TEST(CInterface, AProgramInCEncodesDecodesAndReadsMetadata)
{
    EXPECT_EQ(pngmill_c_round_trip(), 0);
}

// The state ReadSome gets back through its void pointer. It points at the file's bytes and holds
// no copy, so both must outlive the decoder reading through it.
struct Source {
    const Bytes* bytes;
    std::size_t at;
    std::size_t failAt;  // the read that reaches this byte fails
};

// Hands out at most 7 bytes a call, so the 8 bytes of a chunk's length and type cannot arrive in
// one read; at the end it returns 0. With failAt 100 and at 98, a read of 7 would reach 105, so it
// returns (size_t)-1 and leaves the position where it was.
std::size_t ReadSome(void* user, void* buffer, std::size_t count)
{
    auto* s = static_cast<Source*>(user);
    const std::size_t n = std::min<std::size_t>({count, 7, s->bytes->size() - s->at});
    if (s->at + n > s->failAt) return static_cast<std::size_t>(-1);
    std::memcpy(buffer, s->bytes->data() + s->at, n);
    s->at += n;
    return n;
}

TEST(CInterface, ReaderAndBufferAgreeAndFailuresComeBackAsCodes)
{
    const testpng::SampleImage sample = testpng::RandomImage(40, 30, 3, 4, 2);
    const Bytes file = testpng::EncodeWithLibpng(sample, true);
    std::vector<unsigned char> fromBuffer(40 * 30 * 4), fromReader(40 * 30 * 4);
    pngmill_decoder* d = pngmill_decoder_new();
    ASSERT_EQ(pngmill_set_buffer(d, file.data(), file.size()), PNGMILL_OK);
    // A decoder takes one source. The second is a state error, and the decode below must still
    // work from the first.
    EXPECT_EQ(pngmill_set_buffer(d, file.data(), file.size()), PNGMILL_ESTATE);
    ASSERT_EQ(pngmill_decode(d, PNGMILL_FORMAT_RGBA8, 0, fromBuffer.data(), fromBuffer.size(), 0), PNGMILL_OK);
    EXPECT_EQ(pngmill_complete(d), 1);
    pngmill_decoder_free(d);

    Source source{&file, 0, SIZE_MAX};
    d = pngmill_decoder_new();
    ASSERT_EQ(pngmill_set_reader(d, ReadSome, &source), PNGMILL_OK);
    uint8_t palette[256 * 3];
    uint32_t entries = 0;
    // Metadata can be asked for before the pixels. A 4-bit palette image has 2^4 = 16 entries
    // here; the array has room for the 256 a PNG may hold, three bytes each.
    ASSERT_EQ(pngmill_get_palette(d, palette, &entries), PNGMILL_OK);
    EXPECT_EQ(entries, 16u);
    EXPECT_EQ(pngmill_get_gamma(d, &entries), PNGMILL_ENOT_FOUND);
    ASSERT_EQ(pngmill_decode(d, PNGMILL_FORMAT_RGBA8, 0, fromReader.data(), fromReader.size(), 0), PNGMILL_OK);
    EXPECT_EQ(fromReader, fromBuffer);
    pngmill_decoder_free(d);

    // A read function that fails, a buffer too small, a format that is not
    // one, a file that is not a PNG, arguments that are null: codes, with
    // their texts and places, never an exception.
    source = Source{&file, 0, file.size() / 2};
    d = pngmill_decoder_new();
    pngmill_set_reader(d, ReadSome, &source);
    EXPECT_EQ(pngmill_decode(d, PNGMILL_FORMAT_RGBA8, 0, fromReader.data(), fromReader.size(), 0), PNGMILL_EREAD);
    // The same code again: a decoder that has failed must not seem to recover when it is called
    // once more.
    EXPECT_EQ(pngmill_decode(d, PNGMILL_FORMAT_RGBA8, 0, fromReader.data(), fromReader.size(), 0), PNGMILL_EREAD);
    pngmill_decoder_free(d);

    d = pngmill_decoder_new();
    pngmill_set_buffer(d, file.data(), file.size());
    // RGBA8 needs 40 * 30 * 4 = 4800 bytes, so a buffer of 100 is refused.
    EXPECT_EQ(pngmill_decode(d, PNGMILL_FORMAT_RGBA8, 0, fromReader.data(), 100, 0), PNGMILL_EINVAL);
    EXPECT_EQ(pngmill_decode(d, 99, 0, fromReader.data(), fromReader.size(), 0), PNGMILL_EINVAL);
    EXPECT_EQ(pngmill_decode(nullptr, PNGMILL_FORMAT_RGBA8, 0, fromReader.data(), fromReader.size(), 0), PNGMILL_EINVAL);
    pngmill_decoder_free(d);

    Bytes broken = file;
    broken[1] = 'Q';
    d = pngmill_decoder_new();
    pngmill_set_buffer(d, broken.data(), broken.size());
    pngmill_header header;
    EXPECT_EQ(pngmill_get_header(d, &header), PNGMILL_ENOTPNG);
    EXPECT_STREQ(pngmill_strerror(PNGMILL_ENOTPNG), "not a PNG file: the signature is wrong");
    pngmill_decoder_free(d);

    broken = file;
    // Signature 8, length and type 8, data 13: index 29 is the first byte of IHDR's CRC. The place
    // reported is where the chunk starts, offset 8, not where the damage is.
    broken[8 + 8 + 13] ^= 1;
    d = pngmill_decoder_new();
    pngmill_set_buffer(d, broken.data(), broken.size());
    EXPECT_EQ(pngmill_get_header(d, &header), PNGMILL_ECRC);
    char chunk[5];
    uint64_t offset = 0;
    pngmill_error_place(d, chunk, &offset);
    EXPECT_STREQ(chunk, "IHDR");
    EXPECT_EQ(offset, 8u);
    pngmill_decoder_free(d);

    for (int code = 0; code <= PNGMILL_ENOT_FOUND; ++code) EXPECT_GT(std::strlen(pngmill_strerror(code)), 3u) << code;
}

TEST(CInterface, LimitsAndMetadataCopiedToAnEncoder)
{
    // Each row is a filter byte and 300 * 4 samples. The two bytes after iCCP's name and method
    // are no zlib stream, yet the chunk must come back with its 5 bytes.
    const Bytes file = testpng::SimplePng(testpng::IhdrData(300, 200, 8, 6), Bytes((300 * 4 + 1) * 200, 0),
                                          {testpng::Chunk("tEXt", {'K', 0, 'v'}), testpng::Chunk("iCCP", {'p', 0, 0, 1, 2})});
    pngmill_decoder* d = pngmill_decoder_new();
    pngmill_set_buffer(d, file.data(), file.size());
    pngmill_limits limits;
    pngmill_default_limits(&limits);
    // One byte under the 240000 that RGBA8 needs, so merely asking for the size is refused.
    limits.max_image_bytes = 300 * 200 * 4 - 1;
    ASSERT_EQ(pngmill_set_limits(d, &limits), PNGMILL_OK);
    size_t size = 0;
    EXPECT_EQ(pngmill_decoded_size(d, PNGMILL_FORMAT_RGBA8, &size), PNGMILL_EIMAGE_LIMIT);
    pngmill_decoder_free(d);

    d = pngmill_decoder_new();
    pngmill_set_buffer(d, file.data(), file.size());
    std::vector<unsigned char> pixels(300 * 200 * 4);
    ASSERT_EQ(pngmill_decode(d, PNGMILL_FORMAT_RGBA8, 0, pixels.data(), pixels.size(), 0), PNGMILL_OK);
    uint32_t count = 0;
    ASSERT_EQ(pngmill_get_chunk_count(d, &count), PNGMILL_OK);
    ASSERT_EQ(count, 1u);
    char type[5];
    const uint8_t* data = nullptr;
    ASSERT_EQ(pngmill_get_chunk(d, 0, type, &data, &size), PNGMILL_OK);
    EXPECT_STREQ(type, "iCCP");
    EXPECT_EQ(size, 5u);
    pngmill_encoder* e = pngmill_encoder_new();
    ASSERT_EQ(pngmill_copy_metadata(e, d), PNGMILL_OK);
    ASSERT_EQ(pngmill_set_encode_mode(e, PNGMILL_ENCODE_FAST), PNGMILL_OK);
    void* png = nullptr;
    std::size_t pngSize = 0;
    ASSERT_EQ(pngmill_encode_to_memory(e, pixels.data(), 300, 200, 0, PNGMILL_FORMAT_RGBA8, &png, &pngSize), PNGMILL_OK);
    pngmill_decoder* again = pngmill_decoder_new();
    pngmill_set_buffer(again, png, pngSize);
    ASSERT_EQ(pngmill_get_text_count(again, &count), PNGMILL_OK);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(pngmill_get_chunk_count(again, &count), PNGMILL_OK);
    EXPECT_EQ(count, 1u);
    pngmill_decoder_free(again);
    // Released after the decoder that reads from it, and through pngmill_free because the library
    // allocated it.
    pngmill_free(png);
    // A write function that fails.
    EXPECT_EQ(pngmill_encode(e, pixels.data(), 300, 200, 0, PNGMILL_FORMAT_RGBA8, [](void*, const void*, size_t) { return 1; }, nullptr),
              PNGMILL_EWRITE);
    pngmill_encoder_free(e);
    pngmill_decoder_free(d);
}

}  // namespace
