// Turning a stored row back into a raw PNG row, one routine per colour type
// and bit depth, chosen once per image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "png/core/pngshared.h"

struct PackContext {
    const std::uint8_t* gamma;  // stored value to file sample, for red, green and blue
    std::uint32_t width;        // pixels of the image row
};

// Fills out with the rowBytes raw bytes of a whole row.
using SequentialPacker = void (*)(const PackContext& context, const std::uint8_t* pixels, const std::uint8_t* alpha,
                                  std::uint8_t* out, std::size_t rowBytes);
// Fills out with the raw bytes of the pixels of one Adam7 pass row.
using PassPacker = void (*)(const PackContext& context, const std::uint8_t* pixels, const std::uint8_t* alpha,
                            std::uint8_t* out, const Adam7Pass& pass);

struct RowPackers {
    SequentialPacker sequential = nullptr;
    PassPacker pass = nullptr;
};

// The routines for a colour type and the bit depth written (1, 4, 8 or 16;
// 2-bit images are written at 4). Both null for any other format.
RowPackers ChooseRowPackers(int colorType, int bitDepth, bool identityGamma);
