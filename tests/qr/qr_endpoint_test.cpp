// /qr on the running qr-chart-server, asked over loopback by GET and by POST
// of a form: every good request's picture checked in full and read back by
// zbarimg, every bad one's status and one-line reason.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "chart/qr_request.h"
#include "chart/service.h"
#include "check_picture.h"
#include "pictures.h"
#include "platform/net/formencode.h"
#include "platform/net/httpsend.h"

// POSIX leaves it to the program to declare this. The server gets the test's own environment.
extern char** environ;

namespace {

using chart::QrFormat;
using chart::QrRequest;
using chart::Rgba;

// A qr-chart-server on a free loopback port, stopped with SIGTERM when this
// object goes.
class Server {
public:
    // Starts the server and blocks until it has printed its address, so a test can send requests
    // at once without polling. A failure at any step leaves base_ empty instead of throwing, which
    // is why the tests assert on Base() first.
    Server()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        char* argv[] = {const_cast<char*>(QR_CHART_SERVER), nullptr};
        // The reset to -1 makes both the read loop below and the destructor skip a server that
        // never started.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // With this copy of the write end closed, a server that dies before it prints a full line
        // ends the read loop. Otherwise the loop would wait forever.
        close(fds[1]);
        // The first line is the address of /chart, printed once the port is bound.
        std::string url;
        // Reading one byte at a time stops exactly at the line break, without waiting for more
        // output to fill a buffer.
        char c;
        while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') url.push_back(c);
        close(fds[0]);
        const std::size_t path = url.rfind('/');
        if (url.starts_with("http://") && path != std::string::npos) base_ = url.substr(0, path);
    }
    ~Server()
    {
        // This guard matters beyond tidiness: kill with a pid of -1 would signal every process the
        // user may signal.
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        // Waiting reaps the child, so the server has really ended when the object is gone and no
        // zombie is left.
        waitpid(pid_, &status, 0);
    }
    // A copy would send the signal and wait a second time for the same process id.
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // "http://127.0.0.1:PORT", empty when the server did not start.
    const std::string& Base() const { return base_; }

private:
    pid_t pid_ = -1;
    std::string base_;
};

struct Answer {
    // Stays 0 when no answer came at all, which no expected status equals.
    int status = 0;
    std::string contentType;
    std::string body;
};

// Sends the same form text either as the body of a POST or after the question mark of a GET, so
// one table row can serve both methods. The form must already be URL-encoded, since nothing is
// escaped here.
Answer Ask(const Server& server, bool post, const std::string& form, const std::string& path = "/qr")
{
    THTTPSend http;
    if (post) {
        http.Document.WriteBuffer(form.data(), form.size());
        http.MimeType = "application/x-www-form-urlencoded";
    }
    // A request that fails in transport returns the default Answer, and its status of 0 makes the
    // caller's status check fail.
    if (!http.HTTPMethod(post ? "POST" : "GET", server.Base() + path + (post ? "" : "?" + form))) return {};
    const auto& bytes = http.Document.Bytes();
    // MimeType has two uses: for a POST it carries the form's type out, and after the call it is
    // read as the type of the answer.
    return Answer{http.ResultCode, http.MimeType, std::string(bytes.begin(), bytes.end())};
}

// --- the parameter table ----------------------------------------------------------

