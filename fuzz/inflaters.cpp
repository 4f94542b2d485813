// The image data inflated by ISA-L, where the decoder lets it, and by zlib
// alone give the same outcome: the same error, class and text, or none; the
// same picture; and the stream left at the same position.
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "png/decode/image_inflater.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (fuzz::AnnouncedPixels(data, size) > fuzz::MaxPixels) return 0;
    const Outcome either = Decode(data, size, false);
    const Outcome zlib = Decode(data, size, true);
    if (either.error != zlib.error || either.picture != zlib.picture || either.position != zlib.position) {
        // ISA-L goes on past the code zlib refuses: to the picture, or to a
        // fault further on.
        if (zlib.error.rfind("EPNGZLIBError", 0) == 0 && fuzz::ZlibRefusesAnIncompleteCode(data, size)) return 0;
        std::fprintf(stderr, "either: %s at %lld\nzlib:   %s at %lld\npictures %s\n", either.error.c_str(),
                     static_cast<long long>(either.position), zlib.error.c_str(), static_cast<long long>(zlib.position),
                     either.picture == zlib.picture ? "equal" : "differ");
        std::abort();
    }
    return 0;
}
