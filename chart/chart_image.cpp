#include "chart/chart_image.h"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "png/pngimage.h"

namespace chart {

namespace {

struct QRcodeDeleter {
    void operator()(QRcode* code) const { QRcode_free(code); }
};
using Symbol = std::unique_ptr<QRcode, QRcodeDeleter>;

QRecLevel LibraryLevel(ErrorCorrection level)
{
    switch (level) {
    case ErrorCorrection::L: return QR_ECLEVEL_L;
    case ErrorCorrection::M: return QR_ECLEVEL_M;
    case ErrorCorrection::Q: return QR_ECLEVEL_Q;
    case ErrorCorrection::H: return QR_ECLEVEL_H;
    }
    return QR_ECLEVEL_L;
}

char LevelLetter(ErrorCorrection level)
{
    return "LMQH"[static_cast<int>(level)];
}

// Text without NUL bytes may mix numeric, alphanumeric and byte segments,
// which lets long digit strings fit; NUL bytes need the byte mode throughout.
Symbol Encode(const std::string& data, ErrorCorrection level)
{
    if (data.find('\0') == std::string::npos)
        return Symbol(QRcode_encodeString(data.c_str(), 0, LibraryLevel(level), QR_MODE_8, 1));
    return Symbol(QRcode_encodeData(static_cast<int>(data.size()), reinterpret_cast<const unsigned char*>(data.data()), 0,
                                    LibraryLevel(level)));
}

// The image library keeps process-wide state (graphics object registry), so
// one picture is drawn at a time.
std::mutex drawing;

std::string DrawPng(const QRcode& symbol, const ChartRequest& request, int moduleSize)
{
    const int symbolPixels = symbol.width * moduleSize;
    const int left = (request.width - symbolPixels) / 2;
    const int top = (request.height - symbolPixels) / 2;

    std::lock_guard lock(drawing);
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
                dark = (symbol.data[moduleRow * symbol.width + moduleColumn] & 1) != 0;
            }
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
    errno = 0;
    const Symbol symbol = Encode(request.data, request.level);
    if (!symbol) {
        image.tooLarge = errno == ERANGE;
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
