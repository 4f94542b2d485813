#include "chart/server/mhd_adapter.h"

#include <microhttpd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "chart/processors.h"
#include "chart/server/access_log.h"
#include "chart/server/exchange.h"
#include "chart/server/request_head.h"
#include "chart/service.h"

namespace chart::server {

namespace {

// A chunked body that grows past MaxBodyBytes is read on and dropped, so
// that its 413 can follow it, up to this much; past it, the connection is
// cut without an answer.
constexpr std::size_t MaxDroppedBodyBytes = 1 << 20;

Link* LinkOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Link*>(info->socket_context) : nullptr;
}

}  // namespace

// None lets an exception through into C: a failure (out of memory) ends
// that one connection.
struct MhdAdapter::Callbacks {
    static void* BeginRequest(void* cls, const char* uri, MHD_Connection* connection);
    static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char* version, const char* uploadData, std::size_t* uploadSize, void** context);
    static void Completed(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode code);
    static void Connection(void* cls, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code);

    static MHD_Result Serve(MhdAdapter& adapter, MHD_Connection* connection, const char* url, const char* method,
                            const char* version, const char* uploadData, std::size_t* uploadSize, Exchange& exchange);
    static MHD_Result Answer(MhdAdapter& adapter, MHD_Connection* connection, Exchange& exchange,
                             const Response& response, bool close);
    static void Log(MhdAdapter& adapter, MHD_Connection* connection, const Exchange& exchange);
};

MhdAdapter::MhdAdapter(ConnectionRegistry& registry, const ServerOptions& options)
    : registry_(registry), options_(options)
{
}

MhdAdapter::~MhdAdapter()
{
    Stop();
}

bool MhdAdapter::Start()
{
    unsigned workers = options_.workerThreads;
    if (workers == 0) workers = UsableProcessors();
    const unsigned idleSeconds =
        static_cast<unsigned>(std::max<std::chrono::seconds::rep>(1, options_.idleTimeout.count()));

    MHD_OptionItem items[] = {
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(options_.headerMemoryBytes), nullptr},
        // Far above the registry's, and none by address: those are kept by
        // it (see connection_registry.h).
        {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(registry_.TrackedLimit() + 64 * workers), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(idleSeconds), nullptr},
        {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&Callbacks::BeginRequest), this},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Callbacks::Completed), this},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Callbacks::Connection), this},
        {workers > 1 ? MHD_OPTION_THREAD_POOL_SIZE : MHD_OPTION_END, static_cast<intptr_t>(workers), nullptr},
        {MHD_OPTION_END, 0, nullptr},
    };
    const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC | MHD_USE_NO_LISTEN_SOCKET;
    daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &Callbacks::Access, this, MHD_OPTION_ARRAY, items,
                               MHD_OPTION_END);
    return daemon_ != nullptr;
}

bool MhdAdapter::HandOver(int fd, const sockaddr* address, socklen_t length)
{
    return MHD_add_connection(daemon_, fd, address, length) == MHD_YES;
}

void MhdAdapter::Stop()
{
    if (!daemon_) return;
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

void MhdAdapter::Callbacks::Connection(void* cls, MHD_Connection* connection, void** socketContext,
                                       MHD_ConnectionNotificationCode code)
{
    auto& adapter = *static_cast<MhdAdapter*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (!fd) return;
        try {
            const MHD_ConnectionInfo* client = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            *socketContext = &adapter.registry_.Started(fd->connect_fd, client ? client->client_addr : nullptr);
        } catch (...) {
            // A connection no deadline would watch is not served.
            shutdown(fd->connect_fd, SHUT_RDWR);
        }
        return;
    }
    auto* link = static_cast<Link*>(*socketContext);
    if (!link) return;
    *socketContext = nullptr;
    adapter.registry_.Closed(*link);
}

void* MhdAdapter::Callbacks::BeginRequest(void* cls, const char* uri, MHD_Connection* connection)
{
    auto& adapter = *static_cast<MhdAdapter*>(cls);
    Link* link = LinkOf(connection);
    // A connection we do not know is not served (see Connection).
    if (!link) return nullptr;
    adapter.registry_.RequestBegun(*link);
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

MHD_Result MhdAdapter::Callbacks::Answer(MhdAdapter& adapter, MHD_Connection* connection, Exchange& exchange,
                                         const Response& response, bool close)
{
    MHD_Response* reply = MHD_create_response_from_buffer(response.body.size(), const_cast<char*>(response.body.data()),
                                                          MHD_RESPMEM_MUST_COPY);
    if (!reply) return MHD_NO;
    if (!response.contentType.empty()) MHD_add_response_header(reply, MHD_HTTP_HEADER_CONTENT_TYPE, response.contentType.c_str());
    // The library refuses header values with CR or LF, so nothing a
    // handler puts there can split the head.
    for (const auto& [name, value] : response.headers) MHD_add_response_header(reply, name.c_str(), value.c_str());
    if (close || adapter.stopping_) MHD_add_response_header(reply, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(response.status), reply);
    MHD_destroy_response(reply);
    exchange.bytesSent = exchange.method == "HEAD" ? 0 : response.body.size();
    return queued;
}

MHD_Result MhdAdapter::Callbacks::Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                         const char* version, const char* uploadData, std::size_t* uploadSize,
                                         void** context)
{
    auto* exchange = static_cast<Exchange*>(*context);
    if (!exchange) return MHD_NO;
    try {
        return Serve(*static_cast<MhdAdapter*>(cls), connection, url, method, version, uploadData, uploadSize,
                     *exchange);
    } catch (...) {
        return MHD_NO;
    }
}

