// Bytes that load must save, and the saved file must load again to the
// same picture.
#include <cstdlib>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (fuzz::AnnouncedPixels(data, size) > fuzz::MaxPixels) return 0;
    TPNGObject image;
    TReadOnlyMemoryStream stream(data, size);
    if (!fuzz::Load(image, stream).empty()) return 0;

    const std::uint8_t options = data[size - 1];
    image.SetEncodeFilterSet(options & pfAll);
    image.SetInterlaceSetting((options >> 5) & 1);
    const std::vector<std::uint8_t> before = fuzz::Picture(image);
    TMemoryStream saved;
    image.SaveToStream(saved);  // an image that loaded must save: anything thrown here is a finding

    TPNGObject again;
    saved.SetPosition(0);
    const std::string error = fuzz::Load(again, saved);
    if (!error.empty()) std::abort();
    // The chunk list may differ (cHRM and later image data are dropped on
    // load, so the saved file has neither); the pixels may not.
    std::vector<std::uint8_t> a = fuzz::Picture(image);
    std::vector<std::uint8_t> b = fuzz::Picture(again);
    const auto pixelsOf = [](TPNGObject& img, const std::vector<std::uint8_t>& all) {
        return std::vector<std::uint8_t>(all.begin() + 4 * img.ChunkList().ItemCount(), all.end());
    };
    if (pixelsOf(image, a) != pixelsOf(again, b)) std::abort();
    (void)before;
    return 0;
}
