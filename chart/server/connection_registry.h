// Every connection from accept to close, and the connection limits kept on
// them: in all and from one client address. The limits are ours rather than
// libmicrohttpd's: the library's own, split among its worker threads, can
// leave a worker waiting for ever on a lock once reached (0.9.75), and it
// could only refuse a new connection, where this registry makes an idle one
// give way. The acceptor admits connections here, the adapter tells of their
// requests, the deadline watcher and the graceful stop cut them; one mutex
// guards it all.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "chart/server/exchange.h"

namespace chart::server {

// One accepted connection. Its fields but the exchange are guarded by the
// registry's mutex; they are read in Sweep's decisions.
struct Link {
    int fd = -1;
    std::string address;      // the client's (AddressKey)
    Clock::time_point ready;  // accepted, or its last request done
    bool started = false;     // the library has begun serving it
    bool busy = false;        // a request line has come and its answer is not done
    bool headWhole = false;   // ... and all of its head
    bool cut = false;         // shut down by us
    // The connection's request: it lives as long as the connection, so
    // that a request the library drops without a word frees nothing late.
    Exchange exchange;
};

class ConnectionRegistry {
public:
    // maxConnections 0 is taken as 1; maxConnectionsPerAddress 0 is no limit.
    ConnectionRegistry(unsigned maxConnections, unsigned maxConnectionsPerAddress);
    ConnectionRegistry(const ConnectionRegistry&) = delete;
    ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

    // The connections tracked at most, those cut and not yet closed by the
    // library among them: the library's own limit is to be set above it.
    std::size_t TrackedLimit() const;

    enum class Room {
        Made,     // the connection is tracked: hand it to the library
        Full,     // every connection has a request in progress: refuse it
        Closing,  // the ones cut for room are still the library's to close
    };
    // A new connection on fd from the address (AddressKey): where a limit is
    // reached, the connection (of that address, or of any) that has gone
    // longest without sending a whole request head gives way, so that idle
    // connections (or ones that trickle a head in) cannot lock other clients
    // out; connections with a request in progress keep theirs.
    Room Admit(int fd, const std::string& address);
    // The library did not take the connection Admit made room for.
    void Abandon(int fd);

    // The library begins serving the connection on fd: its record, made now
    // when the acceptor's is gone (see Sweep). A connection cut before it is
    // shut down now. Throws std::bad_alloc.
    Link& Started(int fd, const sockaddr* client);
    // The library is about to close the link's socket.
    void Closed(Link& link);

    // What the adapter tells of a connection's requests.
    void RequestBegun(Link& link);   // its request line has come
    void HeadReceived(Link& link);   // its whole head has come
    void RequestDone(Link& link);    // its answer is done (or it was dropped)

    enum class Verdict {
        Keep,
        Cut,     // shut it down; the library then closes it
        Forget,  // drop its record without touching its socket
    };
    // Each connection's verdict, decided with the mutex held.
    void Sweep(const std::function<Verdict(const Link&)>& decide);

private:
    // With the mutex held.
    Link& Track(int fd, std::string address);
    void Cut(Link& link);
    void Forget(int fd);
    Link* LongestIdle(const std::string* address);
    Room MakeRoom(const std::string& address);

    const unsigned maxConnections_;
    const unsigned maxConnectionsPerAddress_;

    std::mutex mutex_;
    // Every connection from accept to close, by its socket.
    std::unordered_map<int, std::unique_ptr<Link>> links_;
    // Connections not cut, in all and by client address: what the
    // connection limits count.
    unsigned places_ = 0;
    std::unordered_map<std::string, unsigned> placesByAddress_;
};

}  // namespace chart::server
