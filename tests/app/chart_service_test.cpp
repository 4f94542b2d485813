// Where Generate's request goes: the chart service built into the window,
// or the one chosen with --chart-url or QR_CHART_URL; and a built-in service
// that cannot start.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <regex>

#include "app/commandline.h"
#include "support/loopback_server.h"
#include "processes.h"
#include "window_fixture.h"

namespace {

// A loopback socket that listens, holding its port for as long as it lives.
class TakenPort {
public:
    // The zeroed address asks for port 0, which lets the system pick a free one; getsockname then
    // writes the chosen port back into address, in network byte order.
    TakenPort()
    {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(socket_, 1);
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~TakenPort() { ::close(socket_); }
    // A copy would close the same descriptor a second time.
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;
    std::uint16_t Port() const { return port_; }

private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
};

// Connecting succeeds as soon as something listens on the port, since the kernel completes the
// handshake without waiting for an accept; a port nobody listens on refuses, which gives false.
bool Accepts(int port)
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return connected;
}

// The port of a logged "URL to post to: http://127.0.0.1:PORT/chart"; 0
// when the line is not such a line.
int LoggedLoopbackPort(const std::string& line)
{
    // Compiled once, on the first call. regex_match has to cover the whole line, so text before or
    // after the URL gives 0, while a line ending in ":40123/chart" gives 40123.
    static const std::regex pattern(R"(URL to post to: http://127\.0\.0\.1:([0-9]+)/chart)");
    std::smatch match;
    if (!std::regex_match(line, match, pattern)) return 0;
    return std::stoi(match[1]);
}

class BuiltInServiceTest : public WindowTest {
protected:
    // Writes the picture the window holds, not the widget's painted pixels, to the test's folder
    // and returns the path for ReadQrCode.
    std::string SaveShown(const std::string& name)
    {
        const std::string path = (folder / name).string();
        Window().imgQR->Picture()->Graphic()->SaveToFile(path);
        return path;
    }
};

// Sends five texts through one window in turn, so that a count, a port or a picture left over from
// the round before would show up as a mismatch.
TEST_F(BuiltInServiceTest, WithNoServiceChosenGenerateMakesCodesThatReadBackExactly)
{
    std::string thousand;
    // Appends "QR0 ", "QR1 " and so on until there are at least 1000 characters; the resize then
    // cuts the last piece to make exactly 1000.
    for (int i = 0; thousand.size() < 1000; ++i) thousand += "QR" + std::to_string(i) + " ";
    thousand.resize(1000);
    const std::pair<const char*, std::string> texts[] = {
        {"ascii", "Hello, QR!"},
        {"cyrillic", "Генератор на QR код"},
        {"address with a query", "https://example.org/search?q=qr&lang=bg"},
        {"two lines", "first\r\nsecond"},
        {"1,000 characters", thousand},
    };
    int count = 0;
    int port = 0;
    for (const auto& [name, text] : texts) {
        // Emptied each round, so the log lines checked below belong to this click alone.
        Window().statusMemo->Lines()->Clear();
        Type(text);
        Window().btnGenerate->click();
        ++count;
        EXPECT_TRUE(host.boxes.empty()) << name;
        EXPECT_EQ(Window().GeneratedCount, count) << name;
        EXPECT_EQ(ShownClass(), "TPNGObject") << name;
        EXPECT_EQ(Window().imgQR->Picture()->Width(), 400) << name;
        const std::vector<std::string> log = LogLines();
        // Has to stop the test on a mismatch, because the four lines are indexed below.
        ASSERT_EQ(log.size(), 4u) << name;
        // One service for the window's life, on a port the system chose.
        const int logged = LoggedLoopbackPort(log[0]);
        EXPECT_NE(logged, 0) << log[0];
        // The first round records the port; the later rounds must log the same one.
        if (port == 0) port = logged;
        EXPECT_EQ(logged, port) << name;
        EXPECT_EQ(log[1], "Generate POST data: " + ChartRequestBody(400, 400, text)) << name;
        EXPECT_EQ(log[2], "HTTP MimeType: image/png") << name;
        EXPECT_EQ(log[3], "QR code status: QR - КОДА Е ГОТОВ!") << name;
        EXPECT_EQ(ReadQrCode(SaveShown("answer.png")), text) << name;
    }

    // The service lives in this process: no child was started for it, and
    // it stops with the window.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    // Read straight after waitpid, before another call can change errno. ECHILD means the process
    // has no children at all; a child still running would have made waitpid return 0.
    EXPECT_EQ(errno, ECHILD);
    // Probed before the window goes as well as after: without this, a port that never listened
    // would pass the last check too.
    ASSERT_TRUE(Accepts(port));
    form.reset();
    EXPECT_FALSE(Accepts(port));
}

TEST_F(BuiltInServiceTest, AChosenServiceIsAskedInsteadOfTheBuiltInOne)
{
    // A plain 40 x 40 PNG is enough of an answer here, as the test looks at where the request went
    // and does not read a code back.
    LoopbackServer recorder(HttpAnswer("200 OK", "image/png", PngBytes(40, 40)));
    PointAt(recorder.Url());
    Type("abc");
    Window().btnGenerate->click();
    EXPECT_NE(recorder.Request().find("POST /chart HTTP/1.0\r\n"), std::string::npos);
    EXPECT_EQ(LogLines().at(0), "URL to post to: " + recorder.Url());
    EXPECT_EQ(Window().GeneratedCount, 1);
}

TEST_F(BuiltInServiceTest, TheImageBoxPaintsTheCodeShrunkToTheBox)
{
    TfrmMain& w = Window();
    Type("Генератор на QR код");
    w.btnGenerate->click();
    ASSERT_EQ(Window().GeneratedCount, 1);
    // grab renders the widget into a pixmap measured in device pixels, so the size expected below
    // holds at a scale factor of 1.
    const QImage painted = w.imgQR->grab().toImage();
    ASSERT_EQ(painted.size(), QSize(250, 250));
    const std::string path = (folder / "painted.png").string();
    ASSERT_TRUE(painted.save(QString::fromStdString(path)));
    // Read from the painted 250 x 250 pixels rather than the 400 x 400 picture, so the shrinking
    // must leave the code legible.
    EXPECT_EQ(ReadQrCode(path), "Генератор на QR код");
}

TEST_F(BuiltInServiceTest, AServiceThatCannotListenIsReportedAndTheWindowStaysUsable)
{
    TakenPort taken;
    // Set before the first click, since it is Generate that starts the service; the port is
    // already held by taken, so listening on it fails.
    Window().ChartSettings.BuiltInPort = taken.Port();
    TfrmMain& w = Window();
    Type("abc");
    // Captured around the click alone, and paired with GetCapturedStderr before any check can
    // leave the test.
    testing::internal::CaptureStderr();
    w.btnGenerate->click();
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_NE(said.find("built-in chart service cannot start on 127.0.0.1 port " + std::to_string(taken.Port())),
              std::string::npos)
        << said;
    // Failed like any exchange that finds no service: two log lines, the
    // connection dialog, nothing counted, the placeholder kept.
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"URL to post to: ",
                                                    "Generate POST data: chs=400x400&cht=qr&chld=M&chl=abc"}));
    // Stops the test if there is no box, as the next line reads the first one.
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "Приложението не може да се свърже с Google API!");
    EXPECT_EQ(ShownClass(), "TJPEGImage");
    EXPECT_EQ(Window().GeneratedCount, 0);
    EXPECT_TRUE(w.btnSave->isEnabled());

    // The window goes on: Clear works, and once the port is free the next
    // Generate starts the service and makes the code.
    w.btnReset->click();
    EXPECT_EQ(w.statusMemo->Text(), "");
    // taken holds its port until the test ends, so the retry does not reuse it: 0 asks for one of
    // the system's choosing.
    w.ChartSettings.BuiltInPort = 0;
    Type("abc");
    w.btnGenerate->click();
    EXPECT_EQ(Window().GeneratedCount, 1);
    EXPECT_EQ(ShownClass(), "TPNGObject");
    // Still the one box from the failed attempt; the second Generate adds none.
    EXPECT_EQ(host.boxes.size(), 1u);
    EXPECT_NE(LoggedLoopbackPort(LogLines().at(0)), 0);
}

