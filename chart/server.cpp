#include "chart/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "chart/processors.h"
#include "chart/service.h"

namespace chart {

namespace {

using Clock = std::chrono::steady_clock;

// A connection is idle for a graceful stop once it has had no request in
// progress and no unread bytes for this long: time enough for a request
// already on its way to arrive.
constexpr std::chrono::milliseconds IdleGrace{100};
// How often deadlines are looked at.
constexpr std::chrono::milliseconds WatchInterval{50};

// One accepted connection, from accept to close.
struct Link {
    MHD_socket fd = MHD_INVALID_SOCKET;
    Clock::time_point ready;  // accepted, or its last request done
    bool busy = false;        // a request line has come and its answer is not done
    bool cut = false;         // shut down by us
};

// One request, from its request line to the end of its answer.
struct Exchange {
    std::string uri;  // as sent: path and query, still encoded
    std::string method;
    Clock::time_point start = Clock::now();
    bool begun = false;
    bool tooLarge = false;
    std::string body;
    std::size_t bytesSent = 0;
};

std::string AddressText(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = "-";
    if (address && address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address && address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return text;
}

// A log field: the path as sent (already percent-encoded by a well-behaved
// client) with any byte that is not printable ASCII, blanks included,
// percent-encoded, so one request stays one line of fields.
std::string LogField(std::string_view text)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte < 0x7F) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(Hex[byte >> 4]);
            out.push_back(Hex[byte & 15]);
        }
    }
    return out.empty() ? "-" : out;
}

std::string UtcNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
    return text;
}

bool ParseAddress(std::string address, sockaddr_storage& storage, socklen_t& length)
{
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
    std::memset(&storage, 0, sizeof storage);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        length = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

}  // namespace

struct Server::State {
    ServerOptions options;
    std::uint16_t port = 0;
    bool ipv6 = false;
    MHD_Daemon* daemon = nullptr;
    std::atomic<bool> stopping = false;

    std::mutex mutex;  // guards links and the watcher's wake-up
    std::set<Link*> links;
    std::condition_variable wake;
    bool watcherDone = false;
    std::thread watcher;

    // Connections are accepted here and handed to the library, so that
    // stopping to accept is closing our own socket, in our own thread.
    int listening = -1;
    int wakeAcceptor = -1;  // an eventfd, written to stop accepting
    std::thread acceptor;

    ~State() { Shutdown(); }

    void Shutdown();
    void Watch();
    void Accept();
    void StopAccepting();

    static void* BeginRequest(void* cls, const char* uri, MHD_Connection* connection);
    // The library's callbacks. None lets an exception through into C: a
    // failure (out of memory) ends that one connection.
    static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char* version, const char* uploadData, std::size_t* uploadSize, void** context);
    static MHD_Result Serve(State& state, MHD_Connection* connection, const char* url, const char* method,
                            const char* version, const char* uploadData, std::size_t* uploadSize, Exchange& exchange);
    static void Completed(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode code);
    static void Connection(void* cls, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code);

    MHD_Result Answer(MHD_Connection* connection, Exchange& exchange, const Response& response, bool close);
    void Log(MHD_Connection* connection, const Exchange& exchange);
};

namespace {

Link* LinkOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Link*>(info->socket_context) : nullptr;
}

std::optional<std::uint64_t> ContentLength(MHD_Connection* connection)
{
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (!value) return std::nullopt;
    std::uint64_t length = 0;
    const char* end = value + std::strlen(value);
    const auto [stop, error] = std::from_chars(value, end, length);
    // An unreadable length is the server library's to refuse; a number too
    // large for 64 bits is certainly too large for us.
    if (error == std::errc::result_out_of_range) return UINT64_MAX;
    if (error != std::errc() || stop != end) return std::nullopt;
    return length;
}

}  // namespace

void* Server::State::BeginRequest(void* cls, const char* uri, MHD_Connection* connection)
{
    auto* state = static_cast<State*>(cls);
    if (Link* link = LinkOf(connection)) {
        std::lock_guard lock(state->mutex);
        link->busy = true;
    }
    try {
        auto exchange = std::make_unique<Exchange>();
        exchange->uri = uri ? uri : "";
        return exchange.release();
    } catch (...) {
        return nullptr;
    }
}

