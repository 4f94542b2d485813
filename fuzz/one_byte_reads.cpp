// Loading through a stream that hands out one byte per read gives the same
// result as loading from memory: the same error, or the same picture.
#include <cstdlib>

#include "fuzz/fuzz_support.h"

namespace {

class OneByteStream : public TStream {
public:
    OneByteStream(const std::uint8_t* data, std::size_t size) : inner_(data, size) {}
    std::size_t Read(void* buffer, std::size_t count) override { return inner_.Read(buffer, count == 0 ? 0 : 1); }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return inner_.Seek(offset, origin); }

private:
    TReadOnlyMemoryStream inner_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (fuzz::AnnouncedPixels(data, size) > fuzz::MaxPixels) return 0;
    TPNGObject whole;
    TReadOnlyMemoryStream memory(data, size);
    const std::string wholeError = fuzz::Load(whole, memory);

    TPNGObject trickled;
    OneByteStream stream(data, size);
    const std::string trickledError = fuzz::Load(trickled, stream);

    if (wholeError != trickledError) std::abort();
    if (fuzz::Picture(whole) != fuzz::Picture(trickled)) std::abort();
    // After a success both stand just behind IEND; after a failure, how far
    // each read ahead does not matter.
    if (wholeError.empty() && memory.Position() != stream.Position()) std::abort();
    return 0;
}
