/*
 * Compares a drawn QR picture with the symbol its request encodes to. CheckPicture encodes the
 * text afresh and passes the symbol to the PNG or the SVG check. Both look at the raw bytes first,
 * run a validator, decode to RGBA pixels and hold these against the modules, and last let zbarimg
 * read the text back. An SVG becomes pixels by way of rsvg-convert, so its colours get a small
 * tolerance, while PNG pixels must match exactly. The tool paths come from FoundTools and may be
 * empty, so a test asks MissingToolFor before it calls CheckPicture.
 */
#include "check_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "chart/symbol.h"
#include "pictures.h"

namespace qrtest {

namespace {

using chart::Rgba;

// Pixels of the light colour put around each picture before it is read, so
// that one drawn without a margin reads as it would on a page of that colour.
constexpr int QuietZone = 16;

std::uint32_t BigEndian(const std::string& bytes, std::size_t at)
{
    // The step through unsigned char keeps a byte of 0x80 or more from being sign-extended over
    // the others. Bytes 00 00 01 02 give 258. The caller makes sure that four bytes are there.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// The data of the first chunk of the type; nullopt when there is none.
std::optional<std::string> ChunkData(const std::string& png, const std::string& type)
{
    // Chunks start after the 8-byte signature, each with 4 bytes of length, 4 of type, the data
    // and a 4-byte checksum. The condition leaves room for those 12 fixed bytes, so the
    // subtraction below cannot wrap round.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = BigEndian(png, at);
        if (length > png.size() - at - 12) break;
        if (png.compare(at + 4, 4, type) == 0) return png.substr(at + 8, length);
        at += 12 + length;
    }
    return std::nullopt;
}

std::string Bytes(std::initializer_list<std::uint8_t> values)
{
    return std::string(values.begin(), values.end());
}

std::array<std::uint8_t, 4> Channels(const Rgba& colour)
{
    return {colour.red, colour.green, colour.blue, colour.alpha};
}

// top laid over bottom, straight alpha.
Rgba Over(const Rgba& top, const Rgba& bottom)
{
    // With 00008bc0 over ffffff80 the top weighs 0.753 and the bottom 0.502 * 0.247 = 0.124, so
    // alpha is 0.877. Each channel is divided by that sum to stay unpremultiplied, and the result
    // is 24249be0.
    const double ta = top.alpha / 255.0;
    const double ba = bottom.alpha / 255.0;
    const double a = ta + ba * (1 - ta);
    // Two fully transparent colours would otherwise divide by zero in channel.
    if (a == 0) return Rgba{0, 0, 0, 0};
    auto channel = [&](std::uint8_t t, std::uint8_t b) {
        return static_cast<std::uint8_t>(std::lround((t * ta + b * ba * (1 - ta)) / a));
    };
    return Rgba{channel(top.red, bottom.red), channel(top.green, bottom.green), channel(top.blue, bottom.blue),
                static_cast<std::uint8_t>(std::lround(a * 255))};
}

// Colours equal within the tolerance; fully transparent ones equal whatever
// their colour channels.
bool Near(const std::uint8_t* pixel, const Rgba& colour, int tolerance)
{
    if (pixel[3] == 0 && colour.alpha == 0) return true;
    return std::abs(pixel[0] - colour.red) <= tolerance && std::abs(pixel[1] - colour.green) <= tolerance &&
           std::abs(pixel[2] - colour.blue) <= tolerance && std::abs(pixel[3] - colour.alpha) <= tolerance;
}

std::string Describe(const std::uint8_t* pixel)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", pixel[0], pixel[1], pixel[2], pixel[3]);
    return text;
}

void CheckPng(const chart::QrRequest& request, const chart::Symbol& symbol, const std::string& png)
{
    // The signature takes 8 bytes and the IHDR chunk 25, so past this check offsets 24 and 25,
    // just after the width and height, can be read.
    ASSERT_GT(png.size(), 33u);
    ASSERT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0) << "PNG signature";
    EXPECT_EQ(png[24], 1) << "bit depth";
    EXPECT_EQ(png[25], 3) << "colour type: palette";
    // PLTE holds no alpha, and its order is fixed: light is entry 0 and dark entry 1.
    EXPECT_EQ(ChunkData(png, "PLTE"), Bytes({request.light.red, request.light.green, request.light.blue,
                                             request.dark.red, request.dark.green, request.dark.blue}));
    const std::optional<std::string> alpha = ChunkData(png, "tRNS");
    // Palette entries beyond the end of tRNS count as opaque, so an opaque dark leaves one byte
    // for light, and two opaque colours leave no chunk. Light ffffff00 with an opaque dark must
    // give the single byte 00.
    if (request.dark.alpha != 255)
        EXPECT_EQ(alpha, Bytes({request.light.alpha, request.dark.alpha}));
    else if (request.light.alpha != 255)
        EXPECT_EQ(alpha, Bytes({request.light.alpha}));
    else
        EXPECT_FALSE(alpha) << "no tRNS for opaque colours";

