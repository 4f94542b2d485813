/*
 * Turns a chart request into a PNG picture, or into an error text with a flag telling whether the
 * request asked for too much. DrawChart encodes the data and picks the largest whole module size
 * that fits, then DrawPng paints the symbol pixel by pixel while holding the image library's lock.
 * An empty png means failure, so callers look at that first.
 */
#include "tools/chart-server/chart_image.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "chart/symbol.h"
#include "png/pngimage.h"

namespace chart {

namespace {

std::string DrawPng(const Symbol& symbol, const ChartRequest& request, int moduleSize)
{
    const int symbolPixels = symbol.width * moduleSize;
    // The symbol is centred and any odd pixel goes to the right or bottom. DrawChart has made sure
    // that it fits, so left and top are not negative.
    const int left = (request.width - symbolPixels) / 2;
    const int top = (request.height - symbolPixels) / 2;

    // Declared before png, so the lock is still held when the picture is destroyed.
    std::lock_guard lock(ImageLibraryMutex());
    TPNGObject png;
    png.CreateBlank(0, 1, request.width, request.height);
    // Rows are 1 bit a pixel, the leftmost pixel in the high bit; 1 is white.
    const std::size_t rowBytes = (static_cast<std::size_t>(request.width) + 7) / 8;
    for (int y = 0; y < request.height; ++y) {
        std::uint8_t* row = png.PixelRow(y);
        std::memset(row, 0, rowBytes);
        const int moduleRow = y >= top && y < top + symbolPixels ? (y - top) / moduleSize : -1;
        for (int x = 0; x < request.width; ++x) {
            bool dark = false;
            if (moduleRow >= 0 && x >= left && x < left + symbolPixels) {
                const int moduleColumn = (x - left) / moduleSize;
                dark = symbol.Dark(moduleRow, moduleColumn);
            }
            // The row starts out black and light pixels set their bit. For x = 10 that is byte 1
            // and 0x80 >> 2 = 0x20.
            if (!dark) row[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
        }
    }
    TMemoryStream stream;
    png.SaveToStream(stream);
    return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

}  // namespace

ChartImage DrawChart(const ChartRequest& request)
{
    ChartImage image;
    const EncodedSymbol encoded = EncodeSymbol(request.data, request.level);
    const std::optional<Symbol>& symbol = encoded.symbol;
    if (!symbol) {
        image.tooLarge = encoded.tooLong;
        image.error = image.tooLarge ? std::string("chl is too long for error correction level ") + LevelLetter(request.level)
                                     : "the data could not be encoded";
        return image;
    }
    const int modules = symbol->width + 2 * request.margin;
    // A symbol of 21 modules with margin 4 needs 29 modules; in 300x200 that gives 200 / 29 = 6
    // pixels each. The symbol is then 126 pixels wide with 87 left and right and 37 above and
    // below, so the margin asked for, 24 pixels, is a minimum.
    const int moduleSize = std::min(request.width, request.height) / modules;
    if (moduleSize == 0) {
        image.tooLarge = true;
        image.error = "chs " + std::to_string(request.width) + "x" + std::to_string(request.height) +
                      " is too small for a symbol of " + std::to_string(symbol->width) + " modules and a margin of " +
                      std::to_string(request.margin);
        return image;
    }
    image.png = DrawPng(*symbol, request, moduleSize);
    return image;
}

}  // namespace chart
