// The listening socket and the thread that accepts on it. Connections are
// accepted here and handed to libmicrohttpd, rather than accepted by it, for
// two reasons: stopping to accept is then closing our own socket in our own
// thread, and each connection is admitted by the connection registry, which
// keeps the limits, before the library sees it.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "chart/server/connection_registry.h"

namespace chart::server {

class Acceptor {
public:
    // Gives an admitted connection to the library; false when the library
    // did not take it (it closes the socket itself then).
    using HandOver = std::function<bool(int fd, const sockaddr* address, socklen_t length)>;

    Acceptor() = default;
    ~Acceptor();  // Stop
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;

    // Listens on the address (an IPv4 or IPv6 address, not a name) and port
    // (0: a free one) with the backlog; throws std::runtime_error saying why
    // it cannot. The socket is ours to make, so that a failure says why and
    // the backlog is the one asked for.
    void Listen(const std::string& bind, std::uint16_t port, int backlog);
    // Starts accepting; throws std::runtime_error saying why it cannot.
    void Start(ConnectionRegistry& registry, HandOver handOver);
    // Stops accepting and closes the listening socket; connections waiting
    // in the backlog are refused by the system. Safe to call more than once.
    void Stop();

    std::uint16_t Port() const { return port_; }
    bool Ipv6() const { return ipv6_; }

private:
    void Accept();

    ConnectionRegistry* registry_ = nullptr;
    HandOver handOver_;
    std::string where_;  // "ADDRESS port N", for messages
    std::uint16_t port_ = 0;
    bool ipv6_ = false;
    int listening_ = -1;
    int wake_ = -1;  // an eventfd, written to stop accepting
    std::thread thread_;
};

}  // namespace chart::server
