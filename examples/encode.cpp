// Draws a 256 x 256 colour gradient and writes it as a PNG file with a title,
// in the encoder's fast mode.
//     encode gradient.png
#include <cstdio>
#include <fstream>
#include <vector>

#include <pngmill/pngmill.hpp>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: encode FILE.png\n");
        return 2;
    }
    const std::uint32_t size = 256;
    std::vector<std::uint8_t> rgb(size * size * 3);
    for (std::uint32_t y = 0; y < size; ++y) {
        for (std::uint32_t x = 0; x < size; ++x) {
            // Rows are packed without padding, three bytes a pixel: x = 2, y = 1 starts at (256 +
            // 2) * 3 = 774. Both coordinates stop at 255, so they fit a byte unchanged.
            std::uint8_t* pixel = &rgb[(y * size + x) * 3];
            pixel[0] = static_cast<std::uint8_t>(x);
            pixel[1] = static_cast<std::uint8_t>(y);
            pixel[2] = 0;
        }
    }
    // The view only points at the pixels, so rgb must outlive the Encode call and not be resized
    // before it.
    const pngmill::ImageView image{.pixels = rgb.data(), .width = size, .height = size, .format = pngmill::Format::Rgb8};
    pngmill::EncodeOptions options;
    options.mode = pngmill::EncodeMode::Fast;
    pngmill::Text title;
    title.keyword = "Title";
    title.text = "A gradient";
    pngmill::Metadata metadata;
    metadata.texts.push_back(title);

    std::ofstream file(argv[1], std::ios::binary);
    try {
        pngmill::Encode(image, file, options, metadata);
    } catch (const pngmill::Error& error) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.what());
        return 1;
    }
    // Closing flushes what the stream still buffers, so a write that fails only then is seen by
    // the test below.
    file.close();
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
}
