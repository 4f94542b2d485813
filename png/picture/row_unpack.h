// Storing one unfiltered PNG row into the pixel storage, one routine per
// colour type and bit depth, chosen once per image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "png/core/pngshared.h"

struct UnpackContext {
    const std::uint8_t* gamma;  // file sample to stored value, for red, green and blue
    std::uint32_t width;        // pixels of the image row
};

// Stores a whole row: source holds rowBytes bytes of the row.
using SequentialUnpacker = void (*)(const UnpackContext& context, const std::uint8_t* source, std::uint8_t* pixels,
                                    std::uint8_t* alpha, std::size_t rowBytes);
// Stores the pixels of one Adam7 pass row at their own columns.
using PassUnpacker = void (*)(const UnpackContext& context, const std::uint8_t* source, std::uint8_t* pixels,
                              std::uint8_t* alpha, const Adam7Pass& pass);

struct RowUnpackers {
    SequentialUnpacker sequential = nullptr;
    PassUnpacker pass = nullptr;
};

// The routines for an allowed colour type and bit depth; identityGamma picks
// plain copies for red, green and blue. Both null for any other format.
RowUnpackers ChooseRowUnpackers(int colorType, int bitDepth, bool identityGamma);
