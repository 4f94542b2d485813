/*
 * Owns the listening socket and runs one thread that takes connections from it. Listen must come
 * before Start, since the thread polls the socket Listen made. Each accepted connection goes first
 * to the registry for admission and then to the hand-over callback. Stop wakes the thread through
 * an eventfd, joins it and only then closes the descriptors the thread was using.
 */
#include "chart/server/acceptor.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "chart/server/addresses.h"

namespace chart::server {

Acceptor::~Acceptor()
{
    Stop();
}

void Acceptor::Listen(const std::string& bind, std::uint16_t port, int backlog)
{
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    if (!ParseAddress(bind, address, addressLength))
        throw std::runtime_error("cannot listen on " + bind + ": not an IPv4 or IPv6 address");
    ipv6_ = address.ss_family == AF_INET6;
    if (ipv6_)
        reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(port);

    where_ = bind + " port " + std::to_string(port);
    const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw std::runtime_error("cannot listen on " + where_ + ": " + std::strerror(errno));
    const int on = 1;
    // Lets a restarted server bind its port while old connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Keeps an IPv6 socket to IPv6 alone, whatever the system's default is.
    if (ipv6_) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), addressLength) != 0 ||
        listen(fd, std::max(1, backlog)) != 0) {
        // Saved first, because close may change errno and the message would then give the wrong
        // reason.
        const int error = errno;
        close(fd);
        throw std::runtime_error("cannot listen on " + where_ + ": " + std::strerror(error));
    }
    // With port 0 the system picks the port, so the real one is read back from the socket.
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    port_ = ntohs(ipv6_ ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    // Set only once everything has succeeded; the failure paths above have closed fd themselves,
    // so Stop does not close it again.
    listening_ = fd;
}

void Acceptor::Start(ConnectionRegistry& registry, HandOver handOver)
{
    registry_ = &registry;
    handOver_ = std::move(handOver);
    wake_ = eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) throw std::runtime_error("cannot serve on " + where_ + ": " + std::strerror(errno));
    // Started last: the thread reads registry_, handOver_ and wake_ without a lock, so they must
    // be set before it exists.
    thread_ = std::thread([this] { Accept(); });
}

void Acceptor::Stop()
{
    // False when Start never ran or an earlier Stop has joined the thread; then only descriptors
    // still open are closed.
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
        thread_.join();
    }
    // Closed after the join, since the thread could otherwise poll a number the system has already
    // given to another file. The -1 makes a second Stop do nothing.
    if (listening_ >= 0) close(listening_);
    if (wake_ >= 0) close(wake_);
    listening_ = wake_ = -1;
}

void Acceptor::Accept()
{
    for (;;) {
        pollfd waits[2] = {{listening_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before accepting, so a stop wins over connections that are waiting at the same
        // moment. The eventfd is not read, as the thread ends here.
        if (waits[1].revents != 0) return;
        // Takes all waiting connections after one poll; the listening socket is non-blocking, so
        // accept4 fails once none is left and the loop goes back to poll.
        for (;;) {
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            const int fd = accept4(listening_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors: the waiting connections stay in the
                // backlog until some close.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                break;
            }
            using Room = ConnectionRegistry::Room;
            // Full until Admit says otherwise, so a connection that was not admitted is closed
            // below.
            Room room = Room::Full;
            try {
                const std::string client = AddressKey(reinterpret_cast<const sockaddr*>(&address));
                // A flood of new connections can cut idle ones faster than
                // the library closes them: the new one then waits a moment
                // for them, rather than be refused.
                for (int wait = 0; wait < 100; ++wait) {
                    // Only Closing is worth another try. With 100 tries 2 ms apart, one connection
                    // holds up the accepting thread for about 200 ms at most.
                    room = registry_->Admit(fd, client);
                    if (room != Room::Closing) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            } catch (...) {
                // An exception leaving the thread's function would end the whole process, so it
                // costs only this connection.
                room = Room::Full;
            }
            if (room != Room::Made) {
                close(fd);
                continue;
            }
            // When the hand-over fails the library has already closed fd, so only the registry's
            // entry is given up; a second close could hit a reused number.
            if (!handOver_(fd, reinterpret_cast<const sockaddr*>(&address), length)) registry_->Abandon(fd);
        }
    }
}

}  // namespace chart::server