MHD_Result MhdAdapter::Callbacks::Serve(MhdAdapter& adapter, MHD_Connection* connection, const char* url,
                                        const char* method, const char* version, const char* uploadData,
                                        std::size_t* uploadSize, Exchange& exchange)
{
    const auto tooLarge = [] {
        return Refusal(413, "the request body is larger than " + std::to_string(MaxBodyBytes) + " bytes");
    };
    if (!exchange.begun) {
        exchange.begun = true;
        exchange.method = method;
        if (Link* link = LinkOf(connection)) adapter.registry_.HeadReceived(*link);
        // Refused on the head alone, the connection closed after the
        // answer: what follows the head cannot be framed with certainty, or
        // is not read at all.
        std::optional<Response> refusal;
        const std::vector<Field> fields = HeaderFields(connection);
        const std::optional<std::uint64_t> length = ContentLength(connection);
        if (const std::optional<std::string> fault = FramingFault(connection, exchange.uriEnd, method, version, fields)) {
            refusal = Refusal(400, *fault);
        } else if (ParameterCount(exchange.uri) > MaxQueryParameters) {
            refusal = Refusal(414, "the query has more than " + std::to_string(MaxQueryParameters) + " parameters");
        } else if (length && *length > MaxBodyBytes) {
            // Before a byte of the body is read.
            refusal = tooLarge();
        }
        if (refusal) {
            exchange.answered = true;
            return Answer(adapter, connection, exchange, *refusal, true);
        }
        return MHD_YES;
    }

    if (*uploadSize > 0) {
        if (!exchange.overflowed && *uploadSize <= MaxBodyBytes - exchange.body.size()) {
            exchange.body.append(uploadData, *uploadSize);
            *uploadSize = 0;
            return MHD_YES;
        }
        // A chunked body that grows past the limit. The library takes no
        // answer while it reads a body (0.9.75 queues one only once the head
        // or the whole request is in), so the rest is read and dropped, and
        // the 413 follows its end; a body that goes on beyond that is cut.
        exchange.overflowed = true;
        exchange.body.clear();
        exchange.dropped += *uploadSize;
        *uploadSize = 0;
        return exchange.dropped > MaxDroppedBodyBytes ? MHD_NO : MHD_YES;
    }
    if (exchange.answered) return MHD_YES;
    if (exchange.overflowed) return Answer(adapter, connection, exchange, tooLarge(), true);

    Request request;
    request.method = method;
    request.path = url;
    const std::size_t question = exchange.uri.find('?');
    if (question != std::string::npos) request.query = DecodeForm(std::string_view(exchange.uri).substr(question + 1));
    for (const Field& field : HeaderFields(connection)) {
        if (SameName(field, MHD_HTTP_HEADER_CONTENT_TYPE))
            request.contentType.assign(field.value, field.valueSize);
        else
            request.headers.emplace_back(std::string(field.name, field.nameSize), std::string(field.value, field.valueSize));
    }
    request.body = std::move(exchange.body);

    const Response response = Handle(request);
    // No promise of keep-alive to an HTTP/1.0 client, nor after refusing a
    // method (whose body may be left unread).
    const bool close = std::strcmp(version, MHD_HTTP_VERSION_1_1) != 0 || response.status == 405 || response.status == 413;
    return Answer(adapter, connection, exchange, response, close);
}

void MhdAdapter::Callbacks::Completed(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode)
{
    auto& adapter = *static_cast<MhdAdapter*>(cls);
    const auto* exchange = static_cast<const Exchange*>(*context);
    *context = nullptr;
    if (Link* link = LinkOf(connection)) adapter.registry_.RequestDone(*link);
    if (!exchange || !adapter.options_.accessLog) return;
    try {
        Log(adapter, connection, *exchange);
    } catch (...) {
        // A line that cannot be made or written is lost, not the server.
    }
}

void MhdAdapter::Callbacks::Log(MhdAdapter& adapter, MHD_Connection* connection, const Exchange& exchange)
{
    const MHD_ConnectionInfo* status = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_HTTP_STATUS);
    const MHD_ConnectionInfo* client = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    AccessEntry entry;
    entry.client = client ? client->client_addr : nullptr;
    entry.method = exchange.method;
    entry.uri = exchange.uri;
    if (status) entry.status = status->http_status;
    entry.bodyBytes = exchange.bytesSent;
    entry.elapsed = Clock::now() - exchange.start;
    adapter.options_.accessLog(AccessLogLine(entry));
}

}  // namespace chart::server
