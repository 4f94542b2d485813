// Writing test images with libpng, so the reader is checked against files it
// did not write itself.
#pragma once

#include <png.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/png_bytes.h"

namespace testpng {

// Makes test images and writes them as PNG files in memory through libpng. RandomImage fills a
// SampleImage from a seed, a caller may then set gamma or transparency, and EncodeWithLibpng turns
// the result into file bytes. The colour type and bit depth decide how rows, palette and
// transparency are read, so they must agree with the data. There must be height rows of RowBytes
// bytes, because libpng gets bare pointers without lengths.
struct SampleImage {
    int width = 0;
    int height = 0;
    int colorType = 0;
    int bitDepth = 8;
    // Unfiltered rows as the PNG standard packs them, without filter bytes.
    std::vector<Bytes> rows;
    Bytes palette;       // red, green, blue of each entry
    // One alpha byte for each palette entry with colour type 3; otherwise big-endian 16-bit
    // samples, one for grey and three for colour.
    Bytes transparency;  // tRNS data as written
    // The gAMA value, gamma times 100000, so 45455 stands for about 1/2.2; 0 writes no gAMA chunk.
    std::uint32_t gamma = 0;
};

// Rounds the row's bits up to whole bytes: 5 grey pixels of 2 bits are 10 bits, and (10 + 7) / 8
// gives 2.
inline std::size_t RowBytes(int width, int colorType, int bitDepth)
{
    const int channels = colorType == 0 ? 1 : colorType == 2 ? 3 : colorType == 3 ? 1 : colorType == 4 ? 2 : 4;
    return (static_cast<std::size_t>(width) * channels * bitDepth + 7) / 8;
}

// Random samples; palette indices stay below the palette's size and the
// unused low bits of each row's last byte are 0.
inline SampleImage RandomImage(int width, int height, int colorType, int bitDepth, unsigned seed)
{
    SampleImage image;
    image.width = width;
    image.height = height;
    image.colorType = colorType;
    image.bitDepth = bitDepth;
    std::mt19937 random(seed);
    const std::size_t rowBytes = RowBytes(width, colorType, bitDepth);
    // A full palette of 2^bitDepth entries makes every random index valid.
    const int entries = colorType == 3 ? (1 << bitDepth) : 0;
    for (int i = 0; i < entries * 3; ++i) image.palette.push_back(static_cast<std::uint8_t>(random()));
    for (int y = 0; y < height; ++y) {
        Bytes row(rowBytes);
        for (auto& b : row) b = static_cast<std::uint8_t>(random());
        const std::size_t usedBits = static_cast<std::size_t>(width) * bitDepth * (colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1);
        // With 10 used bits, 10 % 8 is 2 and 0xFF00 >> 2 ends in 0xC0, which keeps the top two
        // bits of the last byte.
        if (usedBits % 8 != 0) row.back() = static_cast<std::uint8_t>(row.back() & (0xFF00u >> (usedBits % 8)));
        image.rows.push_back(std::move(row));
    }
    return image;
}

// libpng's own choice of filters: none below 8 bits and for palettes, else
// all five, row by row.
inline constexpr int LibpngDefaultFilters = -1;

// The image as a PNG file; filters is a libpng filter mask (PNG_ALL_FILTERS,
// PNG_FILTER_SUB, ...) or LibpngDefaultFilters.
inline Bytes EncodeWithLibpng(const SampleImage& image, bool interlaced, int filters = PNG_ALL_FILTERS)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* target = static_cast<Bytes*>(png_get_io_ptr(p));
            target->insert(target->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
                 image.bitDepth, image.colorType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (image.gamma != 0) png_set_gAMA_fixed(png, info, static_cast<png_fixed_point>(image.gamma));
    std::vector<png_color> palette;
    for (std::size_t i = 0; i + 2 < image.palette.size(); i += 3)
        palette.push_back(png_color{image.palette[i], image.palette[i + 1], image.palette[i + 2]});
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (!image.transparency.empty()) {
        if (image.colorType == 3) {
            png_set_tRNS(png, info, image.transparency.data(), static_cast<int>(image.transparency.size()), nullptr);
        } else {
            png_color_16 key{};
            const auto word = [&](std::size_t i) {
                return static_cast<png_uint_16>((image.transparency[i] << 8) | image.transparency[i + 1]);
            };
            if (image.colorType == 0) key.gray = word(0);
            if (image.colorType == 2) {
                key.red = word(0);
                key.green = word(2);
                key.blue = word(4);
            }
            png_set_tRNS(png, info, nullptr, 0, &key);
        }
    }
    if (filters != LibpngDefaultFilters) png_set_filter(png, 0, filters);
    png_write_info(png, info);
    png_set_interlace_handling(png);
    std::vector<png_bytep> rows;
    for (const Bytes& row : image.rows) rows.push_back(const_cast<png_bytep>(row.data()));
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace testpng
