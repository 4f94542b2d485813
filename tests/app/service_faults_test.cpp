// Generate against a chart service that misbehaves: silent, refusing, cut
// off, answering with something that is no picture, or with a picture in an
// unusual framing or size. Each click ends in the dialog its failure calls
// for, or in success, leaves the window as it was apart from what the click
// itself changes, leaks nothing, and the next good click succeeds.
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>

#include "platform/net/httpsend.h"
#include "support/loopback_server.h"
#include "support/png_bytes.h"
#include "window_fixture.h"

namespace {

enum class Outcome {
    Shown,           // the answer is the picture
    RequestFailed,   // "cannot reach the service"
    AnswerUnusable,  // "cannot extract the image data"
};

const char* const ServiceUnreachable = "Приложението не може да се свърже с Google API!";
const char* const NoImageData = "Приложението не може да извлече image data";

// Long enough for any answer that keeps coming; a case that stalls sets a
// shorter one so that it fails in about a second, well before a late
// service would answer (LoopbackServer::LateAnswerDelayMs).
constexpr int PatientTimeout = 10000;
constexpr int StallTimeout = 400;

struct ServiceFault {
    std::string name;
    // The bytes the service answers with, given the address of another
    // service that has a picture; empty: nobody listens, the connection is
    // refused.
    std::function<std::string(const std::string& elsewhere)> answer;
    LoopbackServer::Then then = LoopbackServer::Then::Close;
    int timeout = PatientTimeout;
    Outcome outcome = Outcome::AnswerUnusable;
    // The third log line's content type, when the exchange completes.
    std::string mimeType = {};
    // The picture shown on success.
    int width = 0;
    int height = 0;
};

void PrintTo(const ServiceFault& fault, std::ostream* os)
{
    *os << fault.name;
}

// Bytes that look like nothing, the same on every run.
std::string Noise(std::size_t size)
{
    std::mt19937 engine(20240917);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(engine() & 0xFF);
    return bytes;
}

const std::string PngSignature("\x89PNG\r\n\x1a\n", 8);

// An answer that announces the whole body but carries only its first half.
std::string HalfOfItsLength(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body.substr(0, body.size() / 2);
}

// An answer read to the close, carrying the first half of the body.
std::string HalfToTheClose(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n" + body.substr(0, body.size() / 2);
}

// An HTTP/1.1 answer in chunks of the size given, as services that do not
// know the length in advance send it.
std::string ChunkedAnswer(const std::string& body, std::size_t piece)
{
    std::ostringstream out;
    out << "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += piece) {
        const std::size_t size = std::min(piece, body.size() - at);
        out << std::hex << size << "\r\n" << body.substr(at, size) << "\r\n";
    }
    out << "0\r\n\r\n";
    return out.str();
}

