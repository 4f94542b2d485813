/*
 * Opens loopback TCP connections, sends request bytes exactly as given, collects what comes back
 * and splits it into HTTP answers. Connection gathers received bytes in one growing buffer and
 * remembers when the peer has closed. ParseAnswers works on such a buffer without touching the
 * socket, so it can be run again on the same bytes once more have come. Ask builds a request and
 * hands it to Exchange, which connects, sends, reads to the close or the timeout, and returns the
 * first parsed answer.
 */
#include "tests/chart/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

namespace chart_test {

Connection::Connection(int port, bool ipv6, const std::string& from)
{
    // Each failure in the constructor leaves fd_ negative instead of throwing, so callers must
    // check Connected() before relying on the connection.
    fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    int result = -1;
    if (!ipv6 && !from.empty()) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        // The source port stays 0, so the system picks a free one and only the address is fixed.
        // This must come before connect, which would otherwise choose the source address itself.
        if (inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1 ||
            bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
    }
    if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<std::uint16_t>(port));
        address.sin6_addr = in6addr_loopback;
        result = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        result = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (result != 0) {
        close(fd_);
        fd_ = -1;
    }
}

Connection::~Connection()
{
    if (fd_ >= 0) close(fd_);
}

bool Connection::Send(const std::string& bytes)
{
    for (std::size_t sent = 0; sent < bytes.size();) {
        // MSG_NOSIGNAL makes a send to a closed peer return an error; without it SIGPIPE would by
        // default end the whole test process. A send may take part of the bytes, hence the loop.
        const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void Connection::ReadFor(int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!closed_) {
        // The time left is worked out anew each round from a fixed end, so a peer that trickles
        // bytes can't stretch the wait. With a timeout of 0 nothing is read.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) return;
        char buffer[65536];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        // Zero is an orderly close and a negative result an error such as a reset; both count as
        // closed, and later calls then return at once. Bytes received earlier stay available.
        if (n <= 0) {
            closed_ = true;
            return;
        }
        received_.append(buffer, static_cast<std::size_t>(n));
    }
}

bool Connection::ReadUntilClosed(int timeoutMs)
{
    ReadFor(timeoutMs);
    return closed_;
}

bool Connection::ClosedWithin(int timeoutMs)
{
    return ReadUntilClosed(timeoutMs);
}

std::optional<std::string> Answer::Header(const std::string& name) const
{
    // The four-iterator form of std::equal also compares lengths, so a mere prefix doesn't match.
    // Taking unsigned char keeps tolower defined for bytes above 127.
    for (const auto& [key, value] : headers)
        if (std::equal(key.begin(), key.end(), name.begin(), name.end(),
                       [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); }))
            return value;
    return std::nullopt;
}

std::vector<Answer> ParseAnswers(const std::string& bytes, bool headOnly)
{
    std::vector<Answer> answers;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t headEnd = bytes.find("\r\n\r\n", at);
        if (headEnd == std::string::npos) break;
        Answer answer;
        std::size_t lineEnd = bytes.find("\r\n", at);
        const std::string statusLine = bytes.substr(at, lineEnd - at);
        const std::size_t space = statusLine.find(' ');
        if (space == std::string::npos) break;
        answer.version = statusLine.substr(0, space);
        answer.status = std::atoi(statusLine.c_str() + space + 1);
        // Skips the space, three digits and another space: in "HTTP/1.1 200 OK" the space is at 8,
        // so the reason starts at 13.
        if (statusLine.size() > space + 5) answer.reason = statusLine.substr(space + 5);
        for (std::size_t line = lineEnd + 2; line < headEnd;) {
            const std::size_t end = bytes.find("\r\n", line);
            const std::string header = bytes.substr(line, end - line);
            const std::size_t colon = header.find(':');
            std::string value = colon == std::string::npos ? "" : header.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            answer.headers.emplace_back(header.substr(0, colon), value);
            line = end + 2;
        }
        std::size_t bodyStart = headEnd + 4;
        const std::optional<std::string> length = answer.Header("Content-Length");
        std::size_t bodyLength = 0;
        // Answers to HEAD and those with status 304 may state a Content-Length for a body that
        // isn't sent; waiting for it would make them look incomplete.
        if (!headOnly && answer.status != 304 && answer.status >= 200) {
            if (length) {
                bodyLength = std::stoul(*length);
            } else if (answer.Header("Transfer-Encoding")) {
                // Not used by the service for its answers.
                break;
            } else {
                // Without a length the body runs to the end of the bytes, so nothing after it is
                // parsed as another answer.
                bodyLength = bytes.size() - bodyStart;
            }
        }
        if (bytes.size() - bodyStart < bodyLength) break;
        answer.body = bytes.substr(bodyStart, bodyLength);
        answer.size = bodyStart + bodyLength - at;
        at = bodyStart + bodyLength;
        answers.push_back(std::move(answer));
    }
    return answers;
}

Answer Exchange(int port, const std::string& request, int timeoutMs)
{
    Connection connection(port);
    if (!connection.Connected() || !connection.Send(request)) return {};
    connection.ReadUntilClosed(timeoutMs);
    // The parser can't tell from an answer that it belongs to a HEAD request, so the method is
    // taken from the request.
    const bool head = request.starts_with("HEAD ");
    std::vector<Answer> answers = ParseAnswers(connection.Received(), head);
    return answers.empty() ? Answer{} : std::move(answers.front());
}

Answer Ask(int port, bool post, const std::string& form, const std::string& path, const std::string& extraHeaders)
{
    // "Connection: close" lets Exchange return at the server's close instead of waiting out its
    // timeout. Each line in extraHeaders must bring its own CRLF.
    std::string request = (post ? "POST " + path : "GET " + path + "?" + form) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                          "Connection: close\r\n" + extraHeaders;
    if (post)
        request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) +
                   "\r\n\r\n" + form;
    else
        request += "\r\n";
    return Exchange(port, request);
}

}  // namespace chart_test
