// The image data inflated by ISA-L, where the decoder lets it, and by zlib
// alone give the same outcome: the same error, class and text, or none; the
// same picture; and the stream left at the same position. And every
// instruction-set level the machine runs, from the plain kernels up, gives
// the outcome of the level the run started at, to the byte.
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "png/core/kernels.h"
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

bool operator==(const Outcome& a, const Outcome& b)
{
    return a.error == b.error && a.picture == b.picture && a.position == b.position;
}

// Every other level than the one the run started at, decoded with ISA-L as
// the first decode was.
void CompareLevels(const std::uint8_t* data, std::size_t size, const Outcome& first)
{
    const pngmill::SimdLevel start = pngmill::ActiveKernels().level;
    for (const pngmill::SimdLevel level : pngmill::SimdLevels) {
        if (level != start) {
            pngmill::UseSimdLevelForTesting(level);
            const Outcome other = Decode(data, size, false);
            pngmill::UseSimdLevelForTesting(start);
            if (!(other == first)) {
                std::fprintf(stderr, "%s: %s at %lld\n%s: %s at %lld\npictures %s\n", pngmill::SimdLevelName(start), first.error.c_str(),
                             static_cast<long long>(first.position), pngmill::SimdLevelName(level), other.error.c_str(),
                             static_cast<long long>(other.position), other.picture == first.picture ? "equal" : "differ");
                std::abort();
            }
        }
        if (level == pngmill::MachineSimdLevel()) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (fuzz::AnnouncedPixels(data, size) > fuzz::MaxPixels) return 0;
    const Outcome either = Decode(data, size, false);
    const Outcome zlib = Decode(data, size, true);
    CompareLevels(data, size, either);
    if (!(either == zlib)) {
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