struct QrCase {
    std::string name;
    bool post;
    std::string form;
    int status;
    // Whether this is set chooses the checks: with a value the answer goes to CheckPicture,
    // without one it must be a plain text reason.
    std::optional<QrRequest> drawn;  // what a good request asks for
    std::string reason;              // the start of a bad one's reason
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the raw bytes of the object.
void PrintTo(const QrCase& c, std::ostream* os)
{
    *os << c.name;
}

// All the cases share one server, started before the first and stopped after the last, so the
// table does not pay for a process per row. The cases must therefore not depend on each other's
// order.
class QrParameters : public testing::TestWithParam<QrCase> {
protected:
    static void SetUpTestSuite() { server_ = new Server(); }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    static Server* server_;
};

Server* QrParameters::server_ = nullptr;

TEST_P(QrParameters, Answer)
{
    const QrCase& c = GetParam();
    ASSERT_FALSE(server_->Base().empty()) << "the server did not start";
    // Only pictures need the outside tools, so the refused requests are still tested on a machine
    // that has none of them. The skip comes before the request is sent.
    if (c.drawn) {
        const std::string missing = qrtest::MissingToolFor(c.drawn->format);
        if (!missing.empty()) GTEST_SKIP() << missing << " is not installed (scripts/install-deps installs it)";
    }
    const Answer answer = Ask(*server_, c.post, c.form);
    // The status is checked first, since the checks below make no sense for the wrong kind of
    // answer. The body is cut to 200 characters so that a whole picture does not land in the log.
    ASSERT_EQ(answer.status, c.status) << answer.body.substr(0, 200);
    if (c.drawn) return qrtest::CheckPicture(*c.drawn, answer.contentType, answer.body);

    EXPECT_TRUE(answer.contentType.starts_with("text/plain")) << answer.contentType;
    EXPECT_TRUE(answer.body.starts_with(c.reason)) << answer.body;
    EXPECT_TRUE(answer.body.ends_with('\n'));
    // Together with the check above, one line break in all means that it is the last character and
    // that the reason does not run over several lines.
    EXPECT_EQ(std::count(answer.body.begin(), answer.body.end(), '\n'), 1) << "one line: " << answer.body;
}

// The request the form stands for: the defaults, changed by change.
QrRequest Drawn(std::string text, const std::function<void(QrRequest&)>& change = {})
{
    // Starts from the defaults of QrRequest, so a form that leaves a parameter out also tests that
    // the server's answer agrees with those defaults. An empty change is tested before the call,
    // because calling an empty std::function throws.
    QrRequest request;
    request.text = std::move(text);
    if (change) change(request);
    return request;
}

QrCase Good(std::string name, bool post, std::string form, QrRequest drawn)
{
    // A good case always expects 200 and leaves the reason empty, as the test returns before it
    // would look at it.
    return QrCase{std::move(name), post, std::move(form), 200, std::move(drawn), {}};
}

QrCase Bad(std::string name, bool post, std::string form, std::string reason, int status = 400)
{
    // The missing request marks the case as refused. The status is 400 unless given, as for the
    // body over the size limit, which expects 413.
    return QrCase{std::move(name), post, std::move(form), status, std::nullopt, std::move(reason)};
}

constexpr bool Get = false;
constexpr bool Post = true;

// Eleven two-byte UTF-8 letters with a comma, a space and an exclamation mark: 14 characters but
// 25 bytes, so a mix-up of the two lengths would show.
const std::string Cyrillic = "\xD0\x97\xD0\xB4\xD1\x80\xD0\xB0\xD0\xB2\xD0\xB5\xD0\xB9, \xD1\x81\xD0\xB2\xD1\x8F\xD1\x82!";
// Holds characters with a meaning of their own in a form. Left unescaped, the first & would end
// the text parameter and the + would be read as a space, so the cases pass it through
// FormUrlEncode.
const std::string Url = "https://example.com/search?q=qr+code&lang=bg&page=2";

void Svg(QrRequest& r)
{
    r.format = QrFormat::Svg;
}

// Each row pairs a form with the request it must be understood as, or with the start of the reason
// for its refusal. Limits are tested from both sides: a 21-module symbol with a margin of 4 needs
// 21 + 2 * 4 = 29 pixels, so 29 is drawn and 28 refused. The lambda at the end makes test names of
// the case names, which must therefore be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Qr, QrParameters,
    testing::Values(
        Good("DefaultsGet", Get, "text=hello", Drawn("hello")),
        Good("DefaultsPost", Post, "text=hello", Drawn("hello")),
        Good("SvgGet", Get, "text=hello&format=svg", Drawn("hello", Svg)),
        Good("SvgPost", Post, "format=svg&text=hello", Drawn("hello", Svg)),
        Good("UrlText", Get, "size=300&text=" + FormUrlEncode(Url), Drawn(Url, [](QrRequest& r) { r.size = 300; })),
        Good("CyrillicPost", Post, "text=" + FormUrlEncode(Cyrillic), Drawn(Cyrillic)),
        Good("CyrillicSvg", Post, "format=svg&text=" + FormUrlEncode(Cyrillic), Drawn(Cyrillic, Svg)),
        Good("Colours", Get, "text=abc&dark=1b5e20&light=fff8e1", Drawn("abc", [](QrRequest& r) {
                 // Six digits carry no alpha, so the colour must come out opaque.
                 r.dark = Rgba{0x1b, 0x5e, 0x20, 255};
                 r.light = Rgba{0xff, 0xf8, 0xe1, 255};
             })),
        Good("ColoursSvg", Post, "text=abc&dark=%231B5E20&light=%23FFF8E1&format=svg", Drawn("abc", [](QrRequest& r) {
                 // The escape %23 is a number sign. With it and with upper-case digits the colours
                 // must equal those of the case before.
                 r.dark = Rgba{0x1b, 0x5e, 0x20, 255};
                 r.light = Rgba{0xff, 0xf8, 0xe1, 255};
                 r.format = QrFormat::Svg;
             })),
        Good("TransparentLight", Get, "text=abc&light=ffffff00",
             Drawn("abc", [](QrRequest& r) { r.light = Rgba{255, 255, 255, 0}; })),
        Good("TransparentLightSvg", Get, "text=abc&light=ffffff00&format=svg", Drawn("abc", [](QrRequest& r) {
                 // With light fully transparent, the blend that CheckSvg expects for dark modules
                 // is dark itself.
                 r.light = Rgba{255, 255, 255, 0};
                 r.format = QrFormat::Svg;
             })),
        Good("TranslucentDark", Post, "text=abc&dark=00008bc0&light=ffffff80", Drawn("abc", [](QrRequest& r) {
                 // A palette pixel is one colour or the other and is not blended, so the dark
                 // modules must show 00008bc0 itself, and tRNS must hold both alphas, 80 and c0.
                 r.dark = Rgba{0, 0, 0x8b, 0xc0};
                 r.light = Rgba{255, 255, 255, 0x80};
             })),
        Good("TranslucentDarkSvg", Post, "text=abc&dark=00008bc0&light=ffffff80&format=svg",
             Drawn("abc", [](QrRequest& r) {
                 // Here the dark path lies over a half-transparent rectangle, so the dark modules
                 // are expected in the blended colour that Over works out.
                 r.dark = Rgba{0, 0, 0x8b, 0xc0};
                 r.light = Rgba{255, 255, 255, 0x80};
                 r.format = QrFormat::Svg;
             })),
        Good("LightOnDark", Get, "text=abc&dark=ffffff&light=000000", Drawn("abc", [](QrRequest& r) {
                 // Puts light modules on black. zbarimg reads this because ReadWithZbar turns on
                 // its test for inverted symbols, and the border added around the picture is black
                 // too.
                 r.dark = Rgba{255, 255, 255, 255};
                 r.light = Rgba{0, 0, 0, 255};
             })),
        Good("LevelL", Get, "text=abc&ecLevel=L", Drawn("abc", [](QrRequest& r) { r.level = chart::ErrorCorrection::L; })),
        Good("LevelQLowerCase", Get, "text=abc&ecLevel=q",
             Drawn("abc", [](QrRequest& r) { r.level = chart::ErrorCorrection::Q; })),
        Good("LevelH", Post, "text=abc&ecLevel=H", Drawn("abc", [](QrRequest& r) { r.level = chart::ErrorCorrection::H; })),
        Good("MarginZeroSmallest", Get, "text=abc&margin=0&size=21", Drawn("abc", [](QrRequest& r) {
                 // One pixel per module and no margin is the smallest picture there can be.
                 // zbarimg has a quiet zone to go by only because the check adds one.
                 r.margin = 0;
                 r.size = 21;
             })),
        Good("MarginZeroSvg", Post, "text=abc&margin=0&size=105&format=svg", Drawn("abc", [](QrRequest& r) {
                 // 105 pixels over 21 units give exactly 5 pixels per module.
                 r.margin = 0;
                 r.size = 105;
                 r.format = QrFormat::Svg;
             })),
        Good("SmallestThatFitsSvg", Get, "text=abc&size=29&format=svg", Drawn("abc", [](QrRequest& r) {
                 // The SVG has the same lower limit as the PNG, with one pixel for each of the 29
                 // units.
                 r.size = 29;
                 r.format = QrFormat::Svg;
             })),
        Good("MarginTen", Get, "text=abc&margin=10&size=400", Drawn("abc", [](QrRequest& r) {
                 // 400 / (21 + 20) gives 9 pixels per module, so the symbol is 189 wide and starts
                 // at pixel 105.
                 r.margin = 10;
                 r.size = 400;
             })),
        Good("MarginLargest", Get, "text=abc&margin=100&size=1000", Drawn("abc", [](QrRequest& r) {
                 // 221 units in 1000 pixels leave 4 pixels per module, so the symbol is just 84
                 // wide and starts at pixel 458.
                 r.margin = 100;
                 r.size = 1000;
             })),
        Good("SmallestThatFits", Get, "text=abc&size=29", Drawn("abc", [](QrRequest& r) { r.size = 29; })),
        Good("Largest", Post, "text=abc&size=1000", Drawn("abc", [](QrRequest& r) { r.size = 1000; })),
        Good("LargestSvg", Post, "text=abc&size=1000&format=svg", Drawn("abc", [](QrRequest& r) {
                 // The scale is 1000 / 29 = 34.48, so module borders fall between pixels and the
                 // crisp edges are put to the test.
                 r.size = 1000;
                 r.format = QrFormat::Svg;
             })),
        Good("UpperCaseFormat", Get, "text=abc&format=SVG", Drawn("abc", Svg)),
        Good("UnknownParametersIgnored", Get, "text=abc&caption=x&centerImageUrl=y", Drawn("abc")),
        Good("SameValueTwice", Get, "text=abc&size=200&size=200", Drawn("abc", [](QrRequest& r) { r.size = 200; })),
        Good("LongestForH", Post, "ecLevel=H&size=1000&text=" + std::string(1273, 'a'),
             Drawn(std::string(1273, 'a'), [](QrRequest& r) {
                 // 1273 bytes is the most that the largest QR symbol holds at level H, and one
                 // more is refused below. Lower-case letters force byte mode, which makes the
                 // limit exact. The symbol has 177 modules, so 1000 / 185 leaves 5 pixels for
                 // each.
                 r.level = chart::ErrorCorrection::H;
                 r.size = 1000;
             })),
        Good("LongestForHSvg", Post, "ecLevel=H&size=1000&format=svg&text=" + std::string(1273, 'a'),
             Drawn(std::string(1273, 'a'), [](QrRequest& r) {
                 // The same symbol at a scale of 1000 / 185 = 5.41, where modules differ in width
                 // by a pixel.
                 r.level = chart::ErrorCorrection::H;
                 r.size = 1000;
                 r.format = QrFormat::Svg;
             })),

        Bad("MissingText", Get, "size=200", "missing text"),
        Bad("EmptyText", Post, "text=", "missing text"),
        Bad("TextNotUtf8", Get, "text=%FF", "text is not valid UTF-8"),
        Bad("SizeZero", Get, "text=abc&size=0", "size must be 1 to 1000 pixels"),
        Bad("SizeOver1000", Get, "text=abc&size=1001", "size must be 1 to 1000 pixels"),
        Bad("SizeNegative", Get, "text=abc&size=-5", "size must be 1 to 1000 pixels"),
        Bad("SizeNotNumber", Post, "text=abc&size=big", "size must be 1 to 1000 pixels"),
        Bad("SizeFraction", Get, "text=abc&size=12.5", "size must be 1 to 1000 pixels"),
        Bad("SizeHuge", Get, "text=abc&size=99999999999999999999", "size must be 1 to 1000 pixels"),
        Bad("SizeEmpty", Get, "text=abc&size=", "size must be 1 to 1000 pixels"),
        Bad("MarginOver100", Get, "text=abc&margin=101", "margin must be 0 to 100 modules"),
        Bad("MarginNegative", Get, "text=abc&margin=-1", "margin must be 0 to 100 modules"),
        Bad("MarginNotNumber", Post, "text=abc&margin=x", "margin must be 0 to 100 modules"),
        Bad("LevelUnknown", Get, "text=abc&ecLevel=X", "ecLevel must be L, M, Q or H"),
        Bad("LevelTwoLetters", Get, "text=abc&ecLevel=LM", "ecLevel must be L, M, Q or H"),
        Bad("LevelEmpty", Get, "text=abc&ecLevel=", "ecLevel must be L, M, Q or H"),
        Bad("DarkFiveDigits", Get, "text=abc&dark=12345", "dark must be a hex colour RRGGBB or RRGGBBAA"),
        Bad("DarkSevenDigits", Get, "text=abc&dark=1234567", "dark must be a hex colour RRGGBB or RRGGBBAA"),
        Bad("DarkNotHex", Post, "text=abc&dark=00gg00", "dark must be a hex colour RRGGBB or RRGGBBAA"),
        Bad("DarkName", Get, "text=abc&dark=red", "dark must be a hex colour RRGGBB or RRGGBBAA"),
        Bad("LightNineDigits", Get, "text=abc&light=fffffffff", "light must be a hex colour RRGGBB or RRGGBBAA"),
        Bad("LightShortForm", Get, "text=abc&light=fff", "light must be a hex colour RRGGBB or RRGGBBAA"),
        Bad("SameColours", Get, "text=abc&dark=ffffff&light=FFFFFF", "dark and light are the same colour"),
        Bad("FormatJpeg", Get, "text=abc&format=jpg", "format must be png or svg"),
        Bad("FormatEmpty", Post, "text=abc&format=", "format must be png or svg"),
        Bad("ConflictingValues", Get, "text=abc&size=200&size=300", "a parameter is given twice with different values"),
        Bad("TooLongForH", Post, "ecLevel=H&size=1000&text=" + std::string(1274, 'a'),
            "text is too long for error correction level H"),
        Bad("TooLongForM", Post, "size=1000&text=" + std::string(2332, 'a'), "text is too long for error correction level M"),
        Bad("SizeTooSmallForTheMargin", Get, "text=abc&size=28",
            "size 28 is too small for a symbol of 21 modules and a margin of 4: it needs at least 29 pixels"),
        Bad("SizeTooSmallForTheSymbol", Get, "text=abc&size=20&margin=0",
            "size 20 is too small for a symbol of 21 modules and a margin of 0"),
        Bad("BodyOver16KiB", Post, "text=abc&pad=" + std::string(16384, 'a'), "the request body is larger than 16384 bytes",
            413),
        Bad("SizeTooSmallForALargeSymbol", Post, "size=100&text=" + std::string(1000, 'a'),
            "size 100 is too small for a symbol of")),
    [](const testing::TestParamInfo<QrCase>& info) { return info.param.name; });