MHD_Result Server::State::Answer(MHD_Connection* connection, Exchange& exchange, const Response& response, bool close)
{
    MHD_Response* reply = MHD_create_response_from_buffer(response.body.size(), const_cast<char*>(response.body.data()),
                                                          MHD_RESPMEM_MUST_COPY);
    if (!reply) return MHD_NO;
    if (!response.contentType.empty()) MHD_add_response_header(reply, MHD_HTTP_HEADER_CONTENT_TYPE, response.contentType.c_str());
    // The library refuses header values with CR or LF, so nothing a
    // handler puts there can split the head.
    for (const auto& [name, value] : response.headers) MHD_add_response_header(reply, name.c_str(), value.c_str());
    if (close || stopping) MHD_add_response_header(reply, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(response.status), reply);
    MHD_destroy_response(reply);
    exchange.bytesSent = exchange.method == "HEAD" ? 0 : response.body.size();
    return queued;
}

MHD_Result Server::State::Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                 const char* version, const char* uploadData, std::size_t* uploadSize, void** context)
{
    auto* exchange = static_cast<Exchange*>(*context);
    if (!exchange) return MHD_NO;
    try {
        return Serve(*static_cast<State*>(cls), connection, url, method, version, uploadData, uploadSize, *exchange);
    } catch (...) {
        return MHD_NO;
    }
}

MHD_Result Server::State::Serve(State& state, MHD_Connection* connection, const char* url, const char* method,
                                const char* version, const char* uploadData, std::size_t* uploadSize, Exchange& ref)
{
    Exchange* exchange = &ref;
    if (!exchange->begun) {
        exchange->begun = true;
        exchange->method = method;
        // Refused before a byte of the body is read: the connection closes
        // after the answer, so the body is never read at all.
        const std::optional<std::uint64_t> length = ContentLength(connection);
        if (length && *length > MaxBodyBytes) {
            exchange->tooLarge = true;
            return state.Answer(connection, *exchange,
                                 Refusal(413, "the request body is larger than " + std::to_string(MaxBodyBytes) + " bytes"), true);
        }
        return MHD_YES;
    }

    if (*uploadSize > 0) {
        if (!exchange->tooLarge && *uploadSize <= MaxBodyBytes - exchange->body.size()) {
            exchange->body.append(uploadData, *uploadSize);
            *uploadSize = 0;
            return MHD_YES;
        }
        // A chunked body that grows past the limit: answered at once, and
        // the connection closed without reading the rest.
        *uploadSize = 0;
        if (exchange->tooLarge) return MHD_YES;
        exchange->tooLarge = true;
        return state.Answer(connection, *exchange,
                             Refusal(413, "the request body is larger than " + std::to_string(MaxBodyBytes) + " bytes"), true);
    }
    if (exchange->tooLarge) return MHD_YES;

    Request request;
    request.method = method;
    request.path = url;
    const std::size_t question = exchange->uri.find('?');
    if (question != std::string::npos) request.query = DecodeForm(std::string_view(exchange->uri).substr(question + 1));
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
            auto* request = static_cast<Request*>(cls);
            if (strcasecmp(key, MHD_HTTP_HEADER_CONTENT_TYPE) == 0)
                request->contentType = value ? value : "";
            else
                request->headers.emplace_back(key, value ? value : "");
            return MHD_YES;
        },
        &request);
    request.body = std::move(exchange->body);

    const Response response = Handle(request);
    // No promise of keep-alive to an HTTP/1.0 client, nor after refusing a
    // method (whose body may be left unread).
    const bool close = std::strcmp(version, MHD_HTTP_VERSION_1_1) != 0 || response.status == 405 || response.status == 413;
    return state.Answer(connection, *exchange, response, close);
}

