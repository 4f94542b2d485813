// Generate against a loopback server that records the request.
#include "support/loopback_server.h"
#include "window_fixture.h"

namespace {

// Clicks the generate button against a loopback service and checks both the bytes sent and what
// the window keeps: log, labels, buttons, picture, count and dialogs. A typical test gives a
// LoopbackServer a canned answer, points the window at its URL, types text and clicks, while the
// server answers on its own thread. Request() shuts the listener and joins that thread, so it must
// come after the click. Refused connections need no server, just a port from ClosedLoopbackPort.
// The expected request is compared byte for byte, header order included; its Content-Length counts
// the encoded body, 33 for "chs=400x400&cht=qr&chld=M&chl=abc".
std::string ExpectedRequest(int port, const std::string& body)
{
    return "POST /chart HTTP/1.0\r\n"
           "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"
           "Keep-Alive: 300\r\n"
           "Connection: keep-alive\r\n"
           "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n"
           "\r\n" + body;
}

struct BodyCase {
    const char* name;
    // Typed as UTF-8; line breaks are CR LF and reach the body as %0D%0A.
    std::string text;
    // Goes into editWidth and comes back as both sides of chs, so 250 gives 250x250.
    int size;
    // Form encoding works byte by byte: a blank becomes +, the two-byte Ж becomes %D0%96, and ~ is
    // escaped as %7E while *-._ stay.
    std::string body;
};

TEST_F(WindowTest, GenerateSendsTheFormEncodedRequestHeadAndBody)
{
    const BodyCase cases[] = {
        {"abc", "abc", 400, "chs=400x400&cht=qr&chld=M&chl=abc"},
        {"blank and ampersand", "a b&c", 400, "chs=400x400&cht=qr&chld=M&chl=a+b%26c"},
        {"two lines", "first\r\nsecond", 400, "chs=400x400&cht=qr&chld=M&chl=first%0D%0Asecond"},
        {"size 0", "x", 0, "chs=0x0&cht=qr&chld=M&chl=x"},
        {"one blank", " ", 250, "chs=250x250&cht=qr&chld=M&chl=+"},
        {"one line break", "\r\n", 1000, "chs=1000x1000&cht=qr&chld=M&chl=%0D%0A"},
        {"cyrillic as UTF-8", "Жар", 400, "chs=400x400&cht=qr&chld=M&chl=%D0%96%D0%B0%D1%80"},
        {"address with a query", "http://example.org/a?b=1&c=2", 400,
         "chs=400x400&cht=qr&chld=M&chl=http%3A%2F%2Fexample.org%2Fa%3Fb%3D1%26c%3D2"},
        {"kept as they are", "*-._~", 400, "chs=400x400&cht=qr&chld=M&chl=*-._%7E"},
    };
    for (const BodyCase& c : cases) {
        // A PNG cannot be zero pixels wide, so the size 0 case is answered with a 1x1 picture and
        // still counts as a success.
        LoopbackServer server(HttpAnswer("200 OK", "image/png", PngBytes(c.size > 0 ? c.size : 1, 1)));
        PointAt(server.Url());
        // The window is shared by the cases; without this, at(1) below would keep reading the
        // first case's line.
        Window().statusMemo->Lines()->Clear();
        Window().editWidth->SetValue(c.size);
        Type(c.text);
        Window().btnGenerate->click();
        EXPECT_EQ(server.Request(), ExpectedRequest(server.Port(), c.body)) << c.name;
        EXPECT_EQ(LogLines().at(1), "Generate POST data: " + c.body) << c.name;
    }
    // One per case: the count runs on across the loop, so a single failed generation would show
    // here.
    EXPECT_EQ(Window().GeneratedCount, 9);
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(WindowTest, ASuccessShowsTheAnswerLogsFourLinesAndCounts)
{
    LoopbackServer server(HttpAnswer("200 OK", "image/png", PngBytes(300, 200)));
    PointAt(server.Url());
    TfrmMain& w = Window();
    Type("abc");
    // Starting from 6 tells an increment from a count that is merely set to 1.
    Window().GeneratedCount = 6;
    w.btnGenerate->click();
    server.Request();

    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              "URL to post to: " + server.Url(),
                              "Generate POST data: chs=400x400&cht=qr&chld=M&chl=abc",
                              "HTTP MimeType: image/png",
                              "QR code status: QR - КОДА Е ГОТОВ!",
                          }));
    EXPECT_EQ(ShownClass(), "TPNGObject");
    // The request asked for 400x400, so 300 by 200 shows that the dimensions come from the answer;
    // unequal sides would also expose a swap.
    EXPECT_EQ(w.imgQR->Picture()->Width(), 300);
    EXPECT_EQ(w.imgQR->Picture()->Height(), 200);
    EXPECT_EQ(w.Label_redy->Caption(), "QR - КОДА Е ГОТОВ!");
    EXPECT_EQ(w.Label_error->Caption(), "");
    EXPECT_TRUE(w.btnSave->isEnabled());
    EXPECT_TRUE(w.btnPrint->isEnabled());
    EXPECT_EQ(Window().GeneratedCount, 7);
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(WindowTest, EachClickReleasesItsClientAndImageOnEveryPath)
{
    TfrmMain& w = Window();
    const auto click = [&](const std::string& answer) {
        LoopbackServer server(answer);
        PointAt(server.Url());
        Type("abc");
        w.btnGenerate->click();
        server.Request();
    };
    // The first answer replaces the placeholder; from then on the shown copy
    // is of the same kind, so the graphics objects alive stay as many.
    click(HttpAnswer("200 OK", "image/png", PngBytes(64, 64)));
    const GdiObjectCounts afterFirst = GdiLiveObjects();
    click(HttpAnswer("200 OK", "image/png", PngBytes(64, 64)));
    EXPECT_EQ(GdiLiveObjects(), afterFirst);
    // Only the picture is cut, to its first 70 bytes; the type still says image/png, so the
    // failure comes in decoding.
    click(HttpAnswer("200 OK", "image/png", PngBytes(64, 64).substr(0, 70)));
    EXPECT_EQ(GdiLiveObjects(), afterFirst);
    click(HttpAnswer("200 OK", "text/html", "<html>no picture</html>"));
    EXPECT_EQ(GdiLiveObjects(), afterFirst);
    // Nothing is typed here: the click relies on "abc" still being in the field, as an empty input
    // would end it before any connection.
    PointAt("http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/chart");
    w.btnGenerate->click();
    EXPECT_EQ(GdiLiveObjects(), afterFirst);
    // Of the five clicks only the first two brought a usable picture.
    EXPECT_EQ(Window().GeneratedCount, 2);
}

