/*
 * Computes the benchmark pictures from formulas and seeded noise, then has libpng write each one
 * as a PNG in memory. The makers start from a blank header and add unfiltered rows, plus a palette
 * where the colour type needs one; MakeImageSet encodes them once they are complete. The rows stay
 * beside the file because the encoder benchmark writes them again with other settings. The bytes
 * depend on the seeds and on the order of the generator calls, so a change to either gives
 * different files and makes older timings incomparable.
 */
#include "images.h"

#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstring>

namespace {

// A small deterministic generator, so every run measures the same bytes.
struct Random {
    // The seed; equal seeds give equal sequences.
    std::uint64_t state;
    std::uint32_t Next()
    {
        // Relies on unsigned overflow, which wraps at 64 bits and serves as the generator's
        // modulus.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Keeps the top 31 bits. The low bits of such a generator repeat quickly, the lowest one
        // merely alternating.
        return static_cast<std::uint32_t>(state >> 33);
    }
    // Spans both signs evenly: amplitude 3 takes the remainder by 7, 0 to 6, and shifts it to -3
    // to 3.
    int Noise(int amplitude) { return static_cast<int>(Next() % static_cast<std::uint32_t>(2 * amplitude + 1)) - amplitude; }
};

// A bare cast would wrap, turning 258 into 2 and putting dark specks into bright areas.
std::uint8_t Clamp(int v)
{
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Smooth gradients and soft blobs with mild noise: what a photograph gives a
// PNG encoder to work with.
int Photo(int x, int y, int channel, int width, int height)
{
    const double u = static_cast<double>(x) / width;
    const double v = static_cast<double>(y) / height;
    // The channel shifts the phase, so the colours differ in shape and not only in brightness.
    const double wave = std::sin(u * 6.0 + channel) * std::cos(v * 4.0 - channel) * 60.0;
    // May go past a byte: channel 2 can approach 90 + 80 + 50 + 60 + 20 = 300, so callers clamp
    // after adding their noise.
    return static_cast<int>(90 + 80 * u + 50 * v + wave + channel * 10);
}

}  // namespace

// Returns an empty vector when libpng reports an error. The rows must match the header in number
// and length, since libpng reads them through bare pointers.
std::vector<std::uint8_t> EncodeWithLibpng(const BenchImage& image, int level, int filters)
{
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* target = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            target->insert(target->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), image.bitDepth,
                 image.colorType, image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    // Three bytes make an entry, so 768 bytes give 256; an incomplete last entry is dropped.
    for (std::size_t i = 0; i + 2 < image.palette.size(); i += 3)
        palette.push_back(png_color{image.palette[i], image.palette[i + 1], image.palette[i + 2]});
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    // The strategy is set along with the level, because libpng would otherwise choose Z_FILTERED
    // when row filters are in use.
    if (level >= 0) {
        png_set_compression_level(png, level);
        png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    }
    if (filters >= 0) png_set_filter(png, 0, filters);
    png_write_info(png, info);
    std::vector<png_bytep> rows;
    // The cast is needed because libpng's row type is not const; writing only reads the rows.
    for (const auto& row : image.rows) rows.push_back(const_cast<png_bytep>(row.data()));
    // Takes full rows for interlaced images too, and picks the pixels of each Adam7 pass itself.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

namespace {

BenchImage Blank(const char* name, int width, int height, int colorType, int bitDepth, bool interlaced)
{
    BenchImage image;
    image.name = name;
    image.width = width;
    image.height = height;
    image.colorType = colorType;
    image.bitDepth = bitDepth;
    image.interlaced = interlaced;
    return image;
}

// Random modules stand in for data, so the picture has a QR code's look and run lengths but cannot
// be read as one.
BenchImage QrLike()
{
    BenchImage image = Blank("qr 1000x1000 1-bit", 1000, 1000, 0, 1, false);
    Random random{7};
    const int module = 20;
    const int modules = 1000 / module;
    std::vector<int> dark(static_cast<std::size_t>(modules * modules));
    for (auto& d : dark) d = static_cast<int>(random.Next() & 1);
    // Three finder squares, as a QR code has.
    for (int corner = 0; corner < 3; ++corner) {
        // Corner 0 is top left, 1 top right and 2 bottom left; with 50 modules a side the far
        // squares start at module 43.
        const int ox = corner == 1 ? modules - 7 : 0;
        const int oy = corner == 2 ? modules - 7 : 0;
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 7; ++x) {
                const bool ring = x == 0 || y == 0 || x == 6 || y == 6;
                const bool centre = x >= 2 && x <= 4 && y >= 2 && y <= 4;
                // Writes the light gap between ring and centre as well, clearing the random
                // modules there.
                dark[static_cast<std::size_t>((oy + y) * modules + ox + x)] = ring || centre;
            }
    }
    for (int y = 0; y < image.height; ++y) {
        std::vector<std::uint8_t> row(125, 0);
        // In 1-bit grey a set bit is white, so rows start black and the light modules set bits,
        // leftmost pixel highest: x = 10 sets 0x20 in byte 1.
        for (int x = 0; x < image.width; ++x)
            if (!dark[static_cast<std::size_t>((y / module) * modules + x / module)]) row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        image.rows.push_back(std::move(row));
    }
    return image;
}

BenchImage PhotoLike(const char* name, int width, int height, int colorType, int bitDepth, bool interlaced)
{
    BenchImage image = Blank(name, width, height, colorType, bitDepth, interlaced);
    // The seed ignores interlacing, so the two 2400x1600 RGB images hold the same samples and
    // differ only in how they are stored.
    Random random{static_cast<std::uint64_t>(width * 31 + colorType)};
    // Handles grey, RGB and RGBA.
    const int channels = colorType == 2 ? 3 : colorType == 6 ? 4 : 1;
    const int bytes = bitDepth / 8;
    for (int y = 0; y < height; ++y) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(width * channels * bytes));
        std::uint8_t* p = row.data();
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                // Channel 3 is alpha, a slow wave between 1 and 255.
                int value = c == 3 ? 128 + static_cast<int>(127 * std::sin(x * 0.01 + y * 0.02)) : Photo(x, y, c, width, height);
                value = Clamp(value + random.Noise(3));
                if (bitDepth == 16) {
                    // Multiplying by 257 stretches 0..255 over exactly 0..65535, and the extra
                    // noise gives the low byte content of its own.
                    const int deep = value * 257 + random.Noise(40);
                    const int clamped = deep < 0 ? 0 : deep > 65535 ? 65535 : deep;
                    *p++ = static_cast<std::uint8_t>(clamped >> 8);
                    *p++ = static_cast<std::uint8_t>(clamped);
                } else {
                    *p++ = static_cast<std::uint8_t>(value);
                }
            }
        }
        image.rows.push_back(std::move(row));
    }
    return image;
}

