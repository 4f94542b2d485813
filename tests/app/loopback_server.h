// A one-exchange HTTP server on the loopback interface that records the raw
// bytes of the request it gets and answers with the bytes it was given, then
// ends the connection as a well-behaved, a stalled or a broken service would.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

class LoopbackServer {
public:
    // When the server sends the answer bytes and how it ends the connection.
    enum class Then {
        Close,  // closes its side; the client reads to the end
        Hold,   // keeps the connection open, silent, until the client gives up
        Reset,  // aborts the connection: the client sees a reset, not an end
        Late,   // sends the answer only when the client is still there after
                // the delay given (LateAnswerDelayMs unless said), then
                // closes its side
    };
    static constexpr int LateAnswerDelayMs = 5000;

    explicit LoopbackServer(std::string answer, Then then = Then::Close, int lateDelayMs = LateAnswerDelayMs)
        : answer_(std::move(answer)), then_(then), lateDelayMs_(lateDelayMs)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0) {
            std::abort();
        }
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        worker_ = std::thread([this] { Serve(); });
    }

    ~LoopbackServer()
    {
        // Wakes a worker still waiting for a client that never came.
        ::shutdown(listener_, SHUT_RDWR);
        if (worker_.joinable()) worker_.join();
        ::close(listener_);
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return port_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/chart"; }

    // The request as received; empty when no client came. Waits for the exchange.
    std::string Request()
    {
        ::shutdown(listener_, SHUT_RDWR);
        if (worker_.joinable()) worker_.join();
        return request_;
    }

private:
    void Serve()
    {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        // The head up to its empty line, then as many body bytes as it announces.
        std::size_t wanted = std::string::npos;
        char buffer[4096];
        while (wanted == std::string::npos || request_.size() < wanted) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request_.append(buffer, static_cast<std::size_t>(got));
            const std::size_t headEnd = request_.find("\r\n\r\n");
            if (wanted == std::string::npos && headEnd != std::string::npos) {
                std::size_t bodyLength = 0;
                const std::size_t field = request_.find("Content-Length: ");
                if (field != std::string::npos && field < headEnd) {
                    bodyLength = std::strtoul(request_.c_str() + field + 16, nullptr, 10);
                }
                wanted = headEnd + 4 + bodyLength;
            }
        }
        if (then_ == Then::Late) {
            // The request is read whole, so the client becoming readable
            // means it closed: then there is nobody left to answer.
            pollfd waiting{client, POLLIN, 0};
            if (::poll(&waiting, 1, lateDelayMs_) != 0) {
                ::close(client);
                return;
            }
        }
        std::size_t sent = 0;
        while (sent < answer_.size()) {
            const ssize_t put = ::send(client, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
            if (put <= 0) break;
            sent += static_cast<std::size_t>(put);
        }
        if (then_ == Then::Reset) {
            // Closing with a zero linger time sends a reset instead of the end.
            const linger abort{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            ::close(client);
            return;
        }
        if (then_ != Then::Hold) ::shutdown(client, SHUT_WR);
        // Lets the client read to the close before the socket goes; holding,
        // this waits until the client closes its side.
        while (::recv(client, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(client);
    }

    std::string answer_;
    Then then_;
    int lateDelayMs_;
    int listener_ = -1;
    int port_ = 0;
    std::thread worker_;
    std::string request_;
};

// A loopback port nobody listens on: a connection to it is refused.
inline int ClosedLoopbackPort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}
