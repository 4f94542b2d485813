// Hostile clients against a running qr-chart-server (loopback, bounded in
// bytes and time). For each: the answer expected, the server's memory
// bounded, and a normal request answered within a second while the hostile
// connections are still open.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/chart/raw_http.h"
#include "tests/chart/server_process.h"

namespace {

using chart_test::Answer;
using chart_test::ChartServer;
using chart_test::Connection;
using chart_test::ParseAnswers;

using Clock = std::chrono::steady_clock;

const std::string NormalQuery = "cht=qr&chs=400x400&chld=M&chl=https%3A%2F%2Fexample.com%2F";
const std::string NormalGet = "GET /chart?" + NormalQuery + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";

// The server is built as this test is. ThreadSanitizer shadows every page
// the server touches, its connections' memory among them, several times
// over; AddressSanitizer also holds freed memory back for a while. Resident
// sizes there say little of the server's own; the sanitizers' leak check at
// its exit does the counting instead.
#if defined(__SANITIZE_THREAD__)
constexpr bool MeasuresPeakMemory = false;
constexpr bool MeasuresMemoryGrowth = false;
#elif defined(__SANITIZE_ADDRESS__)
constexpr bool MeasuresPeakMemory = true;  // its shadow is an eighth, within the bound
constexpr bool MeasuresMemoryGrowth = false;
#else
constexpr bool MeasuresPeakMemory = true;
constexpr bool MeasuresMemoryGrowth = true;
#endif

// Limits small enough that a test sees them act within seconds; workers
// fewer than the hostile connections.
const std::vector<std::string> Limits = {"--workers",          "2",    "--idle-timeout",    "1",
                                         "--request-deadline", "1500", "--max-per-address", "64",
                                         "--max-connections",  "100"};

// A normal request on a new connection, answered 200 with a whole picture
// within a second.
void ExpectNormalRequestAnswered(int port)
{
    const Clock::time_point start = Clock::now();
    const Answer answer = chart_test::Exchange(port, NormalGet + "Connection: close\r\n\r\n", 1000);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ(answer.status, 200) << "a normal request was not answered meanwhile";
    EXPECT_TRUE(answer.body.starts_with("\x89PNG\r\n\x1A\n"));
    EXPECT_LT(elapsed, 1000);
}

// Sends up to limit bytes of pieces while the server takes them, without
// waiting longer than a moment for it; the bytes it took.
std::size_t Flood(Connection& connection, const std::string& piece, std::size_t limit)
{
    std::size_t sent = 0;
    while (sent < limit) {
        // 200 ms without room to write means that the server has stopped reading and the buffers
        // are full.
        pollfd p{connection.Fd(), POLLOUT, 0};
        if (poll(&p, 1, 200) <= 0 || (p.revents & (POLLERR | POLLHUP))) break;
        // MSG_DONTWAIT makes send take what fits instead of blocking, and MSG_NOSIGNAL turns a
        // closed peer into an error instead of a SIGPIPE that would end the test program. The last
        // send may carry the count past limit, by less than one piece.
        const ssize_t n = send(connection.Fd(), piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    return sent;
}

struct HostileCase {
    // Becomes part of the test's name, so it must be unique and hold just letters, digits or
    // underscores.
    std::string name;
    // Does its worst on port; checks the answers; calls meanwhile() while its
    // connections are still open.
    std::function<void(int port, const std::function<void()>& meanwhile)> run;
};

// googletest finds this overload through the argument's namespace and prints the name in place of
// the object's raw bytes.
void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class Hostile : public testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, AnsweredAsExpectedWithMemoryBoundedAndOthersServed)
{
    ChartServer server(Limits);
    ASSERT_GT(server.Port(), 0) << "the server did not start";
    ExpectNormalRequestAnswered(server.Port());
    const long before = server.PeakResidentKiB();

    bool calledMeanwhile = false;
    GetParam().run(server.Port(), [&] {
        calledMeanwhile = true;
        ExpectNormalRequestAnswered(server.Port());
    });
    EXPECT_TRUE(calledMeanwhile);

    // Memory for connections is bounded per connection; the cases together
    // stay far below this.
    const long after = server.PeakResidentKiB();
    if (MeasuresPeakMemory) {
        EXPECT_LT(after - before, 16 * 1024) << "peak resident memory grew from " << before << " KiB to " << after << " KiB";
    }
    ExpectNormalRequestAnswered(server.Port());
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Errors();
}

// Header lines and the request of each case.
std::string ManyHeaders(int count, int valueSize)
{
    std::string headers;
    // ManyHeaders(100, 200) makes 21,490 bytes: a hundred lines of 213 characters, plus the 190
    // digits of their numbers.
    for (int i = 0; i < count; ++i) headers += "X-Filler-" + std::to_string(i) + ": " + std::string(valueSize, 'v') + "\r\n";
    return headers;
}

// A GET of a query of that many parameters "pN=1": 460 of them (3.1 KB) are
// more than the server library's per-connection memory holds records for.
std::string ManyParameters(int count)
{
    std::string query;
    for (int i = 0; i < count; ++i) query += (i == 0 ? "" : "&") + std::string("p") + std::to_string(i) + "=1";
    return "GET /chart?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// Sends the request, reads to the close; its answers.
std::vector<Answer> AnswersUntilClosed(int port, const std::string& request, bool& closed, int timeoutMs = 3000)
{
    Connection c(port);
    c.Send(request);
    closed = c.ReadUntilClosed(timeoutMs);
    return ParseAnswers(c.Received());
}

// Request heads that two programs, a proxy and this server, could frame
// differently, each followed by a second request that must never be
// answered from the same connection.
struct Smuggling {
    std::string name;
    std::string request;
};

const std::string Smuggled = "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string Form = "Content-Type: application/x-www-form-urlencoded\r\n";

const Smuggling SmugglingShapes[] = {
    {"two different Content-Length headers",
     "POST /chart HTTP/1.1\r\nHost: x\r\n" + Form + "Content-Length: 27\r\nContent-Length: 4\r\n\r\n" +
         "cht=qr&chs=100x100&chl=abc" + Smuggled},
    {"Transfer-Encoding with Content-Length",
     "POST /chart HTTP/1.1\r\nHost: x\r\n" + Form + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
         Smuggled},
    {"a transfer coding other than chunked",
     "POST /chart HTTP/1.1\r\nHost: x\r\n" + Form + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + Smuggled},
    {"a NUL byte in a header", "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Note: a" + std::string(1, '\0') +
                                   "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + Smuggled},
    {"a NUL byte in the last header",
     "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Note: a" + std::string(1, '\0') + "b\r\n\r\n" + Smuggled},
    {"a NUL byte in the address",
     "GET /healthz" + std::string(1, '\0') + "?x=1 HTTP/1.1\r\nHost: x\r\n\r\n" + Smuggled},
    {"a bare CR in a header",
     "POST /chart HTTP/1.1\r\nHost: x\r\n" + Form + "X-Note: a\rTransfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n" +
         "0\r\n\r\n" + Smuggled},
    {"an HTTP/1.1 request without Host", "GET /healthz HTTP/1.1\r\n\r\n" + Smuggled},
    {"an HTTP/1.1 request with two Host headers", "GET /healthz HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n" + Smuggled},
};

const HostileCase Cases[] = {
    {"HeaderFlood",
     [](int port, const std::function<void()>& meanwhile) {
         // 2 MB of headers on each of four connections: refused once the
         // head outgrows the connection's memory, the rest never read.
         std::vector<std::unique_ptr<Connection>> connections;
         for (int i = 0; i < 4; ++i) {
             connections.push_back(std::make_unique<Connection>(port));
             Connection& c = *connections.back();
             c.Send(NormalGet);
             // The head is never finished, for neither NormalGet nor the filler contains a blank
             // line.
             Flood(c, ManyHeaders(100, 200), 2 << 20);
         }
         meanwhile();
         for (auto& c : connections) {
             EXPECT_TRUE(c->ReadUntilClosed(3000));
             const auto answers = ParseAnswers(c->Received());
             ASSERT_EQ(answers.size(), 1u) << c->Received().substr(0, 200);
             EXPECT_EQ(answers[0].status, 431);
         }
     }},
    {"EndlessHeaderLine",
     [](int port, const std::function<void()>& meanwhile) {
         Connection c(port);
         c.Send(NormalGet + "X-Endless: ");
         // The count covers what the kernel accepted, including bytes still in socket buffers, so
         // it says more than the server itself has read; the 16 MiB leave room for that.
         const std::size_t taken = Flood(c, std::string(64 * 1024, 'a'), 16 << 20);
         EXPECT_LT(taken, std::size_t{16} << 20) << "the server kept reading one header line";
         meanwhile();
         EXPECT_TRUE(c.ReadUntilClosed(3000));
         const auto answers = ParseAnswers(c.Received());
         ASSERT_EQ(answers.size(), 1u) << c.Received().substr(0, 200);
         EXPECT_EQ(answers[0].status, 431);
     }},
    {"SlowHeadersOnMoreConnectionsThanWorkers",
     [](int port, const std::function<void()>& meanwhile) {
         // A byte every 100 ms keeps each connection from being idle; the
         // request deadline (1.5 s) ends them.
         std::vector<std::unique_ptr<Connection>> connections;
         for (int i = 0; i < 8; ++i) {
             connections.push_back(std::make_unique<Connection>(port));
             connections.back()->Send("GET /chart?" + NormalQuery + " HTTP/1.1\r\n");
         }
         const Clock::time_point start = Clock::now();
         bool checked = false;
         int open = 8;
         while (open > 0 && Clock::now() - start < std::chrono::seconds(5)) {
             // Counted afresh in each round, so the loop ends once every send fails, or after 5 s
             // if the server keeps a connection.
             open = 0;
             for (auto& c : connections)
                 if (c->Send("X")) ++open;
             // At 300 ms the deadline of 1500 ms is still far off, so the normal request competes
             // with eight unfinished ones for two workers.
             if (!checked && Clock::now() - start > std::chrono::milliseconds(300)) {
                 meanwhile();
                 checked = true;
             }
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
         }
         EXPECT_TRUE(checked);
         EXPECT_EQ(open, 0) << "slow requests outlived the deadline while still sending";
         for (auto& c : connections) {
             c->ReadFor(100);
             const auto answers = ParseAnswers(c->Received());
             // A connection cut by the deadline may bring an error answer or nothing, and both
             // pass; a success does not.
             EXPECT_TRUE(answers.empty() || answers[0].status >= 400);
         }
     }},
    {"IdleConnections",
     [](int port, const std::function<void()>& meanwhile) {
         std::vector<std::unique_ptr<Connection>> connections;
         // Sixteen connections stay below the 64 set per address, so it is the idle time-out of 1
         // s that has to close them.
         for (int i = 0; i < 16; ++i) connections.push_back(std::make_unique<Connection>(port));
         meanwhile();
         for (auto& c : connections) {
             EXPECT_TRUE(c->ClosedWithin(4000)) << "an idle connection was kept past the idle time-out";
             EXPECT_TRUE(c->Received().empty());
         }
     }},
    {"HugeContentLength",
     [](int port, const std::function<void()>& meanwhile) {
         Connection c(port);
         c.Send("POST /chart HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                "Content-Length: 1000000000000\r\n\r\n");
         // The answer comes before a byte of the body is sent.
         c.ReadFor(1000);
         const auto answers = ParseAnswers(c.Received());
         ASSERT_EQ(answers.size(), 1u) << c.Received();
         // The refusal rests on the announced length alone, and its text has to name the limit,
         // 16384. With the body unread the connection cannot serve another request, hence the
         // close.
         EXPECT_EQ(answers[0].status, 413);
         EXPECT_EQ(answers[0].Header("Connection"), "close");
         EXPECT_NE(answers[0].body.find("16384"), std::string::npos);
         meanwhile();
         EXPECT_TRUE(c.ClosedWithin(2000));
     }},
    {"EndlessChunkedBody",
     [](int port, const std::function<void()>& meanwhile) {
         Connection c(port);
         c.Send("POST /chart HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                "Transfer-Encoding: chunked\r\n\r\n");
         const std::size_t taken = Flood(c, "1000\r\n" + std::string(4096, 'a') + "\r\n", 64 << 20);
         EXPECT_LT(taken, std::size_t{64} << 20) << "the server kept reading the body";
         meanwhile();
         EXPECT_TRUE(c.ClosedWithin(3000));
         // Closing a socket with unread data can reset the connection and lose the answer, so none
         // is accepted, but one that arrives must be 413.
         for (const Answer& answer : ParseAnswers(c.Received())) EXPECT_EQ(answer.status, 413);
     }},
    {"ManyRanges",
     [](int port, const std::function<void()>& meanwhile) {
         std::string ranges = "bytes=0-0";
         // Gives 2700 one-byte ranges in a value of 24,785 bytes, which still has to fit in the
         // head the server accepts, for a 200 is expected.
         for (int i = 1; i < 2700; ++i) ranges += "," + std::to_string(i) + "-" + std::to_string(i);
         const Answer whole = chart_test::Exchange(port, NormalGet + "Connection: close\r\n\r\n");
         const Answer ranged = chart_test::Exchange(port, NormalGet + "Range: " + ranges + "\r\nConnection: close\r\n\r\n");
         EXPECT_EQ(ranged.status, 200) << "Range is ignored: always the whole answer";
         EXPECT_FALSE(ranged.Header("Content-Range"));
         EXPECT_EQ(ranged.body, whole.body);
         meanwhile();
     }},
    {"PipelinedRequests",
     [](int port, const std::function<void()>& meanwhile) {
         Connection c(port);
         std::string requests;
         for (const char* text : {"one", "two", "three"})
             requests += "GET /chart?cht=qr&chs=100x100&chl=" + std::string(text) + " HTTP/1.1\r\nHost: x\r\n\r\n";
         // Only the last request asks for a close, so the three before it must be answered on the
         // open connection, and ReadUntilClosed has an end to wait for.
         requests += "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
         c.Send(requests);
         meanwhile();
         EXPECT_TRUE(c.ReadUntilClosed(3000));
         const auto answers = ParseAnswers(c.Received());
         ASSERT_EQ(answers.size(), 4u);
         for (int i = 0; i < 3; ++i) {
             EXPECT_EQ(answers[i].status, 200);
             EXPECT_EQ(answers[i].Header("Content-Type"), "image/png");
         }
         EXPECT_NE(answers[0].body, answers[1].body);
         // Asking for "two" alone and comparing shows that the second answer belongs to the second
         // request; the check above rules out that the first two pictures are simply alike.
         EXPECT_EQ(answers[1].body, chart_test::Ask(port, false, "cht=qr&chs=100x100&chl=two").body) << "out of order";
         EXPECT_EQ(answers[3].body, "ok\n");
     }},
    {"OtherMethods",
     [](int port, const std::function<void()>& meanwhile) {
         for (const char* method : {"PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "BREW"}) {
             const Answer answer = chart_test::Exchange(
                 port, std::string(method) + " /chart HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
             EXPECT_EQ(answer.status, 405) << method;
             EXPECT_EQ(answer.Header("Allow"), "GET, HEAD, POST") << method;
         }
         meanwhile();
     }},
    {"Http10",
     [](int port, const std::function<void()>& meanwhile) {
         // As the generator asks: HTTP/1.0 with a keep-alive wish, which is
         // not granted.
         Connection c(port);
         c.Send("GET /chart?" + NormalQuery + " HTTP/1.0\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\n\r\n");
         EXPECT_TRUE(c.ReadUntilClosed(3000)) << "an HTTP/1.0 connection was kept open";
         const auto answers = ParseAnswers(c.Received());
         ASSERT_EQ(answers.size(), 1u);
         EXPECT_EQ(answers[0].status, 200);
         EXPECT_EQ(answers[0].Header("Connection"), "close");
         EXPECT_FALSE(answers[0].Header("Keep-Alive"));
         meanwhile();
     }},
    {"Garbage",
     [](int port, const std::function<void()>& meanwhile) {
         std::string garbage;
         // 7919 is odd, so the sequence, which starts 13, 252, runs through all 256 byte values
         // and repeats them 16 times, the same on every run.
         for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 7919 + 13) % 256));
         // The length 11 is given because the literal holds zero bytes, at which the plain
         // constructor would stop.
         for (const std::string& bytes : {garbage, std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),
                                          std::string("GET\r\n\r\n"), std::string("\r\n\r\n\r\n\r\nGET / HTTP/9.9\r\n\r\n")}) {
             Connection c(port);
             c.Send(bytes);
             EXPECT_TRUE(c.ReadUntilClosed(3000));
             for (const Answer& answer : ParseAnswers(c.Received())) EXPECT_GE(answer.status, 400);
         }
         meanwhile();
     }},
    {"QueryOfMoreParametersThanTheLibraryHolds",
     [](int port, const std::function<void()>& meanwhile) {
         // Once answered by nobody and held until the idle time-out, with
         // the request's record never freed (see ManyParameterRequests).
         for (const int count : {460, 500, 2000}) {
             const Clock::time_point start = Clock::now();
             bool closed = false;
             const auto answers = AnswersUntilClosed(port, ManyParameters(count), closed, 900);
             EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900)) << count << " parameters: not answered at once";
             EXPECT_TRUE(closed) << count;
             ASSERT_EQ(answers.size(), 1u) << count;
             EXPECT_EQ(answers[0].status, 414) << count;
             EXPECT_EQ(answers[0].Header("Connection"), "close");
             EXPECT_NE(answers[0].body.find("256 parameters"), std::string::npos) << answers[0].body;
         }
         // As many as may be are served.
         std::string query = NormalQuery;
         for (int i = 4; i < 256; ++i) query += "&p" + std::to_string(i) + "=1";
         const Answer most = chart_test::Exchange(port, "GET /chart?" + query + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
         EXPECT_EQ(most.status, 200) << most.body;
         meanwhile();
     }},
    {"ChunkedBodyPastTheLimit",
     [](int port, const std::function<void()>& meanwhile) {
         // 20 KiB in five chunks, then the end: answered 413 once it has
         // come, and closed.
         std::string body;
         for (int i = 0; i < 5; ++i) body += "1000\r\n" + std::string(4096, 'a') + "\r\n";
         bool closed = false;
         const auto answers = AnswersUntilClosed(
             port, "POST /chart HTTP/1.1\r\nHost: x\r\n" + Form + "Transfer-Encoding: chunked\r\n\r\n" + body + "0\r\n\r\n",
             closed);
         EXPECT_TRUE(closed);
         ASSERT_EQ(answers.size(), 1u);
         EXPECT_EQ(answers[0].status, 413);
         EXPECT_EQ(answers[0].Header("Connection"), "close");
         EXPECT_NE(answers[0].body.find("16384"), std::string::npos);
         meanwhile();
     }},
    {"RequestSmuggling",
     [](int port, const std::function<void()>& meanwhile) {
         for (const Smuggling& shape : SmugglingShapes) {
             bool closed = false;
             const auto answers = AnswersUntilClosed(port, shape.request, closed);
             EXPECT_TRUE(closed) << shape.name;
             ASSERT_EQ(answers.size(), 1u) << shape.name << ": the request after it was answered too";
             EXPECT_EQ(answers[0].status, 400) << shape.name;
             EXPECT_EQ(answers[0].Header("Connection"), "close") << shape.name;
         }
         // Their near relatives that frame one way only are served.
         for (const char* fine :
              {"GET /healthz HTTP/1.0\r\n\r\n", "GET /healthz HTTP/1.1\nHost: x\nConnection: close\n\n",
               "\r\nGET /healthz HTTP/1.1\r\nHost: x\r\nX-Spaced:   a  \r\nConnection: close\r\n\r\n",
               "POST /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc"}) {
             const Answer answer = chart_test::Exchange(port, fine);
             EXPECT_TRUE(answer.status == 200 || answer.status == 405) << answer.status << " for " << fine;
         }
         meanwhile();
     }},
    {"IdleConnectionsFromOneAddressGiveWay",
     [](int port, const std::function<void()>& meanwhile) {
         // More connections that send nothing than the address has places
         // (64): the longest idle give way, and the address's next client
         // is served at once.
         std::vector<std::unique_ptr<Connection>> idle;
         for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<Connection>(port));
         meanwhile();
         for (auto& c : idle) {
             EXPECT_TRUE(c->ClosedWithin(4000));
             EXPECT_TRUE(c->Received().empty());
         }
     }},
    {"IdleConnectionsFromManyAddressesGiveWay",
     [](int port, const std::function<void()>& meanwhile) {
         // Twice the server's places (100) from twenty loopback addresses,
         // each within its own limit: a client from yet another address is
         // served at once.
         std::vector<std::unique_ptr<Connection>> idle;
         for (int i = 0; i < 200; ++i) {
             idle.push_back(std::make_unique<Connection>(port, false, "127.0.0." + std::to_string(2 + i % 20)));
             ASSERT_TRUE(idle.back()->Connected());
         }
         meanwhile();
         for (auto& c : idle) {
             EXPECT_TRUE(c->ClosedWithin(4000));
             EXPECT_TRUE(c->Received().empty());
         }
     }},
    {"TextThatOnlyByteModeHolds",
     [](int port, const std::function<void()>& meanwhile) {
         // Digits mixed into letters at the capacity the docs give for
         // level L: libqrencode's mixed modes overflow, byte mode holds it.
         std::string text;
         while (text.size() < 2950) text += "x1234567y";
         text.resize(2950);
         const Answer answer = chart_test::Ask(port, true, "text=" + text + "&ecLevel=L&size=1000", "/qr");
         EXPECT_EQ(answer.status, 200) << answer.body;
         EXPECT_TRUE(answer.body.starts_with("\x89PNG\r\n\x1A\n"));
         meanwhile();
     }},
    {"Http2Preface",
     [](int port, const std::function<void()>& meanwhile) {
         Connection c(port);
         // An HTTP/2 client that assumes support opens like this. The server may answer with an
         // error or just close, but must not leave the client waiting.
         c.Send(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + std::string("\x00\x00\x00\x04\x00\x00\x00\x00\x00", 9));
         EXPECT_TRUE(c.ReadUntilClosed(3000));
         for (const Answer& answer : ParseAnswers(c.Received())) EXPECT_GE(answer.status, 400);
         meanwhile();
     }},
};

// The last argument names each test after its case, so that one can be picked with a filter;
// without it they would be numbered.
INSTANTIATE_TEST_SUITE_P(Clients, Hostile, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// The request of more parameters than the library holds, 5,000 times: each
// answered, and the server's memory as it was. Each once kept its request's
// record for good (150 MB for 5,000).
TEST(ManyParameterRequests, AreEachAnsweredAndLeaveNothingBehind)
{
    ChartServer server(Limits);
    ASSERT_GT(server.Port(), 0);
    const std::string request = ManyParameters(500);
    // Four clients at once; the count answered 414. The first request not
    // so answered ends them all.
    const auto ask = [&](int count) {
        std::atomic<int> refused = 0;
        std::atomic<bool> failed = false;
        std::vector<std::thread> clients;
        for (int client = 0; client < 4; ++client)
            clients.emplace_back([&, client] {
                for (int i = client; i < count && !failed; i += 4) {
                    if (chart_test::Exchange(server.Port(), request, 3000).status == 414)
                        ++refused;
                    else
                        failed = true;
                }
            });
        for (std::thread& client : clients) client.join();
        return refused.load();
    };
    // Warmed up first: the allocator's first growth is not a leak.
    EXPECT_EQ(ask(500), 500);
    const long before = server.ResidentKiB();
    EXPECT_EQ(ask(5000), 5000);
    const long after = server.ResidentKiB();
    if (MeasuresMemoryGrowth) {
        EXPECT_LT(after - before, 20 * 1024) << "resident memory grew from " << before << " KiB to " << after << " KiB";
    }
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Errors();
}

}  // namespace
