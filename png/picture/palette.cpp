/*
 * Builds GDI palettes: the grey ramp fills an entry array and passes it to the general builder,
 * which makes the palette with CreatePalette.
 */
#include "png/picture/palette.h"

HPALETTE MakeLogPalette(const PALETTEENTRY* entries, int count)
{
    LOGPALETTE description{};
    description.palVersion = 0x300;
    description.palNumEntries = static_cast<WORD>(count);
    for (int i = 0; i < count; ++i) description.palPalEntry[i] = entries[i];
    return CreatePalette(&description);
}

HPALETTE MakeGrayPalette(const std::array<std::uint8_t, 256>& gamma, int bits)
{
    const int count = 1 << bits;
    PALETTEENTRY entries[256];
    for (int i = 0; i < count; ++i) {
        // With bits 4, i = 5 gives 5 * 255 / 15 = 85 before gamma.
        const std::uint8_t level = gamma[GrayLevel(i, bits)];
        entries[i] = PALETTEENTRY{level, level, level, 0};
    }
    return MakeLogPalette(entries, count);
}
