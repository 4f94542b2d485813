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

// The picture laid over white and written as an 8-bit greyscale PNG, the way
// it looks on a page, for a reader that knows nothing of alpha.
std::string OverWhite(const RgbaImage& image);

// What zbarimg reads from a PNG (its --raw text without the final line
// break); empty when it reads nothing.
std::string ReadWithZbar(const std::string& zbarimg, const std::string& png);

}  // namespace qrtest
