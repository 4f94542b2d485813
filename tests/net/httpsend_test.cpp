/*
 * Drives THTTPSend against a server on the loopback address and checks both sides of an exchange:
 * the exact request bytes the server received, and what the client holds afterwards. Document and
 * MimeType serve in both directions: they carry the request body and its type into HTTPMethod, and
 * the answer's body and type out of it. A test therefore fills them before the call and reads them
 * after it. The later tests cover failed exchanges, the size limit, proxy variables in the
 * environment and a client used twice.
 */
#include "platform/net/httpsend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "platform/net/formencode.h"
#include "support/loopback_server.h"

namespace {


constexpr const char* FormType = "application/x-www-form-urlencoded";

// Builds the string from an iterator pair rather than from a C string, so zero bytes inside a
// body, as in BinaryBody, do not cut it short.
std::string DocumentText(THTTPSend& http)
{
    const auto& bytes = http.Document.Bytes();
    return std::string(bytes.begin(), bytes.end());
}

void PutDocument(THTTPSend& http, const std::string& body)
{
    http.Document.WriteBuffer(body.data(), body.size());
}

// Builds the expected request head. The lines in more follow User-Agent, which is where the tests
// expect the content lines and then the caller's own headers. Each line ends in CRLF, and the
// final CRLF makes the empty line that closes the head, so a body can be appended directly.
std::string Head(const std::string& requestLine, int port, const std::vector<std::string>& more = {})
{
    std::string head = requestLine + "\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\nUser-Agent: Mozilla/4.0 (compatible; Synapse)\r\n";
    for (const std::string& line : more) head += line + "\r\n";
    return head + "\r\n";
}

TEST(THTTPSend, CreationDefaults)
{
    // Other tests lean on these defaults: the extra-header test expects text/html because it sets
    // no MimeType, and Head() spells out the keep-alive and agent lines. A ResultCode of 0 is also
    // what a failed exchange must show.
    THTTPSend http;
    EXPECT_TRUE(http.Headers.empty());
    EXPECT_EQ(http.Document.Size(), 0);
    EXPECT_EQ(http.MimeType, "text/html");
    EXPECT_EQ(http.Protocol, "1.0");
    EXPECT_TRUE(http.KeepAlive);
    EXPECT_EQ(http.KeepAliveTimeout, 300);
    EXPECT_EQ(http.UserAgent, "Mozilla/4.0 (compatible; Synapse)");
    EXPECT_EQ(http.Timeout, 90000);
    EXPECT_EQ(http.ResultCode, 0);
}

// --- the request as sent ------------------------------------------------------

struct ChartRequestCase {
    int width;
    int height;
    std::string text;
    std::string body;  // as it must arrive
};

void PrintTo(const ChartRequestCase& c, std::ostream* os)
{
    *os << c.body;
}

class ChartRequestBytes : public testing::TestWithParam<ChartRequestCase> {};

// The chart request: the seven head lines in their order, the empty line and
// the body, and not one byte more.
TEST_P(ChartRequestBytes, HeadLinesAndBodyExactly)
{
    const ChartRequestCase& c = GetParam();
    LoopbackServer server("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    THTTPSend http;
    // Only the text goes through FormUrlEncode; the separators must stay bare. The expected body
    // is written out in the table, so a wrong encoding cannot cancel itself out in the comparison.
    PutDocument(http, "chs=" + std::to_string(c.width) + "x" + std::to_string(c.height) + "&cht=qr&chld=M&chl=" +
                          FormUrlEncode(c.text));
    http.MimeType = FormType;

    ASSERT_TRUE(http.HTTPMethod("POST", server.Url()));

    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // Content-Length counts the encoded body, not the text. For the 0x0 case the text is one
    // space, but the body chs=0x0&cht=qr&chld=M&chl=+ is 27 bytes long.
    EXPECT_EQ(requests[0], Head("POST /chart HTTP/1.0", server.Port(),
                                {"Content-Type: application/x-www-form-urlencoded",
                                 "Content-Length: " + std::to_string(c.body.size())}) +
                               c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ChartRequestBytes,
    testing::Values(ChartRequestCase{400, 400, "abc", "chs=400x400&cht=qr&chld=M&chl=abc"},
                    ChartRequestCase{400, 400, "a b&c", "chs=400x400&cht=qr&chld=M&chl=a+b%26c"},
                    ChartRequestCase{250, 250, "first\r\nsecond", "chs=250x250&cht=qr&chld=M&chl=first%0D%0Asecond"},
                    ChartRequestCase{0, 0, " ", "chs=0x0&cht=qr&chld=M&chl=+"},
                    ChartRequestCase{1000, 1000, "\xD0\x96", "chs=1000x1000&cht=qr&chld=M&chl=%D0%96"}));

TEST(THTTPSend, GetSendsNoBodyLinesAndKeepsThePathWithItsQuery)
{
    LoopbackServer server("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    THTTPSend http;
    ASSERT_TRUE(http.HTTPMethod("GET", server.Url("/chart?cht=qr&chl=a")));
    ASSERT_EQ(server.Requests().size(), 1u);
    // With an empty Document, a GET carries neither Content-Type nor Content-Length, so Head()
    // gets no extra lines, and the query stays in the request line.
    EXPECT_EQ(server.Requests()[0], Head("GET /chart?cht=qr&chl=a HTTP/1.0", server.Port()));
}

TEST(THTTPSend, ExtraHeaderLinesComeLast)
{
    LoopbackServer server("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    THTTPSend http;
    // Entries are bare lines; the client adds the line ends. They must arrive in list order, after
    // the content lines that the client makes itself.
    http.Headers = {"X-One: 1", "X-Two: 2"};
    PutDocument(http, "x=1");
    ASSERT_TRUE(http.HTTPMethod("POST", server.Url()));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0],
              Head("POST /chart HTTP/1.0", server.Port(),
                   {"Content-Type: text/html", "Content-Length: 3", "X-One: 1", "X-Two: 2"}) + "x=1");
}

struct HostCase {
    std::string url;
    std::string host;
};

void PrintTo(const HostCase& c, std::ostream* os)
{
    *os << testing::PrintToString(c.url);
}

class HostField : public testing::TestWithParam<HostCase> {};

// The default port depends on the scheme: 80 is dropped for http but kept for https, whose default
// is 443. An IPv6 address keeps its brackets, since the colon before the port would otherwise be
// ambiguous. Another scheme, a missing scheme or an empty address gives an empty value.
TEST_P(HostField, PortOnlyWhenNotTheDefault)
{
    EXPECT_EQ(HostFieldValue(GetParam().url), GetParam().host);
}

INSTANTIATE_TEST_SUITE_P(Urls, HostField,
                         testing::Values(HostCase{"http://chart.example.com/chart", "chart.example.com"},
                                         HostCase{"http://chart.example.com:80/chart", "chart.example.com"},
                                         HostCase{"http://chart.example.com:8080/chart", "chart.example.com:8080"},
                                         HostCase{"http://127.0.0.1:43/chart", "127.0.0.1:43"},
                                         HostCase{"http://[::1]:8080/chart", "[::1]:8080"},
                                         HostCase{"https://chart.example.com/chart", "chart.example.com"},
                                         HostCase{"https://chart.example.com:80/chart", "chart.example.com:80"},
                                         HostCase{"ftp://chart.example.com/chart", ""},
                                         HostCase{"chart.example.com/chart", ""}, HostCase{"", ""}));

// --- the answer ---------------------------------------------------------------

struct AnswerCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    std::string name;
    std::string answer;
    // What the server does once the answer is out. Hold leaves the connection open, so the client
    // has to find the end from the length or the chunks; Close is needed for an answer that has
    // neither.
    LoopbackServer::Then then;
    int status;
    std::string mimeType;
    std::string body;
};

void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class Answers : public testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, BodyTypeAndStatus)
{
    const AnswerCase& c = GetParam();
    LoopbackServer server(c.answer, c.then);
    THTTPSend http;
    // Where the server holds the connection open, only reading by length
    // or chunks ends the exchange; this limit turns a wrong read into a
    // failure instead of a long wait.
    http.Timeout = 5000;
    PutDocument(http, "chs=1x1");
    // Differs from the types expected back, so a MimeType left over from the request would show.
    // An answer without Content-Type must give text/html, not this value.
    http.MimeType = FormType;

    ASSERT_TRUE(http.HTTPMethod("POST", server.Url()));

    EXPECT_EQ(http.ResultCode, c.status);
    EXPECT_EQ(http.MimeType, c.mimeType);
    EXPECT_EQ(DocumentText(http), c.body);
    // The client must rewind Document after filling it, so that a caller can read the answer from
    // its first byte.
    EXPECT_EQ(http.Document.Position(), 0);
    EXPECT_EQ(server.Requests().size(), 1u);
}

// The length is given because the literal holds zero bytes: 8 bytes of PNG signature, 4 of chunk
// length and 4 of chunk name make 16. It also holds CRLF, which must not be taken for the end of a
// line in the body.
const std::string BinaryBody("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

INSTANTIATE_TEST_SUITE_P(
    Framings, Answers,
    testing::Values(
        AnswerCase{"ByContentLength",
                   "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: 5\r\n\r\nhello",
                   LoopbackServer::Then::Hold, 200, "image/png", "hello"},
        AnswerCase{"Chunked",
                   "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
                   LoopbackServer::Then::Hold, 200, "image/png", "hello world"},
        AnswerCase{"ToTheClose", "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n" + BinaryBody,
                   LoopbackServer::Then::Close, 200, "image/png", BinaryBody},
        AnswerCase{"WithoutContentType", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok",
                   LoopbackServer::Then::Close, 200, "text/html", "ok"},
        AnswerCase{"ContentTypeTrimmed",
                   "HTTP/1.0 200 OK\r\nContent-Type:   text/plain; charset=utf-8  \r\nContent-Length: 2\r\n\r\nok",
                   LoopbackServer::Then::Close, 200, "text/plain; charset=utf-8", "ok"},
        AnswerCase{"EmptyBody", "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: 0\r\n\r\n",
                   LoopbackServer::Then::Close, 200, "image/png", ""},
        AnswerCase{"ErrorStatus",
                   "HTTP/1.0 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\nbad chs\r\n",
                   LoopbackServer::Then::Close, 400, "text/plain", "bad chs\r\n"},
        // Not followed: exactly one request, and the redirection is the answer.
        AnswerCase{"RedirectNotFollowed",
                   "HTTP/1.0 302 Found\r\nLocation: /elsewhere\r\nContent-Type: text/html\r\n"
                   "Content-Length: 5\r\n\r\nmoved",
                   LoopbackServer::Then::Close, 302, "text/html", "moved"}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

// --- failures -------------------------------------------------------------------

struct FailureCase {
    std::string name;
    // An answer, or none for a closed port.
    std::optional<std::string> answer;
    LoopbackServer::Then then;
    // With an address of its own and no answer, a case starts neither a server nor a closed port.
    std::string url;  // empty: the server's (or the closed port's) /chart
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class Failures : public testing::TestWithParam<FailureCase> {};

// A failed exchange is false, never an exception, and leaves no answer.
TEST_P(Failures, ReturnFalse)
{
    const FailureCase& c = GetParam();
    // Both are declared outside the branches, so whichever one is created lives until the request
    // is over.
    std::optional<LoopbackServer> server;
    std::optional<BoundSocket> closedPort;
    std::string url = c.url;
    if (c.answer) {
        server.emplace(*c.answer, c.then);
        if (url.empty()) url = server->Url();
    } else if (url.empty()) {
        closedPort.emplace(false);
        url = "http://127.0.0.1:" + std::to_string(closedPort->Port()) + "/chart";
    }
    THTTPSend http;
    // Kept short because NeverAnswers and HeadOnlyThenSilence hold the connection open, and only
    // this limit ends them.
    http.Timeout = 300;
    PutDocument(http, "chs=1x1");
    http.MimeType = FormType;

    // Starts as true so that an exception, which would leave it unassigned, also fails the check
    // for false.
    bool result = true;
    EXPECT_NO_THROW(result = http.HTTPMethod("POST", url));

    EXPECT_FALSE(result);
    // The request body must be gone too, and so must a partial answer: ShorterThanItsLength
    // delivers 5 of 100 bytes, and none may remain. MimeType keeps the request's value, and
    // ResultCode is 0 even where a 200 status line had arrived.
    EXPECT_EQ(http.Document.Size(), 0);
    EXPECT_EQ(http.MimeType, FormType);
    EXPECT_EQ(http.ResultCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Failures,
    testing::Values(FailureCase{"ConnectionRefused", std::nullopt, LoopbackServer::Then::Close, ""},
                    FailureCase{"NeverAnswers", "", LoopbackServer::Then::Hold, ""},
                    FailureCase{"HeadOnlyThenSilence", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n",
                                LoopbackServer::Then::Hold, ""},
                    FailureCase{"ShorterThanItsLength", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nhello",
                                LoopbackServer::Then::Close, ""},
                    FailureCase{"NoStatusLine", "hello", LoopbackServer::Then::Close, ""},
                    FailureCase{"ClosedWithoutAnswer", "", LoopbackServer::Then::Close, ""},
                    FailureCase{"NotHttp", std::nullopt, LoopbackServer::Then::Close, "ftp://127.0.0.1/chart"},
                    FailureCase{"NoAddress", std::nullopt, LoopbackServer::Then::Close, "not an address"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// An answer longer than the largest taken ends the exchange as failed; one
// just within it arrives whole.
TEST(Answers, LongerThanTheLargestTakenFail)
{
    const std::string body(5000, 'x');
    // The limit counts the body alone: 5000 bytes pass a limit of 5000 although the head comes on
    // top of them. One byte less must fail and leave Document empty.
    for (const std::size_t limit : {std::size_t{4999}, std::size_t{5000}}) {
        LoopbackServer server("HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n" + body, LoopbackServer::Then::Close);
        THTTPSend http;
        http.Timeout = 2000;
        http.MaxAnswerBytes = limit;
        PutDocument(http, "chs=1x1");
        const bool result = http.HTTPMethod("POST", server.Url());
        EXPECT_EQ(result, limit == 5000) << limit;
        EXPECT_EQ(http.Document.Size(), limit == 5000 ? 5000 : 0) << limit;
    }
}

// Sets environment variables for one test and puts the old values back.
class EnvironmentOverride {
public:
    // A null value removes the variable. The old value is saved only on the first call for a name,
    // so setting the same name twice still restores what was there before the test.
    void Set(const std::string& name, const char* value)
    {
        if (!saved_.contains(name)) {
            // getenv returns a pointer into the environment, which a later setenv may invalidate,
            // so the text is copied at once. An empty optional marks a variable that did not
            // exist, as distinct from one that was empty.
            const char* old = std::getenv(name.c_str());
            saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value != nullptr)
            setenv(name.c_str(), value, 1);
        else
            unsetenv(name.c_str());
    }
    // Runs on every way out of the test body, including the early return of a failed ASSERT.
    ~EnvironmentOverride()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(THTTPSend, IgnoresProxiesOfTheEnvironment)
{
    LoopbackServer proxy("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nproxy");
    LoopbackServer server("HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\ndirect");
    EnvironmentOverride environment;
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.Port());
    // Set before the client is created, so the values are in place whether they are read at
    // construction or at the request. Both spellings are covered.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) environment.Set(name, proxyUrl.c_str());
    for (const char* name : {"no_proxy", "NO_PROXY"}) environment.Set(name, nullptr);
    THTTPSend http;
    PutDocument(http, "chs=1x1");

    ASSERT_TRUE(http.HTTPMethod("POST", server.Url()));

    EXPECT_EQ(DocumentText(http), "direct");
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(proxy.Requests().empty());
}

// One client may serve several exchanges; each starts from its own Document.
TEST(THTTPSend, SecondExchangeSendsTheNewDocument)
{
    LoopbackServer server("HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: 6\r\n\r\nanswer");
    THTTPSend http;
    PutDocument(http, "one");
    ASSERT_TRUE(http.HTTPMethod("POST", server.Url()));
    // After the first exchange Document holds the answer, so it has to be emptied before the next
    // body is written, or bytes of the old answer could be sent along with it.
    http.Document.Clear();
    PutDocument(http, "two!");
    ASSERT_TRUE(http.HTTPMethod("POST", server.Url()));

    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].ends_with("\r\n\r\none"));
    EXPECT_TRUE(requests[1].ends_with("Content-Length: 4\r\n\r\ntwo!"));
    EXPECT_EQ(DocumentText(http), "answer");
}

}  // namespace
