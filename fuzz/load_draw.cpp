// Loads any bytes, then uses whatever was loaded the ways the program does:
// draws it into a small surface, reads every pixel, copies it and saves it.
// Nothing may crash, leak or read out of bounds, whatever the bytes.
#include <cstring>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (fuzz::AnnouncedPixels(data, size) > fuzz::MaxPixels) return 0;
    // The last byte picks the drawing rectangle and the writer's settings.
    const std::uint8_t options = size > 0 ? data[size - 1] : 0;

    TPNGObject image;
    TReadOnlyMemoryStream stream(data, size);
    fuzz::Load(image, stream);

    std::uint32_t pixels[32 * 32] = {};
    HDC surface = CreateSurfaceDC(pixels, 32, 32, 32 * 4, 96, 96);
    TCanvas canvas;
    canvas.SetHandle(surface);
    try {
        const int w = 1 + (options & 31);
        const int h = 1 + ((options >> 3) & 31);
        image.Draw(&canvas, (options & 0x80) ? Rect(w, h, 0, 0) : Rect(0, 0, w, h));
    } catch (const Exception&) {
    }
    DeleteDC(surface);

    try {
        for (int y = -1; y <= image.Height(); ++y)
            for (int x = -1; x <= image.Width(); ++x) image.ReadPixel(x, y);
    } catch (const Exception&) {
    }

    TPNGObject copy;
    copy.Assign(&image);
    copy.SetEncodeFilterSet(options & pfAll);
    copy.SetDeflateLevel(options % 10);
    copy.SetInterlaceSetting((options >> 5) & 1);
    try {
        TMemoryStream out;
        copy.SaveToStream(out);
    } catch (const Exception&) {
    }
    return 0;
}
