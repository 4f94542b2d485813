// The service on libmicrohttpd: the library's daemon with our settings, its
// callbacks, and what happens between them and Handle. A request is read
// into its connection's Exchange (the query from our own copy of the URI,
// the body up to MaxBodyBytes), refused on its head alone where it must be
// (request_head.h), answered by Handle, and logged. The library never sees a
// limit it would keep worse than we do: connections are counted by the
// registry, deadlines by the watcher.
#pragma once

#include <sys/socket.h>

#include <atomic>

#include "chart/server.h"
#include "chart/server/connection_registry.h"

struct MHD_Daemon;

namespace chart::server {

class MhdAdapter {
public:
    MhdAdapter(ConnectionRegistry& registry, const ServerOptions& options);
    ~MhdAdapter();  // Stop
    MhdAdapter(const MhdAdapter&) = delete;
    MhdAdapter& operator=(const MhdAdapter&) = delete;

    // Starts the library's daemon and its worker threads, taking connections
    // only from HandOver; false when the library does not start.
    bool Start();
    bool Running() const { return daemon_ != nullptr; }
    // Gives an accepted connection to the library, which closes its socket
    // itself when it cannot take it (false).
    bool HandOver(int fd, const sockaddr* address, socklen_t length);
    // From now on every answer closes its connection.
    void BeginStopping() { stopping_ = true; }
    // Stops the daemon: its threads end, and every connection is closed.
    // Safe to call more than once.
    void Stop();

    // The library's callbacks (mhd_adapter.cpp).
    struct Callbacks;

private:
    ConnectionRegistry& registry_;
    const ServerOptions options_;
    MHD_Daemon* daemon_ = nullptr;
    std::atomic<bool> stopping_ = false;
};

}  // namespace chart::server