// The same request by GET and by POST gives the same bytes, and so does a
// second asking: the answer depends on the parameters alone.
TEST(QrEndpoint, GetAndPostAnswerTheSameBytes)
{
    // This test is outside the fixture and starts a server of its own, which stops when the test
    // returns.
    Server server;
    ASSERT_FALSE(server.Base().empty());
    // The first form is drawn as PNG by default and the second as SVG, so both writers are
    // compared byte for byte.
    for (const std::string form : {"text=same&size=120&dark=336699", "text=same&format=svg&light=00000000"}) {
        const Answer get = Ask(server, Get, form);
        const Answer post = Ask(server, Post, form);
        // The rest is compared with this answer, so a failure here ends the test.
        ASSERT_EQ(get.status, 200) << get.body;
        EXPECT_EQ(post.status, 200);
        EXPECT_EQ(post.contentType, get.contentType);
        EXPECT_EQ(post.body, get.body);
        // A third request to the same process would show any time stamp or leftover state in the
        // bytes.
        EXPECT_EQ(Ask(server, Get, form).body, get.body);
    }
}

// /chart still answers beside /qr, from the same matrix: the same data at
// the same level, size and margin gives the same modules.
TEST(QrEndpoint, ChartAndQrDrawTheSameSymbol)
{
    Server server;
    ASSERT_FALSE(server.Base().empty());
    // The escape %7C is a vertical bar, so chld asks for level M and a margin of 4, which the /qr
    // request takes from its defaults. With 290 pixels over 29 units a module is exactly 10
    // pixels, and no remainder is left for the two to place differently.
    const Answer chart = Ask(server, Get, "cht=qr&chs=290x290&chld=M%7C4&chl=same", "/chart");
    const Answer qr = Ask(server, Get, "text=same&size=290", "/qr");
    ASSERT_EQ(chart.status, 200) << chart.body;
    ASSERT_EQ(qr.status, 200) << qr.body;
    const std::optional<qrtest::RgbaImage> a = qrtest::DecodeRgba(chart.body);
    const std::optional<qrtest::RgbaImage> b = qrtest::DecodeRgba(qr.body);
    ASSERT_TRUE(a && b);
    // Pixels are compared, not files, since the two endpoints may write different PNGs of the same
    // picture.
    EXPECT_EQ(a->pixels, b->pixels);
}