BenchImage PaletteLike()
{
    BenchImage image = Blank("palette 1600x1200 8-bit", 1600, 1200, 3, 8, false);
    // Filling all 256 entries makes any byte a valid index.
    for (int i = 0; i < 256; ++i) {
        image.palette.push_back(static_cast<std::uint8_t>(i));
        image.palette.push_back(static_cast<std::uint8_t>(255 - i));
        image.palette.push_back(static_cast<std::uint8_t>((i * 7) & 255));
    }
    Random random{99};
    for (int y = 0; y < image.height; ++y) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width));
        for (int x = 0; x < image.width; ++x) row[static_cast<std::size_t>(x)] = Clamp(Photo(x, y, 0, image.width, image.height) + random.Noise(2));
        image.rows.push_back(std::move(row));
    }
    return image;
}

}  // namespace

// The drawing benchmark takes the first image, so the QR picture must stay in front.
std::vector<BenchImage> MakeImageSet()
{
    std::vector<BenchImage> set;
    set.push_back(QrLike());
    set.push_back(PhotoLike("rgb 2400x1600 8-bit", 2400, 1600, 2, 8, false));
    set.push_back(PhotoLike("rgba 2400x1600 8-bit", 2400, 1600, 6, 8, false));
    set.push_back(PaletteLike());
    set.push_back(PhotoLike("rgb 1200x800 16-bit", 1200, 800, 2, 16, false));
    set.push_back(PhotoLike("rgb 2400x1600 Adam7", 2400, 1600, 2, 8, true));
    set.push_back(PhotoLike("grey 2000x2000 8-bit", 2000, 2000, 0, 8, false));
    for (BenchImage& image : set) image.file = EncodeWithLibpng(image);
    return set;
}
