// GDI palettes the library builds: from a list of entries, and the grey ramps
// of grey images kept in indexed storage.
#pragma once

#include <array>
#include <cstdint>

#include "platform/gdi/gdi.h"

// A logical palette of count entries (1 to 256); nullptr when none can be made.
HPALETTE MakeLogPalette(const PALETTEENTRY* entries, int count);

// Grey level i of 2^bits levels spread evenly from 0 to 255. For every depth
// 2^bits - 1 divides 255, so the levels are exact and need no rounding.
constexpr std::uint8_t GrayLevel(int i, int bits)
{
    return static_cast<std::uint8_t>(i * 255 / ((1 << bits) - 1));
}

// The grey ramp of 2^bits levels (bits 1 to 8), each level through gamma;
// nullptr when no palette can be made.
HPALETTE MakeGrayPalette(const std::array<std::uint8_t, 256>& gamma, int bits);
