#include "chart/server/connection_registry.h"

#include <sys/socket.h>

#include <algorithm>
#include <vector>

#include "chart/server/addresses.h"

namespace chart::server {

ConnectionRegistry::ConnectionRegistry(unsigned maxConnections, unsigned maxConnectionsPerAddress)
    : maxConnections_(std::max(1u, maxConnections)), maxConnectionsPerAddress_(maxConnectionsPerAddress)
{
}

std::size_t ConnectionRegistry::TrackedLimit() const
{
    return 3 * static_cast<std::size_t>(maxConnections_);
}

ConnectionRegistry::Room ConnectionRegistry::Admit(int fd, const std::string& address)
{
    std::lock_guard lock(mutex_);
    // The kernel hands out a socket number again only once it is closed: a
    // record under it is of a connection the library gave up before
    // beginning it.
    Forget(fd);
    const Room room = MakeRoom(address);
    if (room == Room::Made) Track(fd, address);
    return room;
}

void ConnectionRegistry::Abandon(int fd)
{
    std::lock_guard lock(mutex_);
    const auto found = links_.find(fd);
    if (found != links_.end() && !found->second->started) Forget(fd);
}

Link& ConnectionRegistry::Started(int fd, const sockaddr* client)
{
    std::lock_guard lock(mutex_);
    const auto found = links_.find(fd);
    Link* link = found == links_.end() || found->second->started ? nullptr : found->second.get();
    if (!link) {
        // Not one the acceptor handed over (its record was dropped, see
        // Sweep): counted from now.
        Forget(fd);
        link = &Track(fd, AddressKey(client));
    }
    link->started = true;
    if (link->cut) shutdown(link->fd, SHUT_RDWR);
    return *link;
}

void ConnectionRegistry::Closed(Link& link)
{
    // The library closes the socket only after this, so a socket still in
    // links_ is never one reused for another connection.
    std::lock_guard lock(mutex_);
    const auto found = links_.find(link.fd);
    if (found != links_.end() && found->second.get() == &link) Forget(link.fd);
}

void ConnectionRegistry::RequestBegun(Link& link)
{
    std::lock_guard lock(mutex_);
    link.busy = true;
}

void ConnectionRegistry::HeadReceived(Link& link)
{
    std::lock_guard lock(mutex_);
    link.headWhole = true;
}

void ConnectionRegistry::RequestDone(Link& link)
{
    std::lock_guard lock(mutex_);
    link.busy = false;
    link.headWhole = false;
    link.ready = Clock::now();
}

void ConnectionRegistry::Sweep(const std::function<Verdict(const Link&)>& decide)
{
    std::lock_guard lock(mutex_);
    std::vector<int> forgotten;
    for (const auto& [fd, link] : links_) {
        switch (decide(*link)) {
        case Verdict::Keep: break;
        case Verdict::Cut: Cut(*link); break;
        case Verdict::Forget: forgotten.push_back(fd); break;
        }
    }
    for (const int fd : forgotten) Forget(fd);
}

Link& ConnectionRegistry::Track(int fd, std::string address)
{
    auto link = std::make_unique<Link>();
    link->fd = fd;
    link->address = std::move(address);
    link->ready = Clock::now();
    Link& tracked = *link;
    ++placesByAddress_[tracked.address];
    ++places_;
    links_[fd] = std::move(link);
    return tracked;
}

void ConnectionRegistry::Cut(Link& link)
{
    if (link.cut) return;
    // One not begun yet is shut down once the library begins it (see
    // Started): until then its socket is only known to be the library's if
    // it ever begins.
    if (link.started) shutdown(link.fd, SHUT_RDWR);
    link.cut = true;
    --places_;
    const auto counted = placesByAddress_.find(link.address);
    if (counted != placesByAddress_.end() && --counted->second == 0) placesByAddress_.erase(counted);
}

void ConnectionRegistry::Forget(int fd)
{
    const auto found = links_.find(fd);
    if (found == links_.end()) return;
    Link& link = *found->second;
    if (!link.cut) {
        --places_;
        const auto counted = placesByAddress_.find(link.address);
        if (counted != placesByAddress_.end() && --counted->second == 0) placesByAddress_.erase(counted);
    }
    links_.erase(found);
}

// The connection of the address (of any, for null) that has gone longest
// without sending a whole request head; null when each has a request in
// progress.
Link* ConnectionRegistry::LongestIdle(const std::string* address)
{
    Link* longest = nullptr;
    for (const auto& [fd, link] : links_) {
        if (link->cut || link->headWhole) continue;
        if (address && link->address != *address) continue;
        if (!longest || link->ready < longest->ready) longest = link.get();
    }
    return longest;
}

// Makes a place for a new connection from the address (see Admit). Full
// when there is none to give way; Closing while the connections cut for
// room are still the library's to close.
ConnectionRegistry::Room ConnectionRegistry::MakeRoom(const std::string& address)
{
    const auto counted = placesByAddress_.find(address);
    if (maxConnectionsPerAddress_ > 0 && counted != placesByAddress_.end() && counted->second >= maxConnectionsPerAddress_) {
        Link* idle = LongestIdle(&address);
        if (!idle) return Room::Full;
        Cut(*idle);
    }
    if (places_ >= maxConnections_) {
        Link* idle = LongestIdle(nullptr);
        if (!idle) return Room::Full;
        Cut(*idle);
    }
    // Connections cut and not yet closed still count with the library; this
    // keeps them all below its own limit (see TrackedLimit).
    return links_.size() < TrackedLimit() ? Room::Made : Room::Closing;
}

}  // namespace chart::server