std::vector<ServiceFault> Faults()
{
    using Then = LoopbackServer::Then;
    // A picture stored without compression, so that cutting it in half cuts
    // inside its image data.
    const auto storedPicture = [] { return PngBytes(64, 64, 0); };
    const std::size_t fiftyMegabytes = 50'000'000;
    return {
        // The picture would come, but only after the client has given up.
        {.name = "NoAnswerWithinTheTimeOut",
         .answer = [](const std::string&) { return HttpAnswer("200 OK", "image/png", PngBytes(64, 64)); },
         .then = Then::Late,
         .timeout = StallTimeout,
         .outcome = Outcome::RequestFailed},
        {.name = "StallsHalfwayThroughTheBody",
         .answer = [=](const std::string&) { return HalfOfItsLength(storedPicture()); },
         .then = Then::Hold,
         .timeout = StallTimeout,
         .outcome = Outcome::RequestFailed},
        {.name = "ConnectionRefused", .answer = nullptr, .outcome = Outcome::RequestFailed},
        {.name = "ResetMidBody",
         .answer = [=](const std::string&) { return HalfOfItsLength(storedPicture()); },
         .then = Then::Reset,
         .outcome = Outcome::RequestFailed},
        // Without a length only the end of the connection ends the body: a
        // reset must not pass for that end.
        {.name = "ResetMidBodyOfAnAnswerReadToTheClose",
         .answer = [=](const std::string&) { return HalfToTheClose(storedPicture()); },
         .then = Then::Reset,
         .outcome = Outcome::RequestFailed},
        {.name = "ServerErrorWithAnHtmlPage",
         .answer =
             [](const std::string&) {
                 return HttpAnswer("500 Internal Server Error", "text/html; charset=UTF-8",
                                   "<!DOCTYPE html>\n<html><head><title>500 Server Error</title></head>"
                                   "<body><h1>Server Error</h1><p>The server encountered an error.</p></body></html>\n");
             },
         .mimeType = "text/html; charset=UTF-8"},
        {.name = "TruncatedPicture",
         .answer =
             [=](const std::string&) {
                 const std::string picture = storedPicture();
                 return HttpAnswer("200 OK", "image/png", picture.substr(0, picture.size() / 2));
             },
         .mimeType = "image/png"},
        {.name = "PictureWithoutItsEndChunk",
         .answer =
             [](const std::string&) {
                 const std::string picture = PngBytes(64, 64);
                 return HttpAnswer("200 OK", "image/png", picture.substr(0, picture.size() - 12));
             },
         .mimeType = "image/png"},
        {.name = "Garbage",
         .answer = [](const std::string&) { return HttpAnswer("200 OK", "application/octet-stream", Noise(65536)); },
         .mimeType = "application/octet-stream"},
        {.name = "GarbageAfterThePngSignature",
         .answer = [](const std::string&) { return HttpAnswer("200 OK", "image/png", PngSignature + Noise(4096)); },
         .mimeType = "image/png"},
        // The redirection points at a service with a good picture; going
        // there would be a success, staying is the second dialog.
        {.name = "RedirectIsNotFollowed",
         .answer =
             [](const std::string& elsewhere) {
                 const std::string page = "<html><body>Moved <a href=\"" + elsewhere + "\">here</a></body></html>";
                 return "HTTP/1.0 302 Found\r\nLocation: " + elsewhere + "\r\nContent-Type: text/html\r\nContent-Length: " +
                        std::to_string(page.size()) + "\r\n\r\n" + page;
             },
         .mimeType = "text/html"},
        // The service keeps the connection open: only the chunk framing can
        // end the body.
        {.name = "ChunkedPicture",
         .answer = [](const std::string&) { return ChunkedAnswer(PngBytes(77, 55, 0), 1000); },
         .then = Then::Hold,
         .outcome = Outcome::Shown,
         .mimeType = "image/png",
         .width = 77,
         .height = 55},
        {.name = "PictureWithoutContentType",
         .answer =
             [](const std::string&) {
                 const std::string picture = PngBytes(70, 50);
                 return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(picture.size()) + "\r\n\r\n" + picture;
             },
         .outcome = Outcome::Shown,
         .mimeType = "text/html",
         .width = 70,
         .height = 50},
        {.name = "PictureReadToTheClose",
         .answer = [](const std::string&) { return "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n" + PngBytes(66, 44); },
         .outcome = Outcome::Shown,
         .mimeType = "image/png",
         .width = 66,
         .height = 44},
        // The status is not examined: a picture is a picture.
        {.name = "ServerErrorWithAPicture",
         .answer = [](const std::string&) { return HttpAnswer("500 Internal Server Error", "image/png", PngBytes(61, 41)); },
         .outcome = Outcome::Shown,
         .mimeType = "image/png",
         .width = 61,
         .height = 41},
        // A few hundred bytes whose header asks for 65535 x 65535 RGB, more
        // storage than an image may have.
        {.name = "PictureBeyondTheStorageLimit",
         .answer =
             [](const std::string&) {
                 const testpng::Bytes picture =
                     testpng::SimplePng(testpng::IhdrData(65535, 65535, 8, 2), testpng::Bytes(1 + 65535 * 3, 0));
                 return HttpAnswer("200 OK", "image/png", std::string(picture.begin(), picture.end()));
             },
         .mimeType = "image/png"},
        {.name = "FiftyMegabytesOfNoPicture",
         .answer =
             [=](const std::string&) {
                 std::string page = "<html><body>";
                 page.resize(fiftyMegabytes, 'x');
                 return HttpAnswer("200 OK", "text/html", page);
             },
         .mimeType = "text/html"},
        // 7072 x 7072 grey, stored: 50 MB of image data.
        {.name = "FiftyMegabytePicture",
         .answer =
             [=](const std::string&) {
                 const std::string picture = PngBytes(7072, 7072, 0);
                 EXPECT_GE(picture.size(), fiftyMegabytes);
                 return HttpAnswer("200 OK", "image/png", picture);
             },
         .outcome = Outcome::Shown,
         .mimeType = "image/png",
         .width = 7072,
         .height = 7072},
    };
}

// Open file descriptors of this process: a connection left open shows here.
int OpenDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

class MisbehavingService : public WindowTest, public ::testing::WithParamInterface<ServiceFault> {
protected:
    // One good click against a well-behaved service.
    void GenerateFrom(const std::string& answer, const std::string& text)
    {
        LoopbackServer server(answer);
        PointAt(server.Url());
        Type(text);
        Window().btnGenerate->click();
        server.Request();
    }
};

