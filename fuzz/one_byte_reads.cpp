// Loading through a stream that hands out one byte per read gives the same
// result as loading from memory: the same error, or the same picture. So does
// a stream that cannot seek back, which the reader takes a chunk at a time
// instead of reading ahead.
#include <cstdlib>

#include "fuzz/fuzz_support.h"

namespace {

class OneByteStream : public TStream {
public:
    OneByteStream(const std::uint8_t* data, std::size_t size, bool seekable) : inner_(data, size), seekable_(seekable) {}
    std::size_t Read(void* buffer, std::size_t count) override { return inner_.Read(buffer, count == 0 ? 0 : 1); }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override
    {
        // Like a pipe: it can neither move nor tell where it stands.
        return seekable_ ? inner_.Seek(offset, origin) : -1;
    }
    std::int64_t Where() { return inner_.Seek(0, TSeekOrigin::soCurrent); }

private:
    TReadOnlyMemoryStream inner_;
    bool seekable_;
};

// Padding bytes at the end of each stored row stay 0.
bool PaddingIsZero(TPNGObject& image)
{
    if (!image.HeaderPresent()) return true;
    TChunkIHDR* header = image.RequireHeader();
    if (header->PixelRows == nullptr) return true;
    const std::size_t used = (static_cast<std::size_t>(header->Header.Width) * header->StorageBitCount() + 7) / 8;
    for (int y = 0; y < image.Height(); ++y) {
        const std::uint8_t* row = image.StoredPixelRow(y);
        for (std::size_t i = used; i < static_cast<std::size_t>(header->RowStride); ++i)
            if (row[i] != 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (fuzz::AnnouncedPixels(data, size) > fuzz::MaxPixels) return 0;
    TPNGObject whole;
    TReadOnlyMemoryStream memory(data, size);
    const std::string wholeError = fuzz::Load(whole, memory);
    if (!PaddingIsZero(whole)) std::abort();

    for (const bool seekable : {true, false}) {
        TPNGObject trickled;
        OneByteStream stream(data, size, seekable);
        const std::string trickledError = fuzz::Load(trickled, stream);
        // A stream that cannot seek back is inflated by zlib alone, so it
        // meets the one known difference from ISA-L (see fuzz_support.h).
        if (!seekable && trickledError == "EPNGZLIBError" && fuzz::ZlibRefusesAnIncompleteCode(data, size)) continue;
        if (wholeError != trickledError) std::abort();
        if (fuzz::Picture(whole) != fuzz::Picture(trickled)) std::abort();
        // After a success both stand just behind IEND; after a failure, how far
        // each read ahead does not matter.
        if (wholeError.empty() && memory.Position() != stream.Where()) std::abort();
    }
    return 0;
}
