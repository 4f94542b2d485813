// Helpers of the /qr tests: programs run on pictures, and decoded pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qrtest {

struct Finished {
    int exitCode = -1;  // -1 when it could not start or ended by a signal
    std::string output;
};

// Runs argv (argv[0] a path) with standard output captured.
Finished RunProgram(const std::vector<std::string>& argv);

// Writes bytes to a fresh file in the test's temporary folder; its path.
std::string TempFile(const std::string& name, const std::string& bytes);

// The path of a tool found when the build was configured; empty when absent.
std::string Tool(const char* configured);

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // red, green, blue, alpha; rows top down

    const std::uint8_t* At(int x, int y) const { return &pixels[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

// Decoded by libpng, as straight (not premultiplied) 8-bit RGBA.
std::optional<RgbaImage> DecodeRgba(const std::string& png);

// The picture laid over white, the way it looks on a page, inside a border
// of border pixels of the colour (also laid over white) as a page of that
// colour would show it; written as an 8-bit greyscale PNG for a reader that
// knows nothing of alpha.
std::string OverWhite(const RgbaImage& image, const std::uint8_t borderRgba[4], int border);

// What zbarimg reads from a PNG (its --raw text without the final line
// break), light on dark as well; empty when it reads nothing.
std::string ReadWithZbar(const std::string& zbarimg, const std::string& png);

}  // namespace qrtest
