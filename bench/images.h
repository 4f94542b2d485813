// The fixed image set of the benchmarks, made the same way on every run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BenchImage {
    std::string name;
    int width = 0;
    int height = 0;
    int colorType = 0;
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<std::uint8_t> palette;              // red, green, blue per entry
    std::vector<std::vector<std::uint8_t>> rows;    // unfiltered PNG rows
    std::vector<std::uint8_t> file;                 // written by libpng with its defaults
};

std::vector<BenchImage> MakeImageSet();

// The image written by libpng; a level or filters below 0 keep libpng's defaults.
std::vector<std::uint8_t> EncodeWithLibpng(const BenchImage& image, int level = -1, int filters = -1);
