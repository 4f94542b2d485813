#include "chart/qr_render.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "png/picture/pngimage.h"

namespace chart {

namespace {

PALETTEENTRY Entry(const Rgba& colour)
{
    return PALETTEENTRY{colour.red, colour.green, colour.blue, 0};
}

// "#rrggbb" and, when the colour is not opaque, an opacity attribute.
std::string SvgPaint(const char* attribute, const Rgba& colour)
{
    char text[64];
    std::snprintf(text, sizeof text, " %s=\"#%02x%02x%02x\"", attribute, colour.red, colour.green, colour.blue);
    std::string paint = text;
    if (colour.alpha != 255) {
        // Three decimals tell every alpha byte apart: steps of 1/255 exceed 0.001.
        std::snprintf(text, sizeof text, " %s-opacity=\"%.3f\"", attribute, colour.alpha / 255.0);
        paint += text;
    }
    return paint;
}

}  // namespace

std::string DrawQrPng(const Symbol& symbol, const QrRequest& request, int moduleSize)
{
    const int side = request.size;
    const int symbolPixels = symbol.width * moduleSize;
    const int offset = (side - symbolPixels) / 2;
    const std::size_t rowBytes = (static_cast<std::size_t>(side) + 7) / 8;

    TPNGObject png;
    png.CreateBlank(3, 1, side, side);
    LOGPALETTE colours{0x300, 2, {Entry(request.light), Entry(request.dark)}};
    png.SetPalette(CreatePalette(&colours));

    // Header, palette, transparency, data, end: the order the format requires.
    TPNGList& chunks = png.ChunkList();
    TChunk* data = chunks.ChunkAt(1);
    TChunk* end = chunks.ChunkAt(2);
    const bool transparent = request.light.alpha != 255 || request.dark.alpha != 255;
    chunks.SetItemCount(1);
    chunks.Append(new TChunkPLTE(&png));
    if (transparent) {
        auto* alpha = new TChunktRNS(&png);
        chunks.Append(alpha);
        // Entries past the chunk's end are opaque, so an opaque dark colour
        // needs only the light one's.
        alpha->ResizeChunkData(request.dark.alpha != 255 ? 2 : 1);
        alpha->AlphaEntries[0] = request.light.alpha;
        alpha->AlphaEntries[1] = request.dark.alpha;
    }
    chunks.Append(data);
    chunks.Append(end);

    // Rows are 1 bit a pixel, the leftmost pixel in the high bit; index 0,
    // the light colour, is what CreateBlank leaves.
    std::vector<std::uint8_t> moduleRow(rowBytes);
    for (int row = 0; row < symbol.width; ++row) {
        std::fill(moduleRow.begin(), moduleRow.end(), 0);
        for (int column = 0; column < symbol.width; ++column) {
            if (!symbol.Dark(row, column)) continue;
            const int x0 = offset + column * moduleSize;
            for (int x = x0; x < x0 + moduleSize; ++x) moduleRow[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
        }
        const int y0 = offset + row * moduleSize;
        for (int y = y0; y < y0 + moduleSize; ++y) std::memcpy(png.PixelRow(y), moduleRow.data(), rowBytes);
    }
    TMemoryStream stream;
    png.SaveToStream(stream);
    return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

std::string DrawQrSvg(const Symbol& symbol, const QrRequest& request)
{
    const int modules = symbol.width + 2 * request.margin;
    const std::string side = std::to_string(request.size);
    const std::string units = std::to_string(modules);
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
                      side + "\" height=\"" + side + "\" viewBox=\"0 0 " + units + " " + units +
                      "\" shape-rendering=\"crispEdges\">\n";
    svg += "<rect width=\"" + units + "\" height=\"" + units + "\"" + SvgPaint("fill", request.light) + "/>\n";
    // The dark modules as horizontal strokes one module wide along the middle
    // of each row: a run of dark modules is "h" and its length, a gap "m" and
    // its length, and each row starts anew with "M". Butt ends keep the
    // strokes of one row from overlapping, so a translucent colour is even.
    svg += "<path fill=\"none\"" + SvgPaint("stroke", request.dark) + " d=\"";
    for (int row = 0; row < symbol.width; ++row) {
        int pen = -1;  // the column the pen stands at; -1 before the row's first run
        for (int column = 0; column < symbol.width;) {
            if (!symbol.Dark(row, column)) {
                ++column;
                continue;
            }
            int run = 1;
            while (column + run < symbol.width && symbol.Dark(row, column + run)) ++run;
            if (pen < 0)
                svg += "M" + std::to_string(request.margin + column) + " " + std::to_string(request.margin + row) + ".5";
            else
                svg += "m" + std::to_string(column - pen) + " 0";
            svg += "h" + std::to_string(run);
            column += run;
            pen = column;
        }
    }
    svg += "\"/>\n</svg>\n";
    return svg;
}

QrPicture DrawQr(const QrRequest& request)
{
    QrPicture picture;
    const EncodedSymbol encoded = EncodeSymbol(request.text, request.level);
    if (!encoded.symbol) {
        picture.refused = encoded.tooLong;
        picture.error = encoded.tooLong ? std::string("text is too long for error correction level ") +
                                              LevelLetter(request.level)
                                        : "the text could not be encoded";
        return picture;
    }
    const Symbol& symbol = *encoded.symbol;
    const int modules = symbol.width + 2 * request.margin;
    const int moduleSize = request.size / modules;
    if (moduleSize == 0) {
        picture.refused = true;
        picture.error = "size " + std::to_string(request.size) + " is too small for a symbol of " +
                        std::to_string(symbol.width) + " modules and a margin of " + std::to_string(request.margin) +
                        ": it needs at least " + std::to_string(modules) + " pixels";
        return picture;
    }
    if (request.format == QrFormat::Svg) {
        picture.contentType = "image/svg+xml";
        picture.body = DrawQrSvg(symbol, request);
    } else {
        picture.contentType = "image/png";
        picture.body = DrawQrPng(symbol, request, moduleSize);
    }
    return picture;
}

}  // namespace chart