TEST_P(MisbehavingService, TheClickEndsInItsDialogOrSuccessAndTheWindowStaysUsable)
{
    const ServiceFault& fault = GetParam();
    TfrmMain& w = Window();
    w.ChartSettings.RequestTimeout = fault.timeout;

    // A first picture is shown; from then on each shown copy is of the same
    // kind, so the graphics objects alive stay as many.
    GenerateFrom(HttpAnswer("200 OK", "image/png", PngBytes(120, 120)), "first");
    ASSERT_EQ(Window().GeneratedCount, 1);
    ASSERT_TRUE(host.boxes.empty());
    TGraphic* const firstPicture = w.imgQR->Picture()->Graphic();
    const GdiObjectCounts graphicsObjects = GdiLiveObjects();
    const int descriptors = OpenDescriptors();

    // An empty click first disables Save and Print and says so in the label,
    // so that what the click under test sets is seen.
    Type("");
    w.btnGenerate->click();
    ASSERT_FALSE(w.btnSave->isEnabled());
    ASSERT_EQ(w.Label_error->Caption(), "Въведете текст или URL адрес в полето!");
    w.statusMemo->Lines()->Clear();

    std::string url;
    {
        LoopbackServer elsewhere(HttpAnswer("200 OK", "image/png", PngBytes(33, 33)));
        std::optional<LoopbackServer> service;
        if (fault.answer) {
            service.emplace(fault.answer(elsewhere.Url()), fault.then);
            url = service->Url();
        } else {
            url = "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/chart";
        }
        PointAt(url);
        Type("second");
        w.btnGenerate->click();

        if (service) {
            const std::string request = service->Request();
            EXPECT_TRUE(request.starts_with("POST /chart HTTP/1.0\r\n")) << request.substr(0, 200);
            EXPECT_TRUE(request.ends_with("\r\n\r\nchs=400x400&cht=qr&chld=M&chl=second")) << request.substr(0, 200);
        }
        EXPECT_EQ(elsewhere.Request(), "") << "a request went to another address";
    }

    std::vector<std::string> log = {
        "URL to post to: " + url,
        "Generate POST data: chs=400x400&cht=qr&chld=M&chl=second",
    };
    if (fault.outcome != Outcome::RequestFailed) log.push_back("HTTP MimeType: " + fault.mimeType);
    if (fault.outcome == Outcome::Shown) log.push_back("QR code status: QR - КОДА Е ГОТОВ!");
    EXPECT_EQ(LogLines(), log);

    EXPECT_TRUE(w.btnSave->isEnabled());
    EXPECT_TRUE(w.btnPrint->isEnabled());
    EXPECT_EQ(w.Label_error->Caption(), "");
    EXPECT_EQ(w.Label_redy->Caption(), "QR - КОДА Е ГОТОВ!");
    EXPECT_EQ(ShownClass(), "TPNGObject");
    if (fault.outcome == Outcome::Shown) {
        EXPECT_TRUE(host.boxes.empty());
        EXPECT_NE(w.imgQR->Picture()->Graphic(), firstPicture);
        EXPECT_EQ(w.imgQR->Picture()->Width(), fault.width);
        EXPECT_EQ(w.imgQR->Picture()->Height(), fault.height);
        EXPECT_EQ(Window().GeneratedCount, 2);
    } else {
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0].text, fault.outcome == Outcome::RequestFailed ? ServiceUnreachable : NoImageData);
        EXPECT_EQ(host.boxes[0].caption, "QR code generator");
        EXPECT_EQ(host.boxes[0].icon, TMessageIcon::None);
        EXPECT_EQ(w.imgQR->Picture()->Graphic(), firstPicture);
        EXPECT_EQ(w.imgQR->Picture()->Width(), 120);
        EXPECT_EQ(Window().GeneratedCount, 1);
        // The failed click's client and image are gone, and with them every
        // graphics object and connection they held.
        EXPECT_EQ(GdiLiveObjects(), graphicsObjects);
        EXPECT_EQ(OpenDescriptors(), descriptors);
    }

    // The next good click works as on a fresh window.
    const std::size_t boxes = host.boxes.size();
    const std::int32_t count = Window().GeneratedCount;
    w.statusMemo->Lines()->Clear();
    GenerateFrom(HttpAnswer("200 OK", "image/png", PngBytes(90, 60)), "third");
    EXPECT_EQ(host.boxes.size(), boxes);
    EXPECT_EQ(LogLines().size(), 4u);
    EXPECT_EQ(LogLines().back(), "QR code status: QR - КОДА Е ГОТОВ!");
    EXPECT_EQ(w.imgQR->Picture()->Width(), 90);
    EXPECT_EQ(w.imgQR->Picture()->Height(), 60);
    EXPECT_EQ(Window().GeneratedCount, count + 1);
    EXPECT_EQ(GdiLiveObjects(), graphicsObjects);
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(Faults, MisbehavingService, ::testing::ValuesIn(Faults()),
                         [](const ::testing::TestParamInfo<ServiceFault>& info) { return info.param.name; });

// The wait itself is the client's (its tests hold the figure); the window
// keeps it unless it is made with another.
TEST_F(WindowTest, EachWaitOfTheChartRequestIsTheClientsOwnUnlessTheWindowIsToldOtherwise)
{
    EXPECT_EQ(Window().ChartSettings.RequestTimeout, THTTPSend().Timeout);
    TChartSettings shorter;
    shorter.RequestTimeout = 1000;
    EXPECT_EQ(TfrmMain(shorter).ChartSettings.RequestTimeout, 1000);
}

}  // namespace
