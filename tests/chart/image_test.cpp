// DrawChart's pictures against a reference drawn here pixel by pixel from
// libqrencode's module matrix, decoded with libpng.
#include <png.h>
#include <qrencode.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chart/chart_image.h"
#include "chart/symbol.h"

namespace {

// Checks the pictures and symbols made by the chart code against results computed here directly
// with libqrencode. A row of the case table is turned into a request and drawn, the PNG is decoded
// to one grey byte per pixel, and those bytes must equal a picture built from the same row. A
// second test repeats the drawing on four threads and compares the encoded PNG bytes. The last
// test skips drawing and compares module matrices at the edge of byte capacity.
struct Case {
    int width;
    int height;
    int margin;
    chart::ErrorCorrection level;
    std::string data;
};

// On failure the result is empty and width and height keep the caller's values, so a caller that
// starts them at 0 sees the failure in its size checks.
std::vector<std::uint8_t> Decode(const std::string& png, int& width, int& height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
    // The format must be set between the two read calls: PNG_IMAGE_SIZE depends on it, and
    // one-byte grey gives width * height bytes, the same layout Reference builds.
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return pixels;
}

// The picture as the service has always drawn it: white, the symbol
// centred, modules of the largest whole size that fits symbol and margins.
std::vector<std::uint8_t> Reference(const Case& c)
{
    // Indexed by the numeric value of ErrorCorrection, so this order must match the order of its
    // enumerators.
    static constexpr QRecLevel Levels[] = {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H};
    std::unique_ptr<QRcode, void (*)(QRcode*)> symbol(
        QRcode_encodeString(c.data.c_str(), 0, Levels[static_cast<int>(c.level)], QR_MODE_8, 1), QRcode_free);
    if (!symbol) return {};
    // Integer division rounds down and the remainder becomes extra white border. For 37x901,
    // margin 0 and a 21-module symbol: 37 / 21 = 1, side 21, left (37 - 21) / 2 = 8, top (901 -
    // 21) / 2 = 440. If the symbol and margins don't fit, this is 0, the loops below never run and
    // the picture stays white.
    const int moduleSize = std::min(c.width, c.height) / (symbol->width + 2 * c.margin);
    const int side = symbol->width * moduleSize;
    const int left = (c.width - side) / 2;
    const int top = (c.height - side) / 2;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(c.width) * c.height, 255);
    for (int y = top; y < top + side; ++y)
        for (int x = left; x < left + side; ++x)
            if (symbol->data[(y - top) / moduleSize * symbol->width + (x - left) / moduleSize] & 1)
                pixels[static_cast<std::size_t>(y) * c.width + x] = 0;
    return pixels;
}

chart::ChartRequest RequestOf(const Case& c)
{
    chart::ChartRequest request;
    request.width = c.width;
    request.height = c.height;
    request.margin = c.margin;
    request.level = c.level;
    request.data = c.data;
    return request;
}

const std::vector<Case> Cases = {
    {400, 400, 4, chart::ErrorCorrection::M, "https://example.com/search?q=qr+code&lang=bg&page=2"},
    {21, 21, 0, chart::ErrorCorrection::L, "abc"},
    {29, 29, 4, chart::ErrorCorrection::L, "abc"},
    {997, 613, 1, chart::ErrorCorrection::H, "odd sizes, bytes not whole"},
    {37, 901, 0, chart::ErrorCorrection::Q, "x"},
    {1000, 1000, 2, chart::ErrorCorrection::L, std::string(2000, 'z')},
    {203, 203, 7, chart::ErrorCorrection::M, "\xD0\x97\xD0\xB4\xD1\x80\xD0\xB0\xD0\xB2\xD0\xB5\xD0\xB9"},
};

TEST(DrawChart, EveryPixelAsTheModuleMatrixSays)
{
    for (const Case& c : Cases) {
        const chart::ChartImage image = chart::DrawChart(RequestOf(c));
        ASSERT_FALSE(image.png.empty()) << image.error;
        int width = 0, height = 0;
        const std::vector<std::uint8_t> pixels = Decode(image.png, width, height);
        ASSERT_EQ(width, c.width);
        ASSERT_EQ(height, c.height);
        EXPECT_TRUE(pixels == Reference(c)) << c.width << "x" << c.height << " margin " << c.margin;
    }
}

// Pictures drawn on several threads at once are the ones drawn alone.
TEST(DrawChart, SameBytesFromSeveralThreadsAtOnce)
{
    std::vector<std::string> alone;
    for (const Case& c : Cases) alone.push_back(chart::DrawChart(RequestOf(c)).png);
    std::vector<std::vector<std::string>> drawn(4);
    std::vector<std::thread> threads;
    // Each thread appends only to its own element of drawn, which isn't resized while they run, so
    // no lock is needed; the results are read only after the joins.
    for (auto& out : drawn)
        threads.emplace_back([&out] {
            for (int round = 0; round < 5; ++round)
                for (const Case& c : Cases) out.push_back(chart::DrawChart(RequestOf(c)).png);
        });
    for (std::thread& thread : threads) thread.join();
    for (const auto& out : drawn)
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], alone[i % Cases.size()]) << i;
}

struct QRcodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

// A text that mixes short runs of digits into letters, at the capacity of
// byte mode at level L (2953 bytes): libqrencode's mixed modes overflow on
// it, byte mode holds it.
TEST(EncodeSymbol, TextsTheMixedModesCannotHoldAreEncodedInBytes)
{
    std::string text;
    while (text.size() < 2950) text += "x1234567y";
    // The loop adds nine characters at a time and stops at 2952, so this trims the text to 2950,
    // just under the limit.
    text.resize(2950);
    const std::unique_ptr<QRcode, QRcodeFree> mixed(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1));
    EXPECT_EQ(mixed, nullptr) << "the mixed modes hold it now: this no longer tests the second try";

    const chart::EncodedSymbol encoded = chart::EncodeSymbol(text, chart::ErrorCorrection::L);
    ASSERT_TRUE(encoded.symbol);
    const std::unique_ptr<QRcode, QRcodeFree> bytes(QRcode_encodeData(
        static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_L));
    ASSERT_NE(bytes, nullptr);
    ASSERT_EQ(encoded.symbol->width, bytes->width);
    // The reference is masked to its lowest bit, so modules must hold exactly 0 or 1, row by row.
    for (int i = 0; i < bytes->width * bytes->width; ++i)
        ASSERT_EQ(encoded.symbol->modules[static_cast<std::size_t>(i)], bytes->data[i] & 1) << i;

    // One byte past byte mode's capacity it is too long.
    text.resize(2954, 'x');
    const chart::EncodedSymbol tooLong = chart::EncodeSymbol(text, chart::ErrorCorrection::L);
    EXPECT_FALSE(tooLong.symbol);
    EXPECT_TRUE(tooLong.tooLong);
}

}  // namespace