void Server::State::Completed(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode)
{
    auto* state = static_cast<State*>(cls);
    std::unique_ptr<Exchange> exchange(static_cast<Exchange*>(*context));
    *context = nullptr;
    if (Link* link = LinkOf(connection)) {
        std::lock_guard lock(state->mutex);
        link->busy = false;
        link->ready = Clock::now();
    }
    if (!exchange || !state->options.accessLog) return;
    try {
        state->Log(connection, *exchange);
    } catch (...) {
        // A line that cannot be made or written is lost, not the server.
    }
}

void Server::State::Log(MHD_Connection* connection, const Exchange& exchange)
{
    const MHD_ConnectionInfo* status = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_HTTP_STATUS);
    const MHD_ConnectionInfo* client = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    const std::string_view uri = exchange.uri;
    const double millis = std::chrono::duration<double, std::milli>(Clock::now() - exchange.start).count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.2f", millis);
    const std::string line = UtcNow() + " " + AddressText(client ? client->client_addr : nullptr) + " " +
                             (exchange.method.empty() ? "-" : LogField(exchange.method)) + " " +
                             LogField(uri.substr(0, uri.find('?'))) + " " +
                             (status ? std::to_string(status->http_status) : "-") + " " +
                             std::to_string(status ? exchange.bytesSent : 0) + " " + elapsed;
    options.accessLog(line);
}

void Server::State::Connection(void* cls, MHD_Connection* connection, void** socketContext,
                               MHD_ConnectionNotificationCode code)
{
    auto* state = static_cast<State*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (!fd) return;
        try {
            auto link = std::make_unique<Link>();
            link->fd = fd->connect_fd;
            link->ready = Clock::now();
            std::lock_guard lock(state->mutex);
            state->links.insert(link.get());
            *socketContext = link.release();
        } catch (...) {
            // A connection no deadline would watch is not served.
            shutdown(fd->connect_fd, SHUT_RDWR);
        }
        return;
    }
    // The library closes the socket only after this returns, so a socket
    // still in links is never one reused for another connection.
    auto* link = static_cast<Link*>(*socketContext);
    if (!link) return;
    {
        std::lock_guard lock(state->mutex);
        state->links.erase(link);
    }
    delete link;
    *socketContext = nullptr;
}

// Cuts connections past the request deadline: the library's own time-out
// counts idleness only, so a client sending a byte now and then would
// otherwise hold a connection for ever.
void Server::State::Watch()
{
    std::unique_lock lock(mutex);
    while (!watcherDone) {
        wake.wait_for(lock, WatchInterval);
        const Clock::time_point now = Clock::now();
        for (Link* link : links)
            if (!link->cut && now - link->ready > options.requestDeadline) {
                shutdown(link->fd, SHUT_RDWR);
                link->cut = true;
            }
    }
}

void Server::State::Accept()
{
    for (;;) {
        pollfd waits[2] = {{listening, POLLIN, 0}, {wakeAcceptor, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (waits[1].revents != 0) return;
        for (;;) {
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            const int fd = accept4(listening, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors: the waiting connections stay in the
                // backlog until some close.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                break;
            }
            // The connection limit is kept here: the library's own, split
            // among its worker threads, can leave a worker waiting for ever
            // on a lock once reached (libmicrohttpd 0.9.75), so it is set
            // far above this one and never reached.
            bool full = false;
            {
                std::lock_guard lock(mutex);
                full = links.size() >= options.maxConnections;
            }
            if (full) {
                close(fd);
                continue;
            }
            // The library takes the socket, and closes it itself when over
            // the per-address limit.
            MHD_add_connection(daemon, fd, reinterpret_cast<const sockaddr*>(&address), length);
        }
    }
}

void Server::State::StopAccepting()
{
    if (acceptor.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wakeAcceptor, &one, sizeof one);
        acceptor.join();
    }
    if (listening >= 0) close(listening);
    if (wakeAcceptor >= 0) close(wakeAcceptor);
    listening = wakeAcceptor = -1;
}

void Server::State::Shutdown()
{
    if (!daemon) {
        StopAccepting();
        return;
    }
    stopping = true;
    StopAccepting();

    const Clock::time_point deadline = Clock::now() + options.stopDeadline;
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (links.empty()) break;
            const Clock::time_point now = Clock::now();
            for (Link* link : links) {
                int unread = 0;
                if (link->cut || link->busy || now - link->ready < IdleGrace) continue;
                if (ioctl(link->fd, FIONREAD, &unread) == 0 && unread > 0) continue;
                shutdown(link->fd, SHUT_RDWR);
                link->cut = true;
            }
        }
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    MHD_stop_daemon(daemon);
    daemon = nullptr;

    {
        std::lock_guard lock(mutex);
        watcherDone = true;
    }
    wake.notify_all();
    if (watcher.joinable()) watcher.join();
}