TEST_F(WindowTest, AnEmptyInputSendsNothingAndSaysSoInTheLabel)
{
    LoopbackServer server(HttpAnswer("200 OK", "image/png", PngBytes(10, 10)));
    PointAt(server.Url());
    TfrmMain& w = Window();
    // Enabled by hand, so that finding them disabled later proves the click did it.
    w.btnSave->setEnabled(true);
    w.btnPrint->setEnabled(true);
    w.Label_redy->SetCaption("QR - КОДА Е ГОТОВ!");
    w.btnGenerate->click();
    // No client connects, so shutting the listener wakes the waiting accept and the recorded
    // request stays empty instead of blocking the test.
    EXPECT_EQ(server.Request(), "");
    EXPECT_EQ(w.Label_error->Caption(), "Въведете текст или URL адрес в полето!");
    EXPECT_FALSE(w.btnSave->isEnabled());
    EXPECT_FALSE(w.btnPrint->isEnabled());
    // The ready text set above survives: this path writes only the error label.
    EXPECT_EQ(w.Label_redy->Caption(), "QR - КОДА Е ГОТОВ!");
    EXPECT_EQ(w.statusMemo->Text(), "");
    EXPECT_EQ(ShownClass(), "TJPEGImage");
    EXPECT_EQ(Window().GeneratedCount, 0);
    EXPECT_TRUE(host.boxes.empty());
}

// After one success, a failing request: what stays and what the log says.
class FailedGenerationTest : public WindowTest {
protected:
    // Leaves a 120 pixel wide picture and a count of 1, the state ExpectUnchangedPictureAndCount
    // looks for, with an empty log so that the next click's lines stand alone.
    void SucceedOnce()
    {
        LoopbackServer server(HttpAnswer("200 OK", "image/png", PngBytes(120, 120)));
        PointAt(server.Url());
        Type("first");
        Window().btnGenerate->click();
        server.Request();
        ASSERT_EQ(Window().GeneratedCount, 1);
        Window().statusMemo->Lines()->Clear();
        // Planted so that an empty label afterwards shows that the failing click cleared it.
        Window().Label_error->SetCaption("Въведете текст или URL адрес в полето!");
    }

