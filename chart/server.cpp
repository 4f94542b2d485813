// Start and stop: the server's parts put together in the order each needs
// the one before, and taken apart so that no request in progress is cut
// short. The parts, one concern each, are in chart/server/: the listening
// socket and its accept loop (acceptor), the connections and their limits
// (connection_registry), libmicrohttpd and the requests (mhd_adapter, with
// request_head and access_log), and the request deadline (deadlines).
#include "chart/server.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <optional>
#include <stdexcept>
#include <thread>

#include "chart/server/acceptor.h"
#include "chart/server/connection_registry.h"
#include "chart/server/deadlines.h"
#include "chart/server/mhd_adapter.h"

namespace chart {

namespace {

using server::Clock;

// A connection is idle for a graceful stop once it has had no request in
// progress and no unread bytes for this long: time enough for a request
// already on its way to arrive.
constexpr std::chrono::milliseconds IdleGrace{100};

}  // namespace

struct Server::State {
    explicit State(const ServerOptions& serverOptions)
        : options(serverOptions),
          registry(serverOptions.maxConnections, serverOptions.maxConnectionsPerAddress),
          adapter(registry, serverOptions)
    {
    }
    ~State() { Shutdown(); }

    void Shutdown();

    const ServerOptions options;
    server::ConnectionRegistry registry;
    server::MhdAdapter adapter;
    server::Acceptor acceptor;
    std::optional<server::DeadlineWatcher> watcher;
};

// Stops accepting, closes the connections that are idle (at once, and each
// that becomes so) until none is left or the stop deadline passes, then
// stops the library, which closes the rest.
void Server::State::Shutdown()
{
    if (!adapter.Running()) {
        acceptor.Stop();
        return;
    }
    adapter.BeginStopping();
    acceptor.Stop();

    const Clock::time_point deadline = Clock::now() + options.stopDeadline;
    for (;;) {
        bool served = false;
        const Clock::time_point now = Clock::now();
        registry.Sweep([&](const server::Link& link) {
            using Verdict = server::ConnectionRegistry::Verdict;
            if (!link.started) return Verdict::Keep;
            served = true;
            if (link.cut || link.busy || now - link.ready < IdleGrace) return Verdict::Keep;
            int unread = 0;
            if (ioctl(link.fd, FIONREAD, &unread) == 0 && unread > 0) return Verdict::Keep;
            return Verdict::Cut;
        });
        if (!served) break;
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    adapter.Stop();
    if (watcher) watcher->Stop();
}

Server::Server(std::unique_ptr<State> state) : state_(std::move(state)) {}

Server::~Server() = default;

std::unique_ptr<Server> Server::Start(const ServerOptions& options)
{
    auto state = std::make_unique<State>(options);
    state->acceptor.Listen(options.bind, options.port, options.listenBacklog);
    if (!state->adapter.Start())
        throw std::runtime_error("cannot serve on " + options.bind + " port " + std::to_string(options.port) +
                                 ": the HTTP server library did not start");
    state->watcher.emplace(state->registry, options.requestDeadline, options.idleTimeout);
    server::MhdAdapter& adapter = state->adapter;
    state->acceptor.Start(state->registry, [&adapter](int fd, const sockaddr* address, socklen_t length) {
        return adapter.HandOver(fd, address, length);
    });
    return std::unique_ptr<Server>(new Server(std::move(state)));
}

std::uint16_t Server::Port() const
{
    return state_->acceptor.Port();
}

std::string Server::BaseUrl() const
{
    std::string host = state_->options.bind;
    if (state_->acceptor.Ipv6() && !host.starts_with('[')) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(state_->acceptor.Port());
}

void Server::Stop()
{
    state_->Shutdown();
}

}  // namespace chart
