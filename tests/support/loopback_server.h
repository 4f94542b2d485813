// An HTTP peer on 127.0.0.1 for client tests: one thread that takes one
// connection at a time, records the raw bytes of each request and answers
// with scripted bytes, then ends the connection as a well-behaved, a stalled,
// a broken or a slow service would.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A socket bound to a free loopback port: listening, or bound only, so that
// connecting to it is refused.
class BoundSocket {
public:
    explicit BoundSocket(bool listening)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            (listening && ::listen(fd_, 8) != 0)) {
            ::close(fd_);
            throw std::runtime_error("bind");
        }
        port_ = ntohs(address.sin_port);
    }
    ~BoundSocket() { ::close(fd_); }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;

    int Fd() const { return fd_; }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback port nobody listens on: a connection to it is refused.
inline int ClosedLoopbackPort()
{
    return BoundSocket(false).Port();
}

class LoopbackServer {
public:
    // How the server ends each connection once it has read the request.
    enum class Then {
        Close,  // sends the answer bytes and closes; the client reads to the end
        Hold,   // sends the answer bytes (none for a silent service), then keeps
                // the connection open until the client gives up
        Reset,  // sends the answer bytes and aborts the connection: the client
                // sees a reset, not an end
        Late,   // sends the answer only when the client is still there after
                // the delay given (LateAnswerDelayMs unless said), then closes
    };
    static constexpr int LateAnswerDelayMs = 5000;

    explicit LoopbackServer(std::string answer, Then then = Then::Close, int lateDelayMs = LateAnswerDelayMs)
        : answer_(std::move(answer)), then_(then), lateDelayMs_(lateDelayMs), socket_(true)
    {
        if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackServer()
    {
        Stop();
        ::close(stopPipe_[0]);
        ::close(stopPipe_[1]);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return socket_.Port(); }
    std::string Url(const std::string& path = "/chart") const
    {
        return "http://127.0.0.1:" + std::to_string(Port()) + path;
    }

    // The raw bytes of each request received so far, in order. A request is
    // recorded before its answer is sent.
    std::vector<std::string> Requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // For a client that has finished its one exchange: stops the server and
    // gives the first request received; empty when no client came.
    std::string Request()
    {
        Stop();
        std::lock_guard lock(mutex_);
        return requests_.empty() ? std::string() : requests_.front();
    }

private:
    void Stop()
    {
        if (!thread_.joinable()) return;
        const char stop = 0;
        (void)!::write(stopPipe_[1], &stop, 1);
        thread_.join();
    }

    // Waits until fd is readable or timeoutMs passed (-1: no limit). False
    // when the server is stopping or the time ran out.
    bool WaitReadable(int fd, int timeoutMs = -1) const
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        int ready;
        while ((ready = ::poll(fds, 2, timeoutMs)) < 0) {
        }
        return ready > 0 && (fds[1].revents & POLLIN) == 0;
    }

    static std::size_t ContentLength(const std::string& head)
    {
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const std::size_t at = lower.find("\r\ncontent-length:");
        if (at == std::string::npos) return 0;
        return std::stoul(head.substr(at + 17));
    }

    // Reads one request: the head up to the empty line, then as many body
    // bytes as its Content-Length gives.
    bool ReadRequest(int connection, std::string& request) const
    {
        std::size_t wanted = std::string::npos;
        char buffer[4096];
        while (request.size() < wanted) {
            if (!WaitReadable(connection)) return false;
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) return false;
            request.append(buffer, static_cast<std::size_t>(got));
            const std::size_t end = request.find("\r\n\r\n");
            if (wanted == std::string::npos && end != std::string::npos)
                wanted = end + 4 + ContentLength(request.substr(0, end + 2));
        }
        return true;
    }

    void SendAnswer(int connection) const
    {
        std::size_t sent = 0;
        while (sent < answer_.size()) {
            const ssize_t put = ::send(connection, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
            if (put <= 0) break;
            sent += static_cast<std::size_t>(put);
        }
    }

    // Answers one whole request and ends the connection as then_ says.
    void Answer(int connection) const
    {
        if (then_ == Then::Late) {
            // The request is read whole, so the client becoming readable
            // means it closed: then there is nobody left to answer.
            pollfd waiting[2] = {{connection, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
            if (::poll(waiting, 2, lateDelayMs_) != 0) return;
        }
        SendAnswer(connection);
        if (then_ == Then::Reset) {
            // Closing with a zero linger time sends a reset instead of the end.
            const linger abort{1, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            return;
        }
        if (then_ == Then::Hold) {
            char buffer[256];
            while (WaitReadable(connection) && ::recv(connection, buffer, sizeof buffer, 0) > 0) {
            }
        }
    }

    void Serve()
    {
        for (;;) {
            if (!WaitReadable(socket_.Fd())) return;
            const int connection = ::accept4(socket_.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            std::string request;
            const bool complete = ReadRequest(connection, request);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            if (complete) Answer(connection);
            ::close(connection);
        }
    }

    std::string answer_;
    Then then_;
    int lateDelayMs_;
    BoundSocket socket_;
    int stopPipe_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};