// --- caching, in process ------------------------------------------------------------

chart::Request QrGet(std::vector<std::pair<std::string, std::string>> query, std::string method = "GET")
{
    // The request goes straight to chart::Handle without HTTP, so the query values are given
    // already decoded, such as a plain # in a colour.
    chart::Request request;
    request.method = std::move(method);
    request.path = "/qr";
    request.query = std::move(query);
    return request;
}

std::string HeaderOf(const chart::Response& response, const std::string& name)
{
    // Names are compared exactly, case included, and the first match wins. An absent header and an
    // empty one both give an empty string.
    for (const auto& [key, value] : response.headers)
        if (key == name) return value;
    return {};
}

// A GET answer is named by what the picture depends on: the same request
// spelled otherwise has the same tag, any change of a parameter another; the
// tag given back gets 304 without a body. POST answers are not cached.
TEST(QrEndpoint, GetAnswersCarryAStrongTagAndLongCaching)
{
    // The baseline for the whole test: text alone, with every other parameter at its default.
    const chart::Response first = chart::Handle(QrGet({{"text", "abc"}}));
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string tag = HeaderOf(first, "ETag");
    ASSERT_FALSE(tag.empty());
    // Starting with the quote also rules out the W/ prefix of a weak tag.
    EXPECT_TRUE(tag.starts_with('"') && tag.ends_with('"')) << tag;
    EXPECT_EQ(HeaderOf(first, "Cache-Control"), "public, max-age=31536000, immutable");

    // Writes out the defaults, some in another case and dark with its alpha. An equal tag shows
    // that it is made from the parsed values and not from the query text.
    const chart::Response spelledOtherwise =
        chart::Handle(QrGet({{"text", "abc"}, {"size", "150"}, {"ecLevel", "m"}, {"dark", "#000000FF"}, {"format", "PNG"}}));
    EXPECT_EQ(HeaderOf(spelledOtherwise, "ETag"), tag);
    EXPECT_EQ(spelledOtherwise.body, first.body);

    // Each row changes one parameter by little: light differs from the default in the last step of
    // alpha alone, and dark in the last step of blue.
    const std::vector<std::pair<std::string, std::string>> changes[] = {
        {{"text", "abd"}},   {{"size", "151"}},      {{"margin", "3"}},     {{"ecLevel", "L"}},
        {{"dark", "000001"}}, {{"light", "fffffffe"}}, {{"format", "svg"}},
    };
    for (const auto& change : changes) {
        std::vector<std::pair<std::string, std::string>> query = {{"text", "abc"}};
        for (const auto& pair : change) {
            // A new text replaces the baseline's, because two different values of one parameter
            // would be refused. The other changes are added beside it.
            if (pair.first == "text") query.clear();
            query.push_back(pair);
        }
        const chart::Response other = chart::Handle(QrGet(query));
        ASSERT_EQ(other.status, 200) << other.body;
        EXPECT_NE(HeaderOf(other, "ETag"), tag) << change.front().first;
    }

    chart::Request again = QrGet({{"text", "abc"}});
    // Another tag stands in front of the right one, so the header has to be read as a list and not
    // compared as a whole.
    again.headers = {{"If-None-Match", "\"0000000000000000\", " + tag}};
    const chart::Response notModified = chart::Handle(again);
    EXPECT_EQ(notModified.status, 304);
    EXPECT_TRUE(notModified.body.empty());
    // The 304 repeats the tag, so a cache can tell which stored answer it confirms.
    EXPECT_EQ(HeaderOf(notModified, "ETag"), tag);

    // HEAD must give the status and tag that GET gives.
    const chart::Response head = chart::Handle(QrGet({{"text", "abc"}}, "HEAD"));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(HeaderOf(head, "ETag"), tag);

    // The same text now comes in the form body with an empty query. The picture must be the same,
    // but without a tag.
    chart::Request post = QrGet({}, "POST");
    post.contentType = "application/x-www-form-urlencoded";
    post.body = "text=abc";
    const chart::Response posted = chart::Handle(post);
    EXPECT_EQ(posted.status, 200);
    EXPECT_EQ(posted.body, first.body);
    EXPECT_TRUE(HeaderOf(posted, "ETag").empty());

    // Any method outside the three is refused with 405, and Allow must list them in just this
    // order and spelling.
    const chart::Response put = chart::Handle(QrGet({{"text", "abc"}}, "PUT"));
    EXPECT_EQ(put.status, 405);
    EXPECT_EQ(HeaderOf(put, "Allow"), "GET, HEAD, POST");
}

}  // namespace
