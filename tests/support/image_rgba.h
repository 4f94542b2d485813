// What our reader makes of an image, as RGBA pixels: the colour ReadPixel
// gives and the alpha ReadAlpha gives.
#pragma once

#include <cstdint>
#include <vector>

#include "png/picture/pngimage.h"

namespace testpng {

inline std::vector<std::uint8_t> ImageRgba(TPNGObject& image)
{
    const int width = image.Width();
    const int height = image.Height();
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto colour = static_cast<COLORREF>(image.ReadPixel(x, y));
            out.push_back(GetRValue(colour));
            out.push_back(GetGValue(colour));
            out.push_back(GetBValue(colour));
            out.push_back(image.ReadAlpha(x, y));
        }
    }
    return out;
}

// The pixel bits of a stored row (padding bits left out), and the alpha plane:
// what two images must share to hold the same picture.
struct StorageSnapshot {
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> alpha;
    std::vector<std::uint32_t> colours;  // colour table entries in use
    bool operator==(const StorageSnapshot&) const = default;
};

inline StorageSnapshot Snapshot(TPNGObject& image)
{
    StorageSnapshot s;
    TChunkIHDR* header = image.RequireHeader();
    const std::size_t bits = static_cast<std::size_t>(header->Header.Width) * header->StorageBitCount();
    for (int y = 0; y < image.Height(); ++y) {
        const std::uint8_t* row = image.StoredPixelRow(y);
        s.pixels.insert(s.pixels.end(), row, row + bits / 8);
        if (bits % 8 != 0) s.pixels.push_back(static_cast<std::uint8_t>(row[bits / 8] & (0xFF00u >> (bits % 8))));
        if (const std::uint8_t* a = image.StoredAlphaRow(y)) s.alpha.insert(s.alpha.end(), a, a + image.Width());
    }
    if (header->IndexedStorage) {
        const std::size_t used = std::size_t{1} << header->StorageBitCount();
        for (std::size_t i = 0; i < used; ++i) {
            const RGBQUAD& q = header->DibHeader.bmiColors[i];
            s.colours.push_back(std::uint32_t{q.rgbBlue} | (std::uint32_t{q.rgbGreen} << 8) | (std::uint32_t{q.rgbRed} << 16));
        }
    }
    return s;
}

}  // namespace testpng
