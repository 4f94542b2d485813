// qr-chart-server under concurrent load, as many clients at once give it:
// the default worker count, several clients on /chart and /qr (PNG and SVG)
// for a few seconds, then a graceful stop. Every answer must be whole and
// right, and the server must end with status 0 and nothing on standard
// error. In the sanitizer builds the server is instrumented too, so a memory
// fault or a data race between its workers ends it with a report there.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

constexpr int Clients = 8;
// How long the clients keep asking; not a measure of anything.
constexpr std::chrono::seconds LoadTime{3};
// A keep-alive connection is given up and a new one made after this many
// requests, so connections come and go under load as well.
constexpr int RequestsAConnection = 25;

struct Kind {
    std::string contentType;
    std::string startsWith;  // the body's first bytes
};

const Kind Png{"image/png", "\x89PNG\r\n\x1A\n"};
const Kind Svg{"image/svg+xml", "<?xml"};

// The request of round n of a client: each endpoint and format in turn, a
// text and size of its own so that no two are alike.
std::string Request(int client, int n, Kind& expected)
{
    const std::string text = "load-" + std::to_string(client) + "-" + std::to_string(n);
    const std::string size = std::to_string(100 + (n * 37) % 400);
    const std::string head = " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    switch (n % 4) {
    case 0:
        expected = Png;
        return "GET /chart?cht=qr&chs=" + size + "x" + size + "&chl=" + text + head + "\r\n";
    case 1:
        expected = Png;
        return "GET /qr?text=" + text + "&size=" + size + "&dark=1b5e20&light=fff8e1" + head + "\r\n";
    case 2:
        expected = Svg;
        return "GET /qr?text=" + text + "&size=" + size + "&format=svg" + head + "\r\n";
    default: {
        expected = Png;
        const std::string form = "cht=qr&chs=" + size + "x" + size + "&chld=H&chl=" + text;
        return "POST /chart" + head + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(form.size()) + "\r\n\r\n" + form;
    }
    }
}

// Reads until one whole answer is in (or the connection ends, or 30 s pass,
// which only a stuck server takes).
std::vector<Answer> ReadAnswer(Connection& connection, bool& closed)
{
    const Clock::time_point start = Clock::now();
    std::vector<Answer> answers;
    while (answers.empty() && !closed && Clock::now() - start < std::chrono::seconds(30)) {
        pollfd ready{connection.Fd(), POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        char buffer[65536];
        const ssize_t got = recv(connection.Fd(), buffer, sizeof buffer, 0);
        if (got <= 0) {
            closed = true;
        } else {
            connection.Received().append(buffer, static_cast<std::size_t>(got));
        }
        answers = ParseAnswers(connection.Received());
    }
    return answers;
}

struct Tally {
    std::atomic<int> right = 0;
    std::atomic<int> wrong = 0;
};

void Client(int port, int client, Clock::time_point end, Tally& tally)
{
    int n = 0;
    while (Clock::now() < end) {
        Connection connection(port);
        if (!connection.Connected()) {
            ++tally.wrong;
            return;
        }
        for (int i = 0; i < RequestsAConnection && Clock::now() < end; ++i, ++n) {
            Kind expected;
            connection.Received().clear();
            if (!connection.Send(Request(client, n, expected))) {
                ++tally.wrong;
                return;
            }
            bool closed = false;
            const std::vector<Answer> answers = ReadAnswer(connection, closed);
            const bool right = !answers.empty() && answers[0].status == 200 &&
                               answers[0].Header("Content-Type") == expected.contentType &&
                               answers[0].body.starts_with(expected.startsWith) &&
                               answers[0].size == connection.Received().size();
            if (!right) {
                ++tally.wrong;
                return;
            }
            ++tally.right;
            if (closed) break;
        }
    }
}

TEST(Load, ConcurrentClientsOnEveryPictureGetWholeAnswersAndTheServerStopsCleanly)
{
    ChartServer server;
    ASSERT_GT(server.Port(), 0) << "the server did not start: " << server.Errors();

    Tally tally;
    const Clock::time_point end = Clock::now() + LoadTime;
    std::vector<std::thread> clients;
    for (int client = 0; client < Clients; ++client)
        clients.emplace_back([&, client] { Client(server.Port(), client, end, tally); });
    for (std::thread& client : clients) client.join();

    EXPECT_EQ(tally.wrong, 0) << "answers missing or wrong; the server said: " << server.Errors();
    EXPECT_GE(tally.right, Clients) << "every client is answered at least once";
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Errors();
    EXPECT_EQ(server.Errors(), "");
}

}  // namespace
