// Images, canvases and JPEG data made in the tests of drawing and conversion.
#pragma once

#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "png/picture/pngimage.h"
#include "tests/gdi/gdi_fixtures.h"
#include "tests/support/png_bytes.h"
#include "tests/support/pngsuite.h"

namespace drawtest {

using gditest::LiveObjectsTest;
using gditest::Surface;
using testpng::Bytes;

inline std::string SuitePath(const std::string& name)
{
    return testpng::SuiteFile(name);
}

// An image read from PNG bytes.
inline std::unique_ptr<TPNGObject> LoadPng(const Bytes& bytes)
{
    auto image = std::make_unique<TPNGObject>();
    TReadOnlyMemoryStream stream(bytes.data(), bytes.size());
    image->LoadFromStream(stream);
    return image;
}

inline std::unique_ptr<TPNGObject> LoadSuite(const std::string& name)
{
    auto image = std::make_unique<TPNGObject>();
    image->LoadFromFile(SuitePath(name));
    return image;
}

inline Bytes SavePng(TPNGObject& image)
{
    TMemoryStream stream;
    image.SaveToStream(stream);
    return stream.Bytes();
}

// Raw image data of one row per entry, each preceded by filter type 0.
inline Bytes Unfiltered(const std::vector<Bytes>& rows)
{
    Bytes raw;
    for (const Bytes& row : rows) {
        raw.push_back(0);
        raw.insert(raw.end(), row.begin(), row.end());
    }
    return raw;
}

// A canvas on a surface, as an image box paints.
class SurfaceCanvas {
public:
    SurfaceCanvas(int width, int height, COLORREF fill = RGB(255, 255, 255)) : surface_(width, height, fill)
    {
        canvas_.SetHandle(surface_.dc());
    }
    TCanvas* canvas() { return &canvas_; }
    Surface& surface() { return surface_; }
    COLORREF At(int x, int y) const { return surface_.At(x, y); }

private:
    Surface surface_;
    TCanvas canvas_;
};

// A colour for each pixel of a small test picture.
inline COLORREF Pattern(int x, int y)
{
    return RGB(static_cast<BYTE>(30 * x + 7), static_cast<BYTE>(50 * y + 3), static_cast<BYTE>(255 - 20 * (x + y)));
}

// JPEG bytes of a width x height picture, compressed by libjpeg at quality 95.
inline Bytes MakeJpeg(int width, int height, bool grey, const std::function<COLORREF(int, int)>& color)
{
    jpeg_compress_struct compress{};
    jpeg_error_mgr errors{};
    compress.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compress);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&compress, &buffer, &size);
    compress.image_width = static_cast<JDIMENSION>(width);
    compress.image_height = static_cast<JDIMENSION>(height);
    compress.input_components = grey ? 1 : 3;
    compress.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&compress);
    jpeg_set_quality(&compress, 95, TRUE);
    jpeg_start_compress(&compress, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const COLORREF c = color(x, y);
            if (grey) {
                row[static_cast<std::size_t>(x)] = GetRValue(c);
            } else {
                row[3 * static_cast<std::size_t>(x)] = GetRValue(c);
                row[3 * static_cast<std::size_t>(x) + 1] = GetGValue(c);
                row[3 * static_cast<std::size_t>(x) + 2] = GetBValue(c);
            }
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&compress, &pointer, 1);
    }
    jpeg_finish_compress(&compress);
    jpeg_destroy_compress(&compress);
    Bytes bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// Close enough for a JPEG of flat colour areas.
inline bool Near(COLORREF a, COLORREF b, int tolerance = 6)
{
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
           std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

// Runs f and returns the message of the exception of type E it raises;
// fails the test when it raises nothing.
template <class E, class F>
std::string MessageOf(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.Message();
    }
    ADD_FAILURE() << "nothing was raised";
    return {};
}

}  // namespace drawtest
