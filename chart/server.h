// The chart service over HTTP (libmicrohttpd), with every limit set by us, so
// that no client can take it down or swell it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace chart {

// Memory one connection may use for the request line, the headers and its
// buffers; a request whose head does not fit is answered 431 (or 414 for a
// long address) without reading further.
inline constexpr std::size_t DefaultHeaderMemoryBytes = 32 * 1024;
// Parameters a query may have; one with more is answered 414.
inline constexpr std::size_t MaxQueryParameters = 256;
// Connections open at once, and from one client address. When a limit is
// reached, the connection (of that address, or of any) that has gone longest
// without sending a whole request head is closed to make room; a new one is
// refused only when every one has a request in progress.
inline constexpr unsigned DefaultMaxConnections = 1000;
inline constexpr unsigned DefaultMaxConnectionsPerAddress = 128;
// A connection that sends or takes nothing for this long is closed.
inline constexpr std::chrono::seconds DefaultIdleTimeout{10};
// A request must be whole and answered within this time of its connection
// being ready for it (accepted, or done with the request before).
inline constexpr std::chrono::milliseconds DefaultRequestDeadline{30000};
// Threads that serve connections, each many at once; 0: one a processor the
// process may use (its affinity mask and its cgroup's CPU quota).
inline constexpr unsigned DefaultWorkerThreads = 0;
// Connections the system holds before they are accepted.
inline constexpr int DefaultListenBacklog = 1024;
// How long Stop waits for requests in progress.
inline constexpr std::chrono::milliseconds DefaultStopDeadline{10000};

struct ServerOptions {
    std::string bind = "127.0.0.1";  // an IPv4 or IPv6 address (not a name)
    std::uint16_t port = 0;          // 0: a free port
    std::size_t headerMemoryBytes = DefaultHeaderMemoryBytes;
    unsigned maxConnections = DefaultMaxConnections;
    unsigned maxConnectionsPerAddress = DefaultMaxConnectionsPerAddress;
    std::chrono::seconds idleTimeout = DefaultIdleTimeout;
    std::chrono::milliseconds requestDeadline = DefaultRequestDeadline;
    unsigned workerThreads = DefaultWorkerThreads;
    int listenBacklog = DefaultListenBacklog;
    std::chrono::milliseconds stopDeadline = DefaultStopDeadline;
    // Called once a request for each request answered, from the serving
    // threads (so it must be safe to call from several at once), with one
    // line without a line break: time (UTC), client address, method, path,
    // status, body bytes sent, milliseconds. Empty: no log.
    std::function<void(std::string_view line)> accessLog;
};

class Server {
public:
    // Starts serving; throws std::runtime_error whose what() says why (e.g.
    // the address is in use).
    static std::unique_ptr<Server> Start(const ServerOptions& options);
    ~Server();  // stops: no thread, socket or connection left
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t Port() const;
    std::string BaseUrl() const;  // "http://127.0.0.1:PORT" (IPv6 addresses in brackets)
    // Graceful: stops accepting, lets the requests in progress finish within
    // the stop deadline, closes idle connections at once. Safe to call more
    // than once.
    void Stop();

    struct State;

private:
    explicit Server(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// True when the text is an IPv4 or IPv6 address (IPv6 in brackets or not):
// what ServerOptions::bind takes. Names are not looked up.
bool IsIpAddress(const std::string& address);

// True when the address is a loopback address (127.0.0.0/8 or ::1).
bool IsLoopback(const std::string& address);

}  // namespace chart
