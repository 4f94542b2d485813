// An independent decode with libpng, converted by the rules our reader
// follows, so both give the same RGBA pixels: the high byte of 16-bit
// samples; grey levels widened to 8 bits; the gamma of a gAMA chunk applied
// to red, green and blue of grey, colour and palette images (palette colours
// only when gAMA comes before PLTE) but not to grey-with-alpha; alpha from the
// alpha channel or the palette's transparency, else 255.
#pragma once

#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/png_bytes.h"

namespace testpng {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // RGBA, rows top-down
    bool ok = false;
    std::string error;
};

// The stored value for a file sample under a gAMA value: 255 (i/255)^(1/(g 2.2)).
inline std::vector<std::uint8_t> ReferenceGammaTable(std::uint32_t gamma)
{
    std::vector<std::uint8_t> table(256);
    for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    if (gamma == 0) return table;
    const long double exponent = 1.0L / ((gamma / 100000.0L) * 2.2L);
    for (int i = 1; i < 256; ++i)
        table[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::nearbyint(255.0L * std::pow(i / 255.0L, exponent)));
    return table;
}

struct GammaPlacement {
    std::uint32_t gamma = 0;
    bool beforePalette = false;
};

// Where gAMA stands decides whether palette colours get its gamma.
inline GammaPlacement FindGamma(const Bytes& file)
{
    GammaPlacement placement;
    bool seenPalette = false;
    for (const RawChunk& chunk : SplitChunks(file)) {
        if (chunk.type == "PLTE") seenPalette = true;
        if (chunk.type == "gAMA" && chunk.data.size() == 4 && placement.gamma == 0) {
            placement.gamma = (std::uint32_t{chunk.data[0]} << 24) | (std::uint32_t{chunk.data[1]} << 16) |
                              (std::uint32_t{chunk.data[2]} << 8) | chunk.data[3];
            placement.beforePalette = !seenPalette;
        }
    }
    return placement;
}

// libpng's RGBA decode, no gamma; false when libpng refuses the file.
// A file in memory as libpng's input; reading past its end is libpng's error.
struct LibpngMemorySource {
    const Bytes* bytes;
    std::size_t at = 0;
    void Attach(png_structp png)
    {
        png_set_read_fn(png, this, [](png_structp p, png_bytep out, png_size_t n) {
            auto* s = static_cast<LibpngMemorySource*>(png_get_io_ptr(p));
            if (s->at + n > s->bytes->size()) png_error(p, "read past the end");
            std::memcpy(out, s->bytes->data() + s->at, n);
            s->at += n;
        });
    }
};

inline bool DecodeRgbaWithLibpng(const Bytes& file, RgbaImage& result, int& colorType)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    LibpngMemorySource source{&file};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    source.Attach(png);
    png_read_info(png, info);
    colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
        if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    }
    if ((colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (!(colorType & PNG_COLOR_MASK_ALPHA) &&
        !(colorType == PNG_COLOR_TYPE_PALETTE && png_get_valid(png, info, PNG_INFO_tRNS)))
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    result.width = static_cast<int>(png_get_image_width(png, info));
    result.height = static_cast<int>(png_get_image_height(png, info));
    const std::size_t stride = static_cast<std::size_t>(result.width) * 4;
    result.pixels.assign(stride * static_cast<std::size_t>(result.height), 0);
    std::vector<png_bytep> rows(static_cast<std::size_t>(result.height));
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = result.pixels.data() + stride * y;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// The file's rows as libpng reads them, untransformed (16-bit samples
// big-endian, as the file holds them) but deinterlaced; empty, with the
// reason in `error`, when libpng refuses the file.
inline Bytes RowsByLibpng(const Bytes& file, std::string* error = nullptr)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    LibpngMemorySource source{&file};
    Bytes rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        if (error != nullptr) *error = "libpng refused the file";
        return {};
    }
    source.Attach(png);
    png_read_info(png, info);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    const std::size_t height = png_get_image_height(png, info);
    rows.assign(rowBytes * height, 0);
    std::vector<png_bytep> pointers(height);
    for (std::size_t y = 0; y < height; ++y) pointers[y] = rows.data() + rowBytes * y;
    png_read_image(png, pointers.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return rows;
}

inline RgbaImage DecodeWithLibpng(const Bytes& file)
{
    RgbaImage result;
    int colorType = 0;
    if (!DecodeRgbaWithLibpng(file, result, colorType)) {
        result.error = "libpng refused the file";
        return result;
    }
    const GammaPlacement placement = FindGamma(file);
    const bool applyGamma = placement.gamma != 0 && colorType != PNG_COLOR_TYPE_GRAY_ALPHA &&
                            (colorType != PNG_COLOR_TYPE_PALETTE || placement.beforePalette);
    if (applyGamma) {
        const auto table = ReferenceGammaTable(placement.gamma);
        for (std::size_t i = 0; i < result.pixels.size(); i += 4)
            for (std::size_t c = 0; c < 3; ++c) result.pixels[i + c] = table[result.pixels[i + c]];
    }
    result.ok = true;
    return result;
}

}  // namespace testpng
