// Decodes a PNG file to 8-bit RGBA and prints its size and its middle pixel.
//     decode picture.png
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include <pngmill/pngmill.hpp>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: decode FILE.png\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> png(std::istreambuf_iterator<char>(file), {});
    try {
        const pngmill::Image image = pngmill::DecodeImage(png, pngmill::Format::Rgba8);
        const std::uint8_t* pixel = image.Row(image.Height() / 2) + image.Width() / 2 * 4;
        std::printf("%u x %u, middle pixel %u %u %u %u\n", image.Width(), image.Height(), pixel[0], pixel[1],
                    pixel[2], pixel[3]);
    } catch (const pngmill::Error& error) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.what());
        return 1;
    }
}