Server::Server(std::unique_ptr<State> state) : state_(std::move(state)) {}

Server::~Server() = default;

std::unique_ptr<Server> Server::Start(const ServerOptions& options)
{
    auto state = std::make_unique<State>();
    state->options = options;

    sockaddr_storage address{};
    socklen_t addressLength = 0;
    if (!ParseAddress(options.bind, address, addressLength))
        throw std::runtime_error("cannot listen on " + options.bind + ": not an IPv4 or IPv6 address");
    state->ipv6 = address.ss_family == AF_INET6;
    if (state->ipv6)
        reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(options.port);
    else
        reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(options.port);

    // The socket is ours to make, so that a failure says why and the
    // backlog is the one asked for.
    const std::string where = options.bind + " port " + std::to_string(options.port);
    const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw std::runtime_error("cannot listen on " + where + ": " + std::strerror(errno));
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (state->ipv6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), addressLength) != 0 ||
        listen(fd, std::max(1, options.listenBacklog)) != 0) {
        const int error = errno;
        close(fd);
        throw std::runtime_error("cannot listen on " + where + ": " + std::strerror(error));
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    state->port = ntohs(state->ipv6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

    unsigned workers = options.workerThreads;
    if (workers == 0) workers = UsableProcessors();
    const unsigned idleSeconds = static_cast<unsigned>(std::max<std::chrono::seconds::rep>(1, options.idleTimeout.count()));

    MHD_OptionItem items[] = {
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(options.headerMemoryBytes), nullptr},
        // Far above ours (see Accept): connections handed over and not yet
        // counted by us are the only ones that could go beyond it.
        {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(std::max(1u, options.maxConnections)) * 2 + 64 * workers, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<intptr_t>(options.maxConnectionsPerAddress), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(idleSeconds), nullptr},
        {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&State::BeginRequest), state.get()},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&State::Completed), state.get()},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&State::Connection), state.get()},
        {workers > 1 ? MHD_OPTION_THREAD_POOL_SIZE : MHD_OPTION_END, static_cast<intptr_t>(workers), nullptr},
        {MHD_OPTION_END, 0, nullptr},
    };
    const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC | MHD_USE_NO_LISTEN_SOCKET;
    state->daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &State::Access, state.get(), MHD_OPTION_ARRAY, items,
                                     MHD_OPTION_END);
    state->listening = fd;
    if (!state->daemon) throw std::runtime_error("cannot serve on " + where + ": the HTTP server library did not start");
    state->wakeAcceptor = eventfd(0, EFD_CLOEXEC);
    if (state->wakeAcceptor < 0) throw std::runtime_error("cannot serve on " + where + ": " + std::strerror(errno));
    state->watcher = std::thread([raw = state.get()] { raw->Watch(); });
    state->acceptor = std::thread([raw = state.get()] { raw->Accept(); });
    return std::unique_ptr<Server>(new Server(std::move(state)));
}

std::uint16_t Server::Port() const
{
    return state_->port;
}

std::string Server::BaseUrl() const
{
    std::string host = state_->options.bind;
    if (state_->ipv6 && !host.starts_with('[')) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(state_->port);
}

void Server::Stop()
{
    state_->Shutdown();
}

bool IsLoopback(const std::string& address)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (!ParseAddress(address, storage, length)) return false;
    if (storage.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr.s_addr) >> 24) == 127;
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // ::ffff:127.x.x.x
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace chart