    const std::string path = TempFile("check.png", png);
    const Finished checked = RunProgram({FoundTools().pngcheck, "-q", path});
    std::filesystem::remove(path);
    EXPECT_EQ(checked.exitCode, 0) << "pngcheck: " << checked.output;

    const std::optional<RgbaImage> image = DecodeRgba(png);
    ASSERT_TRUE(image) << "libpng cannot decode it";
    ASSERT_EQ(image->width, request.size);
    ASSERT_EQ(image->height, request.size);

    // Whole pixels per module, with the rest shared between the borders: size 200 with 21 modules
    // and a margin of 4 gives 200 / 29 = 6, a symbol 126 pixels wide and an offset of 37.
    const int moduleSize = request.size / (symbol.width + 2 * request.margin);
    ASSERT_GT(moduleSize, 0);
    const int offset = (request.size - symbol.width * moduleSize) / 2;
    for (int y = 0; y < request.size; ++y)
        for (int x = 0; x < request.size; ++x) {
            // Division truncates towards zero, so without the sign test the pixels just left of
            // the symbol would count as column 0.
            const int column = x - offset < 0 ? -1 : (x - offset) / moduleSize;
            const int row = y - offset < 0 ? -1 : (y - offset) / moduleSize;
            const bool dark = row >= 0 && column >= 0 && row < symbol.width && column < symbol.width &&
                              symbol.Dark(row, column);
            const Rgba& expected = dark ? request.dark : request.light;
            const std::uint8_t* pixel = image->At(x, y);
            const std::array<std::uint8_t, 4> channels = Channels(expected);
            // The match is exact, even for the colour channels of transparent pixels, and the
            // first wrong pixel ends the check instead of flooding the log.
            ASSERT_TRUE(std::equal(pixel, pixel + 4, channels.begin())) << "pixel " << x << "," << y << " is "
                                                                     << Describe(pixel);
        }
    EXPECT_EQ(ReadWithZbar(FoundTools().zbarimg, OverWhite(*image, Channels(request.light).data(), QuietZone)), request.text);
}

