#include "chart/chart_image.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "chart/symbol.h"
#include "png/picture/pngimage.h"

namespace chart {

namespace {

// Sets the bits of pixels [from, to) in a 1-bit row (the leftmost pixel in
// the high bit).
void SetBits(std::uint8_t* row, int from, int to)
{
    for (int x = from; x < to && (x & 7) != 0; ++x) row[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
    int x = (from + 7) & ~7;
    if (x >= to) return;
    const int wholeEnd = to & ~7;
    if (wholeEnd > x) std::memset(row + (x >> 3), 0xFF, static_cast<std::size_t>(wholeEnd - x) >> 3);
    for (x = std::max(x, wholeEnd); x < to; ++x) row[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
}

// Each row of modules is built once as a row of pixels and copied to the
// moduleSize pixel rows it covers; the rows above and below the symbol are
// one white row. 1 is white.
std::string DrawPng(const Symbol& symbol, const ChartRequest& request, int moduleSize)
{
    const int symbolPixels = symbol.width * moduleSize;
    const int left = (request.width - symbolPixels) / 2;
    const int top = (request.height - symbolPixels) / 2;
    const std::size_t rowBytes = (static_cast<std::size_t>(request.width) + 7) / 8;

    std::vector<std::uint8_t> white(rowBytes, 0);
    SetBits(white.data(), 0, request.width);
    std::vector<std::uint8_t> line(rowBytes);

    TPNGObject png;
    png.CreateBlank(0, 1, request.width, request.height);
    for (int y = 0; y < top; ++y) std::memcpy(png.PixelRow(y), white.data(), rowBytes);
    for (int moduleRow = 0; moduleRow < symbol.width; ++moduleRow) {
        std::fill(line.begin(), line.end(), std::uint8_t{0});
        SetBits(line.data(), 0, left);
        const std::uint8_t* modules = symbol.modules.data() + static_cast<std::size_t>(moduleRow) * symbol.width;
        // Light modules in runs, each run one span of set bits.
        for (int column = 0; column < symbol.width;) {
            if (modules[column] & 1) {
                ++column;
                continue;
            }
            int end = column;
            while (end < symbol.width && !(modules[end] & 1)) ++end;
            SetBits(line.data(), left + column * moduleSize, left + end * moduleSize);
            column = end;
        }
        SetBits(line.data(), left + symbolPixels, request.width);
        const int y0 = top + moduleRow * moduleSize;
        for (int y = y0; y < y0 + moduleSize; ++y) std::memcpy(png.PixelRow(y), line.data(), rowBytes);
    }
    for (int y = top + symbolPixels; y < request.height; ++y) std::memcpy(png.PixelRow(y), white.data(), rowBytes);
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
