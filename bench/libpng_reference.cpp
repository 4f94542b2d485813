// Whole-process references for pngtool: what libpng alone takes to decode a
// file, and to decode it and write it again at the writer's default settings
// (level 7, Sub filter only).
//
//   libpng-reference decode FILE
//   libpng-reference recode IN OUT
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Pixels stay in the file's own format, so Encode can write them back under the same header
// without conversion.
struct Image {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlace = 0;
    std::vector<png_color> palette;
    std::vector<png_byte> transparency;
    std::size_t rowBytes = 0;
    std::unique_ptr<png_byte[]> pixels;
};

// Returns false when the file cannot be opened or libpng reports an error, and closes the file on
// both ways out after opening it.
bool Decode(const char* path, Image& image)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng's errors come back here, so it precedes the first read.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_get_IHDR(png, info, &image.width, &image.height, &image.bitDepth, &image.colorType, &image.interlace, nullptr,
                 nullptr);
    png_colorp palette = nullptr;
    int entries = 0;
    // The palette belongs to libpng's info struct, so it is copied before that is destroyed.
    if (png_get_PLTE(png, info, &palette, &entries)) image.palette.assign(palette, palette + entries);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Valid only after the update call, which settles the row layout.
    image.rowBytes = png_get_rowbytes(png, info);
    image.pixels.reset(new png_byte[image.rowBytes * image.height]);
    std::vector<png_bytep> rows(image.height);
    for (png_uint_32 y = 0; y < image.height; ++y) rows[y] = image.pixels.get() + image.rowBytes * y;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return true;
}

// Needs an image that Decode has filled: the row pointers are worked out from its rowBytes and
// height.
bool Encode(const char* path, const Image& image)
{
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    // The interlace method is passed on, so an Adam7 file is written as Adam7 again.
    png_set_IHDR(png, info, image.width, image.height, image.bitDepth, image.colorType, image.interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!image.palette.empty()) png_set_PLTE(png, info, image.palette.data(), static_cast<int>(image.palette.size()));
    // Level, strategy and filter are set before the header is written, so they hold for the whole
    // file.
    png_set_compression_level(png, 7);
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    png_set_filter(png, 0, PNG_FILTER_SUB);
    png_write_info(png, info);
    std::vector<png_bytep> rows(image.height);
    for (png_uint_32 y = 0; y < image.height; ++y) rows[y] = image.pixels.get() + image.rowBytes * y;
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only on closing, so a full disk can show up here and must
    // count as a failure.
    return std::fclose(file) == 0;
}

}  // namespace

// Exits with 0 on success, 1 when reading or writing fails and 2 for a wrong command line.
int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    Image image;
    if (command == "decode" && argc == 3) return Decode(argv[2], image) ? 0 : 1;
    // Encode runs only after a successful decode, so an unreadable input leaves an existing output
    // file untouched.
    if (command == "recode" && argc == 4) return Decode(argv[2], image) && Encode(argv[3], image) ? 0 : 1;
    std::fprintf(stderr, "usage: libpng-reference decode FILE | recode IN OUT\n");
    return 2;
}