// --- choosing another service ------------------------------------------------------

std::vector<std::string> Arguments(std::initializer_list<const char*> list)
{
    // The iterators point at const char*, and a std::string cannot be made from such an iterator,
    // so the braces pick the vector's range constructor and each item is copied into a string.
    return {list.begin(), list.end()};
}

// Runs the parser over a copy of the arguments and gives back what it left.
TCommandLine Parse(const std::vector<std::string>& arguments, std::vector<std::string>* left = nullptr)
{
    // The parser takes char*, so it gets writable copies. storage must not change size once argv
    // points into its strings, and has to outlive the parsing.
    std::vector<std::string> storage = arguments;
    std::vector<char*> argv;
    for (std::string& argument : storage) argv.push_back(argument.data());
    // Ends the array with a null pointer, as main's argv does; it is not counted in argc.
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());
    TCommandLine line = ParseCommandLine(argc, argv.data());
    if (left != nullptr) {
        left->clear();
        // argc is read after the call, when the parser has lowered it by the arguments it took
        // out.
        for (int i = 0; i < argc; ++i) left->push_back(argv[static_cast<std::size_t>(i)]);
    }
    return line;
}

TEST(CommandLine, TakesItsOwnOptionsAndLeavesTheRestToTheToolkit)
{
    std::vector<std::string> left;
    TCommandLine line = Parse(Arguments({"qrcode-generator", "-platform", "offscreen", "--chart-url",
                                         "http://127.0.0.1:9/chart", "-style", "fusion"}),
                              &left);
    EXPECT_EQ(line.chartUrl, "http://127.0.0.1:9/chart");
    EXPECT_FALSE(line.help);
    EXPECT_EQ(line.error, "");
    // Seven arguments went in and five remain, in their old order: the option and its value are
    // both gone.
    EXPECT_EQ(left, Arguments({"qrcode-generator", "-platform", "offscreen", "-style", "fusion"}));

    EXPECT_EQ(Parse(Arguments({"q", "--chart-url=http://h/chart"})).chartUrl, "http://h/chart");
    EXPECT_TRUE(Parse(Arguments({"q", "--help"})).help);
    EXPECT_TRUE(Parse(Arguments({"q", "-h"})).help);
    // An option with no value, or with an empty one after the equals sign, is reported as an
    // error.
    EXPECT_NE(Parse(Arguments({"q", "--chart-url"})).error, "");
    EXPECT_NE(Parse(Arguments({"q", "--chart-url="})).error, "");
    // The "--" ends the parser's own options and is itself removed, so what follows stays for the
    // toolkit even though it looks like --chart-url.
    Parse(Arguments({"q", "--", "--chart-url", "x"}), &left);
    EXPECT_EQ(left, Arguments({"q", "--chart-url", "x"}));

    for (const char* word : {"--chart-url URL", "QR_CHART_URL", "127.0.0.1", "http://chart.googleapis.com/chart"}) {
        EXPECT_NE(std::string(UsageText).find(word), std::string::npos) << word;
    }
}

