// qr-chart-server as a program: started on a free port, asked over HTTP,
// its pictures checked by pngcheck, libpng and zbarimg.
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <memory>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/net/formencode.h"
#include "platform/net/httpsend.h"
#include "tests/chart/raw_http.h"
#include "tests/chart/server_process.h"

namespace {

using chart_test::ChartServer;
using chart_test::Finished;
using chart_test::RunProgram;

// --- pictures -------------------------------------------------------------------

std::string TempFile(const std::string& name, const std::string& bytes)
{
    // The process id keeps test programs that run side by side from sharing a file. Within one
    // process the same name means the same path, and a second call overwrites the first, so a
    // caller finishes with its file and removes it before the name is used again.
    const std::string path = testing::TempDir() + "chart_server_" + std::to_string(getpid()) + "_" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Runs the tool on a temporary copy and goes by its exit code alone; -q holds back what it prints
// for a good picture.
bool PassesPngcheck(const std::string& png)
{
    // CMake's find_program leaves a value ending in NOTFOUND for a tool it did not find. That is
    // reported as a failure and not as a skip, so a machine without the tool cannot pass with the
    // pictures unchecked.
    if (std::string(QR_PNGCHECK).ends_with("NOTFOUND")) {
        ADD_FAILURE() << "pngcheck is not installed (scripts/install-deps installs it)";
        return false;
    }
    const std::string path = TempFile("check.png", png);
    const Finished finished = RunProgram({QR_PNGCHECK, "-q", path});
    // Removed before the exit code is looked at, so the file goes whatever the result.
    std::filesystem::remove(path);
    return finished.exitCode == 0;
}

// What zbarimg reads from the picture: the text (converted to UTF-8 where
// it guesses another character set), or with binary the bytes as stored.
std::string ReadWithZbar(const std::string& png, bool binary = false)
{
    if (std::string(QR_ZBARIMG).ends_with("NOTFOUND")) {
        ADD_FAILURE() << "zbarimg is not installed (scripts/install-deps installs it)";
        return {};
    }
    const std::string path = TempFile("read.png", png);
    std::vector<std::string> argv = {QR_ZBARIMG, "--nodbus", "--raw", "-q"};
    if (binary) argv.push_back("-Sbinary");
    argv.push_back(path);
    Finished finished = RunProgram(argv);
    std::filesystem::remove(path);
    // --raw ends the text with a line break of its own.
    if (!binary && finished.output.ends_with('\n')) finished.output.pop_back();
    return finished.output;
}

// A decoded picture, whatever bit depth the PNG had: 0 is black and 255 is white.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // one byte a pixel, rows top down

    // Rows follow each other without padding, so in a picture 21 wide the pixel x = 3, y = 2 is at
    // 2 * 21 + 3 = 45. The cast makes the product a size_t before it can overflow an int. Nothing
    // checks the range; callers stay inside width and height.
    std::uint8_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Uses libpng's simplified API in its two steps: the first reads the header and fills in width and
// height, the second decodes into a buffer the caller has sized by them. Nothing is returned when
// either step fails, which includes data that is not a PNG.
std::optional<GreyImage> DecodeWithLibpng(const std::string& png)
{
    png_image image{};
    // libpng refuses the structure unless the version is set, and it needs the other fields
    // zeroed, as the braces above do.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
    // Asks for one grey byte a pixel, so the server's one-bit pictures come out as 0 and 255. It
    // has to stand between the two steps: the first sets format to what the file holds, and
    // PNG_IMAGE_SIZE below computes from the format chosen here.
    image.format = PNG_FORMAT_GRAY;
    GreyImage grey;
    grey.width = static_cast<int>(image.width);
    grey.height = static_cast<int>(image.height);
    grey.pixels.resize(PNG_IMAGE_SIZE(image));
    // The row stride of 0 means rows packed without gaps, which GreyImage::At counts on.
    if (!png_image_finish_read(&image, nullptr, grey.pixels.data(), 0, nullptr)) return std::nullopt;
    return grey;
}

// The error correction level a symbol's format information names, read from
// its first two bits next to the top-left finder (row 8, columns 0 and 1,
// dark = 1), which are masked with 1 and 0.
char LevelOfSymbol(const GreyImage& image, int left, int top, int moduleSize)
{
    // Samples the middle of a module, away from its edges. With modules of 13 pixels, column 8 is
    // read at left + 8 * 13 + 6 = left + 110.
    auto dark = [&](int row, int column) {
        return image.At(left + column * moduleSize + moduleSize / 2, top + row * moduleSize + moduleSize / 2) == 0 ? 1 : 0;
    };
    // Only the first bit is flipped, since the mask's second bit is 0. Level L is 01 in the
    // standard and is drawn as 11, two dark modules: (1 ^ 1) << 1 | 1 = 1, which picks 'L'. Level
    // M is 00, drawn dark then light, and gives 0 for 'M'. The string is ordered by these two
    // bits, not by strength.
    const int bits = ((dark(8, 0) ^ 1) << 1) | dark(8, 1);
    return "MLHQ"[bits];
}

// --- requests ---------------------------------------------------------------------

struct Answer {
    // Starts at 0, which is no HTTP status, so the loop that waits for a 200 in the connection
    // limits test asks at least once.
    int status = 0;
    std::string contentType;
    std::string body;
};

// Cuts the helper's answer down to what most of these tests compare. A missing Content-Type
// becomes an empty string, so a test that has to tell absent from empty, or needs another header,
// calls chart_test directly.
Answer Ask(const ChartServer& server, bool post, const std::string& form, const std::string& path = "/chart")
{
    const chart_test::Answer answer = chart_test::Ask(server.Port(), post, form, path);
    return Answer{answer.status, answer.Header("Content-Type").value_or(""), answer.body};
}

std::string Repeat(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// 2953 bytes, the most a symbol holds in byte mode (version 40, level L):
// Cyrillic letters of two bytes each and one "!". Every byte is
// percent-encoded, so the form is about 9 KB.
const std::string LongestBytes = Repeat("\xD0\x96", 1476) + "!";

// Brings a form to exactly the size given by adding a parameter the server ignores. The form may
// be at most size - 5 long, because the subtraction is unsigned and would wrap. The 26 bytes of
// "cht=qr&chs=100x100&chl=abc" grow to 31 with "&pad=", and 16384 - 31 = 16353 letters fill the
// rest.
std::string PaddedTo(std::string form, std::size_t size)
{
    form += "&pad=";
    form += std::string(size - form.size(), 'a');
    return form;
}

// --- the parameter table ----------------------------------------------------------

struct Drawn {
    int width;
    int height;
    int modules;  // of the symbol, one side
    int margin;
    char level;
};

// One request and what must come back. Whether drawn is set, not the status, decides which half of
// the test runs, so Good and Bad below build the two kinds and keep both fields in step.
struct ParameterCase {
    // Becomes the end of the test's name in GoogleTest, so it must be unique in its table and made
    // of letters and digits.
    std::string name;
    bool post;
    std::string form;
    int status;
    std::optional<Drawn> drawn;  // for status 200
    std::string reasonMentions;  // for the others
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParameterCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const ParameterCase& c, std::ostream* os)
{
    *os << c.name;
}

// The cases share one server, started before the first of them and deleted after the last. A case
// must therefore leave it running and must not count on being the first to ask.
class Parameters : public testing::TestWithParam<ParameterCase> {
protected:
    static void SetUpTestSuite() { server_ = new ChartServer(); }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    static ChartServer* server_;
};

// A static data member that is not inline needs this one definition outside the class.
ChartServer* Parameters::server_ = nullptr;

TEST_P(Parameters, Answer)
{
    const ParameterCase& c = GetParam();
    // Checked in each case, because the suite's setup only creates the server. If it did not
    // start, the cases stop here with a clear reason.
    ASSERT_GT(server_->Port(), 0) << "the server did not start";
    const Answer answer = Ask(*server_, c.post, c.form);
    ASSERT_EQ(answer.status, c.status) << answer.body;

    // A refusal is one line of plain text: it ends with a line break and holds no other. The
    // reason has to name the parameter or the limit at fault, so a request refused for the wrong
    // cause does not pass.
    if (!c.drawn) {
        EXPECT_TRUE(answer.contentType.starts_with("text/plain")) << answer.contentType;
        EXPECT_TRUE(answer.body.ends_with('\n'));
        EXPECT_EQ(std::count(answer.body.begin(), answer.body.end(), '\n'), 1) << "one line: " << answer.body;
        EXPECT_NE(answer.body.find(c.reasonMentions), std::string::npos) << answer.body;
        return;
    }

    const Drawn& d = *c.drawn;
    EXPECT_EQ(answer.contentType, "image/png");
    EXPECT_TRUE(PassesPngcheck(answer.body));
    // A PNG opens with 8 signature bytes, then the IHDR chunk: 4 bytes of length, 4 of type, 4 of
    // width and 4 of height. That puts the bit depth at 8 + 4 + 4 + 4 + 4 = 24 and the colour type
    // at 25, and the size check keeps both reads inside the body.
    ASSERT_GT(answer.body.size(), 26u);
    EXPECT_EQ(answer.body[24], 1) << "bit depth";
    EXPECT_EQ(answer.body[25], 0) << "colour type: greyscale";
    const std::optional<GreyImage> image = DecodeWithLibpng(answer.body);
    ASSERT_TRUE(image) << "libpng cannot decode it";
    ASSERT_EQ(image->width, d.width);
    ASSERT_EQ(image->height, d.height);

    // Black on white, and the dark pixels' bounds are the symbol: modules of
    // the largest whole size that fits symbol and margins, centred.
    int minX = d.width, maxX = -1, minY = d.height, maxY = -1;
    // The bounds start inverted, so a picture without a dark pixel cannot pass: at 400 wide, maxX
    // - minX + 1 would be -1 - 400 + 1 = -400, which is not the symbol's side.
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            const std::uint8_t value = image->At(x, y);
            ASSERT_TRUE(value == 0 || value == 255) << x << "," << y;
            if (value == 0) minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
    // The division drops the remainder. For 300x200 with 21 modules and margin 4 it is 200 / 29 =
    // 6 pixels a module, so the symbol is 126 wide and starts at (300 - 126) / 2 = 87 across and
    // (200 - 126) / 2 = 37 down. Dark pixels reach all four sides of a QR symbol because three of
    // its corners hold finder patterns.
    const int moduleSize = std::min(d.width, d.height) / (d.modules + 2 * d.margin);
    ASSERT_GT(moduleSize, 0);
    const int side = d.modules * moduleSize;
    EXPECT_EQ(minX, (d.width - side) / 2);
    EXPECT_EQ(minY, (d.height - side) / 2);
    EXPECT_EQ(maxX - minX + 1, side);
    EXPECT_EQ(maxY - minY + 1, side);

    // Every module is one colour throughout its square.
    for (int row = 0; row < d.modules; ++row)
        for (int column = 0; column < d.modules; ++column) {
            // Each module is compared with its own top left pixel, so this checks clean squares of
            // either colour and not which modules are dark.
            const int x0 = minX + column * moduleSize;
            const int y0 = minY + row * moduleSize;
            for (int y = y0; y < y0 + moduleSize; ++y)
                for (int x = x0; x < x0 + moduleSize; ++x)
                    ASSERT_EQ(image->At(x, y), image->At(x0, y0)) << "module " << row << "," << column;
        }

    // Safe to sample one pixel a module only because the loop above has stopped the test for any
    // module of mixed colour.
    EXPECT_EQ(LevelOfSymbol(*image, minX, minY, moduleSize), d.level);
}

// Fixes the status at 200 and leaves the reason empty.
ParameterCase Good(std::string name, bool post, std::string form, Drawn drawn)
{
    return ParameterCase{std::move(name), post, std::move(form), 200, drawn, {}};
}

// The text given in mentions must occur somewhere in the answer's line. The status is 400 for all
// cases but the oversized body.
ParameterCase Bad(std::string name, bool post, std::string form, std::string mentions, int status = 400)
{
    return ParameterCase{std::move(name), post, std::move(form), status, std::nullopt, std::move(mentions)};
}

// Many cases sit on both sides of a limit. Version 1 has 21 modules, so 21 + 2 * 4 = 29 pixels fit
// and 28 do not, and with margin 0 a width of 21 fits and 20 does not. Version 40 has 177 modules
// and holds 7089 digits at level L, so 7090 are refused; level H holds 1273 bytes, so 1274 are.
// %7C is the bar between level and margin. Cases without chld expect level L and margin 4, which
// pins the defaults.
INSTANTIATE_TEST_SUITE_P(
    Chart, Parameters,
    testing::Values(
        Good("Get", false, "cht=qr&chs=400x400&chl=abc", {400, 400, 21, 4, 'L'}),
        Good("Post", true, "chs=400x400&cht=qr&chl=abc", {400, 400, 21, 4, 'L'}),
        Good("Wide", false, "cht=qr&chs=300x200&chl=abc", {300, 200, 21, 4, 'L'}),
        Good("Tall", false, "cht=qr&chs=150x333&chl=abc", {150, 333, 21, 4, 'L'}),
        Good("SmallestThatFits", false, "cht=qr&chs=29x29&chl=abc", {29, 29, 21, 4, 'L'}),
        Good("Largest", false, "cht=qr&chs=1000x1000&chl=abc", {1000, 1000, 21, 4, 'L'}),
        Good("LevelL", false, "cht=qr&chs=200x200&chld=L&chl=abc", {200, 200, 21, 4, 'L'}),
        Good("LevelM", false, "cht=qr&chs=200x200&chld=M&chl=abc", {200, 200, 21, 4, 'M'}),
        Good("LevelQ", false, "cht=qr&chs=200x200&chld=Q&chl=abc", {200, 200, 21, 4, 'Q'}),
        Good("LevelH", false, "cht=qr&chs=200x200&chld=H&chl=abc", {200, 200, 21, 4, 'H'}),
        Good("MarginZero", false, "cht=qr&chs=21x21&chld=M%7C0&chl=abc", {21, 21, 21, 0, 'M'}),
        Good("MarginTen", false, "cht=qr&chs=410x410&chld=H%7C10&chl=abc", {410, 410, 21, 10, 'H'}),
        Good("MarginBarNotEncoded", true, "cht=qr&chs=250x250&chld=Q|2&chl=abc", {250, 250, 21, 2, 'Q'}),
        Good("Latin1Output", false, "cht=qr&chs=100x100&choe=ISO-8859-1&chl=caf%C3%A9", {100, 100, 21, 4, 'L'}),
        Good("UnknownParametersIgnored", false, "cht=qr&chs=100x100&chl=abc&chof=png&chco=FF0000",
             {100, 100, 21, 4, 'L'}),
        Good("SameValueTwice", false, "cht=qr&chs=100x100&chl=abc&chs=100x100", {100, 100, 21, 4, 'L'}),
        Good("LongestBytesAbout9KB", true, "cht=qr&chs=1000x1000&chl=" + FormUrlEncode(LongestBytes),
             {1000, 1000, 177, 4, 'L'}),
        Good("LongestDigits", true, "cht=qr&chs=1000x1000&chl=" + std::string(7089, '7'), {1000, 1000, 177, 4, 'L'}),
        Good("Body16KiB", true, PaddedTo("cht=qr&chs=100x100&chl=abc", 16384), {100, 100, 21, 4, 'L'}),

        Bad("MissingCht", false, "chs=400x400&chl=abc", "cht"),
        Bad("OtherChartType", false, "cht=p3&chs=400x400&chl=abc", "cht"),
        Bad("MissingChs", false, "cht=qr&chl=abc", "chs"),
        Bad("ChsWithoutHeight", false, "cht=qr&chs=400&chl=abc", "chs"),
        Bad("ChsZero", false, "cht=qr&chs=0x0&chl=abc", "chs"),
        Bad("ChsOver1000", false, "cht=qr&chs=400x1001&chl=abc", "chs"),
        Bad("ChsNegative", false, "cht=qr&chs=-400x400&chl=abc", "chs"),
        Bad("ChsNotNumbers", false, "cht=qr&chs=axb&chl=abc", "chs"),
        Bad("ChsThreeParts", false, "cht=qr&chs=400x400x4&chl=abc", "chs"),
        Bad("MissingChl", false, "cht=qr&chs=400x400", "chl"),
        Bad("EmptyChl", false, "cht=qr&chs=400x400&chl=", "chl"),
        Bad("ChlNotUtf8", false, "cht=qr&chs=400x400&chl=%FF", "UTF-8"),
        Bad("ChldUnknownLevel", false, "cht=qr&chs=400x400&chld=X&chl=abc", "chld"),
        Bad("ChldTwoLevels", false, "cht=qr&chs=400x400&chld=LM&chl=abc", "chld"),
        Bad("ChldEmptyMargin", false, "cht=qr&chs=400x400&chld=L%7C&chl=abc", "chld"),
        Bad("ChldMarginNotNumber", false, "cht=qr&chs=400x400&chld=L%7Cx&chl=abc", "chld"),
        Bad("ChldMarginTooLarge", false, "cht=qr&chs=400x400&chld=L%7C1001&chl=abc", "chld"),
        Bad("ChoeUnknown", false, "cht=qr&chs=400x400&choe=Shift_JIS&chl=abc", "choe"),
        Bad("ChoeLatin1WithCyrillic", false, "cht=qr&chs=400x400&choe=ISO-8859-1&chl=%D0%96", "ISO-8859-1"),
        Bad("TooLongForL", true, "cht=qr&chs=1000x1000&chl=" + FormUrlEncode(LongestBytes + "!"), "too long"),
        Bad("TooLongDigits", true, "cht=qr&chs=1000x1000&chl=" + std::string(7090, '7'), "too long"),
        Bad("TooLongForH", true, "cht=qr&chs=1000x1000&chld=H&chl=" + std::string(1274, 'a'), "too long"),
        Bad("SizeTooSmallForTheMargin", false, "cht=qr&chs=28x28&chl=abc", "too small"),
        Bad("SizeTooSmallForTheSymbol", false, "cht=qr&chs=20x400&chld=L%7C0&chl=abc", "too small"),
        Bad("ConflictingValues", false, "cht=qr&chs=400x400&chs=300x300&chl=abc", "twice"),
        Bad("BodyOver16KiB", true, PaddedTo("cht=qr&chs=100x100&chl=abc", 16385), "larger", 413)),
    [](const testing::TestParamInfo<ParameterCase>& info) { return info.param.name; });

TEST(ChartServer, OtherPathsAreNotFound)
{
    ChartServer server;
    // The query would be drawn under /chart, so only the path can be the cause of the 404.
    const Answer answer = Ask(server, false, "cht=qr&chs=100x100&chl=abc", "/other");
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(std::count(answer.body.begin(), answer.body.end(), '\n'), 1) << answer.body;
}

// --- reading the codes back ---------------------------------------------------------

struct RoundTripCase {
    std::string name;
    std::string text;
};

void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

// Has no shared server, unlike Parameters: each text gets one of its own.
class ReadBack : public testing::TestWithParam<RoundTripCase> {};

// The request the generator makes, sent by its own client: the picture reads
// back as exactly the text.
TEST_P(ReadBack, ZbarReadsTheSentText)
{
    ChartServer server;
    THTTPSend http;
    // The client's own encoder writes the text, so a mistake in encoding, decoding or drawing
    // shows up as a different text at the end.
    const std::string body = "chs=400x400&cht=qr&chld=M&chl=" + FormUrlEncode(GetParam().text);
    http.Document.WriteBuffer(body.data(), body.size());
    // The field is used both ways: before the call it is the type of the form sent, after it the
    // type of the answer. Document likewise holds first the form and then the picture.
    http.MimeType = "application/x-www-form-urlencoded";

    // True says only that an answer came, so the status is checked on its own below.
    ASSERT_TRUE(http.HTTPMethod("POST", server.Url()));

    EXPECT_EQ(http.ResultCode, 200);
    EXPECT_EQ(http.MimeType, "image/png");
    const auto& bytes = http.Document.Bytes();
    const std::string png(bytes.begin(), bytes.end());
    EXPECT_TRUE(PassesPngcheck(png));
    EXPECT_EQ(ReadWithZbar(png), GetParam().text);
}

// The sentence has 56 characters, so 18 copies make 1008 and the cut takes 8 off, leaving an end
// of "0123" and no trailing space. The text is ASCII, so bytes and characters are the same count.
std::string ThousandCharacters()
{
    const std::string sentence = "The quick brown fox jumps over the lazy dog 0123456789. ";
    std::string text;
    while (text.size() < 1000) text += sentence;
    text.resize(1000);
    return text;
}

// The address holds "&", "=" and "+", which have a meaning of their own in a form: unencoded,
// "&lang=bg" would be taken for another parameter and the plus for a space. The two-line text
// checks that a carriage return and line feed survive.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadBack,
    testing::Values(RoundTripCase{"Ascii", "Hello, world!"},
                    RoundTripCase{"Cyrillic", "\xD0\x97\xD0\xB4\xD1\x80\xD0\xB0\xD0\xB2\xD0\xB5\xD0\xB9, "
                                              "\xD1\x81\xD0\xB2\xD1\x8F\xD1\x82!"},
                    RoundTripCase{"UrlWithQuery", "https://example.com/search?q=qr+code&lang=bg&page=2"},
                    RoundTripCase{"ThousandCharacters", ThousandCharacters()},
                    RoundTripCase{"TwoLines", "first\r\nsecond"}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

TEST(ChartServer, LongestDataReadsBack)
{
    ChartServer server;
    // Margin 2 makes 177 + 4 = 181 modules across 1000 pixels, so a module is 5 pixels wide,
    // enough for zbarimg to read the densest symbol.
    const Answer answer = Ask(server, true, "cht=qr&chs=1000x1000&chld=L%7C2&chl=" + FormUrlEncode(LongestBytes));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(ReadWithZbar(answer.body), LongestBytes);
}

// With choe=ISO-8859-1 the symbol holds one byte a character, as the QR
// standard reads byte data by default.
TEST(ChartServer, Latin1OutputHoldsOneByteACharacter)
{
    ChartServer server;
    const Answer answer = Ask(server, false, "cht=qr&chs=200x200&choe=ISO-8859-1&chl=caf%C3%A9");
    ASSERT_EQ(answer.status, 200) << answer.body;
    // Read as stored bytes, since the plain mode may convert to UTF-8 and would then hide which
    // form the symbol holds. The two bytes C3 A9 sent have to come back as the single byte E9.
    EXPECT_EQ(ReadWithZbar(answer.body, true), "caf\xE9");
}

// --- the program ------------------------------------------------------------------

TEST(ChartServer, PrintsTheLoopbackAddressItServes)
{
    ChartServer server;
    // The printed address is complete, scheme, port and path, so a client can post to it as it
    // stands, which ReadBack does.
    EXPECT_TRUE(server.Url().starts_with("http://127.0.0.1:")) << server.Url();
    EXPECT_TRUE(server.Url().ends_with("/chart")) << server.Url();
    EXPECT_GT(server.Port(), 0);
}

TEST(ChartServer, StopsCleanlyOnSigterm)
{
    ChartServer server;
    ASSERT_EQ(Ask(server, false, "cht=qr&chs=100x100&chl=abc").status, 200);
    // Without a handler the signal would kill the process, so an exit code of 0 shows that the
    // program caught it and ended by itself.
    EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST(ChartServer, StopsCleanlyOnSigint)
{
    ChartServer server;
    ASSERT_EQ(Ask(server, false, "cht=qr&chs=100x100&chl=abc").status, 200);
    EXPECT_EQ(server.Stop(SIGINT), 0);
}

TEST(ChartServer, StopsCleanlyBeforeAnyRequest)
{
    // The port is checked first, so that the signal goes to a server that is already listening and
    // not to one still starting.
    ChartServer server;
    ASSERT_GT(server.Port(), 0);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST(ChartServer, HelpAndBadArguments)
{
    const Finished help = RunProgram({QR_CHART_SERVER, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.output.starts_with("usage: qr-chart-server")) << help.output;
    // Exit code 2 stands for arguments that cannot be used: not a number, a port above 65535, an
    // unknown option. A failure to listen is 1, as the next test shows.
    EXPECT_EQ(RunProgram({QR_CHART_SERVER, "--port", "x"}).exitCode, 2);
    EXPECT_EQ(RunProgram({QR_CHART_SERVER, "--port", "70000"}).exitCode, 2);
    EXPECT_EQ(RunProgram({QR_CHART_SERVER, "--colour"}).exitCode, 2);
}

TEST(ChartServer, CannotListenOnAPortInUse)
{
    ChartServer first;
    // Without a port from the first server the second run would name no port in use and prove
    // nothing.
    ASSERT_GT(first.Port(), 0);
    EXPECT_EQ(RunProgram({QR_CHART_SERVER, "--port", std::to_string(first.Port())}).exitCode, 1);
}

}  // namespace

namespace {

// --- operating it -------------------------------------------------------------------

TEST(ChartServer, AccessLogHasALinePerRequest)
{
    const std::string path = testing::TempDir() + "chart_access_" + std::to_string(getpid()) + ".log";
    // A file left under the same name could add lines to the four counted below.
    std::filesystem::remove(path);
    {
        // The inner block stops the server before the file is read, so the lines of all four
        // requests have been written by then.
        ChartServer server({"--access-log", path});
        ASSERT_EQ(Ask(server, false, "cht=qr&chs=100x100&chl=secret+text").status, 200);
        ASSERT_EQ(Ask(server, false, "cht=qr&chs=1x1&chl=abc").status, 400);
        ASSERT_EQ(Ask(server, true, "", "/healthz").status, 405);
        // %0A is an encoded line break. It has to be logged still encoded: decoded, it would split
        // the entry in two and let a request write log lines of its own.
        ASSERT_EQ(Ask(server, false, "", "/a%0Ab").status, 404);
        EXPECT_EQ(server.Stop(SIGTERM), 0);
    }
    std::ifstream file(path);
    std::vector<std::vector<std::string>> lines;
    for (std::string line; std::getline(file, line);) {
        std::vector<std::string> fields;
        std::istringstream words(line);
        for (std::string word; words >> word;) fields.push_back(word);
        lines.push_back(fields);
        EXPECT_EQ(line.find("secret"), std::string::npos) << "the query is not logged: " << line;
    }
    std::filesystem::remove(path);
    ASSERT_EQ(lines.size(), 4u);
    // time client method path status bytes ms
    const std::vector<std::vector<std::string>> expected = {
        {"GET", "/chart", "200"}, {"GET", "/chart", "400"}, {"POST", "/healthz", "405"}, {"GET", "/a%0Ab", "404"}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Splitting at white space gives seven fields only if none of them holds a space.
        ASSERT_EQ(lines[i].size(), 7u);
        // A date written as year, month and day with two dashes takes characters 0 to 9, so the T
        // falls on 10; the Z marks UTC.
        EXPECT_TRUE(lines[i][0].ends_with("Z") && lines[i][0].find('T') == 10) << lines[i][0];
        EXPECT_EQ(lines[i][1], "127.0.0.1");
        EXPECT_EQ(lines[i][2], expected[i][0]);
        EXPECT_EQ(lines[i][3], expected[i][1]);
        EXPECT_EQ(lines[i][4], expected[i][2]);
        // Each of the four answers has a body, so no count may be 0. The time may round down to 0,
        // hence the looser check on the next line.
        EXPECT_GT(std::stol(lines[i][5]), 0);
        EXPECT_GE(std::stod(lines[i][6]), 0.0);
    }
}

TEST(ChartServer, AccessLogToStandardOutputAfterTheAddress)
{
    ChartServer server({"--access-log", "-"});
    ASSERT_EQ(Ask(server, false, "", "/healthz").status, 200);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    std::string rest;
    char buffer[4096];
    // Reading ends when read returns 0, once the program's end of the output is closed. Stop
    // therefore has to come first, or the loop would wait for more.
    for (ssize_t got; (got = read(server.OutputFd(), buffer, sizeof buffer)) > 0;) rest.append(buffer, static_cast<std::size_t>(got));
    // The 3 is the length of the body "ok\n". Time and duration vary, so only the middle of the
    // line is looked for, with the spaces that part it from both.
    EXPECT_NE(rest.find(" 127.0.0.1 GET /healthz 200 3 "), std::string::npos) << rest;
}

TEST(ChartServer, AnAccessLogThatCannotBeWrittenIsReportedOnce)
{
    // Every write to /dev/full fails as on a full disk.
    ChartServer server({"--access-log", "/dev/full"});
    // Opening /dev/full succeeds and only writing fails, so the server starts as usual.
    ASSERT_GT(server.Port(), 0);
    // Three requests give the report three chances to be repeated, and they are answered all the
    // same: a log that fails must not stop the service.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Ask(server, false, "", "/healthz").status, 200);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    const std::string errors = server.Errors();
    const std::string report = "cannot write the access log to /dev/full: No space left on device";
    const std::size_t first = errors.find(report);
    EXPECT_NE(first, std::string::npos) << errors;
    // Searching on from first + 1 finds a second report. If there was none at all, npos + 1 wraps
    // to 0 and this repeats the search from the start, so only the check above fails.
    EXPECT_EQ(errors.find(report, first + 1), std::string::npos) << "said more than once: " << errors;
}

TEST(ChartServer, ANameToBindToIsRefusedWithoutAWarning)
{
    ChartServer named({"--bind", "localhost"});
    // No signal is sent: the program has to end by itself, within the time given.
    EXPECT_EQ(named.WaitFor(5000), 1);
    EXPECT_NE(named.Errors().find("cannot listen on localhost: not an IPv4 or IPv6 address"), std::string::npos)
        << named.Errors();
    EXPECT_EQ(named.Errors().find("warning"), std::string::npos) << named.Errors();
}

TEST(ChartServer, WarnsWhenNotOnLoopback)
{
    {
        ChartServer loopback;
        ASSERT_GT(loopback.Port(), 0);
        // Stopped before its messages are compared, so that anything said up to the end counts.
        loopback.Stop(SIGTERM);
        EXPECT_EQ(loopback.Errors(), "");
    }
    ChartServer everywhere({"--bind", "0.0.0.0"});
    ASSERT_GT(everywhere.Port(), 0);
    EXPECT_TRUE(everywhere.Url().starts_with("http://0.0.0.0:")) << everywhere.Url();
    EXPECT_NE(everywhere.Errors().find("warning"), std::string::npos) << everywhere.Errors();
    EXPECT_NE(everywhere.Errors().find("not a loopback address"), std::string::npos) << everywhere.Errors();
}

TEST(ChartServer, HealthAndHead)
{
    ChartServer server;
    // HTTP/1.1 requires a Host, and "Connection: close" has the server end the connection after
    // its one answer.
    const chart_test::Answer health = chart_test::Exchange(server.Port(), "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, "ok\n");
    EXPECT_TRUE(health.Header("Date"));

    const std::string query = "/chart?cht=qr&chs=100x100&chl=abc";
    const chart_test::Answer get = chart_test::Exchange(server.Port(), "GET " + query + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const chart_test::Answer head = chart_test::Exchange(server.Port(), "HEAD " + query + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    // HEAD announces the length GET would send while its own body is empty. An absent header is no
    // value and cannot equal the string, so it fails too.
    EXPECT_EQ(head.Header("Content-Length"), std::to_string(get.body.size()));
    EXPECT_EQ(head.Header("ETag"), get.Header("ETag"));

    // Sends back the tag from the first GET. A 304 needs the server to give the same request the
    // same tag each time.
    const chart_test::Answer again = chart_test::Exchange(
        server.Port(), "GET " + query + " HTTP/1.1\r\nHost: x\r\nIf-None-Match: " + get.Header("ETag").value_or("") +
                           "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(again.status, 304);
    EXPECT_TRUE(again.body.empty());
}

TEST(ChartServer, PageByGetHeadAndRevalidation)
{
    ChartServer server;
    // Stops before the blank line that ends a request's head, so that each use can add that line
    // at once or one more header first.
    const std::string head = " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    for (const std::string path : {"/", "/page.css", "/page.js"}) {
        const chart_test::Answer get = chart_test::Exchange(server.Port(), "GET " + path + head + "\r\n");
        EXPECT_EQ(get.status, 200) << path;
        EXPECT_FALSE(get.body.empty()) << path;
        EXPECT_TRUE(get.Header("Content-Security-Policy")) << path;
        const chart_test::Answer onlyHead = chart_test::Exchange(server.Port(), "HEAD " + path + head + "\r\n");
        EXPECT_EQ(onlyHead.status, 200) << path;
        EXPECT_TRUE(onlyHead.body.empty()) << path;
        EXPECT_EQ(onlyHead.Header("Content-Length"), std::to_string(get.body.size())) << path;
        EXPECT_EQ(onlyHead.Header("ETag"), get.Header("ETag")) << path;
        const chart_test::Answer again = chart_test::Exchange(
            server.Port(), "GET " + path + head + "If-None-Match: " + get.Header("ETag").value_or("") + "\r\n\r\n");
        EXPECT_EQ(again.status, 304) << path;
        EXPECT_TRUE(again.body.empty()) << path;
    }
    const chart_test::Answer post = chart_test::Ask(server.Port(), true, "text=abc", "/");
    EXPECT_EQ(post.status, 405);
    // HTTP requires a 405 to list the methods the path does take.
    EXPECT_EQ(post.Header("Allow"), "GET, HEAD");
}

TEST(ChartServer, ConnectionLimitsRefuseNewConnectionsWhileEveryPlaceHasARequestInProgress)
{
    // Idle connections give way to new ones (see the hostile-client table);
    // connections with a request in progress keep their places.
    for (const char* option : {"--max-per-address", "--max-connections"}) {
        ChartServer server({option, "3", "--workers", "2"});
        ASSERT_GT(server.Port(), 0);
        std::vector<std::unique_ptr<chart_test::Connection>> held;
        for (int i = 0; i < 3; ++i) {
            held.push_back(std::make_unique<chart_test::Connection>(server.Port()));
            // A whole head and part of the body: the server's "100
            // Continue" says it has the head.
            held.back()->Send("POST /chart HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                              "Expect: 100-continue\r\nContent-Length: 100\r\n\r\ncht=qr");
            // Gives up after 50 reads, so a server that never answers fails the check below
            // instead of hanging the test.
            for (int wait = 0; wait < 50 && held.back()->Received().find("100 Continue") == std::string::npos; ++wait)
                held.back()->ReadFor(100);
            ASSERT_NE(held.back()->Received().find("100 Continue"), std::string::npos) << option;
        }
        // The fourth connection is closed without a word of HTTP, and the three that hold places
        // stay open.
        chart_test::Connection over(server.Port());
        EXPECT_TRUE(over.ClosedWithin(2000)) << option;
        EXPECT_TRUE(over.Received().empty());
        for (auto& connection : held) EXPECT_FALSE(connection->ClosedWithin(0)) << option;
        held.pop_back();
        // Room again once one leaves.
        Answer answer;
        // The server may notice the closed connection a little later, so it is asked up to 50
        // times with 20 ms between, about a second of pauses in all.
        for (int i = 0; i < 50 && answer.status != 200; ++i) {
            answer = Ask(server, false, "", "/healthz");
            if (answer.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(answer.status, 200) << option;
        // Once hung here for ever, with the library's own limit reached. The
        // requests held would be waited for until the stop deadline.
        held.clear();
        // The signal and the wait are separate calls here, so the wait has a limit of its own and
        // a server that hangs shows as a failure.
        server.Signal(SIGTERM);
        EXPECT_EQ(server.WaitFor(15000), 0) << option;
    }
}

TEST(ChartServer, LimitOptionsAreReadAndChecked)
{
    ChartServer server({"--header-memory", "8192", "--max-connections", "10", "--max-per-address", "5", "--idle-timeout",
                        "3", "--request-deadline", "5000", "--workers", "1", "--backlog", "16", "--stop-deadline", "100"});
    ASSERT_GT(server.Port(), 0);
    EXPECT_EQ(Ask(server, false, "cht=qr&chs=100x100&chl=abc").status, 200);
    // A head larger than 8 KiB no longer fits.
    const chart_test::Answer big = chart_test::Exchange(
        server.Port(), "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(12000, 'b') + "\r\n\r\n");
    // The 12000 bytes of X-Big alone exceed the 8192 set above, and 431 is HTTP's status for
    // header fields that are too large.
    EXPECT_EQ(big.status, 431);
    for (const char* option : {"--header-memory", "--max-connections", "--idle-timeout", "--request-deadline", "--backlog"})
        EXPECT_EQ(RunProgram({QR_CHART_SERVER, option, "0"}).exitCode, 2) << option;
    EXPECT_EQ(RunProgram({QR_CHART_SERVER, "--workers", "-1"}).exitCode, 2);
    // Exit code 1, not 2: the option is well formed, but the server cannot listen on a name, the
    // same outcome as a port in use.
    EXPECT_EQ(RunProgram({QR_CHART_SERVER, "--bind", "localhost"}).exitCode, 1);
}

}  // namespace
