// SIGTERM and SIGINT stop qr-chart-server gracefully: it stops accepting,
// finishes the requests in progress, closes idle connections at once and
// exits 0 within its stop deadline. No answer is ever cut short.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/chart/raw_http.h"
#include "tests/chart/server_process.h"

namespace {

using chart_test::ChartServer;
using chart_test::Connection;
using chart_test::ParseAnswers;
using Clock = std::chrono::steady_clock;

constexpr int StopDeadlineMs = 4000;

// 800 digits at level H in a 1000 x 1000 picture: a request that takes the
// server some milliseconds, so that some are in progress at any moment.
const std::string HeavyRequest = "GET /chart?cht=qr&chs=1000x1000&chld=H&chl=" + std::string(800, '7') +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

struct Tally {
    std::atomic<int> whole = 0;     // a complete 200 answer with its picture
    std::atomic<int> refused = 0;   // no byte of an answer: connection refused or closed before it
    std::atomic<int> cut = 0;       // part of an answer, or a wrong one
};

// Keep-alive requests one after another on one connection, a new connection
// when the server closes one, until the server is gone.
void Client(int port, const std::atomic<bool>& done, Tally& tally)
{
    while (!done) {
        Connection connection(port);
        if (!connection.Connected()) {
            ++tally.refused;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        for (;;) {
            connection.Received().clear();
            if (!connection.Send(HeavyRequest)) {
                ++tally.refused;
                break;
            }
            // Read until one whole answer is in, or the connection ends.
            std::vector<chart_test::Answer> answers;
            const Clock::time_point start = Clock::now();
            bool closed = false;
            while (answers.empty() && !closed && Clock::now() - start < std::chrono::seconds(10)) {
                closed = connection.ReadUntilClosed(50);
                answers = ParseAnswers(connection.Received());
            }
            if (answers.empty()) {
                (connection.Received().empty() ? tally.refused : tally.cut) += 1;
                break;
            }
            const bool good = answers[0].status == 200 && answers[0].body.starts_with("\x89PNG\r\n\x1A\n") &&
                              answers[0].body.size() > 1000 && answers[0].size == connection.Received().size();
            (good ? tally.whole : tally.cut) += 1;
            if (closed || answers[0].Header("Connection") == "close") break;
        }
    }
}

TEST(GracefulStop, SigtermUnderLoadEndsWithExit0AndNoAnswerCutShort)
{
    ChartServer server({"--workers", "2", "--stop-deadline", std::to_string(StopDeadlineMs)});
    ASSERT_GT(server.Port(), 0);
    std::atomic<bool> done = false;
    Tally tally;
    std::vector<std::thread> clients;
    for (int i = 0; i < 6; ++i) clients.emplace_back(Client, server.Port(), std::cref(done), std::ref(tally));

    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int answeredBefore = tally.whole;
    const Clock::time_point signalled = Clock::now();
    server.Signal(SIGTERM);
    const int exitCode = server.WaitFor(StopDeadlineMs + 3000);
    const auto stopMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count();
    done = true;
    for (std::thread& client : clients) client.join();

    EXPECT_EQ(exitCode, 0) << "-2: still running after the deadline";
    EXPECT_LT(stopMs, StopDeadlineMs + 1000);
    EXPECT_GT(answeredBefore, 0) << "no load before the signal";
    EXPECT_EQ(tally.cut, 0) << tally.whole << " whole, " << tally.refused << " refused";
}

// A request whose body is still coming when the signal arrives is finished
// and answered; the stop does not wait for idle connections.
TEST(GracefulStop, FinishesARequestInProgressAndClosesIdleConnectionsAtOnce)
{
    ChartServer server({"--stop-deadline", "20000"});
    ASSERT_GT(server.Port(), 0);

    Connection idle(server.Port());
    ASSERT_TRUE(idle.Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
    idle.ReadFor(500);
    ASSERT_EQ(ParseAnswers(idle.Received()).size(), 1u) << "kept alive, then idle";
    Connection silent(server.Port());

    const std::string body = "cht=qr&chs=200x200&chl=finished+after+the+signal";
    Connection busy(server.Port());
    ASSERT_TRUE(busy.Send("POST /chart HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const Clock::time_point signalled = Clock::now();
    server.Signal(SIGTERM);
    EXPECT_TRUE(idle.ClosedWithin(3000)) << "an idle keep-alive connection was kept during the stop";
    EXPECT_TRUE(silent.ClosedWithin(3000)) << "a connection with no request was kept during the stop";
    ASSERT_TRUE(busy.Send(body.substr(10)));
    EXPECT_TRUE(busy.ReadUntilClosed(5000));
    const auto answers = ParseAnswers(busy.Received());
    ASSERT_EQ(answers.size(), 1u) << busy.Received().substr(0, 200);
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(answers[0].Header("Connection"), "close");

    EXPECT_EQ(server.WaitFor(10000), 0);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count(), 10000)
        << "the stop waited for its whole deadline";
}

TEST(GracefulStop, NewConnectionsAreRefusedOnceStopping)
{
    ChartServer server({"--stop-deadline", "20000"});
    ASSERT_GT(server.Port(), 0);
    Connection busy(server.Port());
    ASSERT_TRUE(busy.Send("POST /chart HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nab"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.Signal(SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(Connection(server.Port()).Connected()) << "still accepting while stopping";
    busy.Send("cde");
    busy.ReadUntilClosed(3000);
    EXPECT_EQ(server.WaitFor(10000), 0);
}

}  // namespace