void CheckSvg(const chart::QrRequest& request, const chart::Symbol& symbol, const std::string& svg)
{
    const int modules = symbol.width + 2 * request.margin;
    const std::string units = std::to_string(modules);
    const std::string side = std::to_string(request.size);
    // The attributes are searched as text, so their order and single spaces count. Size 105 with
    // 21 modules and no margin needs the viewBox 0 0 21 21.
    EXPECT_NE(svg.find("width=\"" + side + "\" height=\"" + side + "\""), std::string::npos) << svg.substr(0, 300);
    EXPECT_NE(svg.find("viewBox=\"0 0 " + units + " " + units + "\""), std::string::npos) << svg.substr(0, 300);
    EXPECT_NE(svg.find("shape-rendering=\"crispEdges\""), std::string::npos);
    auto count = [&](const std::string& piece) {
        std::size_t n = 0;
        for (std::size_t at = svg.find(piece); at != std::string::npos; at = svg.find(piece, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("<rect"), 1u) << "one light rectangle";
    EXPECT_EQ(count("<path"), 1u) << "one path of the dark modules";

    const std::string path = TempFile("check.svg", svg);
    const Finished valid = RunProgram({FoundTools().xmllint, "--noout", path});
    EXPECT_EQ(valid.exitCode, 0) << "xmllint finds it is no well-formed XML";

    // rsvg-convert draws it at its own width and height.
    const std::string rendered = path + ".png";
    const Finished drawn = RunProgram({FoundTools().rsvgConvert, "-o", rendered, path});
    ASSERT_EQ(drawn.exitCode, 0) << "rsvg-convert cannot draw it";
    std::ifstream file(rendered, std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    std::filesystem::remove(rendered);
    const std::optional<RgbaImage> image = DecodeRgba(png);
    ASSERT_TRUE(image) << "rsvg-convert's PNG cannot be decoded";
    ASSERT_EQ(image->width, request.size);
    ASSERT_EQ(image->height, request.size);

    // The dark path lies on the light rectangle. Drawn with crisp edges, every
    // pixel is one of the two colours, with no blend at module borders; the
    // one at a module's centre is that module's colour.
    const Rgba darkSeen = Over(request.dark, request.light);
    // Unlike in the PNG, modules here need not be whole pixels: 150 pixels over 29 units make 5.17
    // each.
    const double scale = static_cast<double>(request.size) / modules;
    for (int y = 0; y < request.size; ++y)
        for (int x = 0; x < request.size; ++x) {
            const std::uint8_t* pixel = image->At(x, y);
            ASSERT_TRUE(Near(pixel, request.light, 2) || Near(pixel, darkSeen, 2))
                << "pixel " << x << "," << y << " is " << Describe(pixel);
        }
    for (int row = 0; row < symbol.width; ++row)
        for (int column = 0; column < symbol.width; ++column) {
            // At that scale the centre of column 0 with a margin of 4 is 4.5 * 5.17 = 23.3, so
            // pixel 23 is sampled. The half unit keeps the point away from the module's borders.
            const int x = static_cast<int>((request.margin + column + 0.5) * scale);
            const int y = static_cast<int>((request.margin + row + 0.5) * scale);
            const Rgba& expected = symbol.Dark(row, column) ? darkSeen : request.light;
            ASSERT_TRUE(Near(image->At(x, y), expected, 2))
                << "module " << row << "," << column << " is " << Describe(image->At(x, y));
        }
    EXPECT_EQ(ReadWithZbar(FoundTools().zbarimg, OverWhite(*image, Channels(request.light).data(), QuietZone)), request.text);
}

}  // namespace

const Tools& FoundTools()
{
    // Filled by position, so the order must follow the members of Tools. The lookup happens once,
    // at the first call.
    static const Tools tools{Tool(QR_ZBARIMG), Tool(QR_PNGCHECK), Tool(QR_RSVG_CONVERT), Tool(QR_XMLLINT)};
    return tools;
}

std::string MissingToolFor(chart::QrFormat format)
{
    const Tools& tools = FoundTools();
    if (tools.zbarimg.empty()) return "zbarimg (zbar-tools)";
    if (format == chart::QrFormat::Png && tools.pngcheck.empty()) return "pngcheck";
    if (format == chart::QrFormat::Svg && tools.rsvgConvert.empty()) return "rsvg-convert (librsvg2-bin)";
    if (format == chart::QrFormat::Svg && tools.xmllint.empty()) return "xmllint (libxml2-utils)";
    return {};
}

void CheckPicture(const chart::QrRequest& request, const std::string& contentType, const std::string& body)
{
    const chart::EncodedSymbol encoded = chart::EncodeSymbol(request.text, request.level);
    // A failed ASSERT leaves just this function, and the calling test runs on.
    ASSERT_TRUE(encoded.symbol) << "the test's own request does not encode";
    if (request.format == chart::QrFormat::Png) {
        EXPECT_EQ(contentType, "image/png");
        CheckPng(request, *encoded.symbol, body);
    } else {
        EXPECT_EQ(contentType, "image/svg+xml");
        CheckSvg(request, *encoded.symbol, body);
    }
}

}  // namespace qrtest
