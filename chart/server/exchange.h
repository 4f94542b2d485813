// One request as the server follows it, from its request line to the end of
// its answer: what the libmicrohttpd adapter gathers of it (its URI as sent,
// its body) and what the access log says of it. Each connection holds one
// (see connection_registry.h), used again for its next request.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace chart::server {

using Clock = std::chrono::steady_clock;

// Only the worker serving its connection touches it.
struct Exchange {
    std::string uri;  // as sent: path and query, still encoded
    // Where the library's copy of the URI ended when it was handed over: the
    // request line goes on with one blank and the version right after it.
    std::uintptr_t uriEnd = 0;
    std::string method;
    Clock::time_point start;
    bool begun = false;       // its head has been looked at
    bool answered = false;    // refused on its head: the answer is queued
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

}  // namespace chart::server