// Runs three cases through one window: the option alone, the environment variable alone, and both
// at once with different servers, where the option must win.
TEST_F(WindowTest, ChartUrlAndQrChartUrlSendTheRequestElsewhereTheOptionFirst)
{
    struct Case {
        const char* name;
        bool option;
        bool environment;
    };
    const Case cases[] = {{"--chart-url", true, false}, {"QR_CHART_URL", false, true}, {"both", true, true}};
    for (const Case& c : cases) {
        LoopbackServer chosen(HttpAnswer("200 OK", "image/png", PngBytes(60, 60)));
        LoopbackServer passedOver(HttpAnswer("200 OK", "image/png", PngBytes(60, 60)));
        // The window and the environment outlive a round, so both settings are cleared before the
        // case makes its own.
        Window().ChartSettings.UrlOption.clear();
        ::unsetenv(ChartServiceUrlVariable);
        if (c.option) {
            Window().ChartSettings.UrlOption = Parse(Arguments({"qrcode-generator", "--chart-url", chosen.Url().c_str()})).chartUrl;
            // With both set, the variable names the other server, so a wrong order of preference
            // would reach passedOver and leave its request non-empty.
            if (c.environment) PointAt(passedOver.Url());
        } else {
            PointAt(chosen.Url());
        }
        Window().statusMemo->Lines()->Clear();
        Type("to elsewhere");
        Window().btnGenerate->click();

        const std::string request = chosen.Request();
        EXPECT_EQ(request.substr(0, request.find("\r\n")), "POST /chart HTTP/1.0") << c.name;
        // The body follows the blank line after the headers, and the space in the typed text
        // travels as a plus sign.
        EXPECT_NE(request.find("\r\n\r\nchs=400x400&cht=qr&chld=M&chl=to+elsewhere"), std::string::npos) << c.name;
        EXPECT_EQ(passedOver.Request(), "") << c.name;
        EXPECT_EQ(LogLines().at(0), "URL to post to: " + chosen.Url()) << c.name;
        EXPECT_EQ(LogLines().size(), 4u) << c.name;
    }
    // One code for each case, counted by the same window throughout.
    EXPECT_EQ(Window().GeneratedCount, 3);
    EXPECT_TRUE(host.boxes.empty());
}

}  // namespace