    void ExpectUnchangedPictureAndCount()
    {
        TfrmMain& w = Window();
        EXPECT_EQ(ShownClass(), "TPNGObject");
        // The truncated answer is for a 50 pixel picture, so 120 can only be the earlier one.
        EXPECT_EQ(w.imgQR->Picture()->Width(), 120);
        EXPECT_EQ(w.Label_redy->Caption(), "QR - КОДА Е ГОТОВ!");
        EXPECT_EQ(w.Label_error->Caption(), "");
        EXPECT_TRUE(w.btnSave->isEnabled());
        EXPECT_TRUE(w.btnPrint->isEnabled());
        EXPECT_EQ(Window().GeneratedCount, 1);
    }
};

TEST_F(FailedGenerationTest, ARefusedConnectionShowsTheFirstDialogAfterTwoLogLines)
{
    SucceedOnce();
    const std::string url = "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/chart";
    PointAt(url);
    Type("second");
    Window().btnGenerate->click();

    // The MimeType line needs an answer, so a refused connection ends the log after two lines.
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              "URL to post to: " + url,
                              "Generate POST data: chs=400x400&cht=qr&chld=M&chl=second",
                          }));
    // Asserted, not expected, because boxes[0] is read next.
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "Приложението не може да се свърже с Google API!");
    EXPECT_EQ(host.boxes[0].caption, "QR code generator");
    EXPECT_EQ(host.boxes[0].icon, TMessageIcon::None);
    ExpectUnchangedPictureAndCount();
}

TEST_F(FailedGenerationTest, AnAnswerThatIsNoPngShowsTheSecondDialogAfterThreeLogLines)
{
    SucceedOnce();
    struct UnusableAnswer {
        const char* name;
        std::string answer;
        // What the third log line reports: the answer's own content type.
        std::string mimeType;
    };
    const UnusableAnswer answers[] = {
        {"error page", HttpAnswer("400 Bad Request", "text/plain", "chs: size too small for the symbol"), "text/plain"},
        {"empty body", HttpAnswer("200 OK", "image/png", ""), "image/png"},
        {"truncated picture", HttpAnswer("200 OK", "image/png", PngBytes(50, 50).substr(0, 60)), "image/png"},
    };
    // SucceedOnce runs once for all rounds, so each failure must also leave the picture and count
    // intact for the next.
    for (const auto& [name, answer, mimeType] : answers) {
        LoopbackServer server(answer);
        PointAt(server.Url());
        Type("second");
        // Boxes and log gather across rounds; clearing both keeps the checks on one box and three
        // lines valid.
        host.boxes.clear();
        Window().statusMemo->Lines()->Clear();
        Window().btnGenerate->click();
        server.Request();

        EXPECT_EQ(LogLines(), (std::vector<std::string>{
                                  "URL to post to: " + server.Url(),
                                  "Generate POST data: chs=400x400&cht=qr&chld=M&chl=second",
                                  "HTTP MimeType: " + mimeType,
                              }))
            << name;
        ASSERT_EQ(host.boxes.size(), 1u) << name;
        EXPECT_EQ(host.boxes[0].text, "Приложението не може да извлече image data") << name;
        EXPECT_EQ(host.boxes[0].icon, TMessageIcon::None);
        ExpectUnchangedPictureAndCount();
    }
}

TEST_F(WindowTest, ARefusedConnectionAfterStartKeepsThePlaceholder)
{
    PointAt("http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/chart");
    Type("x");
    Window().btnGenerate->click();
    EXPECT_EQ(ShownClass(), "TJPEGImage");
    // Save is enabled after this click even though the connection failed and the placeholder is
    // still shown.
    EXPECT_TRUE(Window().btnSave->isEnabled());
    EXPECT_EQ(LogLines().size(), 2u);
    EXPECT_EQ(Window().GeneratedCount, 0);
}

}  // namespace
