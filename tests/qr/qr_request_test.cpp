// Reading /qr parameters, and drawing straight from a request.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "chart/qr_render.h"
#include "chart/qr_request.h"
#include "check_picture.h"

namespace {

using chart::ParseHexColour;
using chart::ParseQrRequest;
using chart::Rgba;

// Checks how /qr parameters become a request and how a request becomes a picture. The QrRequest
// tests give name and value pairs to ParseQrRequest, or one string to ParseHexColour, and compare
// what comes back. The QrDraw tests skip the parser: they fill a QrRequest by hand, pass it to
// DrawQr and look at its error, its refused flag or its bytes.
TEST(QrRequest, Defaults)
{
    const chart::ParsedQrRequest parsed = ParseQrRequest({{"text", "hello"}});
    // An ASSERT, because the next line dereferences the optional; on failure the parser's own
    // message is shown.
    ASSERT_TRUE(parsed.request) << parsed.error;
    const chart::QrRequest& r = *parsed.request;
    EXPECT_EQ(r.text, "hello");
    EXPECT_EQ(r.size, 150);
    EXPECT_EQ(r.margin, 4);
    EXPECT_EQ(r.level, chart::ErrorCorrection::M);
    EXPECT_EQ(r.dark, (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(r.light, (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(r.format, chart::QrFormat::Png);
}

TEST(QrRequest, EveryParameterRead)
{
    const chart::ParsedQrRequest parsed = ParseQrRequest({{"text", "x y"},
                                                          {"size", "0999"},
                                                          {"margin", "0"},
                                                          {"ecLevel", "h"},
                                                          {"dark", "#0A0b0C"},
                                                          {"light", "FFF8E180"},
                                                          {"format", "SVG"},
                                                          {"caption", "ignored"}});
    ASSERT_TRUE(parsed.request) << parsed.error;
    const chart::QrRequest& r = *parsed.request;
    EXPECT_EQ(r.text, "x y");
    // The leading zero is dropped and the digits are read as decimal, not octal.
    EXPECT_EQ(r.size, 999);
    EXPECT_EQ(r.margin, 0);
    EXPECT_EQ(r.level, chart::ErrorCorrection::H);
    // The pairs 0A, 0b and 0C give 10, 11 and 12 in either letter case; with six digits the alpha
    // becomes 255.
    EXPECT_EQ(r.dark, (Rgba{10, 11, 12, 255}));
    // Eight digits carry the alpha in the last pair, here 80 hex or 128.
    EXPECT_EQ(r.light, (Rgba{0xFF, 0xF8, 0xE1, 0x80}));
    EXPECT_EQ(r.format, chart::QrFormat::Svg);
}

TEST(QrRequest, HexColours)
{
    struct Case {
        const char* text;
        std::optional<Rgba> colour;
    };
    // Six or eight hex digits pass, after at most one #. "0x0000" and "+0000000" have a permitted
    // length and a prefix that common number parsers take, so a check of length alone would let
    // them through.
    const Case cases[] = {
        {"000000", Rgba{0, 0, 0, 255}},       {"ffffff", Rgba{255, 255, 255, 255}},
        {"1b5E20", Rgba{0x1b, 0x5e, 0x20, 255}}, {"#123456", Rgba{0x12, 0x34, 0x56, 255}},
        {"12345600", Rgba{0x12, 0x34, 0x56, 0}}, {"#abcdef7f", Rgba{0xab, 0xcd, 0xef, 0x7f}},
        {"", std::nullopt},                   {"#", std::nullopt},
        {"fff", std::nullopt},                {"00000", std::nullopt},
        {"0000000", std::nullopt},            {"000000000", std::nullopt},
        {"00000g", std::nullopt},             {"##000000", std::nullopt},
        {" 000000", std::nullopt},            {"0x0000", std::nullopt},
        {"+0000000", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseHexColour(c.text), c.colour) << '"' << c.text << '"';
}

// Each picture checked in full, without a server between.
TEST(QrDraw, PngAndSvgOfOneRequest)
{
    for (const chart::QrFormat format : {chart::QrFormat::Png, chart::QrFormat::Svg}) {
        const std::string missing = qrtest::MissingToolFor(format);
        // The skip leaves the whole test, so a tool missing for PNG also leaves SVG unchecked.
        if (!missing.empty()) GTEST_SKIP() << missing << " is not installed (scripts/install-deps installs it)";
        chart::QrRequest request;
        request.text = "https://example.com/?q=1";
        request.size = 203;
        request.format = format;
        request.dark = Rgba{0x1b, 0x5e, 0x20, 255};
        // Alpha 0 makes the light colour fully transparent, so the picture must carry alpha and
        // not just two colours.
        request.light = Rgba{255, 255, 255, 0};
        const chart::QrPicture picture = chart::DrawQr(request);
        ASSERT_TRUE(picture.error.empty()) << picture.error;
        SCOPED_TRACE(format == chart::QrFormat::Png ? "png" : "svg");
        qrtest::CheckPicture(request, picture.contentType, picture.body);
    }
}

TEST(QrDraw, RefusedForTheSymbol)
{
    chart::QrRequest request;
    request.text = std::string(2332, 'a');  // one byte past version 40 at level M
    chart::QrPicture picture = chart::DrawQr(request);
    EXPECT_TRUE(picture.refused);
    EXPECT_EQ(picture.error, "text is too long for error correction level M");

    // The same request goes on, so margin 4 and level M still hold: 21 modules plus 2 * 4 of
    // margin need 29 pixels, at one pixel a module.
    request.text = "abc";
    request.size = 28;
    picture = chart::DrawQr(request);
    EXPECT_TRUE(picture.refused);
    EXPECT_EQ(picture.error, "size 28 is too small for a symbol of 21 modules and a margin of 4: it needs at least 29 pixels");
    request.size = 29;
    EXPECT_TRUE(chart::DrawQr(request).error.empty());
}

// Pictures drawn on several threads at once are the ones drawn alone: each
// has its own image object and palette.
TEST(QrDraw, SameBytesFromSeveralThreadsAtOnce)
{
    std::vector<chart::QrRequest> requests(4);
    // The four requests differ in text, size (300 to 303), light alpha (0, 60, 120, 180) and
    // format (PNG for even i, SVG for odd), so a mix-up between threads shows in the bytes.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        requests[i].text = "picture " + std::to_string(i);
        requests[i].size = 300 + static_cast<int>(i);
        requests[i].light = Rgba{255, 255, 255, static_cast<std::uint8_t>(i * 60)};
        requests[i].format = i % 2 ? chart::QrFormat::Svg : chart::QrFormat::Png;
    }
    // Drawn before any thread starts, as the reference for the comparison below.
    std::vector<std::string> alone;
    for (const chart::QrRequest& request : requests) alone.push_back(chart::DrawQr(request).body);

    // Sized before the threads start, so the references they hold stay valid. Each thread appends
    // to its own vector and only reads the requests, so no lock is needed.
    std::vector<std::vector<std::string>> together(8);
    std::vector<std::thread> threads;
    for (std::vector<std::string>& out : together)
        threads.emplace_back([&out, &requests] {
            for (int round = 0; round < 10; ++round)
                for (const chart::QrRequest& request : requests) out.push_back(chart::DrawQr(request).body);
        });
    for (std::thread& thread : threads) thread.join();
    // Each thread appends 10 rounds of 4 bodies in request order, so body 13 belongs to request 13
    // % 4 = 1.
    for (const std::vector<std::string>& out : together)
        for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], alone[i % alone.size()]) << i;
}

}  // namespace
