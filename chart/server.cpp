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
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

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
// A chunked body that grows past MaxBodyBytes is read on and dropped, so
// that its 413 can follow it, up to this much; past it, the connection is
// cut without an answer.
constexpr std::size_t MaxDroppedBodyBytes = 1 << 20;

// One request, from its request line to the end of its answer. Only the
// worker serving its connection touches it.
struct Exchange {
    std::string uri;  // as sent: path and query, still encoded
    // Where the library's copy of the URI ended when it was handed over: the
    // request line goes on with one blank and the version right after it.
    std::uintptr_t uriEnd = 0;
    std::string method;
    Clock::time_point start;
    bool begun = false;     // its head has been looked at
    bool answered = false;  // refused on its head: the answer is queued
    bool overflowed = false;  // its chunked body grew past MaxBodyBytes
    std::size_t dropped = 0;  // body bytes read past MaxBodyBytes and dropped
    std::string body;
    std::size_t bytesSent = 0;

    // Ready for the next request on the connection; the text buffers stay.
    void Begin(const char* requestUri)
    {
        uri.assign(requestUri ? requestUri : "");
        uriEnd = reinterpret_cast<std::uintptr_t>(requestUri) + uri.size();
        method.clear();
        start = Clock::now();
        begun = answered = overflowed = false;
        dropped = 0;
        body.clear();
        bytesSent = 0;
    }
};

// One accepted connection, from accept to close. The fields but the exchange
// are guarded by the server's mutex.
struct Link {
    MHD_socket fd = MHD_INVALID_SOCKET;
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

// The connections tracked at most, those cut and not yet closed by the
// library among them: the library's own limit is set above it.
std::size_t TrackedLimit(const ServerOptions& options)
{
    return 3 * static_cast<std::size_t>(std::max(1u, options.maxConnections));
}

// A client's address as a key for counting its connections: its 4 or 16
// bytes, an IPv4 address mapped into IPv6 as the IPv4 one.
std::string AddressKey(const sockaddr* address)
{
    if (address && address->sa_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
        return std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
    }
    if (address && address->sa_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&v6)) return std::string(reinterpret_cast<const char*>(v6.s6_addr) + 12, 4);
        return std::string(reinterpret_cast<const char*>(v6.s6_addr), sizeof v6.s6_addr);
    }
    return {};
}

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

    std::mutex mutex;  // guards links, the places and the watcher's wake-up
    // Every connection from accept to close, by its socket.
    std::unordered_map<int, std::unique_ptr<Link>> links;
    // Connections not cut, in all and by client address: what the
    // connection limits count.
    unsigned places = 0;
    std::unordered_map<std::string, unsigned> placesByAddress;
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

    // With the mutex held.
    Link& Track(int fd, std::string address);
    void Cut(Link& link);
    void Forget(int fd);
    Link* LongestIdle(const std::string* address);
    enum class Room { Made, Full, Closing };
    Room MakeRoom(const std::string& address);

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

// One header line as the library hands it over.
struct Field {
    const char* name;
    std::size_t nameSize;
    const char* value;
    std::size_t valueSize;
};

std::vector<Field> HeaderFields(MHD_Connection* connection)
{
    std::vector<Field> fields;
    MHD_get_connection_values_n(
        connection, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* name, std::size_t nameSize, const char* value,
           std::size_t valueSize) -> MHD_Result {
            static_cast<std::vector<Field>*>(cls)->push_back({name, nameSize, value ? value : "", value ? valueSize : 0});
            return MHD_YES;
        },
        &fields);
    return fields;
}

