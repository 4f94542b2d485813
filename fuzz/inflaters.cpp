// The image data inflated by ISA-L, where the decoder lets it, and by zlib
// alone give the same outcome: the same error, class and text, or none; the
// same picture; and the stream left at the same position.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "png/image_inflater.h"

namespace {

struct Outcome {
    std::string error;
    std::vector<std::uint8_t> picture;
    std::int64_t position = 0;
};

Outcome Decode(const std::uint8_t* data, std::size_t size, bool zlibOnly)
{
    ForceZlibForImageData(zlibOnly);
    Outcome outcome;
    TPNGObject image;
    TReadOnlyMemoryStream stream(data, size);
    try {
        image.LoadFromStream(stream);
    } catch (const Exception& error) {
        outcome.error = std::string(error.ClassName()) + ": " + error.Message();
    } catch (const std::bad_alloc&) {
        outcome.error = "bad_alloc";
    }
    ForceZlibForImageData(false);
    outcome.picture = fuzz::Picture(image);
    outcome.position = stream.Position();
    return outcome;
}

// Whether zlib refuses the image data for a Huffman code that leaves bit
// patterns unassigned ("invalid ... set"), the one fault the decoder cannot
// always see in ISA-L's state: a block whose code is incomplete only beyond
// ISA-L's first-level table, or that starts and ends within one call, is
// decoded by ISA-L where zlib refuses it (see png/image_inflater.cpp). That
// difference is known and tracked; any other one stops the run.
bool ZlibRefusesAnIncompleteCode(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> idat;
    for (std::size_t at = 8; at + 12 <= size;) {
        const std::size_t length = (std::size_t{data[at]} << 24) | (std::size_t{data[at + 1]} << 16) |
                                   (std::size_t{data[at + 2]} << 8) | data[at + 3];
        if (length > size - at - 12) break;
        if (std::memcmp(data + at + 4, "IDAT", 4) == 0) idat.insert(idat.end(), data + at + 8, data + at + 8 + length);
        at += 12 + length;
    }
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    std::vector<std::uint8_t> out(1 << 16);
    stream.next_in = idat.data();
    stream.avail_in = static_cast<uInt>(idat.size());
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_BUF_ERROR && stream.avail_out != 0) break;
        if (result == Z_BUF_ERROR) result = Z_OK;
    }
    const bool incomplete = result == Z_DATA_ERROR && stream.msg != nullptr &&
                            (std::strcmp(stream.msg, "invalid code lengths set") == 0 ||
                             std::strcmp(stream.msg, "invalid literal/lengths set") == 0 ||
                             std::strcmp(stream.msg, "invalid distances set") == 0);
    inflateEnd(&stream);
    return incomplete;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (fuzz::AnnouncedPixels(data, size) > fuzz::MaxPixels) return 0;
    const Outcome either = Decode(data, size, false);
    const Outcome zlib = Decode(data, size, true);
    if (either.error != zlib.error || either.picture != zlib.picture || either.position != zlib.position) {
        if (either.error.empty() && zlib.error.rfind("EPNGZLIBError", 0) == 0 && ZlibRefusesAnIncompleteCode(data, size))
            return 0;
        std::fprintf(stderr, "either: %s at %lld\nzlib:   %s at %lld\npictures %s\n", either.error.c_str(),
                     static_cast<long long>(either.position), zlib.error.c_str(), static_cast<long long>(zlib.position),
                     either.picture == zlib.picture ? "equal" : "differ");
        std::abort();
    }
    return 0;
}