bool SameName(const Field& field, std::string_view name)
{
    return field.nameSize == name.size() && strncasecmp(field.name, name.data(), name.size()) == 0;
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// True when bytes of the head were left out of what the library handed
// over. It ends a field's value at a NUL byte and shows nothing of the rest
// of that line; it parses the head in place, so the request line's parts and
// the fields lie in its buffer in the order sent, and a gap between one and
// the next wider than the separator the format puts there is bytes it did
// not show: one blank between the URI and the version, a line end (LF or CR
// LF) between a line's end and the next name, a line end and the empty line
// at the end of the head. A buffer laid out otherwise proves nothing, and
// nothing is refused for it.
bool HidesBytes(const Exchange& exchange, const char* method, const char* version, std::size_t headSize,
                const std::vector<Field>& fields)
{
    const auto at = [](const char* p) { return reinterpret_cast<std::uintptr_t>(p); };
    const std::uintptr_t start = at(method);
    const std::uintptr_t end = start + headSize;
    const std::uintptr_t versionStart = at(version);
    if (exchange.uriEnd < start || versionStart < exchange.uriEnd || versionStart > end) return false;
    bool hidden = versionStart - exchange.uriEnd > 1;
    std::uintptr_t lineEnd = versionStart + std::strlen(version);
    for (const Field& field : fields) {
        const std::uintptr_t name = at(field.name);
        const std::uintptr_t value = at(field.value);
        if (name < lineEnd || value < name + field.nameSize || value + field.valueSize > end) return false;
        hidden = hidden || name - lineEnd > 2;
        lineEnd = value + field.valueSize;
    }
    if (lineEnd > end) return false;
    return hidden || end - lineEnd > 4;
}

// Why a request head is refused before anything else is made of it, or
// nullopt. Behind a proxy these are the shapes of request smuggling: two
// programs that frame the same bytes differently see different requests.
std::optional<std::string> FramingFault(MHD_Connection* connection, const Exchange& exchange, const char* method,
                                        const char* version, const std::vector<Field>& fields)
{
    int hosts = 0;
    int encodings = 0;
    std::optional<std::string_view> length;
    bool lengthsDisagree = false;
    std::string_view encoding;
    for (const Field& field : fields) {
        const std::string_view name(field.name, field.nameSize);
        const std::string_view value(field.value, field.valueSize);
        // The library ends a line at LF alone, so a CR of no CR LF stays in
        // the field, where another program may take it for a line end.
        if (name.find('\r') != std::string_view::npos || value.find('\r') != std::string_view::npos)
            return "a header holds a CR that ends no line";
        if (SameName(field, MHD_HTTP_HEADER_HOST)) ++hosts;
        if (SameName(field, MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
            ++encodings;
            encoding = Trimmed(value);
        }
        if (SameName(field, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
            if (length && *length != Trimmed(value)) lengthsDisagree = true;
            length = Trimmed(value);
        }
    }
    const MHD_ConnectionInfo* head = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    if (head && HidesBytes(exchange, method, version, head->header_size, fields))
        return "the request head holds a NUL byte";
    if (lengthsDisagree) return "the request has Content-Length headers that disagree";
    if (encodings > 0 && length) return "the request has both Transfer-Encoding and Content-Length";
    const bool chunked = encoding.size() == 7 && strncasecmp(encoding.data(), "chunked", 7) == 0;
    if (encodings > 1 || (encodings == 1 && !chunked)) return "the request's Transfer-Encoding must be chunked alone";
    if (std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0 && hosts != 1) return "an HTTP/1.1 request needs one Host header";
    return std::nullopt;
}

// Parameters of a query, as DecodeForm splits it.
std::size_t ParameterCount(std::string_view uri)
{
    const std::size_t question = uri.find('?');
    if (question == std::string_view::npos || question + 1 == uri.size()) return 0;
    return static_cast<std::size_t>(std::count(uri.begin() + static_cast<std::ptrdiff_t>(question), uri.end(), '&')) + 1;
}

}  // namespace

void* Server::State::BeginRequest(void* cls, const char* uri, MHD_Connection* connection)
{
    auto* state = static_cast<State*>(cls);
    Link* link = LinkOf(connection);
    // A connection we do not know is not served (see Connection).
    if (!link) return nullptr;
    {
        std::lock_guard lock(state->mutex);
        link->busy = true;
    }
    try {
        link->exchange.Begin(uri);
    } catch (...) {
        return nullptr;
    }
    // The query is read from our copy of it, never the library's. The
    // library would parse its own into records in the connection's memory,
    // and when they do not fit there (0.9.75: a few hundred parameters in
    // 32 KiB) it neither answers nor tells of the request's end: the
    // connection hangs until its idle time-out. Its copy is ended at the '?'
    // here, before it parses it, so it parses none (it lets this callback
    // process the URI before parsing), and a query of too many parameters is
    // refused in Serve.
    if (uri)
        if (const char* question = std::strchr(uri, '?')) const_cast<char*>(question)[1] = '\0';
    return &link->exchange;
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
    const auto tooLarge = [] {
        return Refusal(413, "the request body is larger than " + std::to_string(MaxBodyBytes) + " bytes");
    };
    if (!exchange->begun) {
        exchange->begun = true;
        exchange->method = method;
        if (Link* link = LinkOf(connection)) {
            std::lock_guard lock(state.mutex);
            link->headWhole = true;
        }
        // Refused on the head alone, the connection closed after the
        // answer: what follows the head cannot be framed with certainty, or
        // is not read at all.
        std::optional<Response> refusal;
        const std::vector<Field> fields = HeaderFields(connection);
        const std::optional<std::uint64_t> length = ContentLength(connection);
        if (const std::optional<std::string> fault = FramingFault(connection, *exchange, method, version, fields)) {
            refusal = Refusal(400, *fault);
        } else if (ParameterCount(exchange->uri) > MaxQueryParameters) {
            refusal = Refusal(414, "the query has more than " + std::to_string(MaxQueryParameters) + " parameters");
        } else if (length && *length > MaxBodyBytes) {
            // Before a byte of the body is read.
            refusal = tooLarge();
        }
        if (refusal) {
            exchange->answered = true;
            return state.Answer(connection, *exchange, *refusal, true);
        }
        return MHD_YES;
    }

    if (*uploadSize > 0) {
        if (!exchange->overflowed && *uploadSize <= MaxBodyBytes - exchange->body.size()) {
            exchange->body.append(uploadData, *uploadSize);
            *uploadSize = 0;
            return MHD_YES;
        }
        // A chunked body that grows past the limit. The library takes no
        // answer while it reads a body (0.9.75 queues one only once the head
        // or the whole request is in), so the rest is read and dropped, and
        // the 413 follows its end; a body that goes on beyond that is cut.
        exchange->overflowed = true;
        exchange->body.clear();
        exchange->dropped += *uploadSize;
        *uploadSize = 0;
        return exchange->dropped > MaxDroppedBodyBytes ? MHD_NO : MHD_YES;
    }
    if (exchange->answered) return MHD_YES;
    if (exchange->overflowed) return state.Answer(connection, *exchange, tooLarge(), true);

    Request request;
    request.method = method;
    request.path = url;
    const std::size_t question = exchange->uri.find('?');
    if (question != std::string::npos) request.query = DecodeForm(std::string_view(exchange->uri).substr(question + 1));
    for (const Field& field : HeaderFields(connection)) {
        if (SameName(field, MHD_HTTP_HEADER_CONTENT_TYPE))
            request.contentType.assign(field.value, field.valueSize);
        else
            request.headers.emplace_back(std::string(field.name, field.nameSize), std::string(field.value, field.valueSize));
    }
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
    const auto* exchange = static_cast<const Exchange*>(*context);
    *context = nullptr;
    if (Link* link = LinkOf(connection)) {
        std::lock_guard lock(state->mutex);
        link->busy = false;
        link->headWhole = false;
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

Link& Server::State::Track(int fd, std::string address)
{
    auto link = std::make_unique<Link>();
    link->fd = fd;
    link->address = std::move(address);
    link->ready = Clock::now();
    Link& tracked = *link;
    ++placesByAddress[tracked.address];
    ++places;
    links[fd] = std::move(link);
    return tracked;
}

void Server::State::Cut(Link& link)
{
    if (link.cut) return;
    // One not begun yet is shut down once the library begins it (see
    // Connection): until then its socket is only known to be the library's
    // if it ever begins.
    if (link.started) shutdown(link.fd, SHUT_RDWR);
    link.cut = true;
    --places;
    const auto counted = placesByAddress.find(link.address);
    if (counted != placesByAddress.end() && --counted->second == 0) placesByAddress.erase(counted);
}

void Server::State::Forget(int fd)
{
    const auto found = links.find(fd);
    if (found == links.end()) return;
    Link& link = *found->second;
    if (!link.cut) {
        --places;
        const auto counted = placesByAddress.find(link.address);
        if (counted != placesByAddress.end() && --counted->second == 0) placesByAddress.erase(counted);
    }
    links.erase(found);
}

// The connection of the address (of any, for null) that has gone longest
// without sending a whole request head; null when each has a request in
// progress.
Link* Server::State::LongestIdle(const std::string* address)
{
    Link* longest = nullptr;
    for (const auto& [fd, link] : links) {
        if (link->cut || link->headWhole) continue;
        if (address && link->address != *address) continue;
        if (!longest || link->ready < longest->ready) longest = link.get();
    }
    return longest;
}

// Makes a place for a new connection from the address: where a limit is
// reached, a connection that has not sent a whole request head gives way, so
// that idle connections (or ones that trickle a head in) cannot lock other
// clients out; connections with a request in progress keep theirs. Full when
// there is none to give way; Closing while the connections cut for room are
// still the library's to close.
Server::State::Room Server::State::MakeRoom(const std::string& address)
{
    const unsigned perAddress = options.maxConnectionsPerAddress;
    const auto counted = placesByAddress.find(address);
    if (perAddress > 0 && counted != placesByAddress.end() && counted->second >= perAddress) {
        Link* idle = LongestIdle(&address);
        if (!idle) return Room::Full;
        Cut(*idle);
    }
    if (places >= std::max(1u, options.maxConnections)) {
        Link* idle = LongestIdle(nullptr);
        if (!idle) return Room::Full;
        Cut(*idle);
    }
    // Connections cut and not yet closed still count with the library; this
    // keeps them all below its own limit (see Accept).
    return links.size() < TrackedLimit(options) ? Room::Made : Room::Closing;
}

void Server::State::Connection(void* cls, MHD_Connection* connection, void** socketContext,
                               MHD_ConnectionNotificationCode code)
{
    auto* state = static_cast<State*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (!fd) return;
        try {
            std::lock_guard lock(state->mutex);
            const auto found = state->links.find(fd->connect_fd);
            Link* link = found == state->links.end() || found->second->started ? nullptr : found->second.get();
            if (!link) {
                // Not one the acceptor handed over (its record was dropped,
                // see Watch): counted from now.
                const MHD_ConnectionInfo* client = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
                state->Forget(fd->connect_fd);
                link = &state->Track(fd->connect_fd, AddressKey(client ? client->client_addr : nullptr));
            }
            link->started = true;
            if (link->cut) shutdown(link->fd, SHUT_RDWR);
            *socketContext = link;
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
    *socketContext = nullptr;
    std::lock_guard lock(state->mutex);
    const auto found = state->links.find(link->fd);
    if (found != state->links.end() && found->second.get() == link) state->Forget(link->fd);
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
        std::vector<int> dropped;
        for (const auto& [fd, link] : links) {
            if (link->started) {
                if (!link->cut && now - link->ready > options.requestDeadline) Cut(*link);
            } else if (now - link->ready > options.idleTimeout + std::chrono::seconds(1)) {
                // Handed over and never begun: the library gave it up
                // without a word. Its socket is the library's to close, and
                // may be closed already, so it is not touched.
                dropped.push_back(fd);
            }
        }
        for (const int fd : dropped) Forget(fd);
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
            // The connection limits are kept here: the library's own, split
            // among its worker threads, can leave a worker waiting for ever
            // on a lock once reached (libmicrohttpd 0.9.75), so it is set
            // far above these and never reached; and it could only refuse
            // the new connection, where ours makes an idle one give way.
            Room room = Room::Full;
            try {
                const std::string client = AddressKey(reinterpret_cast<const sockaddr*>(&address));
                // A flood of new connections can cut idle ones faster than
                // the library closes them: the new one then waits a moment
                // for them, rather than be refused.
                for (int wait = 0; wait < 100; ++wait) {
                    {
                        std::lock_guard lock(mutex);
                        // The kernel hands out a socket number again only once
                        // it is closed: a record under it is of a connection
                        // the library gave up before beginning it.
                        Forget(fd);
                        room = MakeRoom(client);
                        if (room == Room::Made) Track(fd, client);
                    }
                    if (room != Room::Closing) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            } catch (...) {
                room = Room::Full;
            }
            if (room != Room::Made) {
                close(fd);
                continue;
            }
            // The library takes the socket, and closes it itself when it
            // cannot take it.
            if (MHD_add_connection(daemon, fd, reinterpret_cast<const sockaddr*>(&address), length) != MHD_YES) {
                std::lock_guard lock(mutex);
                const auto found = links.find(fd);
                if (found != links.end() && !found->second->started) Forget(fd);
            }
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
            bool served = false;
            const Clock::time_point now = Clock::now();
            for (const auto& [fd, link] : links) {
                if (!link->started) continue;
                served = true;
                int unread = 0;
                if (link->cut || link->busy || now - link->ready < IdleGrace) continue;
                if (ioctl(link->fd, FIONREAD, &unread) == 0 && unread > 0) continue;
                Cut(*link);
            }
            if (!served) break;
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
        // Far above ours (see Accept and MakeRoom), and none by address:
        // those are kept by us.
        {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(TrackedLimit(options) + 64 * workers), nullptr},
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

bool IsIpAddress(const std::string& address)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    return ParseAddress(address, storage, length);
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
